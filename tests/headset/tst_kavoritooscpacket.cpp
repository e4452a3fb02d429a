// The detection snapshot: its name tables, how it reads an engine state, and
// that copies are independent values.
#include "fakekdk.h"
#include "kavoritooscpacket.h"

#include <QtTest>

#include <cmath>
#include <cstring>
#include <limits>
#include <set>

namespace {

// An engine state the test fills directly, through the fake engine.
struct StateHandle {
    StateHandle() : handle(KVE_KavoStateCreate()) {}
    ~StateHandle() { KVE_KavoStateFree(handle); }
    fakekdk::State &operator*() { return fakekdk::stateOf(handle); }
    fakekdk::State *operator->() { return &fakekdk::stateOf(handle); }
    KavoStateHandle handle;
};

quint32 bitsOf(float f)
{
    quint32 b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

using Values = QMap<int, float>;

} // namespace

class TestKavoriToOSCPacket : public QObject
{
    Q_OBJECT

private slots:
    void defaultRecord();
    void faceMasks_data();
    void faceMasks();
    void everyReadingLandsOnItsCode();
    void unnamedActionCodes_data();
    void unnamedActionCodes();
    void copiesAreIndependent();
};

// Checks a default-constructed packet: 18 expression names keyed 0..17, 17 zero-valued expression
// slots keyed 0..16 (code 17 is named but holds no value), 14 command names on the powers of two
// 1..8192, and a current action of 1.
void TestKavoriToOSCPacket::defaultRecord()
{
    const KavoriToOSCPacket packet;

    const std::map<std::int32_t, std::string> names = packet.facial.expressionNames;
    const char *const expectedNames[] = {"WINK_LEFT", "WINK_RIGHT", "BLINK",     "LEFT_LID",   "RIGHT_LID",
                                         "HORIEYE",   "LOOK_LEFT",  nullptr,     "VERTEYE",    "LOOK_UP",
                                         "LOOK_DOWN", "SMILE",      "CLENCH",    "LAUGH",      "SMIRK_LEFT",
                                         "SMIRK_RIGHT", "FURROW",   "EYEBROW"};
    QCOMPARE(names.size(), std::size_t(18));
    std::set<std::string> distinct;
    int code = 0;
    // std::map iterates in ascending key order, so matching each key against a running counter
    // proves the keys are exactly 0..17 with no gaps.
    for (const auto &[key, name] : names) {
        QCOMPARE(key, code); // codes 0..17, ascending
        if (expectedNames[code])
            QCOMPARE(QString::fromStdString(name), QString(expectedNames[code]));
        distinct.insert(name);
        ++code;
    }
    // Code 7 (looking right) gets its own name in the same manner as the rest.
    QCOMPARE(distinct.size(), std::size_t(18));
    // The name must be uppercase words joined by single underscores, like the other names.
    QVERIFY(QRegularExpression("^[A-Z]+(_[A-Z]+)*$").match(QString::fromStdString(names.at(7))).hasMatch());

    QCOMPARE(packet.facial.expressionValues.size(), std::size_t(17));
    for (std::int32_t c = 0; c <= 16; ++c) {
        QVERIFY(packet.facial.expressionValues.count(c));
        // Comparing bits rather than floats rejects -0.0, which compares equal to 0.0.
        QCOMPARE(bitsOf(packet.facial.expressionValues.at(c)), 0u);
    }
    QVERIFY(!packet.facial.expressionValues.count(17));

    const std::map<std::int32_t, std::string> expectedCommands = {
        {1, "NEUTRAL"},          {2, "PUSH"},
        {4, "PULL"},             {8, "LIFT"},
        {16, "DROP"},            {32, "LEFT"},
        {64, "RIGHT"},           {128, "ROTATE_LEFT"},
        {256, "ROTATE_RIGHT"},   {512, "ROTATE_CLOCKWISE"},
        {1024, "ROTATE_COUNTER_CLOCKWISE"}, {2048, "ROTATE_FORWARDS"},
        {4096, "ROTATE_REVERSE"}, {8192, "DISAPPEAR"}};
    // Whole-map equality also rules out extra entries, not just wrong names.
    QVERIFY(packet.mental.commandNames == expectedCommands);
    // 1 is the key that commandNames gives to NEUTRAL.
    QCOMPARE(packet.mental.currentAction, 1);
}

void TestKavoriToOSCPacket::faceMasks_data()
{
    QTest::addColumn<int>("lower");
    QTest::addColumn<int>("upper");
    QTest::addColumn<Values>("expected"); // codes 11..17 that hold a power; the rest of 11..16 stay 0

    // The two powers differ, so a code that takes the other face's power fails. Both are exact in
    // binary, so QCOMPARE can match them exactly.
    const float lp = 0.625f; // lower-face power
    const float up = 0.375f; // upper-face power
    QTest::newRow("nothing") << 0 << 0 << Values{};
    // Lower-face bits 0x80, 0x100, 0x200, 0x400 and 0x800 map in order to codes 11..15.
    QTest::newRow("smile 0x80") << 0x80 << 0 << Values{{11, lp}};
    QTest::newRow("clench 0x100") << 0x100 << 0 << Values{{12, lp}};
    QTest::newRow("laugh 0x200") << 0x200 << 0 << Values{{13, lp}};
    QTest::newRow("smirk left 0x400") << 0x400 << 0 << Values{{14, lp}};
    QTest::newRow("smirk right 0x800") << 0x800 << 0 << Values{{15, lp}};
    // The upper-face order is reversed against the codes: 0x20 goes to 17 and 0x40 goes to 16.
    QTest::newRow("eyebrow 0x20 is code 17") << 0 << 0x20 << Values{{17, up}};
    QTest::newRow("furrow 0x40 is code 16") << 0 << 0x40 << Values{{16, up}};
    QTest::newRow("both upper 0x60") << 0 << 0x60 << Values{{16, up}, {17, up}};
    QTest::newRow("two lower 0x180") << 0x180 << 0 << Values{{11, lp}, {12, lp}};
    QTest::newRow("all lower 0xf80") << 0xf80 << 0 << Values{{11, lp}, {12, lp}, {13, lp}, {14, lp}, {15, lp}};
    QTest::newRow("lower and upper") << 0x400 << 0x20 << Values{{14, lp}, {17, up}};
    // 0xfffff07f is the complement of 0xf80, so every bit except the five lower-face action bits
    // is set and none of them may produce a power.
    QTest::newRow("ignored lower bits") << int(0xfffff07f) << 0 << Values{};
    QTest::newRow("ignored upper bits") << 0 << int(0xffffff9f) << Values{};
    // Each mask is decoded only against its own bits, so upper-face bits placed in the lower mask
    // do nothing, and the reverse holds too.
    QTest::newRow("upper bits in the lower mask") << 0x60 << 0 << Values{};
    QTest::newRow("lower bits in the upper mask") << 0 << 0xf80 << Values{};
    // -1 sets all 32 bits, so every code from 11 to 17 fires.
    QTest::newRow("every bit") << -1 << -1
                               << Values{{11, lp}, {12, lp}, {13, lp}, {14, lp}, {15, lp}, {16, up}, {17, up}};
}

// Codes 11..16 must always be present, 0 unless their bit is set. Code 17 is inserted only when
// its bit is set, so the map size is 17 or 18. The raw masks and powers must also be copied
// through unchanged.
void TestKavoriToOSCPacket::faceMasks()
{
    QFETCH(int, lower);
    QFETCH(int, upper);
    QFETCH(Values, expected);

    // StateHandle frees the engine state when the test returns, so the handle stays valid for the
    // whole updateFromState call.
    StateHandle state;
    state->lowerFace = lower;
    state->upperFace = upper;
    state->lowerFacePower = 0.625f;
    state->upperFacePower = 0.375f;

    FacialExpressionData facial;
    facial.updateFromState(state.handle);

    QCOMPARE(facial.lowerFaceAction, lower);
    QCOMPARE(facial.upperFaceAction, upper);
    QCOMPARE(facial.lowerFacePower, 0.625f);
    QCOMPARE(facial.upperFacePower, 0.375f);
    for (int code = 11; code <= 16; ++code) {
        QVERIFY(facial.expressionValues.count(code));
        QCOMPARE(facial.expressionValues.at(code), expected.value(code, 0.0f));
    }
    QCOMPARE(facial.expressionValues.count(17), std::size_t(expected.contains(17) ? 1 : 0));
    if (expected.contains(17))
        QCOMPARE(facial.expressionValues.at(17), expected.value(17));
    QCOMPARE(facial.expressionValues.size(), std::size_t(expected.contains(17) ? 18 : 17));
}

void TestKavoriToOSCPacket::everyReadingLandsOnItsCode()
{
    StateHandle state;
    state->winkLeft = 1;
    state->winkRight = 2;
    state->blink = 3;
    state->lookLeft = 4;
    state->lookRight = 5;
    state->lookUp = 6;
    // Each reading gets a distinct value, so two readings that land on swapped codes fail the
    // check.
    state->lookDown = -7; // integers become floats by value, whatever they are
    state->eyelidLeft = 0.25f;
    state->eyelidRight = 0.5f;
    state->eyeHorizontal = -0.75f;
    state->eyeVertical = 0.125f;

    FacialExpressionData facial;
    facial.updateFromState(state.handle);

    const Values expected = {{0, 1.0f},   {1, 2.0f},  {2, 3.0f},   {3, 0.25f},  {4, 0.5f},  {5, -0.75f},
                             {6, 4.0f},   {7, 5.0f},  {8, 0.125f}, {9, 6.0f},   {10, -7.0f}};
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        QVERIFY2(facial.expressionValues.at(it.key()) == it.value(), qPrintable(QString::number(it.key())));

    // Odd values pass through untouched.
    state->eyelidLeft = std::numeric_limits<float>::quiet_NaN();
    state->eyeVertical = -0.0f;
    state->lowerFace = 0x80;
    state->lowerFacePower = std::numeric_limits<float>::infinity();
    // A fresh FacialExpressionData reads the same state, so the earlier readings are still set in
    // it.
    FacialExpressionData odd;
    odd.updateFromState(state.handle);
    QVERIFY(std::isnan(odd.expressionValues.at(3)));
    // With only the sign bit set, this proves -0 was not normalised to +0.
    QCOMPARE(bitsOf(odd.expressionValues.at(8)), 0x80000000u);
    // The infinite power reaches code 11 because lowerFace is 0x80, the smile bit.
    QCOMPARE(odd.expressionValues.at(11), std::numeric_limits<float>::infinity());
}

void TestKavoriToOSCPacket::unnamedActionCodes_data()
{
    // These actions are absent from commandNames: zero, two bits combined, the next power above
    // 8192, and -1.
    QTest::addColumn<int>("action");
    QTest::newRow("zero") << 0;
    QTest::newRow("two bits") << 3;
    QTest::newRow("bit above the table") << 16384;
    QTest::newRow("negative") << -1;
}

void TestKavoriToOSCPacket::unnamedActionCodes()
{
    QFETCH(int, action);

    KavoriToOSCPacket packet;
    packet.mental.currentAction = action;
    packet.mental.currentPower = 0.5f;
    const KavoriToOSCPacket copy = packet;
    QCOMPARE(copy.mental.currentAction, action);
    QCOMPARE(copy.mental.currentPower, 0.5f);
    // count() is used rather than operator[], which would insert the missing key and change the
    // size checked next.
    QVERIFY(!copy.mental.commandNames.count(action));
    QCOMPARE(copy.mental.commandNames.size(), std::size_t(14));
}

// Copy construction, assignment and a QVariant each must give a packet whose changes never reach
// the source. mutate touches every member kind, including inserts. unchanged checks the source's
// values and map sizes.
void TestKavoriToOSCPacket::copiesAreIndependent()
{
    KavoriToOSCPacket original;
    original.facial.expressionValues[2] = 1.0f;
    original.mental.currentAction = 4;
    original.mental.currentPower = 0.5f;

    auto mutate = [](KavoriToOSCPacket &p) {
        p.facial.expressionNames[0] = "CHANGED";
        p.facial.expressionValues[2] = 0.0f;
        // Writing key 17 through operator[] inserts it, growing the value map from 17 to 18.
        p.facial.expressionValues[17] = 9.0f;
        // operator[] on a key that is absent inserts an empty name, growing the map to 15. If
        // storage were shared, the size check in unchanged would catch it.
        p.mental.commandNames[0]; // what a consumer's look-up of an unnamed code does
        p.mental.commandNames[2] = "CHANGED";
        p.mental.currentAction = 8;
    };
    auto unchanged = [](const KavoriToOSCPacket &p) {
        return p.facial.expressionNames.at(0) == "WINK_LEFT" && p.facial.expressionValues.at(2) == 1.0f &&
               p.facial.expressionValues.size() == 17 && p.mental.commandNames.size() == 14 &&
               p.mental.commandNames.at(2) == "PUSH" && p.mental.currentAction == 4 &&
               p.mental.currentPower == 0.5f;
    };

    KavoriToOSCPacket constructed(original);
    mutate(constructed);
    QVERIFY(unchanged(original));

    KavoriToOSCPacket assigned;
    assigned = original;
    // The assigned copy is checked before it is mutated, to show that assignment really copied the
    // values.
    QVERIFY(unchanged(assigned));
    mutate(assigned);
    QVERIFY(unchanged(original));

    // The copy a queued signal makes goes through the meta-type system.
    QVariant carried = QVariant::fromValue(original);
    // QVariant::fromValue took its copy before this mutation, so the value carried out must still
    // hold the original contents.
    mutate(original);
    QVERIFY(unchanged(carried.value<KavoriToOSCPacket>()));
}

QTEST_MAIN(TestKavoriToOSCPacket)
#include "tst_kavoritooscpacket.moc"
