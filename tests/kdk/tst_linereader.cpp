// The stream reader between the socket and the event parser.
#include "linereader.h"

#include <QtTest>

using kdk::LineReader;

namespace {

// Feeds each chunk in turn and copies every line into a QByteArray as the callback delivers it, so
// the returned lines keep the order of the whole stream.
QList<QByteArray> feedAll(LineReader &reader, const QList<QByteArray> &chunks)
{
    QList<QByteArray> lines;
    for (const QByteArray &c : chunks)
        reader.feed(std::string_view(c.constData(), size_t(c.size())),
                    [&](std::string_view l) { lines << QByteArray(l.data(), int(l.size())); });
    return lines;
}

} // namespace

class TestLineReader : public QObject {
    Q_OBJECT

private slots:
    void splitsLines_data();
    void splitsLines();
    void everyChunkingGivesTheSameLines();
    void holdsNoMoreThanTheLimit();
    void resetForgetsThePartialLine();
};

void TestLineReader::splitsLines_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<int>("maxLine");
    QTest::addColumn<QList<QByteArray>>("lines");
    QTest::addColumn<int>("oversized");
    QTest::addColumn<int>("pending");

    using L = QList<QByteArray>;
    // The pending column counts the bytes held for a line not yet ended, and oversized counts
    // lines dropped for passing maxLine.
    QTest::newRow("two lines in one chunk") << L{"a b\nc\n"} << 16 << L{"a b", "c"} << 0 << 0;
    // "ab", "c" and "d\ne" join into "abcd", and the lone "e" stays pending as 1 byte.
    QTest::newRow("line across chunks") << L{"ab", "c", "d\ne"} << 16 << L{"abcd"} << 0 << 1;
    QTest::newRow("empty lines are lines") << L{"\n\n", "\n"} << 16 << L{"", "", ""} << 0 << 0;
    QTest::newRow("no newline yet") << L{"partial"} << 16 << L{} << 0 << 7;
    QTest::newRow("any byte is data")
        << L{QByteArray("\0x\xff\r\n", 5)} << 16 << L{QByteArray("\0x\xff\r", 4)} << 0 << 0;
    QTest::newRow("exactly the limit") << L{"12345678\n"} << 8 << L{"12345678"} << 0 << 0;
    // Nine bytes against a limit of 8 drops the whole line and counts it once; the next line "ok"
    // comes through.
    QTest::newRow("one past the limit") << L{"123456789\nok\n"} << 8 << L{"ok"} << 1 << 0;
    QTest::newRow("limit crossed across chunks, rest skipped up to newline")
        << L{"12345", "6789", "abcdefgh", "ij\nok\n"} << 8 << L{"ok"} << 1 << 0;
    // Eight bytes fill the limit exactly; the newline arriving in the next chunk does not push the
    // line over.
    QTest::newRow("newline right after the limit") << L{"12345678", "\n"} << 8 << L{"12345678"} << 0 << 0;
    QTest::newRow("two long lines count twice") << L{"123456789\n123456789\n"} << 8 << L{} << 2 << 0;
    // Pending is 0 while skipping, because the bytes of a line known to be too long are not held.
    QTest::newRow("long line still open") << L{"123456789", "abc"} << 8 << L{} << 1 << 0;
}

void TestLineReader::splitsLines()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(int, maxLine);
    QFETCH(QList<QByteArray>, lines);
    QFETCH(int, oversized);
    QFETCH(int, pending);

    LineReader reader{size_t(maxLine)};
    QCOMPARE(feedAll(reader, chunks), lines);
    QCOMPARE(reader.oversized(), quint64(oversized));
    QCOMPARE(reader.pending(), size_t(pending));
}

void TestLineReader::everyChunkingGivesTheSameLines()
{
    const QByteArray stream = "state a=1\n\nlonger than ten bytes\nx\r\n12345678\n";
    const QList<QByteArray> expected{"state a=1", "", "x\r", "12345678"};
    // Tries every pair of cut points, giving three chunks, some of them empty. "longer than ten
    // bytes" exceeds the limit of 10 and is the one oversized line, and "x\r" keeps its carriage
    // return.
    for (int cut1 = 0; cut1 <= stream.size(); ++cut1) {
        for (int cut2 = cut1; cut2 <= stream.size(); ++cut2) {
            LineReader reader(10);
            const QList<QByteArray> got =
                feedAll(reader, {stream.left(cut1), stream.mid(cut1, cut2 - cut1), stream.mid(cut2)});
            if (got != expected || reader.oversized() != 1)
                QFAIL(qPrintable(QString("cuts at %1 and %2").arg(cut1).arg(cut2)));
        }
    }
    // The most extreme split is one byte per chunk.
    LineReader bytewise(10);
    QList<QByteArray> chunks;
    for (char c : stream)
        chunks << QByteArray(1, c);
    QCOMPARE(feedAll(bytewise, chunks), expected);
}

void TestLineReader::holdsNoMoreThanTheLimit()
{
    // Two million bytes with no newline: the held text must never grow past the limit, and the run
    // counts as one oversized line.
    LineReader reader; // the real limit
    const QByteArray chunk(1000, 'z');
    for (int i = 0; i < 2000; ++i) {
        feedAll(reader, {chunk});
        QVERIFY(reader.pending() <= reader.maxLine());
    }
    QCOMPARE(reader.oversized(), quint64(1));
    // "tail" still belongs to the skipped line, so only "next" comes out.
    QCOMPARE(feedAll(reader, {"tail\nnext\n"}), QList<QByteArray>{"next"});
}

void TestLineReader::resetForgetsThePartialLine()
{
    // reset must clear both a partial line and the skipping of an oversized one.
    LineReader reader(8);
    feedAll(reader, {"half"});
    reader.reset();
    QCOMPARE(feedAll(reader, {"new\n"}), QList<QByteArray>{"new"});
    feedAll(reader, {"123456789"}); // now skipping an oversized line
    reader.reset();
    QCOMPARE(feedAll(reader, {"ok\n"}), QList<QByteArray>{"ok"});
}

QTEST_MAIN(TestLineReader)
#include "tst_linereader.moc"
