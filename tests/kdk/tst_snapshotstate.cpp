// From the program's /COG/ and /EXP/ values back to an engine state: every
// value the program can send maps to a state that sends the same bits again,
// and a value no state can give is refused with its name.
#include "snapshotstate.h"

#include <QtTest>

#include <cmath>
#include <cstring>
#include <limits>

using kdk::KavoState;
using kdk::kExpressionCount;
using Values = std::array<float, kExpressionCount>;

namespace {

// What the program sends for a state, written out from the engine-script
// documentation's tables rather than taken from the code under test.
Values sent(const KavoState &s)
{
    // A face value is the group's shared power where its bit is set in the mask, and 0.0f
    // otherwise. The lower-face bits thus all report one power, as do the upper-face bits.
    auto face = [](int mask, int bit, float power) { return (mask & bit) ? power : 0.0f; };
    return {float(s.winkLeft),  float(s.winkRight), float(s.blink),
            s.eyelidLeft,       s.eyelidRight,      s.eyeHorizontal,
            float(s.lookLeft),  float(s.lookRight), s.eyeVertical,
            float(s.lookUp),    float(s.lookDown),  face(s.lowerFace, 0x80, s.lowerFacePower),
            face(s.lowerFace, 0x100, s.lowerFacePower), face(s.lowerFace, 0x200, s.lowerFacePower),
            face(s.lowerFace, 0x400, s.lowerFacePower), face(s.lowerFace, 0x800, s.lowerFacePower),
            face(s.upperFace, 0x40, s.upperFacePower),  face(s.upperFace, 0x20, s.upperFacePower)};
}

// The whole array's raw bytes, so comparing two of these checks every value bit for bit, including
// -0 and NaN payloads.
QByteArray bitsOf(const Values &v) { return QByteArray(reinterpret_cast<const char *>(v.data()), sizeof v); }

float bits(quint32 b)
{
    float f;
    std::memcpy(&f, &b, sizeof f);
    return f;
}

// Copies into a plain array because expressionsToState takes raw floats. It returns
// kExpressionCount on success, otherwise the index of the value it refused.
std::size_t map(const Values &values, KavoState &state, std::string *error)
{
    float raw[kExpressionCount];
    std::copy(values.begin(), values.end(), raw);
    return kdk::expressionsToState(raw, state, error);
}

} // namespace

Q_DECLARE_METATYPE(KavoState)
Q_DECLARE_METATYPE(Values)

class TestSnapshotState : public QObject {
    Q_OBJECT

private slots:
    void sameBitsAgain_data();
    void sameBitsAgain();
    void refused_data();
    void refused();
    void commands_data();
    void commands();
};

void TestSnapshotState::sameBitsAgain_data()
{
    QTest::addColumn<KavoState>("state");

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    KavoState s;
    QTest::newRow("nothing") << s;
    // The rows build on one another: this row extends the empty one with extreme ints and extreme,
    // negative-zero and NaN floats.
    s.blink = 1, s.winkRight = 2, s.lookUp = -3, s.lookDown = 2147483647, s.lookLeft = -2147483647 - 1;
    s.eyelidLeft = -0.0f, s.eyelidRight = bits(1), s.eyeHorizontal = bits(0x7f7fffff), s.eyeVertical = nan;
    QTest::newRow("eyes at the edges") << s;
    s = KavoState();
    s.lowerFace = 0xf80, s.lowerFacePower = -0.0f, s.upperFace = 0x60, s.upperFacePower = bits(0x7fc00005);
    QTest::newRow("every face action, -0 and NaN powers") << s;
    // Keeps the previous row's state and narrows the masks, so some face values become 0 while
    // powers stay unusual.
    s.lowerFace = 0x500, s.lowerFacePower = -inf, s.upperFace = 0x20, s.upperFacePower = 0.1234567f;
    QTest::newRow("some face actions") << s;
}

void TestSnapshotState::sameBitsAgain()
{
    QFETCH(KavoState, state);
    const Values values = sent(state);
    KavoState back;
    std::string error;
    // The recovered state need not equal the original field by field. It only has to send the same
    // bits, so a power under an empty mask may differ.
    QCOMPARE(map(values, back, &error), kExpressionCount);
    QCOMPARE(bitsOf(sent(back)), bitsOf(values));
}

void TestSnapshotState::refused_data()
{
    QTest::addColumn<Values>("values");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("error");

    // index is where mapping stops, and error is the start of its message, which names the value.
    Values v{};
    v[2] = 0.5f;
    QTest::newRow("blink not whole") << v << 2 << "BLINK is 0.5, which the engine's whole-number detection";
    v = Values{};
    v[6] = -0.0f;
    QTest::newRow("-0 from a whole number") << v << 6 << "LOOK_LEFT is -0";
    v = Values{};
    v[0] = std::numeric_limits<float>::quiet_NaN();
    QTest::newRow("NaN from a whole number") << v << 0 << "WINK_LEFT is nan";
    v = Values{};
    v[10] = 4294967296.0f;
    QTest::newRow("beyond 32 bits") << v << 10 << "LOOK_DOWN is 4.2949673e+09";
    v = Values{};
    v[11] = 0.5f, v[13] = 0.25f;
    // Refused at the second differing lower-face power, index 13, not at the first nonzero one.
    QTest::newRow("two lower-face powers") << v << 13
                                           << "LAUGH is 0.25 but SMILE is 0.5: the lower-face actions share one power";
    v = Values{};
    v[16] = 1.0f, v[17] = -0.0f;
    QTest::newRow("-0 and 1 in the upper face") << v << 17 << "EYEBROW is -0 but FURROW is 1: the upper-face";
}

void TestSnapshotState::refused()
{
    QFETCH(Values, values);
    QFETCH(int, index);
    QFETCH(QString, error);
    KavoState state;
    // A marker value: the check at the end shows a refused mapping leaves the state unchanged.
    state.blink = 7;
    std::string what;
    QCOMPARE(int(map(values, state, &what)), index);
    QVERIFY2(QString::fromStdString(what).startsWith(error), what.c_str());
    QCOMPARE(state.blink, 7); // left alone
}

void TestSnapshotState::commands_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("action"); // -1: refused

    QTest::newRow("NEUTRAL") << "/COG/NEUTRAL" << 1;
    QTest::newRow("PUSH") << "/COG/PUSH" << 2;
    QTest::newRow("ROTATE_COUNTER_CLOCKWISE") << "/COG/ROTATE_COUNTER_CLOCKWISE" << 1024;
    QTest::newRow("DISAPPEAR") << "/COG/DISAPPEAR" << 8192;
    // An empty name after "/COG/" is accepted and gives action 0.
    QTest::newRow("no name") << "/COG/" << 0;
    QTest::newRow("unknown name") << "/COG/JUMP" << -1;
    QTest::newRow("case matters") << "/COG/push" << -1;
    QTest::newRow("not a command") << "/EXP/BLINK" << -1;
}

void TestSnapshotState::commands()
{
    QFETCH(QString, address);
    QFETCH(int, action);
    KavoState state;
    std::string error;
    // -0.0f as the power lets signbit show it reaches actionPower with its sign intact.
    const bool ok = kdk::commandToState(address.toStdString(), -0.0f, state, &error);
    QCOMPARE(ok, action >= 0);
    if (!ok) {
        // A refusal message must contain the address it refused.
        QVERIFY2(error.find(address.toStdString()) != std::string::npos, error.c_str());
        return;
    }
    QCOMPARE(state.action, action);
    QVERIFY(std::signbit(state.actionPower));
}

QTEST_MAIN(TestSnapshotState)
#include "tst_snapshotstate.moc"
