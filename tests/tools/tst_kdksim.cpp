// kdk-sim as a user and as a client see it: options, refusals, handshake,
// per-client playback and a clean stop.
#include "simprocess.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A client speaking the protocol by hand, to see exactly what the host sends.
class RawClient {
public:
    // Connects and sends hello unless it is empty; an empty hello leaves the client connected but
    // silent, like a client still in its handshake.
    bool connect(quint16 port, const QByteArray &hello = "KDK-ENGINE 1\n")
    {
        m_socket.connectToHost("127.0.0.1", port);
        if (!m_socket.waitForConnected(3000))
            return false;
        if (!hello.isEmpty())
            m_socket.write(hello);
        // With an empty hello nothing was written and waitForBytesWritten returns false, so the
        // result then rests on the connect alone.
        return m_socket.waitForBytesWritten(3000) || hello.isEmpty();
    }
    void write(const QByteArray &bytes)
    {
        m_socket.write(bytes);
        m_socket.waitForBytesWritten(3000);
    }
    // The next line without its '\n'; null when none came in time.
    QByteArray readLine(int ms = 3000)
    {
        QElapsedTimer t;
        t.start();
        // Gives up after ms, or as soon as the socket is no longer connected.
        while (!m_socket.canReadLine()) {
            if (t.elapsed() >= ms || m_socket.state() != QAbstractSocket::ConnectedState)
                return m_socket.canReadLine() ? m_socket.readLine().chopped(1) : QByteArray();
            // Waits only for the time left, so the whole call stays close to ms.
            m_socket.waitForReadyRead(int(ms - t.elapsed()));
        }
        // chopped(1) drops the '\n'; a CRLF line keeps its '\r'.
        return m_socket.readLine().chopped(1);
    }
    bool waitForClose(int ms)
    {
        QElapsedTimer t;
        t.start();
        while (m_socket.state() == QAbstractSocket::ConnectedState && t.elapsed() < ms) {
            // Discards whatever the host still sends, so the close can be seen after the data.
            m_socket.readAll();
            m_socket.waitForReadyRead(int(ms - t.elapsed()));
        }
        return m_socket.state() != QAbstractSocket::ConnectedState;
    }
    // abort drops the connection at once, without flushing.
    void close() { m_socket.abort(); }

private:
    QTcpSocket m_socket;
};

// "state action=4 ..." -> 4
int actionOf(const QByteArray &line)
{
    // For "state action=4 actionPower=0.5", " action=" is at 5 and mid(13) is "4 actionPower=0.5",
    // whose first word gives 4; a line without " action=" gives -1.
    const int at = line.indexOf(" action=");
    return at < 0 ? -1 : line.mid(at + 8).split(' ').first().toInt();
}

} // namespace

// Runs the kdk-sim binary at KDK_SIM_PATH as a separate process and checks its output, its exit
// codes and the protocol that a raw client sees.
class TestKdkSim : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void commandLine_data();
    void commandLine();
    void listensOnDefaultPort();
    void refusesPortInUse();
    void handshake_data();
    void handshake();
    void eachClientPlaysFromItsOwnConnect();
    void verboseReportsClients_data();
    void verboseReportsClients();
    void stopsCleanlyOnSignal_data();
    void stopsCleanlyOnSignal();
    void givesUpOnAClientThatTakesNothing();

private:
    // Writes text to name in the temporary directory and returns its path, or an empty string if
    // the file cannot be opened.
    QString writeScript(const QString &name, const QByteArray &text);
    QTemporaryDir m_dir;
};

// Every script lives in m_dir, so the whole run stops here without it.
void TestKdkSim::initTestCase() { QVERIFY(m_dir.isValid()); }

QString TestKdkSim::writeScript(const QString &name, const QByteArray &text)
{
    QFile f(m_dir.filePath(name));
    if (!f.open(QIODevice::WriteOnly))
        return {};
    f.write(text);
    return f.fileName();
}

// Each row gives arguments, the exit code, and text that stdout and stderr must contain; an empty
// out means stdout must stay empty, and an empty err is not checked.
void TestKdkSim::commandLine_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");

    const QString badValue =
        writeScript("bad-value.kds", "0 connected user=0\n10 state blink=1\n20 state blink=maybe\n");
    const QString backwards = writeScript("backwards.kds", "50 state blink=1\n40 state blink=0\n");

    QTest::newRow("--help") << QStringList{"--help"} << 0 << QByteArray("Usage: kdk-sim [--host ADDR] [--port N]")
                            << QByteArray();
    QTest::newRow("-h") << QStringList{"-h"} << 0 << QByteArray("--script FILE") << QByteArray();
    QTest::newRow("--version") << QStringList{"--version"} << 0 << QByteArray("kdk-sim " KDK_SIM_VERSION "\n")
                               << QByteArray();
    QTest::newRow("-V") << QStringList{"-V"} << 0 << QByteArray("kdk-sim " KDK_SIM_VERSION "\n") << QByteArray();
    QTest::newRow("unknown option") << QStringList{"--bogus"} << 2 << QByteArray()
                                    << QByteArray("unknown argument '--bogus'");
    QTest::newRow("port not a number") << QStringList{"--port", "abc"} << 2 << QByteArray()
                                       << QByteArray("--port wants a number from 0 to 65535, got 'abc'");
    // 65536 is one past the largest port.
    QTest::newRow("port too large") << QStringList{"--port=65536"} << 2 << QByteArray() << QByteArray("65536");
    QTest::newRow("port negative") << QStringList{"--port", "-1"} << 2 << QByteArray() << QByteArray("'-1'");
    QTest::newRow("port missing") << QStringList{"--port"} << 2 << QByteArray() << QByteArray("needs a value");
    for (const char *flag : {"--verbose=0", "--help=now", "--version=1", "--verbose="})
        QTest::newRow(flag) << QStringList{flag} << 2 << QByteArray() << QByteArray("takes no value");
    QTest::newRow("script missing") << QStringList{"--script", m_dir.filePath("none.kds")} << 1 << QByteArray()
                                    << QByteArray("none.kds: cannot open");
    QTest::newRow("script with a bad value")
        << QStringList{"--port", "0", "--script", badValue} << 1 << QByteArray()
        << QByteArray("bad-value.kds: line 3: malformed integer 'maybe' for 'blink'");
    QTest::newRow("script going back in time")
        << QStringList{"--port", "0", "--script", backwards} << 1 << QByteArray() << QByteArray("line 2:");
    QTest::newRow("address not on this machine")
        << QStringList{"--host", "192.0.2.1", "--port", "0"} << 1 << QByteArray() << QByteArray("cannot listen");
}

void TestKdkSim::commandLine()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);

    QProcess p;
    p.start(KDK_SIM_PATH, args);
    // Every row ends by itself, either printing and exiting or failing before it listens.
    QVERIFY(p.waitForFinished(10000));
    const QByteArray stdOut = p.readAllStandardOutput();
    const QByteArray stdErr = p.readAllStandardError();
    // NormalExit means the process returned an exit code rather than dying on a signal.
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), exitCode);
    if (out.isEmpty())
        QVERIFY2(stdOut.isEmpty(), stdOut.constData()); // errors never reach "listening"
    else
        QVERIFY2(stdOut.contains(out), stdOut.constData());
    if (!err.isEmpty())
        QVERIFY2(stdErr.contains(err), stdErr.constData());
    // Exit code 2 marks a usage error, and every one of them must point the user to --help.
    if (exitCode == 2)
        QVERIFY(stdErr.contains("kdk-sim --help"));
}

void TestKdkSim::listensOnDefaultPort()
{
    SimProcess sim(KDK_SIM_PATH);
    QVERIFY(sim.start({}));
    QCOMPARE(sim.address(), QString("127.0.0.1"));
    QCOMPARE(sim.port(), quint16(3008));
    RawClient c;
    QVERIFY(c.connect(3008));
    QVERIFY(c.readLine().startsWith("KDK-ENGINE 1 OK"));
    // The built-in demo's first line after the greeting.
    QCOMPARE(c.readLine(), QByteArray("connected user=0")); // the built-in demo
}

void TestKdkSim::refusesPortInUse()
{
    SimProcess first(KDK_SIM_PATH);
    // Port 0 lets the system pick a free port, which start reads back from the announcement.
    QVERIFY(first.start({"--port", "0"}));
    QProcess second;
    second.start(KDK_SIM_PATH, {"--port", QString::number(first.port())});
    QVERIFY(second.waitForFinished(10000));
    // The second instance exits with 1 when it cannot bind.
    QCOMPARE(second.exitCode(), 1);
    QVERIFY(second.readAllStandardError().contains("cannot listen"));
    RawClient c; // the first is unharmed
    QVERIFY(c.connect(first.port()));
    QVERIFY(c.readLine().startsWith("KDK-ENGINE 1 OK"));
}

// Each row gives what the client sends and how the host's first reply line must start; a '|'
// splits the hello into two writes.
void TestKdkSim::handshake_data()
{
    QTest::addColumn<QByteArray>("hello");
    QTest::addColumn<QByteArray>("answer");

    QTest::newRow("version 1") << QByteArray("KDK-ENGINE 1\n") << QByteArray("KDK-ENGINE 1 OK kdk-sim ");
    QTest::newRow("newer client gets 1") << QByteArray("KDK-ENGINE 3\n") << QByteArray("KDK-ENGINE 1 OK");
    QTest::newRow("CRLF") << QByteArray("KDK-ENGINE 1\r\n") << QByteArray("KDK-ENGINE 1 OK");
    QTest::newRow("in two pieces") << QByteArray("KDK-EN|GINE 1\n") << QByteArray("KDK-ENGINE 1 OK");
    QTest::newRow("http request") << QByteArray("GET / HTTP/1.1\r\nHost: x\r\n\r\n")
                                  << QByteArray("KDK-ENGINE ERROR");
    QTest::newRow("version 0") << QByteArray("KDK-ENGINE 0\n") << QByteArray("KDK-ENGINE ERROR");
    // 5000 bytes with no newline.
    QTest::newRow("endless hello") << QByteArray(5000, 'K') << QByteArray("KDK-ENGINE ERROR");
    // An empty hello sends nothing, so the host must give up waiting and say why.
    QTest::newRow("says nothing") << QByteArray() << QByteArray("KDK-ENGINE ERROR no hello");
}

void TestKdkSim::handshake()
{
    QFETCH(QByteArray, hello);
    QFETCH(QByteArray, answer);
    SimProcess sim(KDK_SIM_PATH);
    QVERIFY(sim.start({"--port", "0"}));
    RawClient c;
    // A hello without '|' is a single piece, and an empty hello gives one empty piece, so connect
    // sends nothing.
    const QList<QByteArray> pieces = hello.split('|');
    QVERIFY(c.connect(sim.port(), pieces.first()));
    // A host that answered the first piece would have refused it.
    if (pieces.size() > 1)
        c.write(pieces.at(1));
    // 5 s rather than the default 3, to leave room for a host that waits out a missing hello
    // before refusing.
    const QByteArray first = c.readLine(5000);
    QVERIFY2(first.startsWith(answer), first.constData());
    // After a refusal the host must close the connection; an accepted client gets the demo's first
    // line.
    if (answer.contains("ERROR"))
        QVERIFY(c.waitForClose(3000));
    else
        QCOMPARE(c.readLine(), QByteArray("connected user=0"));
}

// The script plays action=2 at 0 ms and action=4 at 1000 ms, then loops at 2000 ms; each client
// must follow its own clock from the moment it connected.
void TestKdkSim::eachClientPlaysFromItsOwnConnect()
{
    const QString script = writeScript("loop.kds", "0 state action=2\n1000 state action=4\n2000 loop\n");
    SimProcess sim(KDK_SIM_PATH);
    QVERIFY(sim.start({"--port", "0", "--script", script}));

    RawClient a;
    QVERIFY(a.connect(sim.port()));
    QVERIFY(a.readLine().startsWith("KDK-ENGINE 1 OK"));
    QCOMPARE(actionOf(a.readLine()), 2);
    QCOMPARE(actionOf(a.readLine()), 4); // a is a second into its script

    // b starts at the top of the script, not where a happens to be.
    RawClient b;
    QElapsedTimer sinceB;
    sinceB.start();
    QVERIFY(b.connect(sim.port()));
    QVERIFY(b.readLine().startsWith("KDK-ENGINE 1 OK"));
    QCOMPARE(actionOf(b.readLine()), 2);
    // b must get action=2 right away, well before a reaches its next step.
    QVERIFY2(sinceB.elapsed() < 700, qPrintable(QString::number(sinceB.elapsed())));

    // a leaves; b plays on, through the loop.
    a.close();
    QCOMPARE(actionOf(b.readLine()), 4);
    // 900 rather than 1000 leaves some timer slack; b's second step comes a second after b's own
    // start.
    QVERIFY2(sinceB.elapsed() >= 900, qPrintable(QString::number(sinceB.elapsed())));
    QCOMPARE(actionOf(b.readLine()), 2);
    // Once the loop at 2000 ms has passed, b starts over at action=2.
    QVERIFY(sinceB.elapsed() >= 1900);
}

void TestKdkSim::verboseReportsClients_data()
{
    // Each row gives an extra option and whether a connect and a disconnect must be logged.
    QTest::addColumn<QString>("option");
    QTest::addColumn<bool>("reports");
    QTest::newRow("quiet") << QString() << false;
    QTest::newRow("-v") << "-v" << true;
    QTest::newRow("--verbose") << "--verbose" << true;
}

void TestKdkSim::verboseReportsClients()
{
    QFETCH(QString, option);
    QFETCH(bool, reports);
    QStringList args{"--port", "0"};
    if (!option.isEmpty())
        args << option;
    SimProcess sim(KDK_SIM_PATH);
    QVERIFY(sim.start(args));
    RawClient c;
    QVERIFY(c.connect(sim.port()));
    QVERIFY(c.readLine().startsWith("KDK-ENGINE 1 OK"));
    QCOMPARE(c.readLine(), QByteArray("connected user=0"));
    c.close();

    // Everything it wrote is in once it has stopped.
    sim.process().terminate();
    // Waiting for the exit means all of stderr can be read in one go.
    QVERIFY(sim.process().waitForFinished(5000));
    const QString err = QString::fromUtf8(sim.process().readAllStandardError());
    // The back-reference \1 makes the "left" line name the same address and port as the "linked"
    // line, and nothing else may be written.
    const QRegularExpression log("^kdk-sim: (127\\.0\\.0\\.1:\\d+) linked\nkdk-sim: \\1 left\n$");
    if (reports)
        QVERIFY2(log.match(err).hasMatch(), qPrintable(err));
    else
        QCOMPARE(err, QString());
}

void TestKdkSim::stopsCleanlyOnSignal_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("Ctrl-C") << SIGINT;
    QTest::newRow("SIGTERM") << SIGTERM;
}

void TestKdkSim::stopsCleanlyOnSignal()
{
    QFETCH(int, signalNumber);
    SimProcess sim(KDK_SIM_PATH);
    QVERIFY(sim.start({"--port", "0"}));
    // linked has finished its handshake; waiting has connected but sent no hello.
    RawClient linked, waiting;
    QVERIFY(linked.connect(sim.port()));
    QVERIFY(linked.readLine().startsWith("KDK-ENGINE 1 OK"));
    QVERIFY(waiting.connect(sim.port(), QByteArray())); // still in its handshake

    QElapsedTimer t;
    t.start();
    ::kill(pid_t(sim.process().processId()), signalNumber);
    // The signal goes straight to the process id, so both SIGINT and SIGTERM can be sent; the host
    // must then exit with 0 within 3 s and close both the linked client and the one still in its
    // handshake.
    QVERIFY(sim.process().waitForFinished(5000));
    QVERIFY(t.elapsed() < 3000);
    QCOMPARE(sim.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.process().exitCode(), 0);
    QVERIFY(linked.waitForClose(2000));
    QVERIFY(waiting.waitForClose(2000));
}

// A client that stays connected but takes nothing more (it hung, or its
// machine vanished behind a silent network) must not hold its slot for the
// kernel's retransmission time of many minutes: once what the host sent has
// gone unaccepted for about 10 s, the host gives up on it.
void TestKdkSim::givesUpOnAClientThatTakesNothing()
{
    // 200 lines all at time 0 and a loop at 1 ms, so the host produces data far faster than a
    // client that reads nothing can take.
    QByteArray text;
    for (int i = 0; i < 200; ++i)
        text += "0 state action=2 actionPower=0.5 eyelidLeft=0.25 eyelidRight=0.75\n";
    text += "1 loop\n";
    SimProcess sim(KDK_SIM_PATH);
    QVERIFY(sim.start({"--port", "0", "--script", writeScript("flood.kds", text), "--verbose"}));

    // A raw socket rather than QTcpSocket, so nothing ever reads from it and its receive buffer
    // can be made small before it connects.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    QVERIFY(fd >= 0);
    // A small receive buffer makes the host's sends back up sooner.
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(sim.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QCOMPARE(::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    const char hello[] = "KDK-ENGINE 1\n";
    // The client never reads after its hello, so the host's sends stall.
    QCOMPARE(::send(fd, hello, sizeof hello - 1, 0), ssize_t(sizeof hello - 1));

    QByteArray err;
    // --verbose makes the host log " linked" and " left" on stderr; err keeps adding up because
    // each read returns only the new bytes.
    QTRY_VERIFY_WITH_TIMEOUT((err += sim.process().readAllStandardError()).contains(" linked"), 5000);
    QElapsedTimer sinceLinked;
    sinceLinked.start();
    QTRY_VERIFY_WITH_TIMEOUT((err += sim.process().readAllStandardError()).contains(" left"), 30000);
    qInfo("the host gave up after %lld ms", sinceLinked.elapsed());
    // Giving up must take at least 5 s after the link; the upper bound is the 30 s of the wait
    // above.
    QVERIFY2(sinceLinked.elapsed() >= 5000, "gave up before the client had stalled for long");
    ::close(fd);
}

// QTEST_MAIN creates the application object and runs each private slot as a test.
QTEST_MAIN(TestKdkSim)
#include "tst_kdksim.moc"
