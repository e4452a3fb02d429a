#include "session.h"

#include "kdk.h"
#include "linewriter.h"
#include "mainwindow.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

using bench::monotonicNs;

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

namespace bench {

bool Options::wants(const char *name) const
{
    return only.empty() || std::find(only.begin(), only.end(), name) != only.end();
}

Session::Session(const std::string &script, bool shown) : m_script(script)
{
    m_window = std::make_unique<MainWindow>();
    if (shown)
        m_window->show();
    QComboBox *profiles = m_window->findChild<QComboBox *>(QStringLiteral("kavoriCombo"));
    profiles->setCurrentIndex(profiles->findText(QStringLiteral("Kavori Engine")));
    button("oscConnectButton")->click();
    button("kavoriConnectButton")->click();
}

Session::~Session()
{
    button("kavoriDisconnectButton")->click();
    m_window.reset();
}

std::int64_t Session::originNs() const { return g_connectReturnNs.load(); }

std::int64_t Session::connectTookNs() const { return g_connectReturnNs - g_connectCallNs; }

QAbstractButton *Session::button(const char *name)
{
    return m_window->findChild<QAbstractButton *>(QString::fromLatin1(name));
}

namespace {
QPointer<QEventLoop> g_loop;
} // namespace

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

CpuMark CpuMark::now() { return {monotonicNs(), processCpuNs(), threadCpuNs()}; }

double programCpuNs(const CpuMark &a, const CpuMark &b)
{
    return double((b.processNs - a.processNs) - (b.receiverNs - a.receiverNs));
}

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

// The sequence number rides on the mental-command power and the horizontal
// eye position, which both travel unchanged to the receiver. As with a real
// headset, the power and one expression move with every reading while the
// command itself changes a few times a second.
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

FILE *sendDiagnosticsTo(const std::string &path)
{
    std::fflush(stdout);
    FILE *report = fdopen(dup(1), "w");
    const int diag = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
    if (!report || diag < 0) {
        if (report)
            std::fclose(report);
        if (diag >= 0)
            close(diag);
        return nullptr;
    }
    dup2(diag, 1);
    close(diag);
    return report;
}

void restartDiagnostics()
{
    if (ftruncate(1, 0) != 0) {
    }
}

DiagnosticsMuted::DiagnosticsMuted()
{
    std::fflush(stdout);
    m_saved = dup(1);
    const int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, 1);
    close(devNull);
}

DiagnosticsMuted::~DiagnosticsMuted()
{
    std::fflush(stdout);
    standardOutput().waitWritten(std::chrono::seconds(10)); // the writer's thread writes them
    dup2(m_saved, 1);
    close(m_saved);
}

} // namespace bench
