// Soak run: the real window linked to kdk-sim at 125 snapshots a second with
// OSC output on, every datagram counted at a receiver on 127.0.0.1:7400 and
// resident memory watched.
//
//   quillory_soak --sim PATH [--seconds N] [--report-every S] [--max-growth-kb K]
//
// Each scripted snapshot carries its index in actionPower (index / 1000), so
// the receiver sees every lost snapshot as a gap in the "/COG/" values. Exits
// 1 when a snapshot was lost, the two bundles of a snapshot did not both
// arrive, or memory grew past the bound after the warm-up.
#include "mainwindow.h"

#include "oscdecode.h"
#include "residentsize.h"
#include "simprocess.h"
#include "udpreceiver.h"
#include "windowchild.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kRateHz = 125;
constexpr int kStepMs = 1000 / kRateHz;


QByteArray scriptText()
{
    QByteArray out = "0 connected user=0\n";
    for (int i = 0; i < kRateHz; ++i)
        out += QByteArray::number(i * kStepMs) + " state action=2 blink=" + QByteArray::number(i % 2) +
               " actionPower=" + QByteArray::number(i / 1000.0, 'g', 6) + "\n";
    out += "1000 loop\n";
    return out;
}

struct Counts {
    quint64 cog = 0, exp = 0, other = 0;
    quint64 spanned = 0; // snapshots from the first received to the last
    int lastIndex = -1;
};

// Each bundle by its first message.
void countDatagram(const QByteArray &d, Counts &c)
{
    const QVector<DecodedMessage> messages = floatMessages(d);
    const QByteArray address = messages.isEmpty() ? QByteArray() : messages.first().address;
    if (address.startsWith("/EXP/")) {
        ++c.exp;
        return;
    }
    if (!address.startsWith("/COG/")) {
        ++c.other;
        return;
    }
    ++c.cog;
    const int index = int(std::lround(messages.first().value * 1000.0f));
    c.spanned += c.lastIndex < 0 ? 1 : (index - c.lastIndex + kRateHz - 1) % kRateHz + 1;
    c.lastIndex = index;
}

} // namespace

int main(int argc, char **argv)
{
    qRegisterMetaType<KavoriToOSCPacket>("KavoriToOSCPacket");
    QApplication app(argc, argv);
    QString simPath;
    int seconds = 3600, reportEvery = 60;
    long maxGrowthKb = 8192;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == "--sim") simPath = args[i + 1];
        else if (args[i] == "--seconds") seconds = args[i + 1].toInt();
        else if (args[i] == "--report-every") reportEvery = args[i + 1].toInt();
        else if (args[i] == "--max-growth-kb") maxGrowthKb = args[i + 1].toLong();
    }
    if (simPath.isEmpty() || seconds <= 0 || reportEvery <= 0) {
        std::fprintf(stderr, "usage: quillory_soak --sim PATH [--seconds N] [--report-every S] [--max-growth-kb K]\n");
        return 2;
    }
    // 18 diagnostic lines per snapshot: still written, nobody reads them.
    if (!std::freopen("/dev/null", "w", stdout))
        return 2;

    QTemporaryDir dir;
    QFile script(dir.filePath(QStringLiteral("soak.kds")));
    if (!dir.isValid() || !script.open(QIODevice::WriteOnly) || script.write(scriptText()) < 0)
        return 2;
    script.close();
    SimProcess sim(simPath);
    if (!sim.start({"--port", "0", "--script", script.fileName()})) {
        std::fprintf(stderr, "soak: kdk-sim did not start\n");
        return 2;
    }

    Counts counts;
    UdpReceiver receiver;
    // Another receiver may still be closing its socket: allow it a while.
    if (!receiver.bind(7400, 60000)) {
        std::fprintf(stderr, "soak: cannot listen on 7400: %s\n", qPrintable(receiver.errorString()));
        return 2;
    }
    receiver.onDatagram([&counts](const QByteArray &d) { countDatagram(d, counts); });

    MainWindow window;
    window.show();
    child<QComboBox>(window, "kavoriCombo")->setCurrentText(QStringLiteral("Custom"));
    child<QLineEdit>(window, "kavoriIPedit")->setText(QStringLiteral("127.0.0.1"));
    child<QLineEdit>(window, "kavoriPortEdit")->setText(QString::number(sim.port()));
    child<QPushButton>(window, "oscConnectButton")->click();
    child<QPushButton>(window, "kavoriConnectButton")->click();

    QElapsedTimer clock;
    clock.start();
    const int warmupS = qMin(10, seconds / 3);
    long rssAfterWarmup = -1, rssPeak = 0;
    const long rssStart = residentKb();
    std::fprintf(stderr, "soak: %d s at %d Hz against kdk-sim on port %u; rss %ld kB\n", seconds,
                 kRateHz, unsigned(sim.port()), rssStart);

    QTimer tick;
    int lastReport = 0;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const int elapsed = int(clock.elapsed() / 1000);
        const long rss = residentKb();
        rssPeak = qMax(rssPeak, rss);
        if (rssAfterWarmup < 0 && elapsed >= warmupS)
            rssAfterWarmup = rss;
        if (elapsed - lastReport >= reportEvery) {
            lastReport = elapsed;
            std::fprintf(stderr, "soak: %5d s  cog %llu  exp %llu  lost %llu  rss %ld kB\n", elapsed,
                         (unsigned long long)counts.cog, (unsigned long long)counts.exp,
                         (unsigned long long)(counts.spanned - counts.cog), rss);
        }
        if (elapsed >= seconds)
            app.quit();
    });
    tick.start(250);
    app.exec();

    child<QPushButton>(window, "kavoriDisconnectButton")->click();
    // Datagrams already on their way.
    QElapsedTimer drain;
    drain.start();
    while (drain.elapsed() < 500)
        app.processEvents(QEventLoop::AllEvents, 50);
    const long rssEnd = residentKb();
    const quint64 lost = counts.spanned - counts.cog;
    const long growth = rssAfterWarmup < 0 ? 0 : rssEnd - rssAfterWarmup;
    std::fprintf(stderr,
                 "soak: done after %lld s: snapshots streamed %llu, /COG/ datagrams %llu, /EXP/ datagrams %llu, "
                 "other %llu, snapshots lost %llu; rss start %ld kB, after warm-up %ld kB, peak %ld kB, end %ld kB\n",
                 (long long)(clock.elapsed() / 1000), (unsigned long long)counts.spanned,
                 (unsigned long long)counts.cog, (unsigned long long)counts.exp,
                 (unsigned long long)counts.other, (unsigned long long)lost, rssStart, rssAfterWarmup,
                 rssPeak, rssEnd);
    bool ok = counts.cog > 0 && lost == 0 && counts.cog == counts.exp && counts.other == 0;
    if (growth > maxGrowthKb) {
        std::fprintf(stderr, "soak: memory grew %ld kB after the warm-up (bound %ld kB)\n", growth, maxGrowthKb);
        ok = false;
    }
    return ok ? 0 : 1;
}
