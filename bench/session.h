// The program under test, as the benchmark's scenarios drive it: the real
// window linked to the local engine with OSC output on, the event loop that
// runs it, and where its diagnostic lines go.
#ifndef QUILLORY_BENCH_SESSION_H
#define QUILLORY_BENCH_SESSION_H

#include "receiver.h"
#include "report.h"
#include "scriptfile.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

class MainWindow;
class QAbstractButton;

namespace bench {

struct Options {
    bool shortRun = false;
    bool paints = false; // --paints: trace which widgets repaint
    bool hidden = false; // --hidden: the window is never shown, so never painted
    std::vector<std::string> only;
    std::string diag;
    std::vector<int> rates; // throughput steps; empty: the standard ladder
    long memoryLate = 0;    // --memory-late: snapshots before the second reading
    int memoryRate = 0;     // --memory-rate: state events a second
    bool wants(const char *name) const;
};

// What every scenario is handed.
struct Context {
    Options options;
    Receiver &rx;
    Report &report;
};

// The real window, linked to the local engine playing `script` and with OSC
// output on, as a user would set it up with three clicks.
class Session
{
public:
    Session(const std::string &script, bool shown);
    ~Session();
    // The engine's clock origin: the return of its connect call.
    std::int64_t originNs() const;
    // How long that call took, the origin's uncertainty.
    std::int64_t connectTookNs() const;

private:
    QAbstractButton *button(const char *name);

    ScriptFile m_script;
    std::unique_ptr<MainWindow> m_window;
};

// Runs the event loop until quitFromReceiver() or the time is up; false on
// time-out.
bool runEventLoop(int timeoutMs);
// Ends runEventLoop() from any thread.
void quitFromReceiver();

// Process CPU and the receiver's own share, taken on the receiver thread.
struct CpuMark {
    std::int64_t wallNs = 0, processNs = 0, receiverNs = 0;
    static CpuMark now();
};
double programCpuNs(const CpuMark &a, const CpuMark &b);

// Starts the receiver on `n` numbered snapshots, keeping every arrival; marks
// the CPU clocks at the first arrival and at the last, which ends the loop.
void countArrivals(Receiver &rx, std::int64_t n, CpuMark &first, CpuMark &last);

// Appends one script line carrying sequence number `seq`, due at `timeMs`.
void appendState(std::string &out, std::uint32_t timeMs, std::int64_t seq);

// The program writes diagnostic lines to its standard output. They go to a
// file, as a performer would redirect them, while the report keeps the
// original standard output: returns the report's stream, or null when `path`
// cannot be opened.
FILE *sendDiagnosticsTo(const std::string &path);
// Empties the diagnostic file, so that long runs do not fill the disk.
void restartDiagnostics();

// While it lives, the diagnostic lines go to /dev/null.
class DiagnosticsMuted
{
public:
    DiagnosticsMuted();
    ~DiagnosticsMuted();
    DiagnosticsMuted(const DiagnosticsMuted &) = delete;
    DiagnosticsMuted &operator=(const DiagnosticsMuted &) = delete;

private:
    int m_saved;
};

} // namespace bench

#endif
