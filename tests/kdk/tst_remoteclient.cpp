// A plain C client (remote_client, built against kdk.h alone) linked to a
// real kdk-sim: every scripted event arrives with its exact values.
#include "script.h"
#include "simprocess.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cstring>

namespace {

// Values picked to catch lossy float text: thirds, extremes, denormals, -0.
const char kScript[] =
    "# every key, awkward values\n"
    "0 connected user=3\n"
    "0 state blink=1 winkLeft=0 winkRight=1 lookLeft=0 lookRight=1 lookUp=0 lookDown=1"
    " eyelidLeft=0.1 eyelidRight=0.333333343 eyeHorizontal=-1 eyeVertical=1e-45"
    " lowerFace=0x80 lowerFacePower=0.7 upperFace=0x20 upperFacePower=1 action=2 actionPower=0.25\n"
    "20 state lowerFace=0x800 lowerFacePower=3.4028235e38 action=4096 actionPower=-0\n"
    "40 state eyeHorizontal=-1.17549435e-38 eyeVertical=16777217 upperFace=0x40 action=8192 actionPower=1\n"
    "60 state action=-1 upperFace=2147483647 lowerFace=-2147483648\n"
    "80 disconnected user=3\n";

// Copies the float's bytes into an unsigned so the expected lines compare exact bit patterns.
// Float comparison would treat -0 and 0 as equal; here actionPower=-0 prints as 0x80000000, not
// 0x00000000.
unsigned bits(float f)
{
    unsigned u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// The script's events as remote_client prints them.
QStringList expectedLines()
{
    // The expected values come from kdk::parseScript reading the same text written to the script
    // file, rather than being typed in a second time. A parse error stops the run with qFatal.
    kdk::Script script;
    std::string error;
    if (!kdk::parseScript(kScript, script, &error))
        qFatal("test script: %s", error.c_str());
    QStringList out;
    for (const kdk::ScriptEvent &e : script.events) {
        // One line per event, in script order. Events of any other kind add no line.
        if (e.kind == kdk::EventKind::Connected) {
            out << QString("connected user=%1").arg(e.user);
        } else if (e.kind == kdk::EventKind::Disconnected) {
            out << QString("disconnected user=%1").arg(e.user);
        } else if (e.kind == kdk::EventKind::State) {
            const kdk::KavoState &s = e.state;
            char buf[512];
            // Integers print in decimal and floats as the hex of their bits, so a single lost bit
            // in transit makes the comparison fail.
            std::snprintf(buf, sizeof buf,
                          "state blink=%d winkLeft=%d winkRight=%d lookLeft=%d lookRight=%d lookUp=%d lookDown=%d"
                          " lowerFace=%d upperFace=%d action=%d eyelidLeft=0x%08x eyelidRight=0x%08x"
                          " eyeHorizontal=0x%08x eyeVertical=0x%08x lowerFacePower=0x%08x"
                          " upperFacePower=0x%08x actionPower=0x%08x",
                          s.blink, s.winkLeft, s.winkRight, s.lookLeft, s.lookRight, s.lookUp, s.lookDown,
                          s.lowerFace, s.upperFace, s.action, bits(s.eyelidLeft), bits(s.eyelidRight),
                          bits(s.eyeHorizontal), bits(s.eyeVertical), bits(s.lowerFacePower),
                          bits(s.upperFacePower), bits(s.actionPower));
            out << QString::fromLatin1(buf);
        }
    }
    return out;
}

struct ClientRun {
    // Stays -1, with no lines, when the client does not finish in time.
    int exitCode = -1;
    QStringList lines;
};

void startClient(QProcess &p, const QString &host, qint64 port, int count)
{
    // count is the number of event lines the client should print before it exits. The fourth
    // argument is passed unchanged.
    p.start(REMOTE_CLIENT_PATH, {host, QString::number(port), QString::number(count), "10000"});
}

ClientRun finish(QProcess &p)
{
    ClientRun run;
    // A client that hangs yields an empty run after 20 seconds, so the comparisons fail rather
    // than the test blocking.
    if (!p.waitForFinished(20000))
        return run;
    run.exitCode = p.exitCode();
    // SkipEmptyParts drops the empty piece that follows the final newline.
    run.lines = QString::fromLatin1(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    return run;
}

} // namespace

class TestRemoteClient : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void receivesEveryScriptedEvent_data();
    void receivesEveryScriptedEvent();
    void twoClientsAtOnceEachGetTheWholeScript();
    void failuresReachTheCaller_data();
    void failuresReachTheCaller();
    void lostAndRegainedLinkSayItOnceEach();

private:
    QTemporaryDir m_dir;
    QString m_scriptPath;
};

void TestRemoteClient::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_scriptPath = m_dir.filePath("values.kds");
    QFile f(m_scriptPath);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // Written once here and reused by every test; f closes when it leaves scope.
    f.write(kScript);
}

void TestRemoteClient::receivesEveryScriptedEvent_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<qint64>("portOffset");

    QTest::newRow("dotted address") << "127.0.0.1" << qint64(0);
    QTest::newRow("host name") << "localhost" << qint64(0);
    // The engine takes the low 16 bits of whatever integer the caller holds.
    QTest::newRow("port + 65536") << "127.0.0.1" << qint64(65536);
    QTest::newRow("port + 2 * 65536") << "127.0.0.1" << qint64(2 * 65536);
}

void TestRemoteClient::receivesEveryScriptedEvent()
{
    QFETCH(QString, host);
    QFETCH(qint64, portOffset);
    SimProcess sim(KDK_SIM_PATH);
    // Port 0 leaves the choice of port to the simulator, and sim.port() reports the one it bound.
    QVERIFY(sim.start({"--port", "0", "--script", m_scriptPath}));

    const QStringList expected = expectedLines();
    QProcess client;
    // portOffset is added to the real port, so only the rows that add multiples of 65536 rely on
    // the truncation.
    startClient(client, host, sim.port() + portOffset, expected.size());
    const ClientRun run = finish(client);
    QCOMPARE(run.lines, expected);
    QCOMPARE(run.exitCode, 0);
}

void TestRemoteClient::twoClientsAtOnceEachGetTheWholeScript()
{
    SimProcess sim(KDK_SIM_PATH);
    QVERIFY(sim.start({"--port", "0", "--script", m_scriptPath}));
    const QStringList expected = expectedLines();
    QProcess a, b;
    startClient(a, "127.0.0.1", sim.port(), expected.size());
    startClient(b, "127.0.0.1", sim.port(), expected.size());
    // Both clients are started before either is waited on, so they share one simulator at the same
    // time.
    const ClientRun runA = finish(a);
    const ClientRun runB = finish(b);
    QCOMPARE(runA.lines, expected);
    QCOMPARE(runB.lines, expected);
}

void TestRemoteClient::failuresReachTheCaller_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("stderrLine"); // %1: the port

    // The number in the client's output line tells the failures apart: 8 when the connection is
    // refused, 7 when the name cannot be resolved.
    QTest::newRow("nothing listening") << "127.0.0.1" << "connect failed 8"
                                       << "kdk: cannot connect to 127.0.0.1:%1: connection refused";
    // An IPv6 address appears in brackets so that the port after the colon stays readable.
    QTest::newRow("IPv6 address") << "::1" << "connect failed 8"
                                  << "kdk: cannot connect to [::1]:%1: connection refused";
    QTest::newRow("bad host name") << "no such host" << "connect failed 7"
                                   << "kdk: cannot connect to no such host:%1: host not found";
}

void TestRemoteClient::failuresReachTheCaller()
{
    QFETCH(QString, host);
    QFETCH(QString, expected);
    QFETCH(QString, stderrLine);
    // A simulator that has stopped leaves a port nobody listens on.
    quint16 port = 0;
    {
        SimProcess sim(KDK_SIM_PATH);
        QVERIFY(sim.start({"--port", "0"}));
        // The port is kept after sim is destroyed at the closing brace.
        port = sim.port();
    }
    QProcess client;
    startClient(client, host, port, 1);
    const ClientRun run = finish(client);
    // The client exits with 3 when it cannot connect, and prints nothing on stdout but the failure
    // line.
    QCOMPARE(run.exitCode, 3);
    QCOMPARE(run.lines, QStringList{expected});
    // One line on stderr says why, in the style of the script errors.
    QCOMPARE(QString::fromUtf8(client.readAllStandardError()), stderrLine.arg(port) + '\n');
}

// A host that goes away and comes back: one line each way on stderr, however
// many reconnect attempts fail in between.
void TestRemoteClient::lostAndRegainedLinkSayItOnceEach()
{
    quint16 port = 0;
    QProcess client;
    {
        SimProcess sim(KDK_SIM_PATH);
        QVERIFY(sim.start({"--port", "0", "--script", m_scriptPath, "--verbose"}));
        port = sim.port();
        // The count is far more than the script holds, so the client keeps running through the
        // outage until it is killed below.
        startClient(client, "127.0.0.1", port, 1000000);
        QByteArray simErr;
        // The simulator's verbose stderr is accumulated because each read returns only new bytes.
        // Waiting for " linked" ensures the client has connected before the simulator is stopped.
        QTRY_VERIFY_WITH_TIMEOUT((simErr += sim.process().readAllStandardError()).contains(" linked"), 10000);
    }
    const QString lost = QString("kdk: lost the link to 127.0.0.1:%1, retrying\n").arg(port);
    QByteArray err;
    // Exact equality, not contains, so a second "lost" line would fail the check.
    QTRY_VERIFY_WITH_TIMEOUT((err += client.readAllStandardError()) == lost, 10000);
    QTest::qWait(2500); // the host stays away over a few reconnect attempts

    SimProcess again(KDK_SIM_PATH);
    // Restarts on the same port, the address the client keeps retrying.
    QVERIFY(again.start({"--port", QString::number(port), "--script", m_scriptPath}));
    const QString back = QString("kdk: linked again to 127.0.0.1:%1\n").arg(port);
    // The whole stderr must be exactly lost followed by back. Any message from the failed attempts
    // during the 2.5 second wait would break the match.
    QTRY_COMPARE_WITH_TIMEOUT(QString::fromUtf8(err += client.readAllStandardError()), lost + back, 10000);
    // Killed because the client would otherwise wait for the million events it was asked for.
    client.kill();
    client.waitForFinished();
}

QTEST_MAIN(TestRemoteClient)
#include "tst_remoteclient.moc"
