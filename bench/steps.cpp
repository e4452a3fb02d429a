// The steps one snapshot's path is made of, each timed alone, and what
// painting the widgets a snapshot changes costs.
#include "scenarios.h"

#include "kavoritooscpacket.h"
#include "linewriter.h"
#include "mainwindow.h"

#include <QApplication>
#include <QEventLoop>
#include <QLCDNumber>
#include <QPaintEvent>
#include <QSemaphore>
#include <QThread>

#include <time.h>

#include <atomic>
#include <cstdio>
#include <thread>

namespace bench {

bool PaintTracer::eventFilter(QObject *object, QEvent *event)
{
    if (event->type() == QEvent::UpdateRequest && object->isWidgetType() &&
        static_cast<QWidget *>(object)->isWindow())
        ++m_windowPasses;
    if (event->type() == QEvent::Paint) {
        auto &e = m_seen[std::string(object->metaObject()->className()) + " " + object->objectName().toStdString()];
        ++e.first;
        const QRect r = static_cast<QPaintEvent *>(event)->rect();
        e.second += double(r.width()) * r.height();
    }
    return false;
}

void PaintTracer::print(Report &report) const
{
    report.say("\n== paints: %ld paint-and-flush passes of a window; per widget (count, mean pixels)\n",
               m_windowPasses);
    for (const auto &[name, e] : m_seen)
        report.say("  %-50s %8ld %10.0f\n", name.c_str(), e.first, e.second / double(e.first));
}

// What a synchronous repaint of each widget that a snapshot touches costs,
// and of the whole window, on this platform.
void paintCost(Context &c)
{
    Report &r = c.report;
    r.say("\n== paint cost: synchronous repaint() of each widget a snapshot changes\n");
    MainWindow window;
    window.show();
    QApplication::processEvents();
    const char *names[] = {"cogPowerLCD", "expSmileLCD", "frame_2", "cogTypeLine", "expBlinkCheck", "centralWidget"};
    for (const char *name : names) {
        QWidget *w = window.findChild<QWidget *>(QString::fromLatin1(name));
        if (!w)
            continue;
        const int n = 300;
        const std::int64_t t0 = monotonicNs(), c0 = threadCpuNs();
        for (int i = 0; i < n; ++i)
            w->repaint();
        const std::int64_t t1 = monotonicNs(), c1 = threadCpuNs();
        r.say("  %-16s %4dx%-4d %7.1f us wall %7.1f us CPU per repaint\n", name, w->width(), w->height(),
              double(t1 - t0) / n / 1e3, double(c1 - c0) / n / 1e3);
    }
    // One snapshot's worth, as the stream changes it: the power and smile
    // values, then the window's pass that paints and flushes them.
    QLCDNumber *power = window.findChild<QLCDNumber *>(QStringLiteral("cogPowerLCD"));
    QLCDNumber *smile = window.findChild<QLCDNumber *>(QStringLiteral("expSmileLCD"));
    if (power && smile) {
        const int n = 300;
        const std::int64_t t0 = monotonicNs(), c0 = threadCpuNs();
        for (int i = 0; i < n; ++i) {
            power->display(i + 1);
            smile->display(0.01 * (i % 100));
            QCoreApplication::sendPostedEvents(&window, QEvent::UpdateRequest);
        }
        const std::int64_t t1 = monotonicNs(), c1 = threadCpuNs();
        r.say("  %-16s %9s %7.1f us wall %7.1f us CPU per pass\n", "snapshot's pass", "",
              double(t1 - t0) / n / 1e3, double(c1 - c0) / n / 1e3);
    }
    r.say("  window %dx%d\n", window.width(), window.height());
}

namespace {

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

} // namespace

// So that the figures of the other scenarios can be explained: a queued
// signal from a worker to the GUI thread, a thread started and waited for,
// the diagnostic lines of one pass, and one copy of a snapshot.
void breakdown(Context &c)
{
    Report &r = c.report;
    const bool shortRun = c.options.shortRun;
    r.say("\n== steps of one snapshot's path, each alone\n");
    const int rateHz = 125;
    const int n = shortRun ? 125 : 1250;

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
    r.printDistribution("timer", distribution(wake));
    const Distribution hop = distribution(stamp.us);
    r.printDistribution("queued", hop);
    r.say("         (timer: a worker's wake-up after an absolute sleep; queued: its post to the GUI thread\n"
          "          until the GUI thread runs it)\n");

    // 2. A thread started and waited for, as every send pass is.
    StartProbe probe;
    std::vector<double> toRun, whole;
    const int starts = shortRun ? 200 : 5000;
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
    r.printDistribution("start", distribution(toRun));
    const Distribution startWait = distribution(whole);
    r.printDistribution("start+wait", startWait);
    r.say("         (start: QThread::start until run() begins; start+wait: until wait() returns; %.1f us CPU each)\n",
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
    r.printDistribution("hand+wait", handWait);
    r.say("         (one thread kept alive, woken for each pass and waited for: %.1f us CPU each)\n", handCpuUs);

    // 3. Eighteen diagnostic lines handed to standard output's writer, and
    //    written by its thread to the diagnostic file, as a pass does.
    std::string lines;
    for (int m = 0; m < 18; ++m)
        lines += "/EXP/SMIRK_RIGHT: 0.123457\n";
    LineWriter &out = standardOutput();
    const int passes = shortRun ? 200 : 20000;
    std::int64_t handNs = 0;
    std::int64_t t0 = monotonicNs(), c0 = processCpuNs();
    for (int i = 0; i < passes; ++i) {
        const std::int64_t h0 = monotonicNs();
        out.write(lines.data(), lines.size());
        handNs += monotonicNs() - h0;
        out.waitWritten(std::chrono::seconds(10));
    }
    const double linesUs = double(monotonicNs() - t0) / passes / 1e3;
    const double linesCpuUs = double(processCpuNs() - c0) / passes / 1e3;
    restartDiagnostics();
    r.say("  18 lines to the file through the writer: %.1f us handing over, %.1f us wall until written, "
          "%.1f us CPU per pass\n",
          double(handNs) / passes / 1e3, linesUs, linesCpuUs);

    // 4. One copy of a snapshot (its two maps of names and one of values).
    const KavoriToOSCPacket original;
    const int copies = shortRun ? 1000 : 100000;
    t0 = monotonicNs();
    std::size_t sink = 0;
    for (int i = 0; i < copies; ++i) {
        const KavoriToOSCPacket copy(original);
        sink += copy.facial.expressionNames.size();
    }
    const double copyUs = double(monotonicNs() - t0) / copies / 1e3;
    r.say("  one snapshot copy: %.2f us (%zu)\n", copyUs, sink / std::size_t(copies));

    r.addRow("step: queued signal hop p50/p99", format("%.0f / %.0f us", hop.p50, hop.p99), "(reference)", -1);
    r.addRow("step: send thread start+wait p50/p99", format("%.0f / %.0f us", startWait.p50, startWait.p99),
             "(reference)", -1);
    r.addRow("step: kept thread hand+wait p50/p99", format("%.0f / %.0f us", handWait.p50, handWait.p99),
             "(reference)", -1);
    r.addRow("step: 18 lines handed over; snapshot copy",
             format("%.1f us; %.2f us", double(handNs) / passes / 1e3, copyUs), "(reference)", -1);
}

} // namespace bench
