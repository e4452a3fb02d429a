// The engine-script parser and the one-line event format it shares with the
// network stream.
#include "commalocale.h"
#include "script.h"

#include <QtTest>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>

#include <sys/stat.h>

using kdk::EventKind;
using kdk::KavoState;
using kdk::Script;
using kdk::ScriptEvent;

namespace {

// Reads a float's 32-bit pattern through memcpy, the standard-conforming way to view an object's
// bytes as another type. Comparing these patterns tells -0 from +0 and one NaN payload from
// another, which == on floats cannot.
quint32 bitsOf(float f)
{
    quint32 b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

// Inverse of bitsOf. The round-trip rows use it to build exact denormals, infinities and NaNs with
// chosen sign and payload from their hex patterns.
float fromBits(quint32 b)
{
    float f;
    std::memcpy(&f, &b, sizeof f);
    return f;
}

// Script keys and the state field each must land in.
const struct {
    // Spelling used both for matching script text and for naming the field in failure messages.
    const char *name;
    // Pointer to member, so one loop can read or write the same field in any KavoState. An int
    // field missing from this table is skipped by compareStates and by both round trips.
    int KavoState::*field;
} kIntKeys[] = {
    {"blink", &KavoState::blink},         {"winkLeft", &KavoState::winkLeft},
    {"winkRight", &KavoState::winkRight}, {"lookLeft", &KavoState::lookLeft},
    {"lookRight", &KavoState::lookRight}, {"lookUp", &KavoState::lookUp},
    {"lookDown", &KavoState::lookDown},   {"lowerFace", &KavoState::lowerFace},
    {"upperFace", &KavoState::upperFace}, {"action", &KavoState::action},
};
// Float counterpart of kIntKeys. Every loop in this file treats the two tables together as the
// full set of state keys.
const struct {
    const char *name;
    float KavoState::*field;
} kFloatKeys[] = {
    {"eyelidLeft", &KavoState::eyelidLeft},         {"eyelidRight", &KavoState::eyelidRight},
    {"eyeHorizontal", &KavoState::eyeHorizontal},   {"eyeVertical", &KavoState::eyeVertical},
    {"lowerFacePower", &KavoState::lowerFacePower}, {"upperFacePower", &KavoState::upperFacePower},
    {"actionPower", &KavoState::actionPower},
};

// Every field compared by bits, so NaNs and signed zeros count.
void compareStates(const KavoState &actual, const KavoState &expected)
{
    // QVERIFY2 returns from compareStates on the first mismatch, not from the calling test. The
    // caller keeps running, but the row is already marked failed.
    for (const auto &k : kIntKeys)
        QVERIFY2(actual.*k.field == expected.*k.field,
                 qPrintable(QString("%1: %2 != %3").arg(k.name).arg(actual.*k.field).arg(expected.*k.field)));
    // On a mismatch the two floats are printed as zero-padded 8-digit hex patterns, so a NaN with
    // a different payload is still readable in the message.
    for (const auto &k : kFloatKeys)
        QVERIFY2(bitsOf(actual.*k.field) == bitsOf(expected.*k.field),
                 qPrintable(QString("%1: %2 != %3")
                                .arg(k.name)
                                .arg(bitsOf(actual.*k.field), 8, 16, QChar('0'))
                                .arg(bitsOf(expected.*k.field), 8, 16, QChar('0'))));
}

// The "?" after the switch covers any value outside the four enumerators, such as an integer cast
// to EventKind.
QString kindName(EventKind kind)
{
    switch (kind) {
    case EventKind::State: return "state";
    case EventKind::Connected: return "connected";
    case EventKind::Disconnected: return "disconnected";
    case EventKind::Loop: return "loop";
    }
    return "?";
}

// "time:kind:user:action" per event, space separated.
QString summary(const Script &script)
{
    // Prints user and action for every kind, so unused fields show their defaults. For example "5
    // connected user=3" becomes "5:connected:3:1", where 1 is the default action.
    QStringList parts;
    for (const ScriptEvent &e : script.events)
        parts << QString("%1:%2:%3:%4").arg(e.timeMs).arg(kindName(e.kind)).arg(e.user).arg(e.state.action);
    return parts.join(' ');
}

// A token as error messages show it: control bytes as \xNN.
QString shown(const QByteArray &token)
{
    // Bytes below 0x20 and DEL (0x7f) become \x plus two lowercase hex digits, so CR becomes
    // "\x0d". Every other byte is appended as one character. The refusal rows build their expected
    // messages with this.
    QString out;
    for (char c : token)
        out += (uchar(c) < 0x20 || uchar(c) == 0x7f) ? QString("\\x%1").arg(uchar(c), 2, 16, QChar('0'))
                                                  : QString(QChar(c));
    return out;
}

// Prefixes "0 state " so a row only needs the key=value part. On refusal, or if the text yields
// any count other than one event, it only warns and returns a default ScriptEvent or the first
// event. The following compareStates then reports the difference instead of indexing an empty
// list.
ScriptEvent parseOneState(const QByteArray &body)
{
    Script script;
    std::string error;
    if (!kdk::parseScript(("0 state " + body).toStdString(), script, &error) || script.events.size() != 1)
        qWarning("refused: %s", error.c_str());
    return script.events.empty() ? ScriptEvent() : script.events.front();
}

} // namespace

// Each X_data slot fills a table whose rows QtTest passes to slot X one at a time. Inside X,
// QFETCH reads the columns by the names and types declared in X_data.
class TestScript : public QObject
{
    Q_OBJECT

private slots:
    void accepts_data();
    void accepts();
    void missingKeysAreDefaults();
    void everyKeyLandsInItsOwnField();
    void integers_data();
    void integers();
    void floats_data();
    void floats();
    void refuses_data();
    void refuses();
    void refusalKeepsNothing();
    void roundTrip_data();
    void roundTrip();
    void roundTripDistinctValues();
    void eventLine_data();
    void eventLine();
    void demoScript();
    void files_data();
    void files();
};

void TestScript::accepts_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("expected");

    // An empty script parses to no events, and its summary is the empty string.
    QTest::newRow("empty") << QByteArray() << "";
    QTest::newRow("comments and blanks only") << QByteArray("# nothing\n\n   \n\t# still nothing\n") << "";
    QTest::newRow("one event, no final newline") << QByteArray("7 state action=2") << "7:state:0:2";
    // '#' starts a comment even inside a token, so "user=3#no blank needed" still reads user 3.
    QTest::newRow("trailing comment")
        << QByteArray("0 state action=2 # push\n5 connected user=3#no blank needed\n")
        << "0:state:0:2 5:connected:3:1";
    QTest::newRow("tabs and spaces") << QByteArray("\t0\t state \taction=4  \n") << "0:state:0:4";
    QTest::newRow("CRLF line ends") << QByteArray("0 state action=2\r\n10 state action=4\r\n")
                                    << "0:state:0:2 10:state:0:4";
    // The UTF-8 byte-order mark before the first token is skipped rather than read as part of the
    // time.
    QTest::newRow("byte-order mark") << QByteArray("\xef\xbb\xbf" "0 disconnected user=9\n")
                                     << "0:disconnected:9:1";
    // Events sharing a time keep the order of their lines. The parser does not reorder events
    // within the same millisecond.
    QTest::newRow("same time keeps file order")
        << QByteArray("5 state action=8\n5 connected user=1\n5 state action=2\n5 disconnected user=1\n")
        << "5:state:0:8 5:connected:1:1 5:state:0:2 5:disconnected:1:1";
    // Unlike C's octal convention, "010" is ten here.
    QTest::newRow("leading zeros in time are decimal") << QByteArray("010 state\n") << "10:state:0:1";
    QTest::newRow("largest time") << QByteArray("4294967295 state\n") << "4294967295:state:0:1";
    // Nothing after a loop event is kept. refuses_data shows those lines are still checked for
    // errors.
    QTest::newRow("loop ends the script")
        << QByteArray("0 state action=2\n20 loop\n30 state action=4\n") << "0:state:0:2 20:loop:0:1";
    // A loop may share the time of the previous event. Only a loop at time 0 is refused, as
    // refuses_data shows.
    QTest::newRow("loop at the time of the last event")
        << QByteArray("0 state\n20 state action=2\n20 loop\n") << "0:state:0:1 20:state:0:2 20:loop:0:1";
    // User ids take the full unsigned 32-bit range in decimal or 0x hex, and both spellings of the
    // maximum give the same value.
    QTest::newRow("user id full 32 bits") << QByteArray("0 connected user=4294967295\n0 connected user=0xffffffff\n")
                                          << "0:connected:4294967295:1 0:connected:4294967295:1";
}

void TestScript::accepts()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, expected);

    Script script;
    std::string error;
    // On failure the parser's own message becomes the test's message.
    QVERIFY2(kdk::parseScript(text.toStdString(), script, &error), error.c_str());
    QCOMPARE(summary(script), expected);
}

// Every field is set by hand rather than taken from KavoState's constructor. A change to the
// struct's defaults therefore shows up here instead of moving both sides together. Only action
// defaults to 1.
void TestScript::missingKeysAreDefaults()
{
    const ScriptEvent e = parseOneState("");
    KavoState expected;
    for (const auto &k : kIntKeys)
        expected.*k.field = 0;
    for (const auto &k : kFloatKeys)
        expected.*k.field = 0.0f;
    expected.action = 1;
    compareStates(e.state, expected);

    Script script;
    std::string error;
    QVERIFY(kdk::parseScript("0 connected\n0 disconnected\n", script, &error));
    QCOMPARE(script.events.at(0).user, 0u);
    QCOMPARE(script.events.at(1).user, 0u);
}

// Each key is set alone to a value no default has. Since every other field of expected keeps
// KavoState's defaults, a key written into the wrong field, or one also touching a neighbour,
// fails the comparison.
void TestScript::everyKeyLandsInItsOwnField()
{
    for (const auto &k : kIntKeys) {
        const ScriptEvent e = parseOneState(QByteArray(k.name) + "=-77");
        KavoState expected;
        expected.*k.field = -77;
        compareStates(e.state, expected);
    }
    for (const auto &k : kFloatKeys) {
        const ScriptEvent e = parseOneState(QByteArray(k.name) + "=-0.125");
        KavoState expected;
        expected.*k.field = -0.125f;
        compareStates(e.state, expected);
    }
}

// Integer values take any 32-bit pattern: signed decimal or hex from INT_MIN up, and unsigned up
// to UINT_MAX, stored in two's complement. A sign may precede the 0x prefix but not follow it.
// Anything needing a 33rd bit is refused.
void TestScript::integers_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("value");

    QTest::newRow("zero") << QByteArray("0") << true << 0;
    QTest::newRow("negative") << QByteArray("-1") << true << -1;
    QTest::newRow("plus sign") << QByteArray("+5") << true << 5;
    QTest::newRow("leading zeros are decimal") << QByteArray("010") << true << 10;
    QTest::newRow("hex") << QByteArray("0x1f") << true << 31;
    QTest::newRow("hex upper case") << QByteArray("0X1F") << true << 31;
    QTest::newRow("negative hex") << QByteArray("-0x80") << true << -128;
    QTest::newRow("INT_MAX") << QByteArray("2147483647") << true << INT_MAX;
    QTest::newRow("INT_MIN") << QByteArray("-2147483648") << true << INT_MIN;
    QTest::newRow("INT_MIN in hex") << QByteArray("-0x80000000") << true << INT_MIN;
    // 2147483648 is 0x80000000, which as a 32-bit int is INT_MIN. Likewise 4294967295 is all ones,
    // which is -1.
    QTest::newRow("unsigned above INT_MAX wraps") << QByteArray("2147483648") << true << INT_MIN;
    QTest::newRow("UINT_MAX is -1") << QByteArray("4294967295") << true << -1;
    QTest::newRow("hex all ones is -1") << QByteArray("0xffffffff") << true << -1;
    QTest::newRow("33 bits") << QByteArray("4294967296") << false << 0;
    QTest::newRow("33 bits hex") << QByteArray("0x100000000") << false << 0;
    // Refused even though its low 32 bits would fit, because it needs more than 32 bits as a
    // signed value.
    QTest::newRow("below INT_MIN") << QByteArray("-2147483649") << false << 0;
    QTest::newRow("far too big") << QByteArray("99999999999999999999999") << false << 0;
    QTest::newRow("empty") << QByteArray("") << false << 0;
    QTest::newRow("sign only") << QByteArray("-") << false << 0;
    QTest::newRow("hex prefix only") << QByteArray("0x") << false << 0;
    QTest::newRow("double sign") << QByteArray("--1") << false << 0;
    QTest::newRow("sign after hex prefix") << QByteArray("0x-1") << false << 0;
    QTest::newRow("fraction") << QByteArray("1.0") << false << 0;
    QTest::newRow("exponent") << QByteArray("1e3") << false << 0;
    QTest::newRow("trailing junk") << QByteArray("12ab") << false << 0;
    QTest::newRow("hex digit beyond f") << QByteArray("0x1g") << false << 0;
    QTest::newRow("word") << QByteArray("one") << false << 0;
    // strtol would skip these leading whitespace bytes. Here the token must be a number from its
    // first byte.
    QTest::newRow("leading vertical tab") << QByteArray("\v5") << false << 0;
    QTest::newRow("leading form feed") << QByteArray("\f5") << false << 0;
}

void TestScript::integers()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, ok);
    QFETCH(int, value);

    Script script;
    std::string error;
    // upperFace stands in for every int key. The error check below pins the exact wording,
    // including the key's name.
    const bool parsed = kdk::parseScript(("0 state upperFace=" + text).toStdString(), script, &error);
    QCOMPARE(parsed, ok);
    if (ok) {
        QCOMPARE(script.events.at(0).state.upperFace, value);
    } else {
        // The token in the message passes through shown, so control bytes such as \v appear as
        // \x0b.
        QCOMPARE(QString::fromStdString(error),
                 QString("line 1: malformed integer '%1' for 'upperFace'").arg(shown(text)));
    }
}

void TestScript::floats_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<quint32>("bits");

    // What the parser decides; the reading of each number is the C library's.

    QTest::newRow("half") << QByteArray("0.5") << true << 0x3f000000u;
    // The sign survives: "-0" gives 0x80000000, not +0's all-zero pattern.
    QTest::newRow("negative zero") << QByteArray("-0") << true << 0x80000000u;
    QTest::newRow("nan") << QByteArray("nan") << true << 0x7fc00000u;
    QTest::newRow("nan with payload") << QByteArray("nan(0x5)") << true << 0x7fc00005u;
    QTest::newRow("inf") << QByteArray("inf") << true << 0x7f800000u;
    QTest::newRow("hex float") << QByteArray("0x1.8p1") << true << 0x40400000u;
    // Out-of-range decimals are not refused. Overflow gives +infinity's pattern and underflow
    // gives +0.
    QTest::newRow("overflow is infinity") << QByteArray("1e39") << true << 0x7f800000u;
    QTest::newRow("underflow is zero") << QByteArray("1e-50") << true << 0x00000000u;
    // Refused even though the test runs under a locale whose decimal separator is a comma.
    QTest::newRow("decimal comma") << QByteArray("0,5") << false << 0u;
    QTest::newRow("C suffix") << QByteArray("0.5f") << false << 0u;
    QTest::newRow("empty") << QByteArray("") << false << 0u;
    // strtof would read the 5 and stop before the "e". Here the whole token must be consumed, so
    // the row fails.
    QTest::newRow("dangling exponent") << QByteArray("5e") << false << 0u;
    QTest::newRow("infinity misspelt") << QByteArray("infx") << false << 0u;
    // strtof would skip these; a number is the whole token and nothing else.
    QTest::newRow("leading vertical tab") << QByteArray("\v0.25") << false << 0u;
    QTest::newRow("leading form feed") << QByteArray("\f0.25") << false << 0u;
    QTest::newRow("leading CR") << QByteArray("\r0.25") << false << 0u;
    QTest::newRow("trailing vertical tab") << QByteArray("0.25\v") << false << 0u;
    // The CR before the end is a line end, leaving the token "0.25", whose pattern is 0x3e800000.
    QTest::newRow("CR ending the line is its line end") << QByteArray("0.25\r") << true << 0x3e800000u;
}

void TestScript::floats()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, ok);
    QFETCH(quint32, bits);

    // A script reads the same whatever the user's locale.
    CommaLocale comma;
    // The row fails instead of skipping when the comma locale cannot be set. Otherwise the
    // locale-independence check would silently pass.
    QVERIFY2(comma.active(), "no de_DE.UTF-8 locale (Debian: locales-all)");
    Script script;
    std::string error;
    const bool parsed = kdk::parseScript(("0 state eyeVertical=" + text).toStdString(), script, &error);
    QCOMPARE(parsed, ok);
    if (ok) {
        // Compared as hex strings so a failing row prints both bit patterns readably rather than
        // as decimal integers.
        QCOMPARE(QString::number(bitsOf(script.events.at(0).state.eyeVertical), 16), QString::number(bits, 16));
    } else {
        QCOMPARE(QString::fromStdString(error),
                 QString("line 1: malformed number '%1' for 'eyeVertical'").arg(shown(text)));
    }
}

void TestScript::refuses_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("error");

    QTest::newRow("unknown key") << QByteArray("0 state\n0 state smile=1\n") << "line 2: unknown key 'smile'";
    QTest::newRow("keys are case-sensitive") << QByteArray("0 state Blink=1") << "line 1: unknown key 'Blink'";
    // Keys are checked per kind. Device events accept only user, and state events refuse it.
    QTest::newRow("state key on a device event")
        << QByteArray("0 connected blink=1") << "line 1: unknown key 'blink'";
    QTest::newRow("user on a state event") << QByteArray("0 state user=1") << "line 1: unknown key 'user'";
    QTest::newRow("unknown kind") << QByteArray("0 wink") << "line 1: unknown kind 'wink'";
    QTest::newRow("kinds are case-sensitive") << QByteArray("0 State") << "line 1: unknown kind 'State'";
    QTest::newRow("missing kind") << QByteArray("# header\n5\n") << "line 2: missing event kind";
    // The first token is always the time, so a line starting with a kind fails as a malformed time
    // rather than a missing one.
    QTest::newRow("kind without time") << QByteArray("state blink=1") << "line 1: malformed time 'state'";
    QTest::newRow("negative time") << QByteArray("-5 state") << "line 1: malformed time '-5'";
    QTest::newRow("fractional time") << QByteArray("1.5 state") << "line 1: malformed time '1.5'";
    QTest::newRow("time beyond 32 bits") << QByteArray("4294967296 state") << "line 1: malformed time '4294967296'";
    QTest::newRow("time goes back")
        << QByteArray("10 state\n\n# a comment\n5 state\n") << "line 4: time 5 goes back before 10";
    // The loop's time still counts as the latest time, so 5 after "10 loop" is refused like any
    // other step back.
    QTest::newRow("time goes back after a loop")
        << QByteArray("0 state\n10 loop\n5 state\n") << "line 3: time 5 goes back before 10";
    QTest::newRow("lines after a loop are still checked")
        << QByteArray("0 state\n10 loop\n20 state smile=1\n") << "line 3: unknown key 'smile'";
    QTest::newRow("bare word") << QByteArray("0 state blink") << "line 1: expected key=value, got 'blink'";
    QTest::newRow("value without key") << QByteArray("0 state =1") << "line 1: expected key=value, got '=1'";
    // An empty value still reaches the integer reader, which refuses the empty token.
    QTest::newRow("empty value") << QByteArray("0 state blink=") << "line 1: malformed integer '' for 'blink'";
    // Blanks split tokens before '=' is looked for, so "blink" alone is the offending token.
    QTest::newRow("blank around equals")
        << QByteArray("0 state blink = 1") << "line 1: expected key=value, got 'blink'";
    QTest::newRow("duplicate key") << QByteArray("0 state blink=1 blink=0") << "line 1: duplicate key 'blink'";
    QTest::newRow("loop with keys") << QByteArray("5 loop user=1") << "line 1: loop takes no keys, got 'user'";
    // The message gives the reason: a loop at 0 would restart with no time passing.
    QTest::newRow("loop at zero")
        << QByteArray("0 state\n0 loop\n") << "line 2: loop at time 0 would repeat without pause";
    QTest::newRow("malformed user") << QByteArray("0 connected user=x") << "line 1: malformed integer 'x' for 'user'";
    QTest::newRow("CRLF keeps line numbers")
        << QByteArray("0 state\r\n\r\n0 state smile=1\r\n") << "line 3: unknown key 'smile'";
    // Only a CR right before the line's \n (or the end) is a line end.
    QTest::newRow("lone CR inside a line is part of its token")
        << QByteArray("0 state blink=1\rwinkLeft=1\n") << "line 1: malformed integer '1\\x0dwinkLeft=1' for 'blink'";
    // A CR not followed by \n or the end is an ordinary byte. CR-only files are therefore one
    // line, and "state\r5" reads as a single kind token.
    QTest::newRow("CR-only line ends make one line")
        << QByteArray("0 state\r5 state\r") << "line 1: unknown kind 'state\\x0d5'";
    QTest::newRow("control bytes are shown escaped")
        << QByteArray("0 st\x01" "ate") << "line 1: unknown kind 'st\\x01ate'";
    // Of the 100-byte key, only the first 64 bytes appear, followed by "...".
    QTest::newRow("long tokens are cut")
        << QByteArray("0 state ") + QByteArray(100, 'k') + "=1"
        << "line 1: unknown key '" + QString(64, 'k') + "...'";
}

void TestScript::refuses()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, error);

    Script script;
    std::string message;
    QVERIFY(!kdk::parseScript(text.toStdString(), script, &message));
    QCOMPARE(QString::fromStdString(message), error);
}

// The second text fails on its third line (3 is before 5). The Script from the first parse must
// still hold exactly its one event, not the 0:state:0:4 event read before the failure.
void TestScript::refusalKeepsNothing()
{
    Script script;
    std::string error;
    QVERIFY(kdk::parseScript("0 state action=2\n", script, &error));
    QVERIFY(!kdk::parseScript("0 state action=4\n5 state action=8\n3 state\n", script, &error));
    QCOMPARE(summary(script), QString("0:state:0:2"));

    // A null error pointer is allowed.
    QVERIFY(!kdk::parseScript("0 wink\n", script, nullptr));
}

// Each row puts one int in every int key and one float pattern in every float key. Together the
// rows cover the int extremes, denormals, FLT_MIN and FLT_MAX, a value with no short exact
// decimal, infinities, and NaNs with either sign and varied payloads.
void TestScript::roundTrip_data()
{
    QTest::addColumn<int>("intValue");
    QTest::addColumn<quint32>("floatBits");

    QTest::newRow("zeros") << 0 << 0x00000000u;
    QTest::newRow("negative zero, -1") << -1 << 0x80000000u;
    QTest::newRow("INT_MIN, smallest denormal") << INT_MIN << 0x00000001u;
    QTest::newRow("INT_MAX, largest denormal") << INT_MAX << 0x007fffffu;
    QTest::newRow("negative denormal") << 0x80 << 0x80000001u;
    QTest::newRow("smallest normal") << 0x800 << bitsOf(FLT_MIN);
    QTest::newRow("largest float") << 1 << bitsOf(FLT_MAX);
    QTest::newRow("negative largest") << 8192 << bitsOf(-FLT_MAX);
    QTest::newRow("0.1 has no short decimal") << 2 << bitsOf(0.1f);
    QTest::newRow("one ulp above one") << 3 << 0x3f800001u;
    QTest::newRow("-1e-05") << 4 << bitsOf(-1e-05f);
    QTest::newRow("inf") << 5 << 0x7f800000u;
    QTest::newRow("-inf") << 6 << 0xff800000u;
    QTest::newRow("nan") << 7 << 0x7fc00000u;
    QTest::newRow("-nan") << 8 << 0xffc00000u;
    QTest::newRow("nan with payload") << 9 << 0x7fc12345u;
    QTest::newRow("-nan with full payload") << 10 << 0xffffffffu;
}

// Every key survives format and parse bit for bit: this is how states cross
// the network.
void TestScript::roundTrip()
{
    // formatEventLine output must parse back bit for bit with parseEventLine. On failure, the line
    // itself is shown before the error.
    QFETCH(int, intValue);
    QFETCH(quint32, floatBits);

    ScriptEvent event;
    event.kind = EventKind::State;
    for (const auto &k : kIntKeys)
        event.state.*k.field = intValue;
    for (const auto &k : kFloatKeys)
        event.state.*k.field = fromBits(floatBits);

    const std::string line = kdk::formatEventLine(event);
    ScriptEvent back;
    std::string error;
    QVERIFY2(kdk::parseEventLine(line, back, &error), (line + ": " + error).c_str());
    QCOMPARE(back.kind, EventKind::State);
    compareStates(back.state, event.state);

    for (EventKind kind : {EventKind::Connected, EventKind::Disconnected}) {
        ScriptEvent device;
        device.kind = kind;
        // The row's int is reused as an unsigned user id, so -1 checks 4294967295 and INT_MIN
        // checks 2147483648.
        device.user = static_cast<unsigned int>(intValue);
        QVERIFY(kdk::parseEventLine(kdk::formatEventLine(device), back, &error));
        QCOMPARE(back.kind, kind);
        QCOMPARE(back.user, device.user);
    }
}

// Distinct values catch a key written under another key's name.
void TestScript::roundTripDistinctValues()
{
    // Ints become 1000003, 2000006, up to 10000030 and fit easily. Floats become 1/11 through
    // 1/17. No two keys share a value, so a swapped key name changes the parsed state.
    ScriptEvent event;
    int i = 1;
    for (const auto &k : kIntKeys)
        event.state.*k.field = i++ * 1000003;
    for (const auto &k : kFloatKeys)
        event.state.*k.field = 1.0f / static_cast<float>(i++);

    const std::string line = kdk::formatEventLine(event);
    // The leading space and trailing '=' stop one key name from being matched inside another.
    for (const auto &k : kIntKeys)
        QVERIFY2(line.find(std::string(" ") + k.name + "=") != std::string::npos, k.name);
    for (const auto &k : kFloatKeys)
        QVERIFY2(line.find(std::string(" ") + k.name + "=") != std::string::npos, k.name);

    ScriptEvent back;
    std::string error;
    QVERIFY2(kdk::parseEventLine(line, back, &error), error.c_str());
    compareStates(back.state, event.state);
}

// A single event line has no time column. It accepts the same key syntax, comments and a final CR
// as scripts, but refuses loop and blank lines.
void TestScript::eventLine_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("result"); // kind:user:action, or the error

    QTest::newRow("state") << QByteArray("state action=4") << true << "state:0:4";
    QTest::newRow("line end and comment") << QByteArray("connected user=2 # hi\r") << true << "connected:2:1";
    // Without a time column the first token is the kind, so "0" is reported as an unknown kind.
    QTest::newRow("no time column") << QByteArray("0 state") << false << "unknown kind '0'";
    QTest::newRow("loop is refused") << QByteArray("loop") << false << "loop is not an event";
    QTest::newRow("empty") << QByteArray("   ") << false << "empty line";
    QTest::newRow("bad key") << QByteArray("state smile=1") << false << "unknown key 'smile'";
    QTest::newRow("lone CR") << QByteArray("state action=4\rblink=1") << false
                             << "malformed integer '4\\x0dblink=1' for 'action'";
}

void TestScript::eventLine()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, ok);
    QFETCH(QString, result);

    ScriptEvent event;
    std::string error;
    QCOMPARE(kdk::parseEventLine(line.toStdString(), event, &error), ok);
    if (ok)
        QCOMPARE(QString("%1:%2:%3").arg(kindName(event.kind)).arg(event.user).arg(event.state.action), result);
    else
        QCOMPARE(QString::fromStdString(error), result);
}

// What the local engine plays when no script is given.
void TestScript::demoScript()
{
    // Besides parsing, the demo must start with a Connected event and end with a Loop strictly
    // after the event before it. That is stricter than the parser, which accepts a loop at the
    // same time.
    Script script;
    std::string error;
    QVERIFY2(kdk::parseScript(kdk::demoScriptText(), script, &error), error.c_str());
    QVERIFY(script.events.size() > 2);
    QCOMPARE(script.events.front().kind, EventKind::Connected);
    QCOMPARE(script.events.back().kind, EventKind::Loop);
    // Indexing size() - 2 is only reached after the check above passes, because QVERIFY returns on
    // failure.
    QVERIFY(script.events.back().timeMs > script.events[script.events.size() - 2].timeMs);

    // Every mental command and every facial gesture shows up within one round.
    QSet<int> actions;
    int lowerBits = 0, upperBits = 0;
    for (const ScriptEvent &e : script.events) {
        if (e.kind != EventKind::State)
            continue;
        actions.insert(e.state.action);
        lowerBits |= e.state.lowerFace;
        upperBits |= e.state.upperFace;
    }
    // Covers the fourteen single-bit actions 1 through 8192, each of which must appear as some
    // state's action.
    for (int bit = 0; bit <= 13; ++bit)
        QVERIFY2(actions.contains(1 << bit), qPrintable(QString::number(1 << bit)));
    // Only every bit of these masks must be set by some state event. Other bits may also appear.
    QCOMPARE(lowerBits & 0xf80, 0xf80);
    QCOMPARE(upperBits & 0x60, 0x60);
}

// Only regular files of bounded size are read: a FIFO would block the caller
// (the GUI thread) and a device like /dev/zero would never end.
void TestScript::files_data()
{
    // kind names the entry to create in the temporary directory, or is an absolute path used as it
    // is.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("error"); // start of what follows "<path>: "; empty when it loads

    QTest::newRow("regular file") << "good" << "";
    QTest::newRow("exactly at the limit is read") << "at limit" << "line 2: malformed time '\\x00\\x00";
    // A single byte more is refused by size, before any line is read.
    QTest::newRow("over the limit") << "over limit" << "larger than the 16 MiB limit";
    QTest::newRow("FIFO without a writer") << "fifo" << "not a regular file (a FIFO)";
    QTest::newRow("endless device") << "/dev/zero" << "not a regular file (a device)";
    QTest::newRow("directory") << "dir" << "not a regular file (a directory)";
    QTest::newRow("missing") << "missing" << "cannot open: No such file or directory";
}

void TestScript::files()
{
    QFETCH(QString, kind);
    QFETCH(QString, error);

    // A new directory for each row, removed with its contents when dir goes out of scope.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString path = kind.startsWith('/') ? kind : dir.filePath(kind);
    // "good", "at limit" and "over limit" all start with the same valid line. Only the latter two
    // are then extended.
    if (kind == "good" || kind.endsWith("limit")) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("0 state action=2\n");
        // Sparse: the rest reads as NUL bytes and takes no disk.
        if (kind != "good")
            QVERIFY(f.resize(qint64(kdk::kMaxScriptFileBytes) + (kind == "over limit" ? 1 : 0)));
    } else if (kind == "fifo") {
        // A FIFO with no writer. A blocking open for reading would wait forever, so this row hangs
        // unless the loader refuses it first.
        QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
    } else if (kind == "dir") {
        // mkpath(".") creates the directory at path itself.
        QVERIFY(QDir(path).mkpath("."));
    }

    Script script;
    std::string message;
    // encodeName gives the path's file-system byte form, which the loader takes as a std::string.
    const bool loaded = kdk::loadScriptFile(QFile::encodeName(path).toStdString(), script, &message);
    if (error.isEmpty()) {
        QVERIFY2(loaded, message.c_str());
        QCOMPARE(summary(script), QString("0:state:0:2"));
    } else {
        QVERIFY(!loaded);
        // Only the start is matched. The message must begin with the path, then ": " and the row's
        // text.
        QVERIFY2(QString::fromStdString(message).startsWith(path + ": " + error), message.c_str());
    }
}

// Generates main() to run every private slot of TestScript in declaration order.
QTEST_MAIN(TestScript)
#include "tst_script.moc"
