// Qt's AVX2 drawing paths: turned off as the program starts where that helps
// and is safe, with the process, its name, its arguments and the user's
// setting left as they were, and nothing left behind for child processes.

#include <QFile>
#include <QProcess>
#include <QtTest>

#include <link.h>
#include <sys/auxv.h>

namespace {

// The dynamic loader this process was started by, as a user would name it to
// start a program through it by hand.
QString dynamicLoader()
{
    struct Search
    {
        ElfW(Addr) base;
        QString path;
    } search{getauxval(AT_BASE), {}};
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *data) {
            auto *s = static_cast<Search *>(data);
            if (info->dlpi_addr != s->base || !info->dlpi_name)
                return 0;
            s->path = QString::fromLocal8Bit(info->dlpi_name);
            return 1;
        },
        &search);
    return search.path;
}

// Where Qt could choose its AVX2 fill, in the kernel's words: it lists avx2
// only where the processor has it and the system saves its registers.
bool processorHasAvx2()
{
    QFile cpuinfo(QStringLiteral("/proc/cpuinfo"));
    if (!cpuinfo.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : cpuinfo.readAll().split('\n')) {
        if (line.startsWith("flags"))
            return (line + ' ').contains(" avx2 ");
    }
    return false;
}

struct ProbeRun
{
    QString error;
    qint64 pid = 0;
    QMap<QString, QString> fields;
    QStringList args;
};

ProbeRun runProbe(const QString &probe, bool viaLoader, bool given, const QString &value, const QStringList &args)
{
    ProbeRun run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_NO_CPU_FEATURE"));
    if (given)
        env.insert(QStringLiteral("QT_NO_CPU_FEATURE"), value);
    QProcess process;
    process.setProcessEnvironment(env);
    if (viaLoader)
        process.start(dynamicLoader(), QStringList{probe} + args);
    else
        process.start(probe, args);
    if (!process.waitForStarted(30000) || (run.pid = process.processId(), !process.waitForFinished(30000))) {
        run.error = process.errorString();
        return run;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        run.error = QStringLiteral("status %1: %2").arg(process.exitCode()).arg(
            QString::fromLocal8Bit(process.readAllStandardError()));
        return run;
    }
    const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
    for (const QString &line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const int equals = line.indexOf(QLatin1Char('='));
        if (line.startsWith(QLatin1String("arg=")))
            run.args << line.mid(4);
        else
            run.fields[line.left(equals)] = line.mid(equals + 1);
    }
    return run;
}

} // namespace

class tst_DrawingPaths : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void startup_data();
    void startup();

private:
    // Qt's features as it reads a user's avx2, and as it reads an empty value.
    QString m_avx2Off, m_qtsOwn;
};

void tst_DrawingPaths::initTestCase()
{
    const ProbeRun off = runProbe(QStringLiteral(DRAWINGPATHS_PROBE), false, true, QStringLiteral("avx2"), {});
    const ProbeRun own = runProbe(QStringLiteral(DRAWINGPATHS_PROBE), false, true, QString(), {});
    QVERIFY2(off.error.isEmpty() && own.error.isEmpty(), qPrintable(off.error + own.error));
    m_avx2Off = off.fields.value(QStringLiteral("features"));
    m_qtsOwn = own.fields.value(QStringLiteral("features"));
    // Qt read the user's setting before main, or these would be the same word.
    QVERIFY(m_qtsOwn != QLatin1String("0"));
    if (processorHasAvx2())
        QVERIFY(m_avx2Off != m_qtsOwn);
}

void tst_DrawingPaths::startup_data()
{
    QTest::addColumn<QString>("probe");
    QTest::addColumn<bool>("viaLoader");
    QTest::addColumn<bool>("given");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("off");
    QTest::addColumn<QString>("left");     // the variable once main has run
    QTest::addColumn<QString>("features"); // Qt's choice: "off", "own", or not compared

    // Where the build has the step and the processor the AVX2 fill.
    const bool restarts = QUILLORY_RESTART_BUILT && processorHasAvx2();
    const QString probe = QStringLiteral(DRAWINGPATHS_PROBE);
    QTest::newRow("not set") << probe << false << false << QString() << restarts << "(unset)"
                             << (restarts ? "off" : "own");
    QTest::newRow("set empty: kept") << probe << false << true << QString() << false << "" << "own";
    QTest::newRow("another feature: kept") << probe << false << true << "sse4.2" << false << "sse4.2" << "";
    QTest::newRow("avx2 among others: kept") << probe << false << true << "avx512f avx2" << true << "avx512f avx2"
                                             << "";
    // The loader is the program there: running /proc/self/exe or the file
    // the kernel ran would start the loader without the program.
    QTest::newRow("through the loader, not set") << probe << true << false << QString() << false << "(unset)"
                                                 << "own";
    // A Qt built for processors with AVX aborts when it is turned off.
    QTest::newRow("Qt requires AVX, not set") << QStringLiteral(DRAWINGPATHS_PROBE_AVX_QT) << false << false
                                              << QString() << false << "(unset)" << "own";
}

void tst_DrawingPaths::startup()
{
    QFETCH(QString, probe);
    QFETCH(bool, viaLoader);
    QFETCH(bool, given);
    QFETCH(QString, value);
    QFETCH(bool, off);
    QFETCH(QString, left);
    QFETCH(QString, features);

    if (viaLoader && dynamicLoader().isEmpty())
        QSKIP("no dynamic loader found");
    const QStringList args = {QStringLiteral("two words"), QString(), QStringLiteral("-style")};
    const ProbeRun run = runProbe(probe, viaLoader, given, value, args);
    QVERIFY2(run.error.isEmpty(), qPrintable(run.error));

    QCOMPARE(run.fields.value(QStringLiteral("off")), QString::number(off ? 1 : 0));
    QCOMPARE(run.fields.value(QStringLiteral("value")), left);
    if (features == QLatin1String("off"))
        QCOMPARE(run.fields.value(QStringLiteral("features")), m_avx2Off);
    else if (features == QLatin1String("own"))
        QCOMPARE(run.fields.value(QStringLiteral("features")), m_qtsOwn);
    // A restart keeps the process, its name and its arguments.
    QCOMPARE(run.fields.value(QStringLiteral("pid")), QString::number(run.pid));
    if (!viaLoader)
        QCOMPARE(run.fields.value(QStringLiteral("comm")), QFileInfo(probe).fileName().left(15));
    QCOMPARE(run.args, args);
}

QTEST_MAIN(tst_DrawingPaths)
#include "tst_drawingpaths.moc"
