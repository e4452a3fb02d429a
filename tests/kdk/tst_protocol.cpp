// The handshake lines, as both ends judge them.
#include "protocol.h"

#include <QtTest>

namespace proto = kdk::protocol;

// Registers Greeting with the meta-type system so that it can be a column in hostGreeting_data and
// be read back with QFETCH.
Q_DECLARE_METATYPE(proto::Greeting)

class TestProtocol : public QObject {
    Q_OBJECT

private slots:
    void hostGreeting_data();
    void hostGreeting();
    void clientHello_data();
    void clientHello();
    void foreignBytesAreSpottedEarly_data();
    void foreignBytesAreSpottedEarly();
};

void TestProtocol::hostGreeting_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<proto::Greeting>("expected");

    const auto ok = proto::Greeting::Accepted, refused = proto::Greeting::Refused, foreign = proto::Greeting::Foreign;
    // hostAccept builds the line a host sends. chopped(1) drops its last character so that, like
    // every other row, it reaches the parser without its line ending.
    QTest::newRow("what kdk-sim sends") << QByteArray::fromStdString(proto::hostAccept(1, "kdk-sim 1.0")).chopped(1)
                                        << ok;
    QTest::newRow("bare") << QByteArray("KDK-ENGINE 1 OK") << ok;
    // A trailing CR is tolerated, so hosts that end lines with CR LF are still accepted.
    QTest::newRow("CR before newline") << QByteArray("KDK-ENGINE 1 OK host\r") << ok;
    QTest::newRow("refusal with reason") << QByteArray("KDK-ENGINE ERROR busy") << refused;
    QTest::newRow("refusal without reason") << QByteArray("KDK-ENGINE ERROR") << refused;
    // The parser is given proto::kVersion. A line naming any other version counts as foreign, not
    // as a refusal, even though it is well formed.
    QTest::newRow("newer version only") << QByteArray("KDK-ENGINE 2 OK") << foreign;
    QTest::newRow("leading zero") << QByteArray("KDK-ENGINE 01 OK") << foreign;
    QTest::newRow("no status") << QByteArray("KDK-ENGINE 1") << foreign;
    // The status must be a whole word. "OKAY" is not read as OK followed by extra text.
    QTest::newRow("status glued") << QByteArray("KDK-ENGINE 1 OKAY") << foreign;
    QTest::newRow("lower case name") << QByteArray("kdk-engine 1 OK") << foreign;
    QTest::newRow("http") << QByteArray("HTTP/1.1 400 Bad Request\r") << foreign;
    QTest::newRow("empty") << QByteArray() << foreign;
}

void TestProtocol::hostGreeting()
{
    QFETCH(QByteArray, line);
    QFETCH(proto::Greeting, expected);
    std::string detail;
    // detail is an out-parameter that receives the text after ERROR. The status is checked first
    // for every row.
    QCOMPARE(proto::parseHostGreeting(line.toStdString(), proto::kVersion, &detail), expected);
    // Only the refusal row that ends in "busy" checks detail. The row without a reason checks the
    // status alone.
    if (expected == proto::Greeting::Refused && line.endsWith("busy"))
        QCOMPARE(QByteArray::fromStdString(detail), QByteArray("busy"));
}

void TestProtocol::clientHello_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("version");

    // Round trip: whatever clientHello produces, minus its final character, must parse back to
    // kVersion.
    QTest::newRow("ours") << QByteArray::fromStdString(proto::clientHello()).chopped(1) << proto::kVersion;
    QTest::newRow("a newer client") << QByteArray("KDK-ENGINE 7") << 7;
    QTest::newRow("CR") << QByteArray("KDK-ENGINE 1\r") << 1;
    // -1 is the single answer for every unusable hello: zero, negative, too large for an int,
    // trailing words, or another protocol altogether.
    QTest::newRow("version 0") << QByteArray("KDK-ENGINE 0") << -1;
    QTest::newRow("negative") << QByteArray("KDK-ENGINE -1") << -1;
    QTest::newRow("huge") << QByteArray("KDK-ENGINE 99999999999") << -1;
    QTest::newRow("trailing text") << QByteArray("KDK-ENGINE 1 please") << -1;
    QTest::newRow("http request") << QByteArray("GET / HTTP/1.1\r") << -1;
}

void TestProtocol::clientHello()
{
    QFETCH(QByteArray, line);
    QFETCH(int, version);
    QCOMPARE(proto::parseClientHello(line.toStdString()), version);
}

void TestProtocol::foreignBytesAreSpottedEarly_data()
{
    QTest::addColumn<QByteArray>("received");
    QTest::addColumn<bool>("possible");

    // couldBeGreeting judges a partial line. An empty buffer, or any prefix of a valid greeting,
    // stays possible so the caller keeps reading.
    QTest::newRow("nothing yet") << QByteArray() << true;
    QTest::newRow("first bytes of the name") << QByteArray("KDK-") << true;
    QTest::newRow("name and space") << QByteArray("KDK-ENGINE ") << true;
    QTest::newRow("past the name") << QByteArray("KDK-ENGINE 1 O") << true;
    QTest::newRow("first byte wrong") << QByteArray("H") << false;
    QTest::newRow("wrong after a good start") << QByteArray("KDK-X") << false;
    // The name must be followed by a space. One wrong byte at that point rules the line out before
    // it is complete.
    QTest::newRow("name without space") << QByteArray("KDK-ENGINEX") << false;
}

void TestProtocol::foreignBytesAreSpottedEarly()
{
    QFETCH(QByteArray, received);
    QFETCH(bool, possible);
    QCOMPARE(proto::couldBeGreeting(received.toStdString()), possible);
}

QTEST_MAIN(TestProtocol)
#include "tst_protocol.moc"
