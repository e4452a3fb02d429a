// The network engine against fake hosts: bounded connect failures, the event
// stream with hostile input, link loss and return, and prompt disconnects.
#include "fakehost.h"
#include "loopbacklistener.h"
#include "kdk.h"
#include "networkengine.h"
#include "script.h"

#include <QElapsedTimer>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cfloat>
#include <ctime>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

using kdk::EngineEvent;
using kdk::NetworkEngine;

namespace {

// Listens but never accepts: the kernel completes the TCP handshake from the
// backlog, and then nothing ever speaks.
struct SilentListener {
    // The wanted port lets a test take over a port that a FakeHost has just given up.
    LoopbackListener listener;
    quint16 port = 0;
    explicit SilentListener(quint16 wanted = 0) : listener(listenOnLoopback(wanted)), port(listener.port) {}
    ~SilentListener() { kdk::sys::closeSocket(listener.socket); }
};

// Returns the engine, null on failure, and passes the result code out only when asked.
std::unique_ptr<NetworkEngine> openOn(quint16 port, int *result = nullptr)
{
    std::unique_ptr<NetworkEngine> engine;
    const int rc = NetworkEngine::open("127.0.0.1", port, engine);
    if (result)
        *result = rc;
    return engine;
}

// Polls like the connection thread does until an event arrives or time runs out.
bool nextWithin(NetworkEngine &engine, EngineEvent &event, int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        if (engine.nextEvent(event))
            return true;
    return false;
}

// Adds the newline that ends the line on the stream.
QByteArray line(const kdk::ScriptEvent &e) { return QByteArray::fromStdString(kdk::formatEventLine(e) + '\n'); }

// Counts CPU used by the calling thread alone, so the idle check measures only the polling
// thread's nextEvent calls.
double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Any NaN matches any NaN, since its payload and sign are not compared. All other values are
// compared bit for bit, which tells -0.0 from 0.0 where == would not.
bool sameBits(float a, float b)
{
    if (std::isnan(a) || std::isnan(b))
        return std::isnan(a) && std::isnan(b);
    return std::memcmp(&a, &b, sizeof a) == 0;
}

} // namespace

Q_DECLARE_METATYPE(kdk::ScriptEvent)

class TestNetworkEngine : public QObject {
    Q_OBJECT

private slots:
    void connectFailsWithItsOwnResult_data();
    void connectFailsWithItsOwnResult();
    void unknownNameFailsWithinBound();
    void sendsHelloAndLinks();
    void eventsInGreetingSegmentAreKept();

    void roundTripKeepsEveryValue_data();
    void roundTripKeepsEveryValue();
    void floodArrivesCompleteAndInOrder();

    void hostileInputIsSkippedAndCounted_data();
    void hostileInputIsSkippedAndCounted();
    void hugeLineIsDiscardedWithoutHoldingIt();

    void idleWaitsInsteadOfSpinning();
    void linkLossQueuesEventsAndRelinks();
    void relinksToHostThatAcceptsAgain();
    void disconnectClosesAtOnce();
};

void TestNetworkEngine::connectFailsWithItsOwnResult_data()
{
    QTest::addColumn<QString>("peer");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("expected");
    QTest::addColumn<int>("boundMs");

    // A fixed seed gives the same noise on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    QByteArray noise(200, '\0');
    for (char &c : noise)
        c = char(rng());
    noise[0] = '\x93'; // a first byte that cannot start a greeting

    // Failures needing no wait must end within 2 s; those that may wait on a peer get 5 s.
    QTest::newRow("nothing listening") << "unused" << QByteArray() << int(KDK_ERR_REFUSED) << 2000;
    QTest::newRow("listener never speaks") << "silent" << QByteArray() << int(KDK_ERR_TIMEOUT) << 5000;
    QTest::newRow("http server")
        << "reply" << QByteArray("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
        << int(KDK_ERR_HANDSHAKE) << 5000;
    QTest::newRow("random bytes") << "reply" << noise << int(KDK_ERR_HANDSHAKE) << 5000;
    QTest::newRow("speaks first, another protocol") << "first" << QByteArray("SSH-2.0-OpenSSH_9.2\r\n")
                                                    << int(KDK_ERR_HANDSHAKE) << 5000;
    QTest::newRow("hangs up at once") << "close" << QByteArray() << int(KDK_ERR_HANDSHAKE) << 5000;
    QTest::newRow("host refuses") << "reply" << QByteArray("KDK-ENGINE ERROR busy\n") << int(KDK_ERR_HANDSHAKE)
                                  << 5000;
    QTest::newRow("other version") << "reply" << QByteArray("KDK-ENGINE 2 OK\n") << int(KDK_ERR_HANDSHAKE) << 5000;
    // More than 5000 bytes with no newline is rejected as a bad handshake. A short greeting that
    // simply stops is a timeout, because more could still come.
    QTest::newRow("greeting never ends")
        << "reply" << QByteArray("KDK-ENGINE 1 OK ") + QByteArray(5000, 'x') << int(KDK_ERR_HANDSHAKE) << 5000;
    QTest::newRow("greeting cut short") << "reply" << QByteArray("KDK-ENGINE 1 O") << int(KDK_ERR_TIMEOUT) << 5000;
    // The "name:" rows fail before any connect, so the port 3008 they use is never contacted.
    QTest::newRow("empty host") << "name:" << QByteArray() << int(KDK_ERR_HOST_NOT_FOUND) << 2000;
    QTest::newRow("blank host") << "name:   " << QByteArray() << int(KDK_ERR_HOST_NOT_FOUND) << 2000;
    QTest::newRow("host with a space") << "name:no such host" << QByteArray() << int(KDK_ERR_HOST_NOT_FOUND)
                                       << 2000;
    QTest::newRow("host with control bytes") << "name:local\x01host" << QByteArray()
                                             << int(KDK_ERR_HOST_NOT_FOUND) << 2000;
    QTest::newRow("host name too long") << "name:" + QString(300, 'a') << QByteArray()
                                        << int(KDK_ERR_HOST_NOT_FOUND) << 2000;
}

void TestNetworkEngine::connectFailsWithItsOwnResult()
{
    QFETCH(QString, peer);
    QFETCH(QByteArray, reply);
    QFETCH(int, expected);
    QFETCH(int, boundMs);

    std::unique_ptr<FakeHost> host;
    std::unique_ptr<SilentListener> silent;
    QByteArray hostText = "127.0.0.1";
    quint16 port = 0;
    if (peer == "unused") {
        port = refusedLoopbackPort();
    } else if (peer == "silent") {
        silent = std::make_unique<SilentListener>();
        port = silent->port;
    } else if (peer.startsWith("name:")) {
        hostText = peer.mid(5).toLatin1();
        port = 3008;
    } else {
        // "first": talks before the hello; "close": hangs up without a word.
        host = std::make_unique<FakeHost>(reply, peer == "reply", peer == "close");
        port = host->port();
    }

    std::unique_ptr<NetworkEngine> engine;
    QElapsedTimer timer;
    timer.start();
    const int rc = NetworkEngine::open(hostText.constData(), port, engine);
    const qint64 elapsed = timer.elapsed();
    QCOMPARE(rc, expected);
    // A failed open must not hand back an engine.
    QVERIFY(!engine);
    QVERIFY2(elapsed < boundMs, qPrintable(QString("took %1 ms").arg(elapsed)));
}

void TestNetworkEngine::unknownNameFailsWithinBound()
{
    // Whether the resolver answers "no such name" or stays silent depends on
    // the machine's DNS; either way the connect must fail within the bound.
    std::unique_ptr<NetworkEngine> engine;
    QElapsedTimer timer;
    timer.start();
    // ".invalid" is a reserved top-level name that never resolves in public DNS.
    const int rc = NetworkEngine::open("no-such-host.invalid", 3008, engine);
    QVERIFY2(rc == KDK_ERR_HOST_NOT_FOUND || rc == KDK_ERR_TIMEOUT, qPrintable(QString::number(rc)));
    QVERIFY(timer.elapsed() < 5000);
}

void TestNetworkEngine::sendsHelloAndLinks()
{
    // The greeting may carry trailing text and end in CRLF; the hello the host records has
    // neither.
    FakeHost host("KDK-ENGINE 1 OK some host 2.0\r\n");
    int rc = -1;
    auto engine = openOn(host.port(), &rc);
    QCOMPARE(rc, int(KDK_OK));
    QVERIFY(engine && engine->linked());
    QCOMPARE(host.lastHello(), QByteArray("KDK-ENGINE 1"));

    std::unique_ptr<NetworkEngine> byName;
    FakeHost named;
    // Blanks around a host name are accepted.
    QCOMPARE(NetworkEngine::open(" localhost ", named.port(), byName), int(KDK_OK));
}

void TestNetworkEngine::eventsInGreetingSegmentAreKept()
{
    // A host may write its greeting and first events in one go.
    FakeHost host(FakeHost::greeting() + "connected user=5\nstate action=4\n");
    auto engine = openOn(host.port());
    QVERIFY(engine);
    EngineEvent e;
    QVERIFY(nextWithin(*engine, e, 2000));
    QCOMPARE(e.type, int(KVE_EVENT_DEVICE_CONNECTED));
    QCOMPARE(e.user, 5u);
    QVERIFY(nextWithin(*engine, e, 2000));
    QCOMPARE(e.type, int(KVE_EVENT_STATE_UPDATED));
    QCOMPARE(e.state.action, 4);
}

void TestNetworkEngine::roundTripKeepsEveryValue_data()
{
    QTest::addColumn<kdk::ScriptEvent>("sent");

    const float inf = std::numeric_limits<float>::infinity();
    // Fills fields in the listed order; a shorter list leaves the remaining fields at their
    // defaults.
    auto state = [](std::initializer_list<int> ints, std::initializer_list<float> floats) {
        kdk::ScriptEvent e;
        kdk::KavoState &s = e.state;
        int *intFields[] = {&s.blink,    &s.winkLeft,  &s.winkRight, &s.lookLeft, &s.lookRight,
                            &s.lookUp,   &s.lookDown,  &s.lowerFace, &s.upperFace, &s.action};
        float *floatFields[] = {&s.eyelidLeft,     &s.eyelidRight,    &s.eyeHorizontal, &s.eyeVertical,
                                &s.lowerFacePower, &s.upperFacePower, &s.actionPower};
        int i = 0;
        for (int v : ints)
            *intFields[i++] = v;
        i = 0;
        for (float v : floats)
            *floatFields[i++] = v;
        return e;
    };

    QTest::newRow("all zero") << state({0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0});
    // Each key gets a value distinct from every other, so a swapped key shows.
    QTest::newRow("every key distinct")
        << state({1, 2, 3, 4, 5, 6, 7, 0x80, 0x20, 0x40}, {0.1f, 0.2f, -0.3f, 0.4f, 0.5f, 0.6f, 0.7f});
    QTest::newRow("integer extremes")
        << state({INT_MIN, INT_MAX, -1, 0, 1, INT_MIN, INT_MAX, -1, INT_MIN, INT_MAX}, {1, 1, 1, 1, 1, 1, 1});
    QTest::newRow("float extremes")
        << state({0, 0, 0, 0, 0, 0, 0, 0, 0, 8192},
                 {FLT_MAX, -FLT_MAX, FLT_MIN, std::numeric_limits<float>::denorm_min(), -0.0f, inf, -inf});
    QTest::newRow("awkward decimals")
        << state({1, 0, 1, 0, 1, 0, 1, 0x7fff, 0x7fff, 2},
                 {1.0f / 3, 2.0f / 3, 0.1f + 0.2f, 16777217.0f, 1e-38f, 3.4e38f, 0.999999940f});
    // The empty integer list leaves every integer field at its default.
    QTest::newRow("not a number") << state({}, {std::nanf(""), 0, 0, 0, 0, 0, -std::nanf("")});

    kdk::ScriptEvent connected;
    connected.kind = kdk::EventKind::Connected;
    // 4294967295 is the largest 32-bit unsigned value.
    connected.user = 4294967295u;
    QTest::newRow("device connected, largest user") << connected;
    kdk::ScriptEvent disconnected;
    disconnected.kind = kdk::EventKind::Disconnected;
    disconnected.user = 3;
    QTest::newRow("device disconnected") << disconnected;
}

void TestNetworkEngine::roundTripKeepsEveryValue()
{
    QFETCH(kdk::ScriptEvent, sent);
    FakeHost host;
    auto engine = openOn(host.port());
    QVERIFY(engine);
    host.send(line(sent));

    EngineEvent got;
    QVERIFY(nextWithin(*engine, got, 2000));
    const int type = sent.kind == kdk::EventKind::State       ? KVE_EVENT_STATE_UPDATED
                     : sent.kind == kdk::EventKind::Connected ? KVE_EVENT_DEVICE_CONNECTED
                                                              : KVE_EVENT_DEVICE_DISCONNECTED;
    QCOMPARE(got.type, type);
    // Device events carry a user and no state; only state events are compared field by field.
    QCOMPARE(got.hasState, sent.kind == kdk::EventKind::State);
    if (!got.hasState) {
        QCOMPARE(got.user, sent.user);
        return;
    }
    const kdk::KavoState &a = sent.state, &b = got.state;
    QCOMPARE(b.blink, a.blink);
    QCOMPARE(b.winkLeft, a.winkLeft);
    QCOMPARE(b.winkRight, a.winkRight);
    QCOMPARE(b.lookLeft, a.lookLeft);
    QCOMPARE(b.lookRight, a.lookRight);
    QCOMPARE(b.lookUp, a.lookUp);
    QCOMPARE(b.lookDown, a.lookDown);
    QCOMPARE(b.lowerFace, a.lowerFace);
    QCOMPARE(b.upperFace, a.upperFace);
    QCOMPARE(b.action, a.action);
    QVERIFY(sameBits(b.eyelidLeft, a.eyelidLeft));
    QVERIFY(sameBits(b.eyelidRight, a.eyelidRight));
    QVERIFY(sameBits(b.eyeHorizontal, a.eyeHorizontal));
    QVERIFY(sameBits(b.eyeVertical, a.eyeVertical));
    QVERIFY(sameBits(b.lowerFacePower, a.lowerFacePower));
    QVERIFY(sameBits(b.upperFacePower, a.upperFacePower));
    QVERIFY(sameBits(b.actionPower, a.actionPower));
}

void TestNetworkEngine::floodArrivesCompleteAndInOrder()
{
    // Far more than one read takes: nothing may be dropped or reordered
    // while the engine reads only as fast as it is polled.
    FakeHost host;
    auto engine = openOn(host.port());
    QVERIFY(engine);
    // Close to a megabyte of short state lines, far more than a single read returns.
    constexpr int kCount = 50000;
    QByteArray all;
    for (int i = 0; i < kCount; ++i)
        all += "state action=" + QByteArray::number(i) + '\n';
    host.send(all);

    EngineEvent e;
    for (int i = 0; i < kCount; ++i) {
        QVERIFY2(nextWithin(*engine, e, 2000), qPrintable(QString("event %1 missing").arg(i)));
        if (e.state.action != i)
            QFAIL(qPrintable(QString("event %1 arrived as %2").arg(i).arg(e.state.action)));
    }
    // Every event was counted, with none dropped along the way.
    QCOMPARE(engine->stats().events, quint64(kCount));
}

void TestNetworkEngine::hostileInputIsSkippedAndCounted_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QList<int>>("actions"); // the events that must come through
    QTest::addColumn<int>("malformed");
    QTest::addColumn<int>("oversized");

    QTest::newRow("unknown kind") << QByteArray("jump height=2\n") << QList<int>{} << 1 << 0;
    QTest::newRow("unknown key") << QByteArray("state action=2 colour=3\n") << QList<int>{} << 1 << 0;
    QTest::newRow("bad values") << QByteArray("state action=two\nstate actionPower=1.2.3\nstate action=\n")
                                << QList<int>{} << 3 << 0;
    QTest::newRow("duplicate key") << QByteArray("state action=2 action=4\n") << QList<int>{} << 1 << 0;
    QTest::newRow("script-only loop") << QByteArray("loop\n") << QList<int>{} << 1 << 0;
    // The time column belongs to scripts only; on the stream it counts as malformed.
    QTest::newRow("time column") << QByteArray("100 state action=2\n") << QList<int>{} << 1 << 0;
    QTest::newRow("NUL byte") << QByteArray("state action=2\0\n", 16) << QList<int>{} << 1 << 0;
    QTest::newRow("high bytes") << QByteArray("\xff\xfe\x80 state\n") << QList<int>{} << 1 << 0;
    QTest::newRow("CRLF ends are fine") << QByteArray("state action=2\r\nstate action=4\r\n") << QList<int>{2, 4}
                                        << 0 << 0;
    // Blank, whitespace-only and comment lines are skipped without counting as malformed.
    QTest::newRow("blank and comment lines") << QByteArray("\n \t\r\n# note\n") << QList<int>{} << 0 << 0;
    QTest::newRow("good among bad") << QByteArray("state action=2\nbad\nstate action=4\n\xff\n")
                                    << QList<int>{2, 4} << 2 << 0;

    const QByteArray head = "state action=8";
    // 4096 bytes before the newline is still accepted and its trailing blanks ignored; one byte
    // more is counted as oversized, not malformed.
    QTest::newRow("line of exactly 4096 bytes")
        << head + QByteArray(4096 - head.size(), ' ') + '\n' << QList<int>{8} << 0 << 0;
    QTest::newRow("line of 4097 bytes") << head + QByteArray(4097 - head.size(), ' ') + '\n' << QList<int>{} << 0
                                        << 1;
    QTest::newRow("oversized, then good")
        << QByteArray(10000, 'x') + "\nstate action=16\n" << QList<int>{16} << 0 << 1;
}

void TestNetworkEngine::hostileInputIsSkippedAndCounted()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QList<int>, actions);
    QFETCH(int, malformed);
    QFETCH(int, oversized);

    FakeHost host;
    auto engine = openOn(host.port());
    QVERIFY(engine);
    // A sentinel before and after shows the stream stays in step.
    host.send("state action=1\n" + bytes + "state action=1024\n");

    QList<int> got;
    EngineEvent e;
    for (;;) {
        QVERIFY(nextWithin(*engine, e, 2000));
        QCOMPARE(e.type, int(KVE_EVENT_STATE_UPDATED));
        if (e.state.action == 1024)
            break;
        got << e.state.action;
    }
    QCOMPARE(got.takeFirst(), 1);
    QCOMPARE(got, actions);
    QCOMPARE(engine->stats().malformed, quint64(malformed));
    QCOMPARE(engine->stats().oversized, quint64(oversized));
    // Bad input is skipped without dropping the link.
    QVERIFY(engine->linked());
}

void TestNetworkEngine::hugeLineIsDiscardedWithoutHoldingIt()
{
    FakeHost host;
    auto engine = openOn(host.port());
    QVERIFY(engine);
    // 8 MiB without a newline: the host cannot finish sending unless the
    // engine keeps reading and throwing away.
    host.send(QByteArray(8 << 20, 'a') + "\nstate action=32\n");
    EngineEvent e;
    QVERIFY(nextWithin(*engine, e, 20000));
    QCOMPARE(e.state.action, 32);
    QCOMPARE(engine->stats().oversized, quint64(1));
}

void TestNetworkEngine::idleWaitsInsteadOfSpinning()
{
    // The connection thread polls back to back, so a call that returns at
    // once with nothing, or spins out its wait, would burn a core. Whether
    // linked, waiting to reconnect or in the middle of a reconnect, each idle
    // call must wait (about 10 ms) on next to no CPU, and never much longer.
    FakeHost host;
    const quint16 port = host.port();
    auto engine = openOn(port);
    QVERIFY(engine);
    EngineEvent e;
    std::unique_ptr<SilentListener> silent;

    auto idleFor = [&](const char *phase, int ms) {
        QElapsedTimer t;
        t.start();
        const double cpuBefore = threadCpuMs();
        qint64 longest = 0;
        int calls = 0;
        while (t.elapsed() < ms) {
            QElapsedTimer one;
            one.start();
            if (engine->nextEvent(e))
                return QString("%1: unexpected event %2").arg(phase).arg(e.type);
            longest = qMax(longest, one.elapsed());
            ++calls;
        }
        const double cpu = threadCpuMs() - cpuBefore;
        const qint64 wall = t.elapsed();
        // More than one call per 5 ms on average means calls return without waiting. A single call
        // of 200 ms or more means a stall, and CPU at 30% of wall time or above means busy
        // waiting.
        if (calls > wall / 5)
            return QString("%1: %2 calls in %3 ms").arg(phase).arg(calls).arg(wall);
        if (longest >= 200)
            return QString("%1: a call took %2 ms").arg(phase).arg(longest);
        if (cpu >= 0.3 * wall)
            return QString("%1: %2 ms CPU in %3 ms").arg(phase).arg(cpu).arg(wall);
        return QString();
    };

    QString fault = idleFor("linked", 200);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));

    // Closing the listener also drops the current client, so the engine sees its link go and new
    // connects are refused.
    host.closeListener();
    QVERIFY(nextWithin(*engine, e, 2000));
    QCOMPARE(e.type, int(KVE_EVENT_DEVICE_DISCONNECTED));
    fault = idleFor("waiting to reconnect", 200);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));

    // Something now listens there but never answers: the next attempt
    // connects and then waits for a greeting across many calls.
    silent = std::make_unique<SilentListener>(port);
    fault = idleFor("reconnecting to a silent listener", 2000);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

void TestNetworkEngine::linkLossQueuesEventsAndRelinks()
{
    FakeHost host;
    auto engine = openOn(host.port());
    QVERIFY(engine);
    host.send("connected user=7\nstate action=2\n");
    EngineEvent e;
    QVERIFY(nextWithin(*engine, e, 2000));
    QVERIFY(nextWithin(*engine, e, 2000));
    QCOMPARE(e.state.action, 2);

    // The host goes away entirely: connects are refused for a while.
    host.closeListener();
    QVERIFY(nextWithin(*engine, e, 3000));
    QCOMPARE(e.type, int(KVE_EVENT_DEVICE_DISCONNECTED));
    // The disconnect names user 7, the last user the host reported.
    QCOMPARE(e.user, 7u);
    QVERIFY(!engine->linked());

    // Reconnecting must never hold up the polling loop.
    QElapsedTimer gap;
    gap.start();
    qint64 longest = 0;
    while (gap.elapsed() < 2500) {
        QElapsedTimer one;
        one.start();
        // Connects are refused for the whole 2.5 s, so no event may appear, and no single poll may
        // stall on a reconnect attempt.
        QVERIFY(!engine->nextEvent(e));
        longest = qMax(longest, one.elapsed());
    }
    QVERIFY2(longest < 200, qPrintable(QString("a call took %1 ms").arg(longest)));
    // No connect got through while the listener was closed.
    QVERIFY(host.accepted() == 1);

    // Back on the same port: the link returns by itself and data resumes.
    QVERIFY(host.reopenListener());
    host.send("state action=4\n");
    QVERIFY(nextWithin(*engine, e, 5000));
    // The relink is reported as a connect for the same user 7, and data resumes after it.
    QCOMPARE(e.type, int(KVE_EVENT_DEVICE_CONNECTED));
    QCOMPARE(e.user, 7u);
    QVERIFY(nextWithin(*engine, e, 2000));
    QCOMPARE(e.type, int(KVE_EVENT_STATE_UPDATED));
    QCOMPARE(e.state.action, 4);
    QVERIFY(engine->linked());
    QCOMPARE(engine->stats().linksLost, quint64(1));
    QCOMPARE(engine->stats().relinks, quint64(1));
    // A relink sends a fresh hello.
    QCOMPARE(host.lastHello(), QByteArray("KDK-ENGINE 1"));
}

void TestNetworkEngine::relinksToHostThatAcceptsAgain()
{
    // The host hangs up mid-line but keeps listening; the partial line from
    // the old link must not be glued to the new one.
    FakeHost host;
    auto engine = openOn(host.port());
    QVERIFY(engine);
    host.send("state action=2\nstate act");
    EngineEvent e;
    QVERIFY(nextWithin(*engine, e, 2000));
    QCOMPARE(e.state.action, 2);
    // The drop also discards anything the host still had queued. The two sends that follow wait
    // for the next client and go out behind its greeting.
    host.dropClient();
    QVERIFY(nextWithin(*engine, e, 2000));
    QCOMPARE(e.type, int(KVE_EVENT_DEVICE_DISCONNECTED));
    host.send("ion=4\n");
    host.send("state action=8\n");
    QVERIFY(nextWithin(*engine, e, 5000));
    QCOMPARE(e.type, int(KVE_EVENT_DEVICE_CONNECTED));
    QVERIFY(nextWithin(*engine, e, 2000));
    QCOMPARE(e.state.action, 8);
    // The new link receives "ion=4" as a line of its own, which is the one malformed line.
    QCOMPARE(engine->stats().malformed, quint64(1)); // "ion=4" on its own
    QCOMPARE(host.accepted(), 2);
}

void TestNetworkEngine::disconnectClosesAtOnce()
{
    FakeHost host;
    auto engine = openOn(host.port());
    QVERIFY(engine);
    // Waits for the host thread to count the accept before the engine is destroyed.
    QTRY_COMPARE(host.accepted(), 1);
    engine.reset();
    // Destroying the engine must close the socket; the host sees the hang-up and counts it within
    // 1 s.
    QTRY_COMPARE_WITH_TIMEOUT(host.clientsClosed(), 1, 1000);
}

QTEST_MAIN(TestNetworkEngine)
#include "tst_networkengine.moc"
