// The program's own figures, taken from the real window, its threads and its
// socket in this one process, with the local engine playing a generated
// script and a receiver on 127.0.0.1:7400:
//
//   idle        CPU while linked to an engine that sends nothing
//   latency     engine due time -> kernel arrival of "/COG/" and "/EXP/", 125 Hz
//   paintshare  CPU of the 125 Hz stream, window shown against never shown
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
#include "scenarios.h"

#include "drawingpaths.h"
#include "kavoritooscpacket.h"
#include "oscendpoint.h"

#include <QApplication>
#include <QCommandLineParser>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

using namespace bench;

namespace {

const char kUsage[] =
    "usage: %s [--short] [--only idle,latency,paintshare,throughput,floor,memory,breakdown,paintcost,unpainted] "
    "[--rates r1,r2,...] [--paints] [--hidden] [--memory-late n] [--memory-rate r] [--diag file]\n";

// False on anything it does not know, as the usage line says.
bool parseOptions(int argc, char **argv, Options &o)
{
    QCommandLineParser parser;
    const QCommandLineOption shortRun(QStringLiteral("short")), hidden(QStringLiteral("hidden")),
        paints(QStringLiteral("paints")), only(QStringLiteral("only"), QString(), QStringLiteral("names")),
        rates(QStringLiteral("rates"), QString(), QStringLiteral("rates")),
        diag(QStringLiteral("diag"), QString(), QStringLiteral("file")),
        memoryLate(QStringLiteral("memory-late"), QString(), QStringLiteral("n")),
        memoryRate(QStringLiteral("memory-rate"), QString(), QStringLiteral("r"));
    parser.addOptions({shortRun, hidden, paints, only, rates, diag, memoryLate, memoryRate});
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    if (!parser.parse(arguments) || !parser.positionalArguments().isEmpty())
        return false;

    o.shortRun = parser.isSet(shortRun);
    o.hidden = parser.isSet(hidden);
    o.paints = parser.isSet(paints);
    if (parser.isSet(only))
        for (const QString &name : parser.value(only).split(QLatin1Char(',')))
            o.only.push_back(name.toStdString());
    // The standard ladder unless a list of positive rates is given; a bad
    // entry ends the list.
    for (const QString &rate : parser.value(rates).split(QLatin1Char(','))) {
        bool ok = false;
        const int value = rate.toInt(&ok);
        if (!ok || value <= 0)
            break;
        o.rates.push_back(value);
    }
    o.diag = parser.value(diag).toStdString();
    o.memoryLate = parser.value(memoryLate).toLong();
    o.memoryRate = parser.value(memoryRate).toInt();
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    // Drawing paths chosen as the program chooses them, or this would
    // measure another program.
    const bool avx2Off = qtAvx2DrawingOff();
    Options o;
    if (!parseOptions(argc, argv, o)) {
        std::fprintf(stderr, kUsage, argv[0]);
        return 2;
    }

    // The report keeps the original standard output; the program's
    // diagnostic lines go to a file, as a performer would redirect them.
    if (o.diag.empty())
        o.diag = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/quillory_bench_diag.txt";
    FILE *out = sendDiagnosticsTo(o.diag);
    if (!out) {
        std::fprintf(stderr, "quillory_bench: cannot open %s\n", o.diag.c_str());
        return 2;
    }
    Report report(out);

    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qRegisterMetaType<KavoriToOSCPacket>("KavoriToOSCPacket");
    if (!transmitSocket.isOpen()) {
        report.say("quillory_bench: the OSC endpoint is not open: %s\n", transmitSocket.errorString().c_str());
        return 1;
    }
    Receiver rx(OSC_DEFAULT_PORT);
    if (!rx.ok()) {
        report.say("quillory_bench: %s (run it in a private network namespace: see bench/run.sh)\n",
                   rx.error().c_str());
        return 1;
    }
    QApplication app(argc, argv);
    report.say("quillory_bench%s: platform %s, %ld cores, Qt's AVX2 drawing paths %s (QT_NO_CPU_FEATURE=\"%s\")\n",
               o.shortRun ? " --short" : "", qPrintable(QApplication::platformName()),
               sysconf(_SC_NPROCESSORS_ONLN), avx2Off ? "off" : "on", qgetenv("QT_NO_CPU_FEATURE").constData());

    Context c{o, rx, report};
    PaintTracer tracer;
    if (o.paints)
        app.installEventFilter(&tracer);
    if (o.wants("paintcost"))
        paintCost(c);
    if (o.wants("breakdown"))
        breakdown(c);
    if (o.wants("idle"))
        idle(c);
    if (o.wants("latency"))
        latency(c);
    if (o.wants("paintshare"))
        paintShare(c);
    ThroughputResult t;
    if (o.wants("throughput") || o.wants("floor"))
        t = throughput(c);
    if (o.wants("unpainted") && !o.shortRun && !o.hidden) {
        // The same ladder with the window never shown: painting's share.
        report.say("\n== throughput with the window never shown (painting left out, for reference)");
        c.options.hidden = true;
        const std::size_t row = report.rowCount();
        const ThroughputResult u = throughput(c);
        c.options.hidden = false;
        report.dropRowsFrom(row);
        report.addRow("throughput, window never painted", format("%d snapshots/s", u.bestRate), "(reference)", -1);
    }
    if (o.wants("floor")) {
        const double floorUs = floorCost(c);
        if (t.cpuUsAtGoal > 0 && floorUs > 0) {
            const double ratio = t.cpuUsAtGoal / floorUs;
            report.addRow("cost per snapshot vs oscpack floor",
                          format("%.1fx (%.1f us vs %.2f us CPU)", ratio, t.cpuUsAtGoal, floorUs), "<= 20x",
                          ratio <= 20);
        }
    }
    if (o.wants("memory"))
        // At half the rate the program kept up with, so that a backlog of
        // queued snapshots (a few KiB each) is not mistaken for growth.
        memory(c, o.memoryRate > 0 ? o.memoryRate
                  : o.shortRun     ? 1000
                                   : std::max(1000, std::min(20000, t.bestRate / 2)));

    if (o.paints)
        tracer.print(report);
    report.printTable();
    return report.failed() ? 1 : 0;
}
