/*
 * Tests OSCSender end to end over loopback. A UdpReceiver bound to the default port collects the
 * datagrams and OutputCapture collects the diagnostic lines. Expected values come from
 * decodeBundle and from Qt's number formatting, not from the sender's own code. Each pass sends a
 * COG bundle, then an EXP bundle, and prints one line per expression, but only while a target is
 * connected. init drains the receiver so each test starts empty, and nothingListening closes the
 * receiver and binds it again.
 */
#include "oscdecode.h"
#include "oscsender.h"
#include "outputcapture.h"
#include "testsnapshots.h"
#include "udpreceiver.h"

#include <QtTest>

#include <map>

namespace {

// Values whose %g text is short and unambiguous, one per code.
ValueMap distinctValues()
{
    // Eighths are exact in binary and print briefly under "%g". For example, code 3 gives 0.375.
    ValueMap values;
    for (std::int32_t code = 0; code <= 17; ++code)
        values[code] = float(code) / 8.0f;
    values[2] = 1.0f;
    values[5] = -0.375f;
    values[8] = 0.00001f;
    return values;
}

float valueOf(const ValueMap &values, std::int32_t code)
{
    const auto found = values.find(code);
    // A missing code counts as 0, the value the sender sends for an absent entry.
    return found != values.end() ? found->second : 0.0f;
}

// The lines a pass must print, formatted by Qt rather than by the sender's code.
QByteArray expectedLines(const ValueMap &values)
{
    QByteArray lines;
    const QStringList addresses = expectedExpressionAddresses();
    for (int code = 0; code < addresses.size(); ++code)
        lines += addresses[code].toLatin1() + ": " + QByteArray::number(double(valueOf(values, code)), 'g', 6) + '\n';
    return lines;
}

// Checks one "/EXP/" datagram against the values it must carry, in code order.
bool expressionBundleCarries(const QByteArray &datagram, const ValueMap &values, QString *why)
{
    const DecodedBundle bundle = decodeBundle(datagram);
    const QStringList addresses = expectedExpressionAddresses();
    // Time tag 1 is OSC's value for "immediately". Every bundle here must carry it and hold
    // exactly one message per expression address.
    if (!bundle.error.isEmpty() || bundle.timeTag != 1 || bundle.messages.size() != addresses.size()) {
        *why = QStringLiteral("not an 18-message bundle with time tag 1: %1").arg(bundle.error);
        return false;
    }
    for (int code = 0; code < addresses.size(); ++code) {
        const DecodedMessage &message = bundle.messages[code];
        // Floats are compared by bit pattern, so a negative zero cannot pass as zero.
        if (message.address != addresses[code].toLatin1() || message.typeTags != "f"
            || floatBits(message.value) != floatBits(valueOf(values, code))) {
            *why = QStringLiteral("message %1 is %2 %3 %4").arg(code).arg(QString(message.address),
                                                                   QString(message.typeTags)).arg(message.value);
            return false;
        }
    }
    return true;
}

bool isMentalCommandBundle(const QByteArray &datagram, const QByteArray &address, float power)
{
    const DecodedBundle bundle = decodeBundle(datagram);
    return bundle.error.isEmpty() && bundle.timeTag == 1 && bundle.messages.size() == 1
        && bundle.messages[0].address == address && bundle.messages[0].typeTags == "f"
        && floatBits(bundle.messages[0].value) == floatBits(power);
}

} // namespace

class TestOscSender : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void passesSendTwoBundlesAndPrintOneLinePerExpression();
    void outputOffSendsNothing();
    void switchingOnAndOff_data();
    void switchingOnAndOff();
    void bundleThatDoesNotFit_data();
    void bundleThatDoesNotFit();
    void snapshotHandedOverDuringAPass();
    void nothingListening();

private:
    QList<QByteArray> arrived();

    UdpReceiver receiver;
};

void TestOscSender::initTestCase()
{
    QVERIFY2(transmitSocket.isOpen(), transmitSocket.errorString().c_str());
    // The receiver stays bound for the whole test case, and every test reads from it through
    // arrived().
    QVERIFY2(receiver.bind(OSC_DEFAULT_PORT), "port 7400 stayed busy");
}

void TestOscSender::init()
{
    // Drains any datagrams left by the previous test so they are not counted as this test's.
    arrived(); // nothing left over from the previous test
}

QList<QByteArray> TestOscSender::arrived()
{
    bool ok;
    // ok is false when the receiver's own marker did not come back. The datagrams collected are
    // still returned.
    const QList<QByteArray> datagrams = receiver.drain(&ok);
    if (!ok)
        qWarning("the receiver's marker did not come back");
    return datagrams;
}

void TestOscSender::passesSendTwoBundlesAndPrintOneLinePerExpression()
{
    OSCSender sender;
    sender.connectTarget("127.0.0.1", "7400");

    const ValueMap first = distinctValues();
    ValueMap second = distinctValues();
    second.erase(17); // eyebrow bit clear: the entry is missing, not zero

    // The capture spans both passes and ends before the first QVERIFY, because Qt Test writes its
    // report to standard output.
    OutputCapture out(1);
    sender.sendPacket(snapshot(2, 0.5f, first));
    const bool firstDone = sender.wait(10000);
    sender.sendPacket(snapshot(0, 0.75f, second)); // an action without a name
    const bool secondDone = sender.wait(10000);
    const QByteArray printed = out.finish();
    QVERIFY(firstDone && secondDone);

    QCOMPARE(printed, expectedLines(first) + expectedLines(second));

    const QList<QByteArray> datagrams = arrived();
    // Two passes, each sending a COG bundle followed by an EXP bundle.
    QCOMPARE(datagrams.size(), 4);
    // The first COG bundle must match, byte for byte, the 40-byte worked example in
    // tst_oscpackets.
    QCOMPARE(datagrams[0].toHex(), QByteArray("2362756e646c650000000000000000010000001"
                                              "42f434f472f505553480000002c6600003f000000"));
    QString why;
    QVERIFY2(expressionBundleCarries(datagrams[1], first, &why), qPrintable(why));
    // A nameless action gives the 36-byte "/COG/" bundle.
    QCOMPARE(datagrams[2].size(), 36);
    QVERIFY(isMentalCommandBundle(datagrams[2], "/COG/", 0.75f));
    // A missing eyebrow entry still yields a full 504-byte bundle, with that value sent as 0.
    QCOMPARE(datagrams[3].size(), 504);
    QVERIFY2(expressionBundleCarries(datagrams[3], second, &why), qPrintable(why));
}

void TestOscSender::outputOffSendsNothing()
{
    OSCSender sender;
    // Counts thread starts. While no target is connected, sendPacket must not start a pass at all.
    QSignalSpy started(&sender, &QThread::started);
    const ValueMap blink{{2, 1.0f}};

    OutputCapture out(1);
    sender.sendPacket(snapshot(2, 0.9f, blink));
    // Sampled right after sendPacket, before wait could hide a pass that ran briefly.
    const bool running = sender.isRunning();
    sender.wait();
    QByteArray printed = out.finish();
    QVERIFY(!running);
    QCOMPARE(started.count(), 0);
    QCOMPARE(printed, QByteArray());
    QCOMPARE(arrived().size(), 0);

    // Switching on sends nothing by itself, not even the dropped snapshot.
    sender.connectTarget("127.0.0.1", "7400");
    QCOMPARE(arrived().size(), 0);
    QCOMPARE(started.count(), 0);

    // A pass started by hand shows what is stored: still the sender's own
    // fresh snapshot, not the one dropped while off.
    {
        OutputCapture discard(1);
        // A pass started by hand sends the stored snapshot. The stored one is still the default,
        // which goes out as NEUTRAL with power 0 and every expression 0.
        sender.start();
        sender.wait();
    }
    QList<QByteArray> datagrams = arrived();
    QCOMPARE(datagrams.size(), 2);
    QVERIFY(isMentalCommandBundle(datagrams[0], "/COG/NEUTRAL", 0.0f));
    QString why;
    QVERIFY2(expressionBundleCarries(datagrams[1], {}, &why), qPrintable(why));

    // After Disconnect the stored snapshot stays the last accepted one.
    const ValueMap smile{{11, 0.25f}};
    {
        OutputCapture discard(1);
        sender.sendPacket(snapshot(4, 0.5f, smile));
        sender.wait();
    }
    // Sent while connected, so this snapshot becomes the stored one.
    QCOMPARE(arrived().size(), 2);
    sender.disconnectTarget();
    started.clear();
    {
        OutputCapture again(1);
        // Sent after disconnecting: it must neither start a pass nor replace the stored snapshot.
        sender.sendPacket(snapshot(8, 1.0f, blink));
        sender.wait();
        printed = again.finish();
    }
    QCOMPARE(started.count(), 0);
    QCOMPARE(printed, QByteArray());
    QCOMPARE(arrived().size(), 0);
    {
        OutputCapture discard(1);
        sender.start();
        sender.wait();
    }
    datagrams = arrived();
    QCOMPARE(datagrams.size(), 2);
    // The hand-started pass sends the smile snapshot, whose action 4 goes out as PULL.
    QVERIFY(isMentalCommandBundle(datagrams[0], "/COG/PULL", 0.5f));
    QVERIFY2(expressionBundleCarries(datagrams[1], smile, &why), qPrintable(why));
}

void TestOscSender::switchingOnAndOff_data()
{
    QTest::addColumn<QString>("presses"); // c: Connect, d: Disconnect
    QTest::addColumn<bool>("on");

    QTest::newRow("fresh") << "" << false;
    QTest::newRow("connect") << "c" << true;
    QTest::newRow("connect while on") << "cc" << true;
    QTest::newRow("disconnect while off") << "d" << false;
    QTest::newRow("connect, disconnect") << "cd" << false;
    QTest::newRow("disconnect twice") << "cdd" << false;
    QTest::newRow("connect again") << "cdc" << true;
}

void TestOscSender::switchingOnAndOff()
{
    QFETCH(QString, presses);
    QFETCH(bool, on);

    OSCSender sender;
    // Each press is applied in order. Any character other than 'c' disconnects.
    for (const QChar press : presses) {
        if (press == 'c')
            sender.connectTarget("127.0.0.1", "7400");
        else
            sender.disconnectTarget();
    }
    // Switching on or off must not send anything by itself.
    QCOMPARE(arrived().size(), 0);

    OutputCapture out(1);
    // Action 64 goes out as /COG/RIGHT.
    sender.sendPacket(snapshot(64, 0.5f));
    sender.wait();
    const QByteArray printed = out.finish();

    const QList<QByteArray> datagrams = arrived();
    QCOMPARE(datagrams.size(), on ? 2 : 0);
    // A pass prints 18 lines, one per expression, and nothing at all while off.
    QCOMPARE(printed.count('\n'), on ? 18 : 0);
    if (on)
        QVERIFY(isMentalCommandBundle(datagrams[0], "/COG/RIGHT", 0.5f));
}

void TestOscSender::bundleThatDoesNotFit_data()
{
    QTest::addColumn<bool>("longActionName");
    QTest::addColumn<bool>("longExpressionName");

    QTest::newRow("action name too long") << true << false;
    QTest::newRow("expression name too long") << false << true;
    QTest::newRow("both too long") << true << true;
}

// A hand-filled snapshot can outgrow the buffer: that bundle is dropped whole
// and prints nothing, the other one goes out, and the pass still ends.
void TestOscSender::bundleThatDoesNotFit()
{
    QFETCH(bool, longActionName);
    QFETCH(bool, longExpressionName);

    KavoriToOSCPacket packet = snapshot(2, 0.5f);
    if (longActionName)
        packet.mental.commandNames[2] = std::string(1100, 'P');
    if (longExpressionName)
        packet.facial.expressionNames[16] = std::string(600, 'F');

    OSCSender sender;
    sender.connectTarget("127.0.0.1", "7400");
    OutputCapture out(1);
    sender.sendPacket(packet);
    const bool done = sender.wait(10000);
    const QByteArray printed = out.finish();
    QVERIFY(done);

    QList<QByteArray> datagrams = arrived();
    // Only the bundles that fit arrive, so between 0 and 2 datagrams.
    QCOMPARE(datagrams.size(), int(!longActionName) + int(!longExpressionName));
    // Lines are printed only for an EXP bundle that went out. A COG bundle that did not fit does
    // not stop them.
    QCOMPARE(printed.count('\n'), longExpressionName ? 0 : 18);
    if (!longActionName)
        QVERIFY(isMentalCommandBundle(datagrams.takeFirst(), "/COG/PUSH", 0.5f));
    QString why;
    if (!longExpressionName)
        QVERIFY2(expressionBundleCarries(datagrams.takeFirst(), {}, &why), qPrintable(why));

    // The next ordinary snapshot goes out whole.
    OutputCapture discard(1);
    sender.sendPacket(snapshot(2, 0.5f));
    sender.wait();
    discard.finish();
    QCOMPARE(arrived().size(), 2);
}

// The window always waits after sendPacket; a caller that does not must
// still get every snapshot out, each whole.
void TestOscSender::snapshotHandedOverDuringAPass()
{
    OSCSender sender;
    sender.connectTarget("127.0.0.1", "7400");
    {
        OutputCapture discard(1);
        // Three snapshots are handed over without waiting, so later ones arrive while a pass is
        // running.
        for (int action : {2, 4, 8})
            sender.sendPacket(snapshot(action, 0.5f, distinctValues()));
        sender.wait();
    }
    const QList<QByteArray> datagrams = arrived();
    // Six datagrams, in handing-over order: none dropped or merged, with each COG bundle followed
    // by its EXP bundle.
    QCOMPARE(datagrams.size(), 6);
    QVERIFY(isMentalCommandBundle(datagrams[0], "/COG/PUSH", 0.5f));
    QVERIFY(isMentalCommandBundle(datagrams[2], "/COG/PULL", 0.5f));
    QVERIFY(isMentalCommandBundle(datagrams[4], "/COG/LIFT", 0.5f));
    QString why;
    for (int i : {1, 3, 5})
        QVERIFY2(expressionBundleCarries(datagrams[i], distinctValues(), &why), qPrintable(why));
}

void TestOscSender::nothingListening()
{
    // Leaves the port without a listener, so the system refuses the datagrams sent to it.
    receiver.close();

    OSCSender sender;
    sender.connectTarget("127.0.0.1", "7400");
    // Standard error is captured too, because the sender must report nothing about the refusals.
    OutputCapture err(2);
    OutputCapture out(1);
    bool allDone = true;
    for (int i = 0; i < 3; ++i) {
        sender.sendPacket(snapshot(2, 0.5f, distinctValues()));
        // wait is called before the &&, so every pass is waited for even after a failure.
        allDone = sender.wait(10000) && allDone;
    }
    const QByteArray printed = out.finish();
    const QByteArray reported = err.finish();

    QVERIFY(allDone);
    QCOMPARE(reported, QByteArray());
    // The lines are still printed for every pass, whether or not the datagrams were heard.
    QCOMPARE(printed, expectedLines(distinctValues()).repeated(3));
    // That a receiver appearing later loses nothing is shown in
    // tst_oscendpoint with a single unheard datagram: after whole passes (two
    // sends each) a refusal stored on a connected socket is already used up.
    QVERIFY(receiver.bind(OSC_DEFAULT_PORT)); // for whatever runs next
}

QTEST_MAIN(TestOscSender)
#include "tst_oscsender.moc"
