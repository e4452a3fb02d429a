// The sender's datagrams as liblo's oscdump, an OSC implementation of its own,
// decodes them.

#include "oscdecode.h"
#include "oscsender.h"
#include "outputcapture.h"
#include "testsnapshots.h"

#include <QUdpSocket>
#include <QtTest>

#include <osc/OscOutboundPacketStream.h>

#include <map>

namespace {

// Gives each of codes 0..17 its own value, so a message printed under the wrong address shows up
// as a mismatch. Code 8 is 0.00001, which oscdump's "%f" prints as 0.000010.
ValueMap distinctValues()
{
    ValueMap values;
    for (std::int32_t code = 0; code <= 17; ++code)
        values[code] = 0.05f + float(code) / 20.0f;
    values[2] = 1.0f;
    values[5] = -0.375f;
    values[8] = 0.00001f;
    return values;
}

} // namespace

// Lets ValueMap serve as a QTest data column.
Q_DECLARE_METATYPE(ValueMap)

class TestOscDump : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void passAsOscdumpPrintsIt_data();
    void passAsOscdumpPrintsIt();

private:
    bool startDump();
    void sendMessage(const char *address, int number);
    bool printed(const QByteArray &address);

    // Path of the oscdump executable, found once in initTestCase and reused by every restart in
    // startDump.
    QString program;
    QProcess dump;
    // Everything oscdump has printed since the last clear. printed() appends to it, so a line that
    // arrives over two reads is still found.
    QByteArray output;
    QUdpSocket socket;
    // Numbers every probe and end marker, so each marker line carries a value that no earlier line
    // has.
    int sent = 0;
};

bool TestOscDump::startDump()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("LC_ALL", "C"); // "%f" with a decimal point
    dump.setProcessEnvironment(environment);
    // oscdump listens on the port the sender targets, so it sees the same datagrams a real
    // receiver would.
    dump.start(program, {"-L", QString::number(OSC_DEFAULT_PORT)});
    return dump.waitForStarted(10000);
}

void TestOscDump::sendMessage(const char *address, int number)
{
    // A one-int message with a short address fits well within 128 bytes.
    char buffer[128];
    osc::OutboundPacketStream stream(buffer, sizeof buffer);
    stream << osc::BeginMessage(address) << number << osc::EndMessage;
    socket.writeDatagram(stream.Data(), qint64(stream.Size()), QHostAddress::LocalHost, OSC_DEFAULT_PORT);
}

bool TestOscDump::printed(const QByteArray &address)
{
    output += dump.readAllStandardOutput();
    // Spaces on both sides make the address match a whole field of a line only, not a prefix of a
    // longer address.
    return output.contains(' ' + address + ' ');
}

void TestOscDump::initTestCase()
{
    program = QStandardPaths::findExecutable("oscdump");
    QVERIFY2(!program.isEmpty(), "oscdump not found; scripts/deps.sh installs liblo-tools");
    // The failure message is transmitSocket's own error text.
    QVERIFY2(transmitSocket.isOpen(), transmitSocket.errorString().c_str());

    // Ready once it prints a probe. It exits at once if the port is still
    // held by another run, so it is started again until the port is free.
    QVERIFY(startDump());
    // Each try restarts oscdump if it has exited, sends a fresh probe and checks whether any probe
    // has been printed yet. It retries for up to 30 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(
        [this] {
            if (dump.state() == QProcess::NotRunning && !startDump())
                return false;
            sendMessage("/quillory/probe", ++sent);
            return printed("/quillory/probe");
        }(),
        30000);
}

void TestOscDump::cleanupTestCase()
{
    // oscdump keeps running until it is killed.
    dump.kill();
    dump.waitForFinished(10000);
}

void TestOscDump::passAsOscdumpPrintsIt_data()
{
    QTest::addColumn<int>("action");
    QTest::addColumn<float>("power");
    QTest::addColumn<QByteArray>("cogAddress");
    QTest::addColumn<ValueMap>("values");

    // Action 2 is sent under /COG/PUSH.
    QTest::newRow("push, every code distinct") << 2 << 0.5f << QByteArray("/COG/PUSH") << distinctValues();
    ValueMap noEyebrow = distinctValues();
    noEyebrow.erase(17);
    // With code 17 erased, the eyebrow message is still expected, carrying 0.
    QTest::newRow("nameless action, no eyebrow") << 0 << 0.75f << QByteArray("/COG/") << noEyebrow;
}

void TestOscDump::passAsOscdumpPrintsIt()
{
    QFETCH(int, action);
    QFETCH(float, power);
    QFETCH(QByteArray, cogAddress);
    QFETCH(ValueMap, values);

    // Drops whatever oscdump printed before this row, such as earlier probes or another row's
    // output.
    output += dump.readAllStandardOutput();
    output.clear();

    const KavoriToOSCPacket packet = snapshot(action, power, values);

    OSCSender sender;
    sender.connectTarget("127.0.0.1", "7400");
    {
        // The sender prints its diagnostic lines to standard output. The capture discards them so
        // they do not mix with Qt Test's report, and it ends before the next QVERIFY.
        OutputCapture discard(1);
        sender.sendPacket(packet);
        sender.wait();
    }
    // Loopback keeps the order, so the marker comes after the whole pass.
    const int marker = ++sent;
    sendMessage("/quillory/end", marker);
    QTRY_VERIFY_WITH_TIMEOUT(printed("/quillory/end"), 10000);

    QList<QByteArray> lines;
    for (const QByteArray &line : output.split('\n')) {
        if (!line.contains(" /quillory/probe ")) // late echoes of the start-up probes
            lines << line;
    }
    // Removes everything after the marker line, including the empty piece that split leaves after
    // the final newline.
    while (!lines.isEmpty() && !lines.last().contains("/quillory/end"))
        lines.removeLast();
    // Drops the time tag field and checks the address, the type tag and the marker's number.
    QCOMPARE(lines.takeLast().split(' ').mid(1), (QList<QByteArray>{"/quillory/end", "i", QByteArray::number(marker)}));

    const QStringList expAddresses = expectedExpressionAddresses();
    // Expects one COG line plus one line per expression address, and nothing else.
    QCOMPARE(lines.size(), 1 + expAddresses.size());

    // "<time tag> <address> <type tags> <value as %f>"
    QList<QByteArray> expected{cogAddress + " f " + QByteArray::number(double(power), 'f', 6)};
    for (int code = 0; code < expAddresses.size(); ++code) {
        const auto found = values.find(code);
        // A code missing from the map is expected as 0, printed as 0.000000.
        const float value = found != values.end() ? found->second : 0.0f;
        expected << expAddresses[code].toLatin1() + " f " + QByteArray::number(double(value), 'f', 6);
    }
    // The time tag is taken from the first EXP line. Only EXP lines are compared with it, because
    // the COG line comes from a separate bundle.
    const QByteArray expTimeTag = lines[1].left(lines[1].indexOf(' '));
    for (int i = 0; i < lines.size(); ++i) {
        const int space = lines[i].indexOf(' ');
        QCOMPARE(lines[i].mid(space + 1), expected[i]);
        // One bundle: every "/EXP/" message carries the same time.
        if (i > 0)
            QCOMPARE(lines[i].left(space), expTimeTag);
    }
}

QTEST_MAIN(TestOscDump)
#include "tst_oscdump.moc"
