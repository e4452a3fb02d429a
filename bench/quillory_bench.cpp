// The program's own figures, taken from the real window, its threads and its
// socket in this one process, with the local engine playing a generated
// script and a receiver on 127.0.0.1:7400:
//
//   idle        CPU while linked to an engine that sends nothing
//   latency     engine due time -> kernel arrival of "/COG/" and "/EXP/", 125 Hz
//   throughput  highest state-event rate that arrives complete and in order
//   floor       the same two bundles composed with oscpack in a tight loop
//   memory      resident size after 10,000 and after 1,000,000 snapshots
//   breakdown   the steps of one snapshot's path, each timed alone
//   paintcost   a synchronous repaint of each widget a snapshot changes
//   unpainted   the throughput ladder again with the window never shown
//
// Usage: quillory_bench [--short] [--only <name>[,<name>...]] [--rates <r>[,<r>...]]
//                       [--paints] [--hidden] [--diag <file>]
// --paints and --hidden trace and leave out the window's painting, to show its share.
// Diagnostic lines (the program's standard output) go to --diag (default: a
// temporary file); the report goes to the original standard output.
// --short runs each scenario briefly to prove that the harness works; its
// figures mean nothing.
#include "receiver.h"
#include "scriptfile.h"

#include "kavoritooscpacket.h"
#include "kdk.h"
#include "mainwindow.h"
#include "oscendpoint.h"

#include <ip/UdpSocket.h>
#include <osc/OscOutboundPacketStream.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QPaintEvent>
#include <QPointer>
#include <QSemaphore>
#include <QTimer>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <malloc.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using bench::Arrival;
using bench::monotonicNs;
using bench::Receiver;

// ---- the engine's clock origin --------------------------------------------
// The local engine starts its clock as the last step of KVE_EngineConnect, so
// the moment the real call returns is its origin to within a few hundred
// nanoseconds. This definition takes precedence over the library's for the
// window's calls and forwards to it.
namespace {
std::atomic<std::int64_t> g_connectReturnNs{0};
std::atomic<std::int64_t> g_connectCallNs{0};
} // namespace

extern "C" int KVE_EngineConnect(const char *engineId)
{
    using Fn = int (*)(const char *);
    static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "KVE_EngineConnect"));
    if (!real)
        return KDK_ERR_UNKNOWN_ENGINE;
    g_connectCallNs = monotonicNs();
    const int rc = real(engineId);
    g_connectReturnNs = monotonicNs();
    return rc;
}

namespace {

FILE *g_report = stdout;
bool g_hidden = false; // --hidden: the window is never shown, so never painted

void say(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::vfprintf(g_report, format, args);
    va_end(args);
    std::fflush(g_report);
}

std::int64_t processCpuNs()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

std::int64_t threadCpuNs()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

long residentKiB()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Bytes the program holds on the heap right now: tells a leak (this grows)
// from freed memory that the allocator keeps for reuse (only RSS grows).
long heapInUseKiB()
{
    const struct mallinfo2 info = mallinfo2();
    return static_cast<long>((info.uordblks + info.hblkhd) / 1024);
}

// ---- results ----------------------------------------------------------------

struct Row {
    std::string figure, measured, goal;
    int verdict; // 1 met, 0 missed, -1 no goal
};
std::vector<Row> g_rows;
bool g_failed = false; // the harness itself could not do its work

std::string format(const char *f, ...)
{
    char buf[256];
    va_list args;
    va_start(args, f);
    std::vsnprintf(buf, sizeof buf, f, args);
    va_end(args);
    return buf;
}

void addRow(std::string figure, std::string measured, std::string goal, int verdict)
{
    g_rows.push_back({std::move(figure), std::move(measured), std::move(goal), verdict});
}

struct Distribution {
    std::size_t count = 0;
    double mean = 0, stdev = 0, min = 0, p50 = 0, p90 = 0, p99 = 0, p999 = 0, max = 0; // microseconds
    std::vector<std::size_t> histogram;
};

const double kBucketsUs[] = {50, 100, 200, 300, 500, 1000, 2000, 5000};

Distribution distribution(std::vector<double> us)
{
    Distribution d;
    d.count = us.size();
    d.histogram.assign(std::size(kBucketsUs) + 1, 0);
    if (us.empty())
        return d;
    std::sort(us.begin(), us.end());
    auto at = [&](double q) { return us[std::min(us.size() - 1, std::size_t(q * double(us.size())))]; };
    double sum = 0, squares = 0;
    for (double v : us) {
        sum += v;
        squares += v * v;
        std::size_t b = 0;
        while (b < std::size(kBucketsUs) && v >= kBucketsUs[b])
            ++b;
        ++d.histogram[b];
    }
    d.mean = sum / double(us.size());
    d.stdev = std::sqrt(std::max(0.0, squares / double(us.size()) - d.mean * d.mean));
    d.min = us.front();
    d.p50 = at(0.50);
    d.p90 = at(0.90);
    d.p99 = at(0.99);
    d.p999 = at(0.999);
    d.max = us.back();
    return d;
}

void printDistribution(const char *name, const Distribution &d)
{
    say("  %-6s n=%zu  min %.0f  p50 %.0f  p90 %.0f  p99 %.0f  p99.9 %.0f  max %.0f  mean %.0f  stdev %.0f  (us)\n",
        name, d.count, d.min, d.p50, d.p90, d.p99, d.p999, d.max, d.mean, d.stdev);
    say("         histogram (us):");
    double low = 0;
    for (std::size_t b = 0; b < d.histogram.size(); ++b) {
        if (b < std::size(kBucketsUs))
            say(" [%g,%g) %zu", low, kBucketsUs[b], d.histogram[b]);
        else
            say(" [%g,inf) %zu", low, d.histogram[b]);
        if (b < std::size(kBucketsUs))
            low = kBucketsUs[b];
    }
    say("\n");
}

// ---- the program under test -------------------------------------------------

// One script line; the sequence number rides on the mental-command power and
// the horizontal eye position, which both travel unchanged to the receiver.
// As with a real headset, the power and one expression move with every
// reading while the command itself changes a few times a second.
void appendState(std::string &out, std::uint32_t timeMs, std::int64_t seq)
{
    static const int actions[] = {2, 4, 8, 32, 64};
    char line[256];
    const int n = std::snprintf(line, sizeof line,
                                "%u state action=%d actionPower=%lld eyeHorizontal=%lld blink=%d lowerFace=0x80 "
                                "lowerFacePower=0.%02lld eyelidLeft=0.5\n",
                                timeMs, actions[(seq / 125) % 5], static_cast<long long>(seq), static_cast<long long>(seq),
                                seq % 25 == 0 ? 1 : 0, static_cast<long long>(seq % 100));
    out.append(line, std::size_t(n));
}

// The real window, linked to the local engine and with OSC output on, as a
// user would set it up with three clicks.
class Session
{
public:
    explicit Session(const std::string &script) : m_script(script)
    {
        m_window = std::make_unique<MainWindow>();
        if (!g_hidden)
            m_window->show();
        QComboBox *profiles = m_window->findChild<QComboBox *>(QStringLiteral("kavoriCombo"));
        profiles->setCurrentIndex(profiles->findText(QStringLiteral("Kavori Engine")));
        button("oscConnectButton")->click();
        button("kavoriConnectButton")->click();
    }
    ~Session()
    {
        button("kavoriDisconnectButton")->click();
        m_window.reset();
    }
    std::int64_t originNs() const { return g_connectReturnNs.load(); }

private:
    QAbstractButton *button(const char *name)
    {
        return m_window->findChild<QAbstractButton *>(QString::fromLatin1(name));
    }

    ScriptFile m_script;
    std::unique_ptr<MainWindow> m_window;
};

// Runs the event loop until the receiver calls back `stops` times or the
// time is up; false on time-out.
QPointer<QEventLoop> g_loop;
std::atomic<int> g_callbacks{0};

bool runEventLoop(int timeoutMs)
{
    QEventLoop loop;
    g_loop = &loop;
    bool timedOut = false;
    QTimer::singleShot(timeoutMs, &loop, [&] {
        timedOut = true;
        loop.quit();
    });
    loop.exec();
    g_loop = nullptr;
    return !timedOut;
}

void quitFromReceiver()
{
    if (QEventLoop *loop = g_loop.data())
        QMetaObject::invokeMethod(loop, "quit", Qt::QueuedConnection);
}

// Process CPU and the receiver's own share, taken on the receiver thread.
struct CpuMark {
    std::int64_t wallNs = 0, processNs = 0, receiverNs = 0;
    static CpuMark now() { return {monotonicNs(), processCpuNs(), threadCpuNs()}; }
};

double programCpuNs(const CpuMark &a, const CpuMark &b)
{
    return double((b.processNs - a.processNs) - (b.receiverNs - a.receiverNs));
}

// ---- scenarios ------------------------------------------------------------

// Starts the receiver on `n` numbered snapshots, keeping every arrival; marks
// the CPU clocks at the first arrival and at the last, which ends the loop.
void countArrivals(Receiver &rx, std::int64_t n, CpuMark &first, CpuMark &last)
{
    rx.reset(std::size_t(n), n, 0,
             [&first, &last, n](std::int64_t count) {
                 if (count < n) {
                     first = CpuMark::now();
                 } else {
                     last = CpuMark::now();
                     quitFromReceiver();
                 }
             },
             1);
    rx.start();
}

struct Options {
    bool shortRun = false;
    bool paints = false;
    std::vector<std::string> only;
    std::string diag;
    std::vector<int> rates; // throughput steps; empty: the standard ladder
    long memoryLate = 0;    // --memory-late: snapshots before the second reading
    int memoryRate = 0;     // --memory-rate: state events a second
    bool wants(const char *name) const
    {
        return only.empty() || std::find(only.begin(), only.end(), name) != only.end();
    }
};

void idle(Receiver &rx, const Options &o)
{
    const int settleMs = 500;
    const int measureMs = o.shortRun ? 1000 : 6000;
    say("\n== idle: linked to an engine that sends nothing, OSC on, %.1f s\n", measureMs / 1000.0);
    rx.reset(0, 1);
    rx.start();
    double percent = 0;
    {
        Session session("# nothing to say\n");
        runEventLoop(settleMs);
        const std::int64_t wall0 = monotonicNs(), cpu0 = processCpuNs();
        runEventLoop(measureMs);
        const std::int64_t wall1 = monotonicNs(), cpu1 = processCpuNs();
        // The receiver is blocked throughout; its share is taken out below.
        percent = 100.0 * double(cpu1 - cpu0) / double(wall1 - wall0);
    }
    rx.stop();
    say("  process CPU %.3f %% of one core (receiver thread included, blocked: %.3f ms CPU in all)\n", percent,
        rx.threadCpuNs() / 1e6);
    addRow("idle CPU", format("%.3f %% of a core", percent), "< 1 %", percent < 1.0);
}

// The machine's own floor: how late a bare thread wakes from an absolute
// sleep to the same 125 Hz due times. No program can deliver earlier than
// its engine thread wakes, so this sits beside the program's figures.
Distribution wakeBaseline(int rateHz, int seconds)
{
    std::vector<double> us;
    std::thread sleeper([&] {
        const std::int64_t n = std::int64_t(rateHz) * seconds;
        us.reserve(std::size_t(n));
        std::int64_t due = monotonicNs() + 50000000;
        for (std::int64_t i = 0; i < n; ++i, due += 1000000000 / rateHz) {
            const timespec ts{time_t(due / 1000000000), long(due % 1000000000)};
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
            us.push_back(double(monotonicNs() - due) / 1e3);
        }
    });
    sleeper.join();
    return distribution(us);
}

struct LatencyResult {
    bool ok = false;
    double cpuPercent = 0, cpuUsPerSnapshot = 0;
};

LatencyResult latency(Receiver &rx, const Options &o)
{
    const int rateHz = 125;
    const int seconds = o.shortRun ? 1 : 12;
    const int leadMs = 500;
    const std::int64_t n = std::int64_t(rateHz) * seconds;
    say("\n== latency: %lld state events at %d Hz (%d s), engine due time -> kernel arrival\n",
        static_cast<long long>(n), rateHz, seconds);

    std::string script;
    std::vector<std::uint32_t> due(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) {
        due[std::size_t(i)] = std::uint32_t(leadMs + i * 1000 / rateHz);
        appendState(script, due[std::size_t(i)], i);
    }

    CpuMark first, last;
    countArrivals(rx, n, first, last);
    std::int64_t origin = 0, originSpread = 0;
    bool done;
    {
        Session session(script);
        origin = session.originNs();
        originSpread = g_connectReturnNs - g_connectCallNs;
        done = runEventLoop(leadMs + seconds * 1000 + 5000);
    }
    rx.stop();

    LatencyResult result;
    const std::int64_t complete = std::min(rx.cogCount(), rx.expCount());
    say("  received %lld /COG/ and %lld /EXP/ of %lld, %lld out of order, %lld malformed%s\n",
        static_cast<long long>(rx.cogCount()), static_cast<long long>(rx.expCount()), static_cast<long long>(n),
        static_cast<long long>(rx.outOfOrder()), static_cast<long long>(rx.malformed()),
        done ? "" : " (timed out)");
    say("  engine clock origin = return of KVE_EngineConnect (the call itself took %.0f us)\n", originSpread / 1e3);
    if (complete == 0) {
        g_failed = true;
        addRow("latency", "no datagram arrived", "", 0);
        return result;
    }
    auto latencies = [&](const std::vector<Arrival> &arrivals) {
        std::vector<double> us;
        us.reserve(arrivals.size());
        for (const Arrival &a : arrivals)
            if (a.seq >= 0 && a.seq < n)
                us.push_back(double(a.ns - origin - std::int64_t(due[std::size_t(a.seq)]) * 1000000) / 1e3);
        return us;
    };
    if (const char *dump = std::getenv("QUILLORY_BENCH_DUMP")) {
        // seq, /COG/ and /EXP/ latency in microseconds, for plotting
        if (FILE *f = std::fopen(dump, "w")) {
            const std::vector<double> c = latencies(rx.cog()), e = latencies(rx.exp());
            for (std::size_t i = 0; i < std::min(c.size(), e.size()); ++i)
                std::fprintf(f, "%zu %.1f %.1f\n", i, c[i], e[i]);
            std::fclose(f);
        }
    }
    say("  machine floor, a bare thread sleeping to the same due times for %d s:\n", seconds);
    const Distribution wake = wakeBaseline(rateHz, seconds);
    printDistribution("wake", wake);
    const Distribution cog = distribution(latencies(rx.cog()));
    const Distribution exp = distribution(latencies(rx.exp()));
    printDistribution("/COG/", cog);
    printDistribution("/EXP/", exp);

    const bool intact = rx.cogCount() == n && rx.expCount() == n && rx.outOfOrder() == 0 && rx.malformed() == 0;
    // The later datagram of each snapshot decides when a patch has it all.
    addRow("latency p50 (/EXP/; /COG/)", format("%.0f us; %.0f us", exp.p50, cog.p50), "< 300 us",
           exp.p50 < 300 && cog.p50 < 300);
    addRow("latency p99 (/EXP/; /COG/)", format("%.0f us; %.0f us", exp.p99, cog.p99), "< 1000 us",
           exp.p99 < 1000 && cog.p99 < 1000);
    addRow("latency max (/EXP/; /COG/)", format("%.0f us; %.0f us", exp.max, cog.max), "< 5000 us",
           exp.max < 5000 && cog.max < 5000);
    addRow("jitter: stdev (p99-p50) /EXP/", format("%.0f us (%.0f us)", exp.stdev, exp.p99 - exp.p50), "~1 ms",
           exp.p99 - exp.p50 < 1000);
    addRow("machine floor: bare wake-up p50/p99/max",
           format("%.0f / %.0f / %.0f us", wake.p50, wake.p99, wake.max), "(reference)", -1);
    addRow("125 Hz stream complete, in order", intact ? "yes" : "NO", "every datagram", intact);

    if (first.wallNs && last.wallNs > first.wallNs) {
        result.cpuPercent = 100.0 * programCpuNs(first, last) / double(last.wallNs - first.wallNs);
        result.cpuUsPerSnapshot = programCpuNs(first, last) / double(n - 1) / 1e3;
        say("  program CPU at %d Hz: %.2f %% of one core, %.1f us per snapshot\n", rateHz, result.cpuPercent,
            result.cpuUsPerSnapshot);
        addRow("CPU at 125 Hz", format("%.2f %% of a core (%.0f us/snapshot)", result.cpuPercent,
                                       result.cpuUsPerSnapshot),
               "(reported)", -1);
    }
    result.ok = intact;
    return result;
}

struct RateResult {
    bool complete = false, keptUp = false;
    double lagMs = 0, cpuUsPerSnapshot = 0;
};

// `rate` state events a second for `seconds`, `rate`/1000 due at each
// millisecond, every one numbered.
RateResult runRate(Receiver &rx, int rate, double seconds)
{
    const int leadMs = 300;
    const int perMs = std::max(1, rate / 1000);
    const std::int64_t n = std::int64_t(double(rate) * seconds);
    std::string script;
    script.reserve(std::size_t(n) * 120);
    std::vector<std::uint32_t> due(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) {
        due[std::size_t(i)] = std::uint32_t(leadMs + (rate >= 1000 ? i / perMs : i * 1000 / rate));
        appendState(script, due[std::size_t(i)], i);
    }
    CpuMark first, last;
    countArrivals(rx, n, first, last);
    std::int64_t origin;
    {
        Session session(script);
        origin = session.originNs();
        runEventLoop(int(leadMs + seconds * 1000 * 3) + 3000);
    }
    rx.stop();

    RateResult r;
    r.complete = rx.cogCount() == n && rx.expCount() == n && rx.outOfOrder() == 0 && rx.malformed() == 0;
    if (!rx.exp().empty()) {
        const Arrival &a = rx.exp().back();
        r.lagMs = double(a.ns - origin - std::int64_t(due[std::size_t(std::min<std::int64_t>(a.seq, n - 1))]) *
                                             1000000) /
                  1e6;
    }
    // Keeping up: the last snapshot lands within 100 ms of its due time, so
    // no backlog built up over the run (this machine's own wake-ups stall
    // for tens of milliseconds now and then, hence the margin).
    r.keptUp = r.complete && r.lagMs <= 100.0;
    if (first.wallNs && last.wallNs > first.wallNs)
        r.cpuUsPerSnapshot = programCpuNs(first, last) / double(n - 1) / 1e3;
    say("  %6d/s: %lld+%lld of %lld received, %lld out of order; last one %.1f ms after its due time; "
        "%.1f us CPU per snapshot -> %s\n",
        rate, static_cast<long long>(rx.cogCount()), static_cast<long long>(rx.expCount()),
        static_cast<long long>(n), static_cast<long long>(rx.outOfOrder()), r.lagMs, r.cpuUsPerSnapshot,
        r.keptUp ? "kept up" : r.complete ? "complete but fell behind" : "INCOMPLETE");
    return r;
}

struct ThroughputResult {
    int bestRate = 0;
    double cpuUsAtGoal = 0; // per snapshot, at 10,000/s (or the best rate below)
};

ThroughputResult throughput(Receiver &rx, const Options &o)
{
    say("\n== throughput: numbered state events at rising rates, diagnostic lines to %s\n", o.diag.c_str());
    const std::vector<int> rates = !o.rates.empty() ? o.rates
                                   : o.shortRun     ? std::vector<int>{2000}
                                                    : std::vector<int>{1000, 2500, 5000, 7500, 10000, 12500, 15000,
                                                                       20000, 30000, 40000, 60000};
    const double seconds = o.shortRun ? 0.5 : 2.0;
    ThroughputResult t;
    bool allComplete = true;
    for (int rate : rates) {
        // A fresh file per step keeps the disk from filling on long runs.
        if (ftruncate(1, 0) != 0) {
        }
        const RateResult r = runRate(rx, rate, seconds);
        allComplete = allComplete && r.complete;
        if (!r.keptUp)
            break;
        t.bestRate = rate;
        if (rate <= 10000 || t.cpuUsAtGoal == 0)
            t.cpuUsAtGoal = r.cpuUsPerSnapshot;
    }
    addRow("throughput, complete and in order", format("%d snapshots/s", t.bestRate), ">= 10000/s",
           t.bestRate >= 10000);
    // The short run proves the harness works: everything must arrive, however
    // slowly a loaded machine delivers it.
    if (o.shortRun && !allComplete)
        g_failed = true;
    return t;
}

// The same two bundles, composed with oscpack and sent from one thread in a
// tight loop to the same receiver: what one snapshot costs at the least.
double floorCost(Receiver &rx, const Options &o)
{
    const std::int64_t n = o.shortRun ? 5000 : 200000;
    say("\n== floor: %lld snapshots composed with oscpack and sent in a tight loop\n", static_cast<long long>(n));
    const KavoriToOSCPacket names;
    std::vector<std::string> expAddresses;
    for (const auto &entry : names.facial.expressionNames)
        expAddresses.push_back("/EXP/" + entry.second);
    const std::string cogAddress = "/COG/" + names.mental.commandNames.at(2);

    UdpTransmitSocket socket(IpEndpointName(OSC_DEFAULT_HOST, OSC_DEFAULT_PORT));
    char buffer[OSC_BUFFER_SIZE];
    rx.reset(0, n);
    rx.start();
    const std::int64_t wall0 = monotonicNs(), cpu0 = threadCpuNs();
    for (std::int64_t i = 0; i < n; ++i) {
        const float seq = float(i);
        osc::OutboundPacketStream cog(buffer, OSC_BUFFER_SIZE);
        cog << osc::BeginBundleImmediate << osc::BeginMessage(cogAddress.c_str()) << seq << osc::EndMessage
            << osc::EndBundle;
        socket.Send(cog.Data(), cog.Size());
        osc::OutboundPacketStream exp(buffer, OSC_BUFFER_SIZE);
        exp << osc::BeginBundleImmediate;
        for (std::size_t code = 0; code < expAddresses.size(); ++code)
            exp << osc::BeginMessage(expAddresses[code].c_str()) << (code == 5 ? seq : float(code) / 18.0f)
                << osc::EndMessage;
        exp << osc::EndBundle;
        socket.Send(exp.Data(), exp.Size());
    }
    const std::int64_t wall1 = monotonicNs(), cpu1 = threadCpuNs();
    // Let the receiver drain before it is stopped.
    for (int i = 0; i < 200 && std::min(rx.cogCount(), rx.expCount()) < n; ++i)
        usleep(10000);
    rx.stop();
    const double cpuUs = double(cpu1 - cpu0) / double(n) / 1e3;
    const double wallUs = double(wall1 - wall0) / double(n) / 1e3;
    say("  %.2f us CPU and %.2f us wall per snapshot; received %lld+%lld of %lld, %lld out of order\n", cpuUs,
        wallUs, static_cast<long long>(rx.cogCount()), static_cast<long long>(rx.expCount()),
        static_cast<long long>(n), static_cast<long long>(rx.outOfOrder()));
    return cpuUs;
}

void memory(Receiver &rx, const Options &o, int rate)
{
    const std::int64_t early = o.shortRun ? 1000 : 10000;
    const std::int64_t late = o.memoryLate > early ? o.memoryLate : o.shortRun ? 3000 : 1000000;
    // Rounds of 10 ms, rate/1000 events due at each millisecond, numbered
    // within the round.
    const int perMs = std::max(1, rate / 1000);
    std::string script;
    std::int64_t seq = 0;
    for (int ms = 0; ms < 10; ++ms)
        for (int k = 0; k < perMs; ++k)
            appendState(script, std::uint32_t(ms), seq++);
    script += "10 loop\n";
    const std::int64_t period = seq;
    const double perSecond = double(period) * 100.0;
    say("\n== memory: resident size after %lld and %lld snapshots at %.0f/s, diagnostic lines to /dev/null\n",
        static_cast<long long>(early), static_cast<long long>(late), perSecond);

    // A million snapshots would write some 400 MB of diagnostic lines.
    std::fflush(stdout);
    const int saved = dup(1);
    const int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, 1);
    close(devNull);

    std::atomic<long> rssEarly{0}, rssLate{0}, heapEarly{0}, heapLate{0}, trimmedEarly{0}, trimmedLate{0};
    std::atomic<std::int64_t> lateNs{0};
    rx.reset(0, late, period,
             [&](std::int64_t count) {
                 if (count < late) {
                     rssEarly = residentKiB();
                     heapEarly = heapInUseKiB();
                     malloc_trim(0);
                     trimmedEarly = residentKiB();
                 } else {
                     rssLate = residentKiB();
                     heapLate = heapInUseKiB();
                     malloc_trim(0);
                     trimmedLate = residentKiB();
                     lateNs = monotonicNs();
                     quitFromReceiver();
                 }
             },
             early);
    rx.start();
    std::int64_t origin;
    {
        Session session(script);
        origin = session.originNs();
        runEventLoop(int(double(late) / perSecond * 3000) + 10000);
    }
    rx.stop();
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);

    const long growth = rssLate - rssEarly;
    // How far behind the script the last counted snapshot was: a backlog
    // would hold queued snapshots and show up as growth.
    const std::int64_t lastDueMs = (late - 1) / period * 10 + ((late - 1) % period) / perMs;
    say("  the last one arrived %.1f ms after its due time\n",
        double(lateNs - origin - lastDueMs * 1000000) / 1e6);
    say("  RSS %ld KiB after %lld, %ld KiB after %lld: growth %ld KiB; %lld out of order\n", rssEarly.load(),
        static_cast<long long>(early), rssLate.load(), static_cast<long long>(late), growth,
        static_cast<long long>(rx.outOfOrder()));
    // A leak grows the heap in use; memory that was freed but kept by the
    // allocator for reuse grows only RSS and goes back to the system with
    // malloc_trim.
    say("  heap in use %ld KiB after %lld, %ld KiB after %lld: growth %ld KiB\n", heapEarly.load(),
        static_cast<long long>(early), heapLate.load(), static_cast<long long>(late),
        heapLate.load() - heapEarly.load());
    say("  RSS once the allocator has handed freed memory back (malloc_trim): %ld -> %ld KiB, growth %ld KiB\n",
        trimmedEarly.load(), trimmedLate.load(), trimmedLate.load() - trimmedEarly.load());
    if (rssLate == 0) {
        g_failed = true;
        addRow("memory growth", "run did not finish", "< 1024 KiB", 0);
        return;
    }
    addRow(format("memory growth %lldk -> %lldk snapshots", static_cast<long long>(early / 1000),
                  static_cast<long long>(late / 1000)),
           format("%ld KiB (RSS %ld -> %ld KiB)", growth, rssEarly.load(), rssLate.load()), "< 1024 KiB",
           growth < 1024);
    addRow("heap in use growth (leak check)", format("%ld KiB", heapLate.load() - heapEarly.load()), "", -1);
    addRow("RSS growth after malloc_trim", format("%ld KiB", trimmedLate.load() - trimmedEarly.load()), "", -1);
}

// With --paints: which widgets repaint, how often and how much area, so that
// a paint cost can be traced to its widget.
class PaintTracer : public QObject
{
public:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            auto &e = m_seen[std::string(object->metaObject()->className()) + " " +
                             object->objectName().toStdString()];
            ++e.first;
            const QRect r = static_cast<QPaintEvent *>(event)->rect();
            e.second += double(r.width()) * r.height();
        }
        return false;
    }
    void print() const
    {
        say("\n== paints (count, mean pixels)\n");
        for (const auto &[name, e] : m_seen)
            say("  %-50s %8ld %10.0f\n", name.c_str(), e.first, e.second / double(e.first));
    }

private:
    std::map<std::string, std::pair<long, double>> m_seen;
};

// What a synchronous repaint of each widget that a snapshot touches costs,
// and of the whole window, on this platform.
void paintCost()
{
    say("\n== paint cost: synchronous repaint() of each widget a snapshot changes\n");
    MainWindow window;
    window.show();
    QApplication::processEvents();
    const char *names[] = {"cogPowerLCD", "expSmileLCD", "cogTypeLine", "expBlinkCheck", "centralWidget"};
    for (const char *name : names) {
        QWidget *w = window.findChild<QWidget *>(QString::fromLatin1(name));
        if (!w)
            continue;
        const int n = 300;
        const std::int64_t t0 = monotonicNs(), c0 = threadCpuNs();
        for (int i = 0; i < n; ++i)
            w->repaint();
        const std::int64_t t1 = monotonicNs(), c1 = threadCpuNs();
        say("  %-16s %4dx%-4d %7.1f us wall %7.1f us CPU per repaint\n", name, w->width(), w->height(),
            double(t1 - t0) / n / 1e3, double(c1 - c0) / n / 1e3);
    }
    say("  window %dx%d\n", window.width(), window.height());
}

// The steps one snapshot's path is made of, each timed alone, so that the
// figures above can be explained: a queued signal from a worker to the GUI
// thread, a thread started and waited for, the flushed diagnostic lines of
// one pass, and one copy of a snapshot.
class Stamp : public QObject
{
public:
    std::vector<double> us;
    void take(std::int64_t sentNs) { us.push_back(double(monotonicNs() - sentNs) / 1e3); }
};

class StartProbe : public QThread
{
public:
    std::atomic<std::int64_t> began{0};

protected:
    void run() override { began = monotonicNs(); }
};

void breakdown(const Options &o)
{
    say("\n== steps of one snapshot's path, each alone\n");
    const int rateHz = 125;
    const int n = o.shortRun ? 125 : 1250;

    // 1. Worker wakes at 125 Hz and posts to the GUI thread.
    Stamp stamp;
    stamp.us.reserve(std::size_t(n));
    std::vector<double> wake;
    wake.reserve(std::size_t(n));
    QEventLoop loop;
    std::thread worker([&] {
        std::int64_t due = monotonicNs() + 20000000;
        for (int i = 0; i < n; ++i, due += 1000000000 / rateHz) {
            const timespec ts{time_t(due / 1000000000), long(due % 1000000000)};
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
            const std::int64_t now = monotonicNs();
            wake.push_back(double(now - due) / 1e3);
            QMetaObject::invokeMethod(&stamp, [&stamp, now] { stamp.take(now); }, Qt::QueuedConnection);
        }
        QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
    printDistribution("timer", distribution(wake));
    const Distribution hop = distribution(stamp.us);
    printDistribution("queued", hop);
    say("         (timer: a worker's wake-up after an absolute sleep; queued: its post to the GUI thread\n"
        "          until the GUI thread runs it)\n");

    // 2. A thread started and waited for, as every send pass is.
    StartProbe probe;
    std::vector<double> toRun, whole;
    const int starts = o.shortRun ? 200 : 5000;
    const std::int64_t cpu0 = processCpuNs();
    for (int i = 0; i < starts; ++i) {
        const std::int64_t t0 = monotonicNs();
        probe.start(QThread::InheritPriority);
        probe.wait();
        const std::int64_t t1 = monotonicNs();
        toRun.push_back(double(probe.began - t0) / 1e3);
        whole.push_back(double(t1 - t0) / 1e3);
    }
    const double startCpuUs = double(processCpuNs() - cpu0) / starts / 1e3;
    printDistribution("start", distribution(toRun));
    const Distribution startWait = distribution(whole);
    printDistribution("start+wait", startWait);
    say("         (start: QThread::start until run() begins; start+wait: until wait() returns; %.1f us CPU each)\n",
        startCpuUs);

    // 2b. For comparison: one thread kept alive and handed each pass.
    QSemaphore go, done;
    std::atomic<bool> stop{false};
    std::thread kept([&] {
        for (;;) {
            go.acquire();
            if (stop)
                return;
            done.release();
        }
    });
    std::vector<double> handed;
    const std::int64_t cpu1 = processCpuNs();
    for (int i = 0; i < starts; ++i) {
        const std::int64_t t0 = monotonicNs();
        go.release();
        done.acquire();
        handed.push_back(double(monotonicNs() - t0) / 1e3);
    }
    const double handCpuUs = double(processCpuNs() - cpu1) / starts / 1e3;
    stop = true;
    go.release();
    kept.join();
    const Distribution handWait = distribution(handed);
    printDistribution("hand+wait", handWait);
    say("         (one thread kept alive, woken for each pass and waited for: %.1f us CPU each)\n", handCpuUs);

    // 3. Eighteen flushed diagnostic lines to the diagnostic file.
    const int passes = o.shortRun ? 200 : 20000;
    std::int64_t t0 = monotonicNs(), c0 = processCpuNs();
    for (int i = 0; i < passes; ++i)
        for (int m = 0; m < 18; ++m) {
            std::fputs("/EXP/SMIRK_RIGHT: 0.123457\n", stdout);
            std::fflush(stdout);
        }
    const double linesUs = double(monotonicNs() - t0) / passes / 1e3;
    const double linesCpuUs = double(processCpuNs() - c0) / passes / 1e3;
    if (ftruncate(1, 0) != 0) {
    }
    say("  18 flushed lines to the file: %.1f us wall, %.1f us CPU per pass\n", linesUs, linesCpuUs);

    // 4. One copy of a snapshot (its two maps of names and one of values).
    const KavoriToOSCPacket original;
    const int copies = o.shortRun ? 1000 : 100000;
    t0 = monotonicNs();
    std::size_t sink = 0;
    for (int i = 0; i < copies; ++i) {
        const KavoriToOSCPacket copy(original);
        sink += copy.facial.expressionNames.size();
    }
    const double copyUs = double(monotonicNs() - t0) / copies / 1e3;
    say("  one snapshot copy: %.2f us (%zu)\n", copyUs, sink / std::size_t(copies));

    addRow("step: queued signal hop p50/p99", format("%.0f / %.0f us", hop.p50, hop.p99), "(reference)", -1);
    addRow("step: send thread start+wait p50/p99", format("%.0f / %.0f us", startWait.p50, startWait.p99),
           "(reference)", -1);
    addRow("step: kept thread hand+wait p50/p99", format("%.0f / %.0f us", handWait.p50, handWait.p99),
           "(reference)", -1);
    addRow("step: 18 flushed lines; snapshot copy", format("%.1f us; %.2f us", linesUs, copyUs), "(reference)", -1);
}

void printTable()
{
    say("\n%-38s %-34s %-12s %s\n", "figure", "measured", "goal", "");
    say("%s\n", std::string(92, '-').c_str());
    for (const Row &r : g_rows)
        say("%-38s %-34s %-12s %s\n", r.figure.c_str(), r.measured.c_str(), r.goal.c_str(),
            r.verdict == 1 ? "met" : r.verdict == 0 ? "MISSED" : "");
}

} // namespace

int main(int argc, char **argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--short") {
            o.shortRun = true;
        } else if (arg == "--memory-late" && i + 1 < argc) {
            o.memoryLate = std::atol(argv[++i]);
        } else if (arg == "--memory-rate" && i + 1 < argc) {
            o.memoryRate = std::atoi(argv[++i]);
        } else if (arg == "--hidden") {
            g_hidden = true;
        } else if (arg == "--paints") {
            o.paints = true;
        } else if (arg == "--only" && i + 1 < argc) {
            std::string list = argv[++i];
            for (std::size_t start = 0; start <= list.size();) {
                const std::size_t comma = std::min(list.find(',', start), list.size());
                o.only.push_back(list.substr(start, comma - start));
                start = comma + 1;
            }
        } else if (arg == "--rates" && i + 1 < argc) {
            for (const char *p = argv[++i]; *p;) {
                char *end = nullptr;
                const long rate = std::strtol(p, &end, 10);
                if (end == p || rate <= 0)
                    break;
                o.rates.push_back(int(rate));
                p = *end == ',' ? end + 1 : end;
            }
        } else if (arg == "--diag" && i + 1 < argc) {
            o.diag = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--short] [--only idle,latency,throughput,floor,memory,breakdown,paintcost,unpainted] [--rates r1,r2,...] [--paints] [--hidden] "
                         "[--memory-late n] [--memory-rate r] "
                         "[--diag file]\n",
                         argv[0]);
            return 2;
        }
    }

    // The report keeps the original standard output; the program's
    // diagnostic lines go to a file, as a performer would redirect them.
    std::fflush(stdout);
    g_report = fdopen(dup(1), "w");
    if (o.diag.empty())
        o.diag = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/quillory_bench_diag.txt";
    const int diag = open(o.diag.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
    if (!g_report || diag < 0) {
        std::fprintf(stderr, "quillory_bench: cannot open %s\n", o.diag.c_str());
        return 2;
    }
    dup2(diag, 1);
    close(diag);

    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qRegisterMetaType<KavoriToOSCPacket>("KavoriToOSCPacket");
    if (!transmitSocket.isOpen()) {
        say("quillory_bench: the OSC endpoint is not open: %s\n", transmitSocket.errorString().c_str());
        return 1;
    }
    Receiver rx(OSC_DEFAULT_PORT);
    if (!rx.ok()) {
        say("quillory_bench: %s (run it in a private network namespace: see bench/run.sh)\n", rx.error().c_str());
        return 1;
    }
    QApplication app(argc, argv);
    say("quillory_bench%s: platform %s, %ld cores\n", o.shortRun ? " --short" : "",
        qPrintable(QApplication::platformName()), sysconf(_SC_NPROCESSORS_ONLN));

    PaintTracer tracer;
    if (o.paints)
        app.installEventFilter(&tracer);
    if (o.wants("paintcost"))
        paintCost();
    if (o.wants("breakdown"))
        breakdown(o);
    if (o.wants("idle"))
        idle(rx, o);
    if (o.wants("latency"))
        latency(rx, o);
    ThroughputResult t;
    if (o.wants("throughput") || o.wants("floor"))
        t = throughput(rx, o);
    if (o.wants("unpainted") && !o.shortRun && !g_hidden) {
        // The same ladder with the window never shown: painting's share.
        say("\n== throughput with the window never shown (painting left out, for reference)");
        g_hidden = true;
        const std::size_t row = g_rows.size();
        const ThroughputResult u = throughput(rx, o);
        g_hidden = false;
        g_rows.resize(row);
        addRow("throughput, window never painted", format("%d snapshots/s", u.bestRate), "(reference)", -1);
    }
    if (o.wants("floor")) {
        const double floorUs = floorCost(rx, o);
        if (t.cpuUsAtGoal > 0 && floorUs > 0) {
            const double ratio = t.cpuUsAtGoal / floorUs;
            addRow("cost per snapshot vs oscpack floor",
                   format("%.1fx (%.1f us vs %.2f us CPU)", ratio, t.cpuUsAtGoal, floorUs), "<= 20x", ratio <= 20);
        }
    }
    if (o.wants("memory"))
        // At half the rate the program kept up with, so that a backlog of
        // queued snapshots (a few KiB each) is not mistaken for growth.
        memory(rx, o, o.memoryRate > 0 ? o.memoryRate
                      : o.shortRun     ? 1000
                                       : std::max(1000, std::min(20000, t.bestRate / 2)));

    if (o.paints)
        tracer.print();
    printTable();
    return g_failed ? 1 : 0;
}
