// The connection thread against the library's local engine playing a script.
#include "kavoriconnectionthread.h"
#include "kdkscript.h"
#include "signalrecorder.h"

#include <QtTest>

#include <cstring>

namespace {

const char kLocalProfile[] = "Kavori Engine";

quint32 bitsOf(float f)
{
    quint32 b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

// The values of codes 0..17 as "code=value" words, absent codes left out.
QString valuesOf(const KavoriToOSCPacket &p)
{
    QStringList out;
    for (const auto &[code, value] : p.facial.expressionValues)
        if (value != 0.0f || bitsOf(value) != 0)
            out << QString("%1=%2").arg(code).arg(double(value));
    // An absent code 17 is written as "no17", so it cannot be mistaken for a 17 that holds 0.
    if (!p.facial.expressionValues.count(17))
        out << "no17";
    return out.join(' ');
}

// Stops the thread however the test ends, as the main window's destructor does.
struct Stopper {
    KavoriConnectionThread &thread;
    ~Stopper() { thread.DisconnectFromEngine(); }
};

} // namespace

class TestKavoriConnectionThread : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void snapshotsAndDeviceSignals();
    void disconnectStopsAStreamingEngine();

private:
    void useScript(const QByteArray &text);

    QTemporaryDir m_dir;
};

void TestKavoriConnectionThread::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The packet type is registered so queued signal copies can cross threads, and KavoStateHandle
    // is an alias of void* so its string-based connection resolves.
    qRegisterMetaType<KavoriToOSCPacket>("KavoriToOSCPacket");
    QMetaType::registerNormalizedTypedef("KavoStateHandle", QMetaType::VoidStar);
}

void TestKavoriConnectionThread::cleanup()
{
    // KDK_SCRIPT is cleared after each test so that one test's script does not carry over into the
    // next.
    qunsetenv("KDK_SCRIPT");
}

void TestKavoriConnectionThread::useScript(const QByteArray &text)
{
    QVERIFY(useKdkScript(m_dir.filePath("script.txt"), text));
}

void TestKavoriConnectionThread::snapshotsAndDeviceSignals()
{
    // Each line is a time in ms, a kind and fields. The last user, 4294967295, is 0xffffffff and
    // arrives as -1 through the int signal, and the empty "20 state" is expected to arrive as
    // action 1.
    useScript("0 connected user=3\n"
              "0 state blink=1 winkLeft=1 eyelidLeft=0.25 eyelidRight=0.75 eyeHorizontal=-0.5 eyeVertical=0.5"
              " lowerFace=0x180 lowerFacePower=0.625 upperFace=0x20 upperFacePower=0.375 action=2 actionPower=0.5\n"
              "10 state lookRight=1 upperFace=0x40 upperFacePower=0.125 action=0x2000 actionPower=1\n"
              "20 state\n"
              "30 disconnected user=3\n"
              "40 connected user=4294967295\n");

    KavoriConnectionThread thread;
    Stopper stopper{thread};
    SignalRecorder recorder(thread);
    const QStringList expected = {"connected:3", "state:2", "state:8192", "state:1", "disconnected:3",
                                  "connected:-1"};

    // The second round shows that a reconnect starts the script again.
    for (int round = 0; round < 2; ++round) {
        recorder.entries.clear();
        QVERIFY(thread.ConnectToEngine(kLocalProfile, "unused host", 0));
        QVERIFY(thread.isRunning());
        // This waits for exactly the six entries, and sendPostedEvents then flushes whatever
        // copies are still queued, so the compare would catch any extra entry.
        QTRY_COMPARE_WITH_TIMEOUT(recorder.entries.size(), expected.size(), 5000);
        thread.DisconnectFromEngine();
        QVERIFY(thread.isFinished());
        QCoreApplication::sendPostedEvents();
        QCOMPARE(recorder.summary(), expected);

        const QVector<KavoriToOSCPacket> packets = recorder.packets();
        // lowerFace 0x180 has two bits set, so codes 11 and 12 both take lowerFacePower 0.625, and
        // upperFace 0x20 gives code 17 its upperFacePower of 0.375.
        QCOMPARE(valuesOf(packets[0]), QString("0=1 2=1 3=0.25 4=0.75 5=-0.5 8=0.5 11=0.625 12=0.625 17=0.375"));
        QCOMPARE(packets[0].mental.currentPower, 0.5f);
        QCOMPARE(packets[0].facial.lowerFaceAction, 0x180);
        QCOMPARE(packets[0].facial.upperFacePower, 0.375f);
        // action 0x2000 shows as 8192; upperFace 0x40 puts 0.125 on code 16, and with bit 0x20
        // clear, code 17 is left out.
        QCOMPARE(valuesOf(packets[1]), QString("7=1 16=0.125 no17"));
        QCOMPARE(packets[1].mental.currentPower, 1.0f);
        // A reading with no face action is still one whole record.
        QCOMPARE(valuesOf(packets[2]), QString("no17"));
        // There are 17 values because code 17 is missing, against 18 names.
        QCOMPARE(packets[2].facial.expressionValues.size(), std::size_t(17));
        QCOMPARE(packets[2].facial.expressionNames.size(), std::size_t(18));
        QCOMPARE(packets[2].mental.commandNames.size(), std::size_t(14));
        QCOMPARE(packets[2].mental.currentPower, 0.0f);
    }
}

void TestKavoriConnectionThread::disconnectStopsAStreamingEngine()
{
    // The loop line replays the script, so the engine keeps sending states until it is
    // disconnected.
    useScript("0 state action=4\n5 loop\n");
    KavoriConnectionThread thread;
    Stopper stopper{thread};
    SignalRecorder recorder(thread);

    QVERIFY(thread.ConnectToEngine(kLocalProfile, "", 0));
    // A single pass yields one state, so three entries prove the loop replayed the script more
    // than once.
    QTRY_VERIFY_WITH_TIMEOUT(recorder.entries.size() >= 3, 5000);
    thread.DisconnectFromEngine();
    QVERIFY(!thread.isRunning());

    // Only snapshots reach the receivers, never the engine's state handle.
    QCoreApplication::sendPostedEvents();
    QVERIFY(!recorder.summary().contains("handle"));

    // The loop let go of the engine as it ended.
    QCOMPARE(KVE_EngineConnect(KDK_LOCAL_ENGINE_ID), int(KDK_OK));
    QCOMPARE(KVE_EngineDisconnect(), int(KDK_OK));
}

QTEST_MAIN(TestKavoriConnectionThread)
#include "tst_kavoriconnectionthread.moc"
