/*
 * Tests the bundle composers and the diagnostic line formatter without any socket. Each bundle is
 * composed into a caller's buffer and read back by decodeBundle, a separate decoder. Address, type
 * tags, time tag and the float's bit pattern are compared, so -0 and NaN must survive exactly.
 * Further checks cover exact sizes, capacity limits guarded by bytes past the end, the facial hook
 * seeing each message in order, and number text that ignores a decimal-comma locale.
 */
#include "commalocale.h"
#include "oscdecode.h"
#include "oscpackets.h"
#include "testsnapshots.h"

#include <QtTest>

#include <cmath>
#include <limits>
#include <map>

namespace {

// Buffer size for the tests that expect their bundle to fit. bundleThatDoesNotFit uses its own
// capacity column instead.
constexpr std::size_t capacity = 1024;

// Every code 0..17 with its own value, among them the awkward ones.
ValueMap distinctValues()
{
    ValueMap values;
    for (std::int32_t code = 0; code <= 17; ++code)
        values[code] = 0.05f + 0.1f * float(code);
    values[2] = 1.0f;
    values[5] = -0.75f;
    values[8] = 1e-5f;
    values[12] = -0.0f;
    values[15] = std::numeric_limits<float>::quiet_NaN();
    values[16] = 3.0e10f;
    return values;
}

QByteArray compose(const MentalCommandData &mental)
{
    char buffer[capacity];
    // A size of 0 means the bundle did not fit, which yields an empty array.
    const std::size_t size = composeMentalCommandBundle(buffer, capacity, mental);
    return QByteArray(buffer, int(size));
}

} // namespace

Q_DECLARE_METATYPE(ValueMap)

class TestOscPackets : public QObject
{
    Q_OBJECT

private slots:
    void workedExample();
    void mentalCommandBundle_data();
    void mentalCommandBundle();
    void facialExpressionBundle_data();
    void facialExpressionBundle();
    void bundleThatDoesNotFit_data();
    void bundleThatDoesNotFit();
    void diagnosticLine_data();
    void diagnosticLine();
};

void TestOscPackets::workedExample()
{
    MentalCommandData mental;
    mental.currentAction = 2;
    mental.currentPower = 0.5f;

    const QByteArray expected = QByteArray::fromHex("2362756e646c6500"
                                                    "0000000000000001"
                                                    "00000014"
                                                    "2f434f472f50555348000000"
                                                    "2c660000"
                                                    "3f000000");
    // Checks the literal itself, so a mistyped hex string fails here rather than in the comparison
    // below.
    QCOMPARE(expected.size(), 40);
    // Comparing as hex shows a readable difference on failure.
    QCOMPARE(compose(mental).toHex(), expected.toHex());
}

void TestOscPackets::mentalCommandBundle_data()
{
    QTest::addColumn<int>("action");
    QTest::addColumn<float>("power");
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<int>("size");

    // Under the OSC layout there are 20 bytes before the message: the bundle tag, the time tag and
    // the element size. The address and its null are padded to a multiple of 4, followed by 4
    // bytes of type tags and a 4-byte float. "/COG/NEUTRAL" is 12 characters plus a null, padded
    // to 16, and 16+4+4+20 gives 44.
    QTest::newRow("neutral") << 1 << 0.0f << QByteArray("/COG/NEUTRAL") << 44;
    // Here the address is 29 characters, plus a null, padded to 32, giving 32+8+20 = 60.
    QTest::newRow("longest name") << 1024 << 0.25f << QByteArray("/COG/ROTATE_COUNTER_CLOCKWISE") << 60;
    QTest::newRow("highest code") << 8192 << 1.0f << QByteArray("/COG/DISAPPEAR") << 44;
    QTest::newRow("power outside 0..1 unchanged") << 2 << -3.5f << QByteArray("/COG/PUSH") << 40;
    // Codes without a name: the address ends at the slash and the power still goes out.
    QTest::newRow("code 0") << 0 << 0.75f << QByteArray("/COG/") << 36;
    QTest::newRow("two bits") << 3 << 0.5f << QByteArray("/COG/") << 36;
    QTest::newRow("bit above the table") << 16384 << 0.125f << QByteArray("/COG/") << 36;
    // NaN is compared through floatBits, so even its payload must pass unchanged.
    QTest::newRow("negative code") << -1 << std::numeric_limits<float>::quiet_NaN() << QByteArray("/COG/") << 36;
}

void TestOscPackets::mentalCommandBundle()
{
    QFETCH(int, action);
    QFETCH(float, power);
    QFETCH(QByteArray, address);
    QFETCH(int, size);

    MentalCommandData mental;
    mental.currentAction = action;
    mental.currentPower = power;
    // Copied so the test can prove afterwards that composing left the name table as it was.
    const auto namesBefore = mental.commandNames;

    const QByteArray datagram = compose(mental);
    QCOMPARE(datagram.size(), size);

    const DecodedBundle bundle = decodeBundle(datagram);
    QVERIFY2(bundle.error.isEmpty(), qPrintable(bundle.error));
    QCOMPARE(bundle.timeTag, std::uint64_t(1));
    QCOMPARE(bundle.messages.size(), 1);
    QCOMPARE(bundle.messages[0].address, address);
    QCOMPARE(bundle.messages[0].typeTags, QByteArray("f"));
    // floatBits compares bit patterns, so -3.5, -0 and NaN are checked exactly where == would fail
    // for NaN.
    QCOMPARE(floatBits(bundle.messages[0].value), floatBits(power));
    // Looking up an unknown code must not add it to the table.
    QVERIFY(mental.commandNames == namesBefore);
}

void TestOscPackets::facialExpressionBundle_data()
{
    QTest::addColumn<ValueMap>("values");
    QTest::addColumn<bool>("hasEyebrow");

    // A fresh record has no entry for code 17, so hasEyebrow is false.
    QTest::newRow("fresh record") << ValueMap{} << false;
    QTest::newRow("every code distinct") << distinctValues() << true;
    ValueMap noEyebrow = distinctValues();
    noEyebrow.erase(17);
    QTest::newRow("no eyebrow value") << noEyebrow << false;
}

void TestOscPackets::facialExpressionBundle()
{
    QFETCH(ValueMap, values);
    QFETCH(bool, hasEyebrow);

    const FacialExpressionData facial = facialWith(values);
    // Confirms the test data itself: code 17 is present only in the row that claims it.
    QCOMPARE(facial.expressionValues.count(17) == 1, hasEyebrow);

    struct Composed
    {
        QByteArray address;
        float value;
    };
    QVector<Composed> composed;
    char buffer[capacity];
    // The hook is called once per message. Its address and value are collected to compare with the
    // decoded bundle.
    const std::size_t size = composeFacialExpressionBundle(buffer, capacity, facial, [&](const char *address, float value) {
        composed.append({address, value});
    });
    // The size is the same for every row: each value is 4 bytes and the addresses come from the
    // same table.
    QCOMPARE(size, std::size_t(504));

    const DecodedBundle bundle = decodeBundle(QByteArray(buffer, int(size)));
    QVERIFY2(bundle.error.isEmpty(), qPrintable(bundle.error));
    QCOMPARE(bundle.timeTag, std::uint64_t(1));

    const QStringList addresses = expectedExpressionAddresses();
    QCOMPARE(bundle.messages.size(), addresses.size());
    QCOMPARE(composed.size(), addresses.size());
    for (int code = 0; code < addresses.size(); ++code) {
        const auto found = values.find(code);
        // A code missing from the map is expected to go out as 0.
        const float expected = found != values.end() ? found->second : 0.0f;
        const DecodedMessage &message = bundle.messages[code];
        QCOMPARE(QString(message.address), addresses[code]);
        QCOMPARE(message.typeTags, QByteArray("f"));
        QCOMPARE(floatBits(message.value), floatBits(expected));
        // The hook sees the same message, in the same order.
        QCOMPARE(composed[code].address, message.address);
        QCOMPARE(floatBits(composed[code].value), floatBits(expected));
    }
}

void TestOscPackets::bundleThatDoesNotFit_data()
{
    QTest::addColumn<bool>("mental");     // which bundle: "/COG/" or "/EXP/"
    QTest::addColumn<int>("nameLength");  // replaces one name; 0 keeps the table
    QTest::addColumn<int>("extraNames");  // added expression names
    QTest::addColumn<int>("capacity");
    QTest::addColumn<int>("size");        // 0: does not fit

    // "/COG/" plus 990 characters plus a null is 996 bytes, already a multiple of 4, and 996+8+20
    // gives exactly 1024.
    QTest::newRow("cog fills the buffer exactly") << true << 990 << 0 << 1024 << 1024;
    // One more character makes the address 997 bytes, padded to 1000, so the bundle needs 1028.
    QTest::newRow("cog one byte over") << true << 991 << 0 << 1024 << 0;
    // The PUSH bundle needs 40 bytes, one more than this buffer holds.
    QTest::newRow("cog in a small buffer") << true << 0 << 0 << 39 << 0;
    QTest::newRow("exp fills the buffer exactly") << false << 530 << 0 << 1024 << 1024;
    // A name of 530 fills the buffer exactly. With 531 the address passes a multiple of 4 and
    // padding adds 4 bytes beyond it.
    QTest::newRow("exp one byte over") << false << 531 << 0 << 1024 << 0;
    // Forty added names under codes 100 and up are expected to make the bundle too large for 1024
    // bytes.
    QTest::newRow("exp with many names") << false << 0 << 40 << 1024 << 0;
    // 504 is the size of the default expression bundle, so 504 fits exactly and 503 is one short.
    QTest::newRow("exp in an exact buffer") << false << 0 << 0 << 504 << 504;
    QTest::newRow("exp in a buffer one short") << false << 0 << 0 << 503 << 0;
}

void TestOscPackets::bundleThatDoesNotFit()
{
    QFETCH(bool, mental);
    QFETCH(int, nameLength);
    QFETCH(int, extraNames);
    QFETCH(int, capacity);
    QFETCH(int, size);

    // Guard bytes behind the capacity catch a write past it.
    QByteArray buffer(capacity + 64, '\x5a');
    int hookCalls = 0;
    std::size_t written;
    if (mental) {
        MentalCommandData data;
        data.currentAction = 2;
        if (nameLength > 0)
            data.commandNames[2] = std::string(std::size_t(nameLength), 'P');
        written = composeMentalCommandBundle(buffer.data(), std::size_t(capacity), data);
    } else {
        FacialExpressionData data;
        if (nameLength > 0)
            data.expressionNames[0] = std::string(std::size_t(nameLength), 'W');
        for (int i = 0; i < extraNames; ++i)
            data.expressionNames[100 + i] = "EXTRA_" + std::to_string(i);
        written = composeFacialExpressionBundle(buffer.data(), std::size_t(capacity), data,
                                                [&](const char *, float) { ++hookCalls; });
    }

    QCOMPARE(written, std::size_t(size));
    // The guard must stay untouched whether or not the bundle fit.
    QCOMPARE(buffer.mid(capacity), QByteArray(64, '\x5a'));
    if (size == 0) {
        QCOMPARE(hookCalls, 0); // nothing is reported for a bundle that is not sent
        return;
    }
    const DecodedBundle bundle = decodeBundle(buffer.left(size));
    QVERIFY2(bundle.error.isEmpty(), qPrintable(bundle.error));
    // Only rows without extra names fit, so a fitting facial bundle always has 18 messages.
    QCOMPARE(bundle.messages.size(), mental ? 1 : 18);
    if (!mental)
        QCOMPARE(hookCalls, 18);
}

void TestOscPackets::diagnosticLine_data()
{
    QTest::addColumn<float>("value");
    QTest::addColumn<QByteArray>("line");

    // The expected text follows "%g" with 6 significant digits: trailing zeros are dropped, small
    // and large values take an exponent, and NaN and infinity print as words.
    QTest::newRow("one") << 1.0f << QByteArray("/EXP/BLINK: 1\n");
    QTest::newRow("half") << 0.5f << QByteArray("/EXP/BLINK: 0.5\n");
    QTest::newRow("rounded to 6 digits") << 0.1234567f << QByteArray("/EXP/BLINK: 0.123457\n");
    QTest::newRow("small") << 0.00001f << QByteArray("/EXP/BLINK: 1e-05\n");
    QTest::newRow("zero") << 0.0f << QByteArray("/EXP/BLINK: 0\n");
    QTest::newRow("negative zero") << -0.0f << QByteArray("/EXP/BLINK: -0\n");
    QTest::newRow("negative") << -0.25f << QByteArray("/EXP/BLINK: -0.25\n");
    // 123456 has exactly six digits, so it stays fixed rather than switching to an exponent.
    QTest::newRow("six digits stay fixed") << 123456.0f << QByteArray("/EXP/BLINK: 123456\n");
    QTest::newRow("large") << 3.0e10f << QByteArray("/EXP/BLINK: 3e+10\n");
    QTest::newRow("nan") << std::numeric_limits<float>::quiet_NaN() << QByteArray("/EXP/BLINK: nan\n");
    QTest::newRow("infinity") << -std::numeric_limits<float>::infinity() << QByteArray("/EXP/BLINK: -inf\n");
}

void TestOscPackets::diagnosticLine()
{
    QFETCH(float, value);
    QFETCH(QByteArray, line);

    // Under a decimal-comma locale: readers parse these lines with a point.
    std::string text = "left over from the previous line";
    {
        CommaLocale comma;
        // Without the comma locale the test would prove nothing, so it fails rather than passing.
        QVERIFY2(comma.active(), "no de_DE.UTF-8 locale (Debian: locales-all)");
        formatDiagnosticLine(text, "/EXP/BLINK", value);
    }
    QCOMPARE(QByteArray::fromStdString(text), line);
}

QTEST_MAIN(TestOscPackets)
#include "tst_oscpackets.moc"
