// The local engine, driven only through the public C interface.
#include "kdk.h"
#include "kdkscript.h"

#include <QtTest>

#include <chrono>
#include <cstdio>
#include <unistd.h>

using Clock = std::chrono::steady_clock;

namespace {

// One event as take reads it; at is when it arrived, for checking it came no earlier than due.
struct Taken {
    int type = 0;
    unsigned int user = 0;
    int action = 0;
    float power = 0.0f;
    int blink = 0;
    Clock::time_point at;
};

// Collects what the library writes to stderr while alive.
class StderrCapture
{
public:
    // The flush keeps earlier buffered stderr output out of the file. The saved duplicate of
    // descriptor 2 is what restore puts back.
    StderrCapture()
    {
        std::fflush(stderr);
        m_file.open();
        m_saved = ::dup(2);
        ::dup2(m_file.handle(), 2);
    }
    ~StderrCapture() { restore(); }
    // Restores first, which flushes stderr into the file and gives descriptor 2 back before the
    // file is read.
    QString text()
    {
        restore();
        QFile in(m_file.fileName());
        in.open(QIODevice::ReadOnly);
        return QString::fromUtf8(in.readAll());
    }

private:
    // m_saved is -1 once restored, so text() followed by the destructor restores only once.
    void restore()
    {
        if (m_saved < 0)
            return;
        std::fflush(stderr);
        ::dup2(m_saved, 2);
        ::close(m_saved);
        m_saved = -1;
    }
    QTemporaryFile m_file;
    int m_saved = -1;
};

} // namespace

class TestLocalEngine : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void playsScriptInOrder();
    void sameTimeEventsComeBackToBack();
    void loopReplaysWithRoundTimes();
    void idlesAfterScriptEnd();
    void reconnectReplaysFromStart();
    void unknownIdentifierFails_data();
    void unknownIdentifierFails();
    void badScriptFails_data();
    void badScriptFails();
    void demoWithoutScript_data();
    void demoWithoutScript();
    void nullAndStatelessHandles();

private:
    void useScript(const QByteArray &text);
    // Polls until an event arrives; fails the test after timeoutMs.
    bool take(Taken &out, int timeoutMs = 5000);

    QTemporaryDir m_dir;
    KavoEngineEventHandle m_event = nullptr;
    KavoStateHandle m_state = nullptr;
};

// Runs before each test function and row, so each one starts with fresh handles.
void TestLocalEngine::init()
{
    QVERIFY(m_dir.isValid());
    m_event = KVE_KavoEngineEventCreate();
    m_state = KVE_KavoStateCreate();
}

// Disconnects whatever the test's outcome, so the next test can connect; an error when nothing is
// connected is ignored. KDK_SCRIPT is cleared so the demo rows start from an unset variable.
void TestLocalEngine::cleanup()
{
    KVE_EngineDisconnect();
    KVE_KavoEngineEventFree(m_event);
    KVE_KavoStateFree(m_state);
    qunsetenv("KDK_SCRIPT");
}

void TestLocalEngine::useScript(const QByteArray &text)
{
    // Every test uses the same file name in the one temporary folder, so each call replaces the
    // last test's script.
    QVERIFY(useKdkScript(m_dir.filePath("script.txt"), text));
}

// Busy-polls, treating KDK_ERR_NO_EVENT as "try again". Any other error ends the wait at once with
// false.
bool TestLocalEngine::take(Taken &out, int timeoutMs)
{
    const Clock::time_point giveUp = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < giveUp) {
        const int rc = KVE_EngineGetNextEvent(m_event);
        if (rc == KDK_ERR_NO_EVENT)
            continue;
        if (rc != KDK_OK) {
            qWarning("KVE_EngineGetNextEvent returned %d", rc);
            return false;
        }
        out.at = Clock::now();
        out.type = KVE_KavoEngineEventGetType(m_event);
        // Preset to a value no script uses, so a call that leaves it unwritten shows in the
        // comparison instead of passing as 0.
        out.user = 12345;
        KVE_KavoEngineEventGetUserId(m_event, &out.user);
        out.action = 0;
        if (out.type == KVE_EVENT_STATE_UPDATED) {
            if (KVE_KavoEngineEventGetKavoState(m_event, m_state) != KDK_OK)
                return false;
            out.action = KVS_MentalCommandGetCurrentAction(m_state);
            out.power = KVS_MentalCommandGetCurrentActionPower(m_state);
            out.blink = KVS_FacialExpressionIsBlink(m_state);
        }
        return true;
    }
    qWarning("no event within %d ms", timeoutMs);
    return false;
}

// Rows 3 and 4 show that each state line starts from defaults: blink=1 does not carry over, and a
// bare "state" reads action 1 with power 0.
void TestLocalEngine::playsScriptInOrder()
{
    useScript("# a short session\n"
              "0 connected user=7\n"
              "0 state action=2 actionPower=0.25 blink=1\n"
              "30 state action=4 actionPower=0.5\n"
              "60 state\n"
              "90 disconnected user=7\n");
    const Clock::time_point before = Clock::now();
    QCOMPARE(KVE_EngineConnect(KDK_LOCAL_ENGINE_ID), int(KDK_OK));

    const struct {
        int dueMs, type;
        unsigned int user;
        int action;
        float power;
        int blink;
    } expected[] = {
        {0, KVE_EVENT_DEVICE_CONNECTED, 7, 0, 0.0f, 0},
        {0, KVE_EVENT_STATE_UPDATED, 0, 2, 0.25f, 1},
        {30, KVE_EVENT_STATE_UPDATED, 0, 4, 0.5f, 0},
        {60, KVE_EVENT_STATE_UPDATED, 0, 1, 0.0f, 0},
        {90, KVE_EVENT_DEVICE_DISCONNECTED, 7, 0, 0.0f, 0},
    };
    for (const auto &e : expected) {
        Taken t;
        QVERIFY(take(t));
        QCOMPARE(t.type, e.type);
        QCOMPARE(t.user, e.user);
        QCOMPARE(t.action, e.action);
        QCOMPARE(t.power, e.power);
        QCOMPARE(t.blink, e.blink);
        // Never before its time (the engine's clock starts after `before`).
        QVERIFY2(t.at - before >= std::chrono::milliseconds(e.dueMs), qPrintable(QString::number(e.dueMs)));
    }
}

void TestLocalEngine::sameTimeEventsComeBackToBack()
{
    // Four events share time 40, so once the first is due the rest are due too.
    useScript("0 state action=1\n"
              "40 state action=2\n40 state action=4\n40 connected user=3\n40 state action=8\n");
    QCOMPARE(KVE_EngineConnect(KDK_LOCAL_ENGINE_ID), int(KDK_OK));
    Taken t;
    QVERIFY(take(t));
    QCOMPARE(t.action, 1);

    QVERIFY(take(t));
    QCOMPARE(t.action, 2);
    // The rest were due together: each of the next polls has one, in file order.
    QCOMPARE(KVE_EngineGetNextEvent(m_event), int(KDK_OK));
    QCOMPARE(KVE_KavoEngineEventGetKavoState(m_event, m_state), int(KDK_OK));
    QCOMPARE(KVS_MentalCommandGetCurrentAction(m_state), 4);
    QCOMPARE(KVE_EngineGetNextEvent(m_event), int(KDK_OK));
    QCOMPARE(KVE_KavoEngineEventGetType(m_event), int(KVE_EVENT_DEVICE_CONNECTED));
    QCOMPARE(KVE_EngineGetNextEvent(m_event), int(KDK_OK));
    QCOMPARE(KVE_KavoEngineEventGetKavoState(m_event, m_state), int(KDK_OK));
    QCOMPARE(KVS_MentalCommandGetCurrentAction(m_state), 8);
}

void TestLocalEngine::loopReplaysWithRoundTimes()
{
    // A round lasts 25 ms; the loop line's time starts the next round.
    useScript("0 state action=2\n10 state action=4\n25 loop\n");
    const Clock::time_point before = Clock::now();
    QCOMPARE(KVE_EngineConnect(KDK_LOCAL_ENGINE_ID), int(KDK_OK));

    // Four rounds' worth of due times; even indexes carry action 2 and odd ones action 4.
    const int dueMs[] = {0, 10, 25, 35, 50, 60, 75};
    for (int i = 0; i < 7; ++i) {
        Taken t;
        QVERIFY(take(t));
        QCOMPARE(t.type, int(KVE_EVENT_STATE_UPDATED));
        QCOMPARE(t.action, i % 2 == 0 ? 2 : 4);
        QVERIFY2(t.at - before >= std::chrono::milliseconds(dueMs[i]), qPrintable(QString::number(i)));
    }
}

void TestLocalEngine::idlesAfterScriptEnd()
{
    useScript("0 state action=2\n");
    QCOMPARE(KVE_EngineConnect(KDK_LOCAL_ENGINE_ID), int(KDK_OK));
    Taken t;
    QVERIFY(take(t));

    // Nothing more, ever: each poll waits a little (no spinning) and says so.
    for (int i = 0; i < 3; ++i) {
        const Clock::time_point start = Clock::now();
        QCOMPARE(KVE_EngineGetNextEvent(m_event), int(KDK_ERR_NO_EVENT));
        const auto waited = Clock::now() - start;
        QVERIFY2(waited >= std::chrono::milliseconds(5),
                 qPrintable(QString("returned after %1 us").arg(
                     std::chrono::duration_cast<std::chrono::microseconds>(waited).count())));
        QVERIFY(waited < std::chrono::seconds(2));
    }
    // Still linked until told otherwise.
    QCOMPARE(KVE_EngineConnect(KDK_LOCAL_ENGINE_ID), int(KDK_ERR_ALREADY_CONNECTED));
    QCOMPARE(KVE_EngineDisconnect(), int(KDK_OK));
    QCOMPARE(KVE_EngineGetNextEvent(m_event), int(KDK_ERR_NOT_CONNECTED));
    // A second disconnect reports that nothing is connected.
    QCOMPARE(KVE_EngineDisconnect(), int(KDK_ERR_NOT_CONNECTED));
}

void TestLocalEngine::reconnectReplaysFromStart()
{
    // Round 0 disconnects before the 20 ms event; round 1 shows that reconnecting starts the
    // script and its clock over.
    useScript("0 state action=2\n0 state action=4\n20 state action=8\n");
    for (int round = 0; round < 2; ++round) {
        const Clock::time_point before = Clock::now();
        QCOMPARE(KVE_EngineConnect(KDK_LOCAL_ENGINE_ID), int(KDK_OK));
        Taken t;
        QVERIFY(take(t));
        QCOMPARE(t.action, 2);
        QVERIFY(take(t));
        QCOMPARE(t.action, 4);
        if (round == 1) {
            // The clock restarted too: the 20 ms event counts from this connect.
            QVERIFY(take(t));
            QCOMPARE(t.action, 8);
            QVERIFY(t.at - before >= std::chrono::milliseconds(20));
        }
        QCOMPARE(KVE_EngineDisconnect(), int(KDK_OK));
    }
}

// Only the exact KDK_LOCAL_ENGINE_ID connects. Near misses (one character changed, other case, a
// trailing blank, another name) are unknown, while a null pointer is an invalid argument.
void TestLocalEngine::unknownIdentifierFails_data()
{
    QTest::addColumn<QByteArray>("id");
    QTest::addColumn<bool>("null");
    QTest::addColumn<int>("result");

    QTest::newRow("empty") << QByteArray("") << false << int(KDK_ERR_UNKNOWN_ENGINE);
    QTest::newRow("one letter off") << QByteArray("Lkydkl Fmwvcwg-7") << false << int(KDK_ERR_UNKNOWN_ENGINE);
    QTest::newRow("other case") << QByteArray("lkydkl fmwvcwg-6") << false << int(KDK_ERR_UNKNOWN_ENGINE);
    QTest::newRow("trailing blank") << QByteArray("Lkydkl Fmwvcwg-6 ") << false << int(KDK_ERR_UNKNOWN_ENGINE);
    QTest::newRow("profile name") << QByteArray("Kavori Engine") << false << int(KDK_ERR_UNKNOWN_ENGINE);
    QTest::newRow("null") << QByteArray() << true << int(KDK_ERR_INVALID_ARGUMENT);
}

void TestLocalEngine::unknownIdentifierFails()
{
    QFETCH(QByteArray, id);
    QFETCH(bool, null);
    QFETCH(int, result);

    useScript("0 state\n");
    QCOMPARE(KVE_EngineConnect(null ? nullptr : id.constData()), result);
    // A rejected connect must leave nothing connected.
    QCOMPARE(KVE_EngineGetNextEvent(m_event), int(KDK_ERR_NOT_CONNECTED));
}

void TestLocalEngine::badScriptFails_data()
{
    QTest::addColumn<QString>("path"); // relative to the temporary folder
    QTest::addColumn<QByteArray>("text"); // written there unless empty
    QTest::addColumn<QString>("message"); // after "<path>: "

    // The directory row uses "." so that cleanPath turns it into the temporary folder itself.
    QTest::newRow("missing file") << "missing.txt" << QByteArray() << "cannot open: No such file or directory";
    QTest::newRow("a directory") << "." << QByteArray() << "not a regular file (a directory)";
    QTest::newRow("unknown key") << "bad.txt" << QByteArray("0 state\n0 state smile=1\n")
                                 << "line 2: unknown key 'smile'";
    QTest::newRow("time goes back") << "bad.txt" << QByteArray("# two\n50 state\n40 state\n")
                                    << "line 3: time 40 goes back before 50";
    QTest::newRow("malformed number") << "bad.txt" << QByteArray("0 state actionPower=high\n")
                                      << "line 1: malformed number 'high' for 'actionPower'";
}

void TestLocalEngine::badScriptFails()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, text);
    QFETCH(QString, message);

    // cleanPath makes the expected path match the text the library prints, for example with no
    // trailing "/.".
    const QString full = QDir::cleanPath(m_dir.filePath(path));
    if (!text.isEmpty()) {
        QFile f(full);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    qputenv("KDK_SCRIPT", QFile::encodeName(full));

    // Captures only around the connect; the library must write exactly one line, made of the path,
    // ": " and the message.
    StderrCapture capture;
    const int rc = KVE_EngineConnect(KDK_LOCAL_ENGINE_ID);
    const QString err = capture.text();
    QCOMPARE(rc, int(KDK_ERR_SCRIPT));
    QVERIFY2(err.contains(full + ": " + message), qPrintable(err));
    QCOMPARE(err.count('\n'), 1);
    QCOMPARE(KVE_EngineGetNextEvent(m_event), int(KDK_ERR_NOT_CONNECTED));

    // Nothing is left half-connected: fixing the script is enough.
    useScript("0 state action=16\n");
    QCOMPARE(KVE_EngineConnect(KDK_LOCAL_ENGINE_ID), int(KDK_OK));
    Taken t;
    QVERIFY(take(t));
    QCOMPARE(t.action, 16);
}

void TestLocalEngine::demoWithoutScript_data()
{
    // Both an unset and an empty KDK_SCRIPT must start the built-in demo, which opens with a
    // device connect and then a state update.
    QTest::addColumn<bool>("set");
    QTest::newRow("unset") << false;
    QTest::newRow("empty") << true;
}

void TestLocalEngine::demoWithoutScript()
{
    QFETCH(bool, set);
    if (set)
        qputenv("KDK_SCRIPT", "");
    else
        qunsetenv("KDK_SCRIPT");

    QCOMPARE(KVE_EngineConnect(KDK_LOCAL_ENGINE_ID), int(KDK_OK));
    Taken t;
    QVERIFY(take(t));
    QCOMPARE(t.type, int(KVE_EVENT_DEVICE_CONNECTED));
    QVERIFY(take(t));
    QCOMPARE(t.type, int(KVE_EVENT_STATE_UPDATED));
}

void TestLocalEngine::nullAndStatelessHandles()
{
    useScript("0 connected user=5\n");
    // A null event handle is rejected both before and after connecting.
    QCOMPARE(KVE_EngineGetNextEvent(nullptr), int(KDK_ERR_INVALID_ARGUMENT));
    QCOMPARE(KVE_EngineConnect(KDK_LOCAL_ENGINE_ID), int(KDK_OK));
    QCOMPARE(KVE_EngineGetNextEvent(nullptr), int(KDK_ERR_INVALID_ARGUMENT));

    Taken t;
    QVERIFY(take(t));
    QCOMPARE(t.user, 5u);
    // A device event carries no state; the state handle keeps what it had.
    KVE_KavoStateFree(m_state);
    m_state = KVE_KavoStateCreate();
    QCOMPARE(KVE_KavoEngineEventGetKavoState(m_event, m_state), int(KDK_ERR_NO_STATE));
    QCOMPARE(KVS_MentalCommandGetCurrentAction(m_state), 1);
    QCOMPARE(KVE_KavoEngineEventGetUserId(m_event, nullptr), int(KDK_ERR_INVALID_ARGUMENT));
    QCOMPARE(KVE_KavoEngineEventGetKavoState(m_event, nullptr), int(KDK_ERR_INVALID_ARGUMENT));
    // With a null handle the type call has no error code to return, so it gives KVE_EVENT_NONE.
    QCOMPARE(KVE_KavoEngineEventGetType(nullptr), int(KVE_EVENT_NONE));
}

QTEST_MAIN(TestLocalEngine)
#include "tst_localengine.moc"
