// Qt's AVX2 drawing paths: turned off as the program starts unless the user
// has a say in QT_NO_CPU_FEATURE, with the process, its arguments and the
// user's setting left as they were.

#include <QProcess>
#include <QtTest>

class tst_DrawingPaths : public QObject
{
    Q_OBJECT

private slots:
    void environment_data();
    void environment();
};

void tst_DrawingPaths::environment_data()
{
    QTest::addColumn<bool>("given");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("seen");
    QTest::addColumn<bool>("off");

#if defined(__linux__) && defined(Q_PROCESSOR_X86) && QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    QTest::newRow("not set: turned off") << false << QString() << "avx2" << true;
#else
    QTest::newRow("not set: left to Qt") << false << QString() << "(unset)" << false;
#endif
    QTest::newRow("set empty: kept") << true << QString() << "" << false;
    QTest::newRow("another feature: kept") << true << "sse4.2" << "sse4.2" << false;
    QTest::newRow("avx2 among others: kept") << true << "avx512f avx2" << "avx512f avx2" << true;
}

void tst_DrawingPaths::environment()
{
    QFETCH(bool, given);
    QFETCH(QString, value);
    QFETCH(QString, seen);
    QFETCH(bool, off);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_NO_CPU_FEATURE"));
    if (given)
        env.insert(QStringLiteral("QT_NO_CPU_FEATURE"), value);
    QProcess probe;
    probe.setProcessEnvironment(env);
    const QStringList args = {QStringLiteral("-platform"), QStringLiteral("two words"), QString()};
    probe.start(QStringLiteral(DRAWINGPATHS_PROBE), args);
    QVERIFY2(probe.waitForStarted(30000), qPrintable(probe.errorString()));
    const qint64 pid = probe.processId(); // a restart keeps it
    QVERIFY2(probe.waitForFinished(30000), qPrintable(probe.errorString()));
    QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
    QCOMPARE(probe.exitCode(), 0);

    QStringList expected = {QStringLiteral("off=%1").arg(off ? 1 : 0),
                            QStringLiteral("pid=%1").arg(pid), QStringLiteral("value=") + seen};
    for (const QString &arg : args)
        expected << QStringLiteral("arg=") + arg;
    const QString out = QString::fromLocal8Bit(probe.readAllStandardOutput());
    QCOMPARE(out.split(QLatin1Char('\n'), Qt::SkipEmptyParts), expected);
}

QTEST_MAIN(tst_DrawingPaths)
#include "tst_drawingpaths.moc"
