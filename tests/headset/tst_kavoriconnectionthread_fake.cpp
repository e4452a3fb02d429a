// The connection thread over a fake engine library: which connect call it
// makes with which arguments, how it retries, and what it does with events
// the real engine never produces.
#include "fakekdk.h"
#include "kavoriconnectionthread.h"
#include "messageboxanswerer.h"
#include "signalrecorder.h"

#include <QtTest>

#include <chrono>
#include <thread>

namespace {

struct Stopper {
    KavoriConnectionThread &thread;
    ~Stopper() { thread.DisconnectFromEngine(); }
};

fakekdk::Event engineEvent(int type, unsigned int user = 0)
{
    fakekdk::Event e;
    e.type = type;
    e.user = user;
    return e;
}

// Marks the end of what a test queued: once it is seen, everything before it
// has been handled.
const unsigned int kSentinelUser = 999;

} // namespace

class TestKavoriConnectionThreadFake : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void connectRoute_data();
    void connectRoute();
    void retryRepeatsTheSameCall_data();
    void retryRepeatsTheSameCall();
    void abortLeavesThreadStopped();
    void onePairServesEveryAttempt();
    void eventTypes_data();
    void eventTypes();
    void failedUserIdReadKeepsThePreviousId();
    void failedPollEmitsNothing();
    void pollsBackToBack();
    void disconnectNeverStarted();
    void waitsForTheWindowAndLosesNothing();
};

void TestKavoriConnectionThreadFake::initTestCase()
{
    qRegisterMetaType<KavoriToOSCPacket>("KavoriToOSCPacket");
    QMetaType::registerNormalizedTypedef("KavoStateHandle", QMetaType::VoidStar);
}

void TestKavoriConnectionThreadFake::init()
{
    fakekdk::reset();
}

void TestKavoriConnectionThreadFake::connectRoute_data()
{
    QTest::addColumn<QByteArray>("profile");
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("local");
    QTest::addColumn<QByteArray>("text"); // identifier or host the library sees
    QTest::addColumn<int>("libraryPort");

    const QByteArray id = "Lkydkl Fmwvcwg-6";
    QTest::newRow("local profile ignores host and port") << QByteArray("Kavori Engine") << QByteArray("10.1.2.3")
                                                         << 3008 << true << id << 0;
    QTest::newRow("Vantorium") << QByteArray("Vantorium") << QByteArray("127.0.0.1") << 3008 << false
                               << QByteArray("127.0.0.1") << 3008;
    QTest::newRow("Simmora") << QByteArray("Simmora") << QByteArray("127.0.0.1") << 1726 << false
                             << QByteArray("127.0.0.1") << 1726;
    QTest::newRow("Custom host name") << QByteArray("Custom") << QByteArray("engine.example") << 9000 << false
                                      << QByteArray("engine.example") << 9000;
    QTest::newRow("local name in lower case") << QByteArray("kavori engine") << QByteArray("h") << 1 << false
                                              << QByteArray("h") << 1;
    QTest::newRow("local name in upper case") << QByteArray("KAVORI ENGINE") << QByteArray("h") << 1 << false
                                              << QByteArray("h") << 1;
    QTest::newRow("local name with a trailing blank") << QByteArray("Kavori Engine ") << QByteArray("h") << 1
                                                      << false << QByteArray("h") << 1;
    QTest::newRow("empty profile") << QByteArray("") << QByteArray("") << 0 << false << QByteArray("") << 0;
    QTest::newRow("largest port") << QByteArray("Custom") << QByteArray("h") << 65535 << false << QByteArray("h")
                                  << 65535;
    QTest::newRow("port 65536 is 0") << QByteArray("Custom") << QByteArray("h") << 65536 << false
                                     << QByteArray("h") << 0;
    QTest::newRow("port 65537 is 1") << QByteArray("Custom") << QByteArray("h") << 65537 << false
                                     << QByteArray("h") << 1;
    QTest::newRow("negative port keeps its low bits") << QByteArray("Custom") << QByteArray("h") << -1 << false
                                                      << QByteArray("h") << 65535;
}

void TestKavoriConnectionThreadFake::connectRoute()
{
    QFETCH(QByteArray, profile);
    QFETCH(QByteArray, host);
    QFETCH(int, port);
    QFETCH(bool, local);
    QFETCH(QByteArray, text);
    QFETCH(int, libraryPort);

    KavoriConnectionThread thread;
    QVERIFY(thread.ConnectToEngine(profile.constData(), host.constData(), port));
    QVERIFY(thread.isRunning());
    thread.DisconnectFromEngine();
    QVERIFY(thread.isFinished());

    const std::vector<fakekdk::ConnectCall> calls = fakekdk::connectCalls();
    QCOMPARE(calls.size(), std::size_t(1));
    QCOMPARE(calls[0].local, local);
    QCOMPARE(QByteArray::fromStdString(calls[0].text), text);
    QCOMPARE(int(calls[0].port), libraryPort);
    QCOMPARE(fakekdk::eventHandlesCreated(), 1);
    QCOMPARE(fakekdk::stateHandlesCreated(), 1);
    QCOMPARE(fakekdk::disconnectCalls(), 1);
}

void TestKavoriConnectionThreadFake::retryRepeatsTheSameCall_data()
{
    QTest::addColumn<QByteArray>("profile");
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<int>("port");

    QTest::newRow("local") << QByteArray("Kavori Engine") << QByteArray("ignored") << 5;
    QTest::newRow("remote") << QByteArray("Simmora") << QByteArray("127.0.0.1") << 1726;
    QTest::newRow("remote, port cut to 16 bits") << QByteArray("Custom") << QByteArray("::1") << 65537;
    QTest::newRow("profile shown as UTF-8") << QByteArray("Gerät") << QByteArray("h") << 1;
}

void TestKavoriConnectionThreadFake::retryRepeatsTheSameCall()
{
    QFETCH(QByteArray, profile);
    QFETCH(QByteArray, host);
    QFETCH(int, port);

    fakekdk::failConnects(2);
    KavoriConnectionThread thread;
    Stopper stopper{thread};
    MessageBoxAnswerer answerer([](int) { return QMessageBox::Retry; });

    QVERIFY(thread.ConnectToEngine(profile.constData(), host.constData(), port));
    QVERIFY(thread.isRunning());

    QCOMPARE(answerer.seen.size(), 2);
    for (const MessageBoxAnswerer::Seen &box : answerer.seen) {
        // The profile's name, not the host, and read as UTF-8.
        QCOMPARE(box.text, "Can not connect to " + QString::fromUtf8(profile));
        QCOMPARE(box.title, QString());
        QCOMPARE(box.icon, QMessageBox::Warning);
        QCOMPARE(box.buttons, QMessageBox::Abort | QMessageBox::Retry);
        QCOMPARE(box.defaultButton, QMessageBox::Retry);
    }
    const std::vector<fakekdk::ConnectCall> calls = fakekdk::connectCalls();
    QCOMPARE(calls.size(), std::size_t(3));
    for (const fakekdk::ConnectCall &c : calls) {
        QCOMPARE(c.local, calls[0].local);
        QCOMPARE(c.text, calls[0].text);
        QCOMPARE(c.port, calls[0].port);
    }
    QCOMPARE(calls[0].port, unsigned(calls[0].local ? 0 : port & 0xffff));
    QCOMPARE(fakekdk::disconnectCalls(), 0);
}

void TestKavoriConnectionThreadFake::abortLeavesThreadStopped()
{
    fakekdk::failConnects(1);
    KavoriConnectionThread thread;
    MessageBoxAnswerer answerer([](int) { return QMessageBox::Abort; });

    QVERIFY(!thread.ConnectToEngine("Vantorium", "127.0.0.1", 3008));
    QCOMPARE(answerer.seen.size(), 1);
    QCOMPARE(answerer.seen[0].text, QString("Can not connect to Vantorium"));
    QVERIFY(!thread.isRunning());
    QVERIFY(!thread.isFinished());
    QCOMPARE(fakekdk::connectCalls().size(), std::size_t(1));
    // Handles exist whatever the outcome; an abandoned attempt never disconnects.
    QCOMPARE(fakekdk::eventHandlesCreated(), 1);
    QCOMPARE(fakekdk::stateHandlesCreated(), 1);
    thread.DisconnectFromEngine();
    QCOMPARE(fakekdk::disconnectCalls(), 0);

    // Nothing was left half-connected: the same object links and streams.
    SignalRecorder recorder(thread);
    fakekdk::push(engineEvent(16, kSentinelUser));
    QVERIFY(thread.ConnectToEngine("Vantorium", "127.0.0.1", 3008));
    Stopper stopper{thread};
    QTRY_COMPARE_WITH_TIMEOUT(recorder.summary(), QStringList{QString("connected:%1").arg(kSentinelUser)}, 5000);
    QCOMPARE(fakekdk::connectCalls().size(), std::size_t(2));
}

// The interface has no release function: reconnecting must not ask for more
// handles, and the kept pair must still carry each new link's states.
void TestKavoriConnectionThreadFake::onePairServesEveryAttempt()
{
    KavoriConnectionThread thread;
    Stopper stopper{thread};
    SignalRecorder recorder(thread);
    MessageBoxAnswerer answerer([](int) { return QMessageBox::Abort; });

    for (int action : {2, 4, 8}) {
        fakekdk::failConnects(1);
        QVERIFY(!thread.ConnectToEngine("Custom", "h", 1));
        fakekdk::Event state = engineEvent(64);
        state.state.action = action;
        fakekdk::push(state);
        QVERIFY(thread.ConnectToEngine("Kavori Engine", "", 0));
        QTRY_COMPARE_WITH_TIMEOUT(recorder.summary(), QStringList{QString("state:%1").arg(action)}, 5000);
        thread.DisconnectFromEngine();
        recorder.entries.clear();
    }
    QCOMPARE(fakekdk::connectCalls().size(), std::size_t(6));
    QCOMPARE(fakekdk::eventHandlesCreated(), 1);
    QCOMPARE(fakekdk::stateHandlesCreated(), 1);
}

void TestKavoriConnectionThreadFake::eventTypes_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("device connected") << 16 << QStringList{"connected:5"};
    QTest::newRow("device disconnected") << 32 << QStringList{"disconnected:5"};
    QTest::newRow("state") << 64 << QStringList{"state:1"};
    QTest::newRow("connected and disconnected together") << 48 << QStringList{};
    QTest::newRow("state and connected together") << 80 << QStringList{};
    QTest::newRow("none") << 0 << QStringList{};
    QTest::newRow("unknown bit") << 128 << QStringList{};
    QTest::newRow("all bits") << -1 << QStringList{};
}

void TestKavoriConnectionThreadFake::eventTypes()
{
    QFETCH(int, type);
    QFETCH(QStringList, expected);

    KavoriConnectionThread thread;
    Stopper stopper{thread};
    SignalRecorder recorder(thread);
    fakekdk::push(engineEvent(type, 5));
    fakekdk::push(engineEvent(16, kSentinelUser));
    QVERIFY(thread.ConnectToEngine("Kavori Engine", "", 0));

    expected << QString("connected:%1").arg(kSentinelUser);
    QTRY_COMPARE_WITH_TIMEOUT(recorder.summary(), expected, 5000);

    if (type == 64) {
        // A reading with no face action: one whole record, 11..16 at 0 and no 17.
        const KavoriToOSCPacket p = recorder.packets().front();
        QCOMPARE(p.facial.expressionValues.size(), std::size_t(17));
        for (const auto &[code, value] : p.facial.expressionValues)
            QCOMPARE(value, 0.0f);
    }
}

void TestKavoriConnectionThreadFake::failedUserIdReadKeepsThePreviousId()
{
    KavoriConnectionThread thread;
    Stopper stopper{thread};
    SignalRecorder recorder(thread);

    fakekdk::Event unread = engineEvent(16, 41);
    unread.userIdFails = true;
    fakekdk::push(unread);        // nothing read yet: the id starts at 0
    fakekdk::push(engineEvent(32, 42)); // read
    unread.type = 32;
    fakekdk::push(unread);        // keeps 42
    fakekdk::Event state = engineEvent(64, 43);
    state.state.action = 2;
    fakekdk::push(state);         // a state event reads the id too
    unread.type = 16;
    fakekdk::push(unread);

    QVERIFY(thread.ConnectToEngine("Kavori Engine", "", 0));
    QTRY_COMPARE_WITH_TIMEOUT(recorder.summary(),
                              (QStringList{"connected:0", "disconnected:42", "disconnected:42", "state:2",
                                           "connected:43"}),
                              5000);

    // Each run starts again from 0.
    thread.DisconnectFromEngine();
    recorder.entries.clear();
    fakekdk::push(unread);
    QVERIFY(thread.ConnectToEngine("Kavori Engine", "", 0));
    QTRY_COMPARE_WITH_TIMEOUT(recorder.summary(), QStringList{"connected:0"}, 5000);
}

void TestKavoriConnectionThreadFake::failedPollEmitsNothing()
{
    KavoriConnectionThread thread;
    Stopper stopper{thread};
    SignalRecorder recorder(thread);

    // The fake leaves a state-looking event in the handle when a poll fails.
    for (int result : {1, 6, 11, -1}) {
        fakekdk::Event failed = engineEvent(64, 7);
        failed.pollResult = result;
        fakekdk::push(failed);
    }
    fakekdk::push(engineEvent(16, kSentinelUser));
    QVERIFY(thread.ConnectToEngine("Custom", "h", 1));
    QTRY_COMPARE_WITH_TIMEOUT(recorder.summary(), QStringList{QString("connected:%1").arg(kSentinelUser)}, 5000);
    QVERIFY(thread.isRunning()); // failures do not end the loop
}

void TestKavoriConnectionThreadFake::pollsBackToBack()
{
    // An engine that answers "no event" at once: only the engine call may
    // pace the loop, so the thread asks again and again. A loop that rested
    // even 0.1 ms between empty polls would make at most 2000 calls in the
    // window; back to back it makes millions here, and far more than 2000
    // under a sanitizer on a busy machine.
    fakekdk::setEmptyPollWait(0);
    KavoriConnectionThread thread;
    Stopper stopper{thread};
    QVERIFY(thread.ConnectToEngine("Kavori Engine", "", 0));
    QTRY_VERIFY(fakekdk::pollCalls() > 0);

    const int before = fakekdk::pollCalls();
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the counting window
    const int calls = fakekdk::pollCalls() - before;
    thread.DisconnectFromEngine();
    QVERIFY2(calls > 2000, qPrintable(QString("%1 polls in 200 ms").arg(calls)));
}

void TestKavoriConnectionThreadFake::disconnectNeverStarted()
{
    KavoriConnectionThread thread;
    QElapsedTimer timer;
    timer.start();
    thread.DisconnectFromEngine();
    thread.DisconnectFromEngine();
    QVERIFY(timer.elapsed() < 5000);
    QVERIFY(!thread.isRunning());
    QCOMPARE(fakekdk::connectCalls().size(), std::size_t(0));
    QCOMPARE(fakekdk::disconnectCalls(), 0);
}

// An engine faster than the receiving thread: the loop stops taking events
// once kMaxBacklog snapshots wait, still stops at once when told, and every
// snapshot arrives in order in the end.
void TestKavoriConnectionThreadFake::waitsForTheWindowAndLosesNothing()
{
    const int total = 500;
    const int limit = KavoriConnectionThread::kMaxBacklog;
    for (int i = 1; i <= total; ++i) {
        fakekdk::Event e = engineEvent(64);
        e.state.action = i;
        fakekdk::push(e);
    }
    KavoriConnectionThread thread;
    Stopper stopper{thread};
    SignalRecorder recorder(thread);
    QVERIFY(thread.ConnectToEngine("Kavori Engine", "", 0));

    // No event loop runs here, so nothing is handled: the loop must stop.
    QElapsedTimer clock;
    clock.start();
    while (fakekdk::pendingEvents() > total - limit && clock.elapsed() < 10000)
        QThread::yieldCurrentThread();
    thread.DisconnectFromEngine(); // returns although the loop is held up
    QCOMPARE(fakekdk::pendingEvents(), total - limit);

    QStringList expected;
    for (int i = 1; i <= total; ++i)
        expected << QString("state:%1").arg(i);
    QTRY_COMPARE_WITH_TIMEOUT(recorder.summary(), expected.mid(0, limit), 5000);
    QVERIFY(thread.ConnectToEngine("Kavori Engine", "", 0));
    QTRY_COMPARE_WITH_TIMEOUT(recorder.summary(), expected, 10000);
}

QTEST_MAIN(TestKavoriConnectionThreadFake)
#include "tst_kavoriconnectionthread_fake.moc"
