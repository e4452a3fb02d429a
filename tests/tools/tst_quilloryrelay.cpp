// quillory-relay as a user and its receivers see it: the command line and its
// refusals, fan-out byte for byte past a refusing target, --only, the status
// line and a clean stop.
#include "simprocess.h"

#include <QDeadlineTimer>
#include <QNetworkInterface>
#include <QUdpSocket>
#include <QtEndian>
#include <QtTest>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray oscString(const QByteArray &text)
{
    QByteArray out = text + '\0';
    while (out.size() % 4)
        out += '\0';
    return out;
}

QByteArray message(const QByteArray &address)
{
    return oscString(address) + oscString(",f") + QByteArray("\x3f\x00\x00\x00", 4);
}

QByteArray element(const QByteArray &content)
{
    char size[4];
    qToBigEndian<qint32>(content.size(), size);
    return QByteArray(size, 4) + content;
}

QByteArray bundle(const QList<QByteArray> &contents)
{
    QByteArray out = QByteArray("#bundle\0", 8) + QByteArray("\0\0\0\0\0\0\0\1", 8);
    for (const QByteArray &c : contents)
        out += element(c);
    return out;
}

// A socket that receives datagrams, with room for a burst of large ones.
struct Receiver {
    explicit Receiver(const QHostAddress &host)
    {
        bound = socket.bind(host, 0);
        socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4 << 20);
    }
    QString target() const
    {
        const QHostAddress a = socket.localAddress();
        const QString host = a.protocol() == QAbstractSocket::IPv6Protocol ? "[" + a.toString() + "]" : a.toString();
        return host + ":" + QString::number(socket.localPort());
    }
    // Datagrams until `count` have come or `ms` passed.
    QList<QByteArray> receive(int count, int ms = 5000)
    {
        QList<QByteArray> out;
        QDeadlineTimer deadline(ms);
        for (;;) {
            while (socket.hasPendingDatagrams() && out.size() < count) {
                QByteArray d(int(socket.pendingDatagramSize()), '\0');
                socket.readDatagram(d.data(), d.size());
                out << d;
            }
            if (out.size() >= count || deadline.hasExpired())
                return out;
            socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        }
    }
    QUdpSocket socket;
    bool bound = false;
};

// A port on which nothing listens (and so refuses), on 127.0.0.1.
quint16 closedPort()
{
    QUdpSocket s;
    s.bind(QHostAddress(QHostAddress::LocalHost), 0);
    return s.localPort();
}

QStringList lines(const QByteArray &text) { return QString::fromUtf8(text).split('\n', Qt::SkipEmptyParts); }

// For a relay that ends with a thread still blocked (a look-up, a write to
// stderr), as it may: ThreadSanitizer would otherwise wait a second at exit
// for such threads.
QProcessEnvironment exitAtOnce()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TSAN_OPTIONS", env.value("TSAN_OPTIONS") + ":atexit_sleep_ms=0");
    return env;
}

} // namespace

class TestQuilloryRelay : public QObject {
    Q_OBJECT

private slots:
    void commandLine_data();
    void commandLine();
    void forwardsEveryDatagramToEveryTarget();
    void onlyPassesMatchingDatagrams_data();
    void onlyPassesMatchingDatagrams();
    void reportsStatus();
    void stopsCleanlyOnSignal_data();
    void stopsCleanlyOnSignal();
    void stopsAtOnceWhileLookingUpNames_data();
    void stopsAtOnceWhileLookingUpNames();
    void keepsForwardingWhileStderrIsBlocked();
    void countsWhatTheSystemDrops();
    void warnsWhenTtlChangesNothing_data();
    void warnsWhenTtlChangesNothing();
};

void TestQuilloryRelay::commandLine_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");

    const QByteArray none;
    QTest::newRow("--help") << QStringList{"--help"} << 0 << QByteArray("Usage: quillory-relay [--listen") << none;
    QTest::newRow("--version") << QStringList{"-V"} << 0 << QByteArray("quillory-relay " QUILLORY_RELAY_VERSION "\n")
                               << none;
    QTest::newRow("no target") << QStringList{} << 2 << none << QByteArray("no target");
    QTest::newRow("only options") << QStringList{"--quiet", "--listen", "%free"} << 2 << none
                                  << QByteArray("no target");
    QTest::newRow("port too large") << QStringList{"127.0.0.1:65536"} << 2 << none << QByteArray("bad port '65536'");
    QTest::newRow("port 0") << QStringList{"127.0.0.1:0"} << 2 << none << QByteArray("bad port '0'");
    QTest::newRow("port not a number") << QStringList{"localhost:osc"} << 2 << none << QByteArray("bad port 'osc'");
    QTest::newRow("no port") << QStringList{"192.168.1.20"} << 2 << none << QByteArray("'192.168.1.20': no port");
    QTest::newRow("empty port") << QStringList{"192.168.1.20:"} << 2 << none << QByteArray("bad port ''");
    QTest::newRow("no host") << QStringList{":9000"} << 2 << none << QByteArray("':9000': no host");
    QTest::newRow("IPv6 without brackets") << QStringList{"::1:9000"} << 2 << none
                                           << QByteArray("'::1:9000': write an IPv6 address in brackets");
    QTest::newRow("bracket left open") << QStringList{"[::1:9000"} << 2 << none << QByteArray("no ']'");
    QTest::newRow("IPv6 without port") << QStringList{"[::1]"} << 2 << none << QByteArray("'[::1]': no port");
    QTest::newRow("not IPv6 in brackets") << QStringList{"[localhost]:9000"} << 2 << none
                                          << QByteArray("'localhost' is not an IPv6 address");
    QTest::newRow("unknown host") << QStringList{"127.0.0.1:9000", "no-such-host.invalid:9000"} << 2 << none
                                  << QByteArray("cannot find host 'no-such-host.invalid'");
    QTest::newRow("--listen bad port") << QStringList{"--listen", "70000", "127.0.0.1:9000"} << 2 << none
                                       << QByteArray("--listen '70000': bad port");
    QTest::newRow("--listen in use") << QStringList{"--listen=127.0.0.1:%busy", "127.0.0.1:9000"} << 2 << none
                                     << QByteArray("cannot listen on 127.0.0.1:%busy");
    QTest::newRow("--listen not here") << QStringList{"--listen", "192.0.2.1:%free", "127.0.0.1:9000"} << 2
                                       << none << QByteArray("cannot listen on 192.0.2.1:%free");
    QTest::newRow("--listen no value") << QStringList{"127.0.0.1:9000", "--listen"} << 2 << none
                                       << QByteArray("option --listen needs a value");
    QTest::newRow("--only without slash") << QStringList{"--only", "COG", "127.0.0.1:9000"} << 2 << none
                                          << QByteArray("--only 'COG': an OSC address prefix starts with '/'");
    QTest::newRow("--only empty") << QStringList{"--only=", "127.0.0.1:9000"} << 2 << none
                                  << QByteArray("--only ''");
    QTest::newRow("--ttl too large") << QStringList{"--ttl", "256", "239.1.2.3:9000"} << 2 << none
                                     << QByteArray("--ttl '256': want a number from 0 to 255");
    QTest::newRow("--ttl negative") << QStringList{"--ttl=-1", "239.1.2.3:9000"} << 2 << none
                                    << QByteArray("--ttl '-1'");
    QTest::newRow("unknown option") << QStringList{"--port", "9000"} << 2 << none
                                    << QByteArray("unknown option '--port'");
    QTest::newRow("flag with a value") << QStringList{"--quiet=yes", "127.0.0.1:9000"} << 2 << none
                                       << QByteArray("option --quiet takes no value");
    QTest::newRow("same target twice") << QStringList{"--listen", "%free", "127.0.0.1:9000", "localhost:9000"} << 2
                                       << none << QByteArray("127.0.0.1:9000 and localhost:9000 are the same");
    QTest::newRow("same target, IPv4-mapped")
        << QStringList{"--listen", "%free", "127.0.0.1:9001", "[::ffff:127.0.0.1]:9001"} << 2 << none
        << QByteArray("127.0.0.1:9001 and [::ffff:127.0.0.1]:9001 are the same address, 127.0.0.1:9001");
    QTest::newRow("--listen on a multicast group")
        << QStringList{"--listen", "239.1.2.3:%free", "127.0.0.1:9000"} << 2 << none
        << QByteArray("--listen 239.1.2.3:%free is a multicast group");

    // This machine on the listening port, in every spelling: each would send
    // every datagram back to the relay. A listener on [::] hears both families.
    const QByteArray self("is this machine on the relay's own port");
    const QList<QPair<QString, QString>> selves{
        {"127.0.0.1:%free", "localhost:%free"},
        {"127.0.0.1:%free", "0.0.0.0:%free"},
        {"127.0.0.1:%free", "0:%free"},
        {"127.0.0.1:%free", "[::]:%free"},
        {"127.0.0.1:%free", "127.9.8.7:%free"},
        {"127.0.0.1:%free", "[::ffff:127.0.0.1]:%free"},
        {"127.0.0.1:%free", "%interface:%free"},
        {"[::1]:%free", "[::1]:%free"},
        {"[::]:%free", "[::1]:%free"},
        {"[::]:%free", "127.0.0.1:%free"},
        {"[::]:%free", "[::ffff:127.0.0.1]:%free"},
        {"0.0.0.0:%free", "127.0.0.1:%free"},
        {"0.0.0.0:%free", "%interface:%free"},
        {"0.0.0.0:%free", "255.255.255.255:%free"},
    };
    for (const auto &[listen, target] : selves)
        QTest::addRow("listening on %s, target %s", qPrintable(listen), qPrintable(target))
            << QStringList{"--listen", listen, target} << 2 << none << ("target " + target.toUtf8() + " " + self);
}

void TestQuilloryRelay::commandLine()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);

    QUdpSocket busy;
    QVERIFY(busy.bind(QHostAddress(QHostAddress::LocalHost), 0));
    const QByteArray busyPort = QByteArray::number(busy.localPort());
    const QByteArray freePort = QByteArray::number(closedPort());
    // An IPv4 address of one of this machine's own network interfaces.
    QByteArray interface;
    for (const QHostAddress &a : QNetworkInterface::allAddresses())
        if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback() && interface.isEmpty())
            interface = a.toString().toUtf8();
    if (args.join(' ').contains("%interface") && interface.isEmpty())
        QSKIP("no network interface here but the loopback");
    for (QString &a : args)
        a.replace("%busy", busyPort).replace("%free", freePort).replace("%interface", interface);
    err.replace("%busy", busyPort).replace("%free", freePort).replace("%interface", interface);

    QProcess relay;
    relay.start(QUILLORY_RELAY_PATH, args);
    QVERIFY(relay.waitForFinished(10000));
    QCOMPARE(relay.exitStatus(), QProcess::NormalExit);
    const QByteArray stdOut = relay.readAllStandardOutput();
    const QByteArray stdErr = relay.readAllStandardError();
    QVERIFY2(relay.exitCode() == exitCode, stdErr.constData());
    if (exitCode == 0) {
        QVERIFY2(stdOut.startsWith(out), stdOut.constData());
        QVERIFY(stdErr.isEmpty());
    } else {
        QVERIFY2(stdErr.startsWith("quillory-relay: ") && stdErr.contains(err), stdErr.constData());
        QVERIFY2(stdOut.isEmpty(), stdOut.constData());
        QCOMPARE(lines(stdErr).size() <= 2, true); // the problem, and where to read more
    }
}

// Three receivers (IPv4, IPv6, and one named) and a port that refuses: each
// receiver gets every datagram as sent, in order, and the refusals are
// reported once.
void TestQuilloryRelay::forwardsEveryDatagramToEveryTarget()
{
    Receiver v4(QHostAddress::LocalHost), v6(QHostAddress::LocalHostIPv6), named(QHostAddress::LocalHost);
    QVERIFY(v4.bound && v6.bound && named.bound);
    const QString refusing = "127.0.0.1:" + QString::number(closedPort());
    SimProcess relay(QUILLORY_RELAY_PATH);
    QVERIFY(relay.start({"--listen", "127.0.0.1:0", "--quiet", v4.target(), v6.target(),
                         "localhost:" + QString::number(named.socket.localPort()), refusing}));

    // Every size from empty to the largest an IPv4 datagram can be.
    const QList<int> sizes{0, 1, 4, 60, 504, 1024, 8192, 65507};
    QList<QByteArray> sent;
    QUdpSocket sender;
    // The last one is a marker: a datagram too many would come before it.
    for (int i = 0; i <= 64; ++i) {
        QByteArray d(i == 64 ? 8 : sizes[i % sizes.size()], i == 64 ? 'M' : '\0');
        for (int j = 0; j < d.size() && i < 64; ++j)
            d[j] = char((i * 31 + j) & 0xff);
        sent << d;
        QCOMPARE(sender.writeDatagram(d, QHostAddress::LocalHost, relay.port()), qint64(d.size()));
    }
    for (Receiver *r : {&v4, &v6, &named}) {
        const QList<QByteArray> got = r->receive(sent.size());
        QCOMPARE(got.size(), sent.size());
        for (int i = 0; i < sent.size(); ++i)
            QVERIFY2(got[i] == sent[i], qPrintable(QString("datagram %1 differs at %2").arg(i).arg(r->target())));
    }

    relay.process().terminate();
    QVERIFY(relay.process().waitForFinished(5000));
    QCOMPARE(relay.process().exitCode(), 0);
    const QStringList err = lines(relay.process().readAllStandardError());
    QVERIFY2(err.size() == 1 && err[0].startsWith("quillory-relay: to " + refusing + ": "), qPrintable(err.join('\n')));
}

void TestQuilloryRelay::onlyPassesMatchingDatagrams_data()
{
    QTest::addColumn<QStringList>("prefixes");
    QTest::addColumn<QStringList>("passing");

    QTest::newRow("/COG/") << QStringList{"/COG/"}
                           << QStringList{"COG bundle", "COG message", "nested COG", "COG after an empty bundle"};
    QTest::newRow("/EXP/") << QStringList{"/EXP/"} << QStringList{"EXP bundle"};
    // Whole parts: /COG is the part and what lies under it, never /COGX; a
    // part cut short matches nothing.
    QTest::newRow("/COG") << QStringList{"/COG"}
                          << QStringList{"COG bundle", "COG message", "nested COG", "COG after an empty bundle",
                                         "COG without slash"};
    QTest::newRow("two prefixes") << QStringList{"/EXP/", "/COG/PU"} << QStringList{"EXP bundle"};
}

void TestQuilloryRelay::onlyPassesMatchingDatagrams()
{
    QFETCH(QStringList, prefixes);
    QFETCH(QStringList, passing);

    const QList<QPair<QString, QByteArray>> datagrams{
        {"COG bundle", bundle({message("/COG/PUSH")})},
        {"EXP bundle", bundle({message("/EXP/WINK_LEFT"), message("/EXP/BLINK"), message("/COG/LIFT")})},
        {"COG message", message("/COG/LIFT")},
        {"nested COG", bundle({bundle({message("/COG/PULL")}), message("/EXP/SMILE")})},
        {"COG after an empty bundle", bundle({bundle({}), message("/COG/DROP")})},
        {"empty bundle", bundle({})},
        {"address without its end", QByteArray("/COG/PUSH")},
        {"element longer than the bundle", bundle({message("/COG/PUSH")}).replace(16, 4, "\0\0\1\0")},
        {"bundle tag alone", QByteArray("#bundle\0", 8)},
        {"COG without slash", message("/COG")},
        {"COGX", bundle({message("/COGX/PUSH")})},
        {"not OSC", QByteArray("\x01\x02/COG/PUSH\0\0\0", 14)},
    };
    QStringList args{"--listen", "127.0.0.1:0", "--quiet"};
    for (const QString &p : prefixes)
        args << "--only" << p;
    Receiver receiver(QHostAddress::LocalHost);
    QVERIFY(receiver.bound);
    SimProcess relay(QUILLORY_RELAY_PATH);
    QVERIFY(relay.start(args << receiver.target()));

    QUdpSocket sender;
    QList<QByteArray> expected;
    for (const auto &[name, bytes] : datagrams) {
        sender.writeDatagram(bytes, QHostAddress::LocalHost, relay.port());
        if (passing.contains(name))
            expected << bytes;
    }
    // The end marker passes too: a datagram let through by mistake would come
    // before it and shift it.
    QByteArray markerAddress = prefixes.first().toUtf8();
    if (!markerAddress.endsWith('/'))
        markerAddress += '/';
    const QByteArray marker = message(markerAddress + "END");
    sender.writeDatagram(marker, QHostAddress::LocalHost, relay.port());
    expected << marker;
    const QList<QByteArray> got = receiver.receive(expected.size());
    QCOMPARE(got.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i)
        QVERIFY2(got[i] == expected[i], qPrintable(QString("datagram %1: %2").arg(i).arg(QString(got[i].toHex()))));
}

// The periodic line, then the last one at the stop: counts in and out per
// target, errors, and where the datagrams came from.
void TestQuilloryRelay::reportsStatus()
{
    Receiver receiver(QHostAddress::LocalHost);
    QVERIFY(receiver.bound);
    const QString refusing = "127.0.0.1:" + QString::number(closedPort());
    SimProcess relay(QUILLORY_RELAY_PATH);
    QVERIFY(relay.start({"--listen", "127.0.0.1:0", receiver.target(), refusing}));
    QUdpSocket sender;
    QVERIFY(sender.bind(QHostAddress(QHostAddress::LocalHost), 0));
    for (int i = 0; i < 3; ++i) {
        sender.writeDatagram(message("/COG/PUSH"), QHostAddress::LocalHost, relay.port());
        QCOMPARE(receiver.receive(1).size(), 1);
    }

    // What the system dropped is counted where it says (Linux), "unknown"
    // elsewhere; the buffer is whatever it granted.
    const QString counts =
        QString("quillory-relay: 3 in, (0 dropped by the system|system drops unknown) \\(receive buffer \\d+ KiB\\), "
                "last from 127\\.0\\.0\\.1:%1; to %2: 3 out; to %3: ")
            .arg(sender.localPort())
            .arg(QRegularExpression::escape(receiver.target()), QRegularExpression::escape(refusing));
    const QRegularExpression countsPattern("^" + counts);
    QByteArray err;
    auto statusLines = [&] {
        err += relay.process().readAllStandardError();
        return lines(err).filter(countsPattern);
    };
    QTRY_VERIFY2_WITH_TIMEOUT(statusLines().size() == 1, err.constData(), 8000);
    QVERIFY2(statusLines()[0].contains(QRegularExpression(" errors$")), err.constData());
    QVERIFY2(lines(err).first().startsWith("quillory-relay: sending to " + receiver.target() + ", " + refusing),
             err.constData());

    relay.process().terminate();
    QVERIFY(relay.process().waitForFinished(5000));
    QCOMPARE(relay.process().exitCode(), 0);
    QCOMPARE(statusLines().size(), 2);
    QVERIFY2(lines(err).last().contains(countsPattern), err.constData());
}

void TestQuilloryRelay::stopsCleanlyOnSignal_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("Ctrl-C") << SIGINT;
    QTest::newRow("SIGTERM") << SIGTERM;
}

void TestQuilloryRelay::stopsCleanlyOnSignal()
{
    QFETCH(int, signalNumber);
    SimProcess relay(QUILLORY_RELAY_PATH);
    QVERIFY(relay.start({"--listen", "127.0.0.1:0", "--quiet", "127.0.0.1:" + QString::number(closedPort())}));
    ::kill(pid_t(relay.process().processId()), signalNumber);
    QVERIFY(relay.process().waitForFinished(5000));
    QCOMPARE(relay.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(relay.process().exitCode(), 0);
    QCOMPARE(relay.process().readAllStandardError(), QByteArray()); // --quiet: no last status either
}

void TestQuilloryRelay::stopsAtOnceWhileLookingUpNames_data() { stopsCleanlyOnSignal_data(); }

// A resolver that never answers: Ctrl-C and SIGTERM still end the relay at
// once, with the status of any other stop.
void TestQuilloryRelay::stopsAtOnceWhileLookingUpNames()
{
#ifndef HANGING_RESOLVER_PATH
    QSKIP("no preloadable resolver here");
#else
    QFETCH(int, signalNumber);
    QProcess relay;
    QProcessEnvironment env = exitAtOnce();
    env.insert("LD_PRELOAD", HANGING_RESOLVER_PATH);
    // A sanitizer's run-time wants to come first; the preloaded resolver does not care.
    env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":verify_asan_link_order=0");
    relay.setProcessEnvironment(env);
    relay.start(QUILLORY_RELAY_PATH, {"--listen", "127.0.0.1:0", "127.0.0.1:9000", "stage.hang.invalid:9000"});
    QVERIFY(relay.waitForStarted(5000));
    QByteArray err;
    QTRY_VERIFY2_WITH_TIMEOUT((err += relay.readAllStandardError()).contains("never resolves"), err.constData(),
                              10000);

    QElapsedTimer stopping;
    stopping.start();
    ::kill(pid_t(relay.processId()), signalNumber);
    QVERIFY(relay.waitForFinished(1000));
    QVERIFY2(stopping.elapsed() < 1000, qPrintable(QString::number(stopping.elapsed())));
    QCOMPARE(relay.exitStatus(), QProcess::NormalExit);
    QCOMPARE(relay.exitCode(), 0);
    QCOMPARE(relay.readAllStandardOutput(), QByteArray()); // never listened
#endif
}

// stderr on a pipe that is full and never read, as with a paused pager or a
// terminal stopped with Ctrl-S: every datagram is still passed on, and a
// SIGTERM ends the relay within a second.
void TestQuilloryRelay::keepsForwardingWhileStderrIsBlocked()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray fifo = QFile::encodeName(dir.filePath("stderr"));
    QVERIFY(::mkfifo(fifo.constData(), 0600) == 0);
    const int reader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); // held, never read
    QVERIFY(reader >= 0);
    const int filler = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(filler >= 0);
    while (::write(filler, "x", 1) == 1) {
    }
    ::close(filler);

    Receiver receiver(QHostAddress::LocalHost);
    QVERIFY(receiver.bound);
    // A refusing target adds an error line while datagrams flow.
    const QString refusing = "127.0.0.1:" + QString::number(closedPort());
    SimProcess relay(QUILLORY_RELAY_PATH);
    relay.process().setStandardErrorFile(QFile::decodeName(fifo));
    relay.process().setProcessEnvironment(exitAtOnce());
    QVERIFY(relay.start({"--listen", "127.0.0.1:0", receiver.target(), refusing}));

    // Batches small enough for the smallest receive buffer a system grants.
    QUdpSocket sender;
    const QByteArray datagram = message("/COG/PUSH");
    int got = 0;
    for (int batch = 0; batch < 150; ++batch) {
        for (int i = 0; i < 100; ++i)
            sender.writeDatagram(datagram, QHostAddress::LocalHost, relay.port());
        const int arrived = receiver.receive(100).size();
        got += arrived;
        QVERIFY2(arrived == 100, qPrintable(QString("%1 of the first %2 arrived").arg(got).arg(batch * 100 + 100)));
    }

    QElapsedTimer stopping;
    stopping.start();
    relay.process().terminate();
    QVERIFY(relay.process().waitForFinished(1000));
    QVERIFY2(stopping.elapsed() < 1000, qPrintable(QString::number(stopping.elapsed())));
    QCOMPARE(relay.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(relay.process().exitCode(), 0);
    ::close(reader);
}

// While the relay is stopped (SIGSTOP), more datagrams come than its receive
// buffer holds: once it has caught up, every datagram sent is either in its
// count of those received or in the system's count of those dropped.
void TestQuilloryRelay::countsWhatTheSystemDrops()
{
    Receiver receiver(QHostAddress::LocalHost);
    QVERIFY(receiver.bound);
    SimProcess relay(QUILLORY_RELAY_PATH);
    QVERIFY(relay.start({"--listen", "127.0.0.1:0", receiver.target()}));
    const pid_t pid = pid_t(relay.process().processId());

    QUdpSocket sender;
    qint64 sent = 0;
    const QByteArray datagram = message("/COG/PUSH");
    QCOMPARE(::kill(pid, SIGSTOP), 0);
    // Far more than the largest buffer the relay asks for holds, at the
    // system's cost per datagram.
    for (int i = 0; i < 40000; ++i)
        sent += sender.writeDatagram(datagram, QHostAddress::LocalHost, relay.port()) == datagram.size();
    QCOMPARE(::kill(pid, SIGCONT), 0);

    // Caught up once the last datagram sent comes through; its predecessors
    // may have been dropped, so a new one is sent until one does.
    bool caughtUp = false;
    for (int marker = 0; marker < 50 && !caughtUp; ++marker) {
        const QByteArray last = message("/MARK/" + QByteArray::number(marker));
        sent += sender.writeDatagram(last, QHostAddress::LocalHost, relay.port()) == last.size();
        QDeadlineTimer deadline(200);
        while (!caughtUp && !deadline.hasExpired()) {
            const QList<QByteArray> got = receiver.receive(1, int(qMax<qint64>(1, deadline.remainingTime())));
            caughtUp = !got.isEmpty() && got.first() == last;
        }
    }
    QVERIFY(caughtUp);

    relay.process().terminate();
    QVERIFY(relay.process().waitForFinished(5000));
    const QString err = QString::fromUtf8(relay.process().readAllStandardError());
    // The last status line, the one written at the stop.
    QRegularExpressionMatch last;
    QRegularExpressionMatchIterator lines =
        QRegularExpression("quillory-relay: (\\d+) in, (?:(\\d+) dropped by the system|system drops unknown)")
            .globalMatch(err);
    while (lines.hasNext())
        last = lines.next();
    QVERIFY2(last.hasMatch(), qPrintable(err));
    if (last.captured(2).isEmpty())
        QSKIP("the system keeps no count of its drops here");
    const qint64 in = last.captured(1).toLongLong(), dropped = last.captured(2).toLongLong();
    QVERIFY2(dropped > 0, qPrintable(err));
    QCOMPARE(in + dropped, sent);
    QVERIFY2(err.contains("raise net.core.rmem_max"), qPrintable(err));
}

void TestQuilloryRelay::warnsWhenTtlChangesNothing_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("warns");
    QTest::newRow("--ttl, no multicast target") << QStringList{"--ttl", "4", "127.0.0.1:%port"} << true;
    QTest::newRow("--ttl, a multicast target") << QStringList{"--ttl=4", "127.0.0.1:%port", "239.1.2.3:9000"} << false;
    QTest::newRow("no --ttl") << QStringList{"127.0.0.1:%port"} << false;
}

void TestQuilloryRelay::warnsWhenTtlChangesNothing()
{
    QFETCH(QStringList, args);
    QFETCH(bool, warns);
    const QString port = QString::number(closedPort());
    for (QString &a : args)
        a.replace("%port", port);
    SimProcess relay(QUILLORY_RELAY_PATH);
    QVERIFY(relay.start(QStringList{"--listen", "127.0.0.1:0"} + args));
    // The warning, if any, comes before the list of targets.
    QByteArray err;
    QTRY_VERIFY2_WITH_TIMEOUT((err += relay.process().readAllStandardError()).contains("sending to"),
                              err.constData(), 5000);
    QCOMPARE(err.contains("quillory-relay: --ttl changes nothing here"), warns);
}

QTEST_MAIN(TestQuilloryRelay)
#include "tst_quilloryrelay.moc"
