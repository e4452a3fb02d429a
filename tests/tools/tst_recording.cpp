// The recording file's format: datagrams to rows and CSV lines, and the file
// read back to the very same bytes; what the rows say for each kind of value;
// and the refusal of a bad file, named by its line.
#include "oscrows.h"
#include "recordingfile.h"

#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <cstring>

namespace {

// Always appends at least one NUL, then more NULs up to a multiple of 4, so "/a" (2 bytes) becomes
// 4 bytes and "/all" (4 bytes) becomes 8, because the terminator goes on before the loop checks
// the size.
QByteArray pad(QByteArray s)
{
    s += '\0';
    while (s.size() % 4)
        s += '\0';
    return s;
}

// OSC stores arguments and bundle element sizes big-endian; qToBigEndian writes that byte order
// into the buffer whatever the host order is.
QByteArray be32(quint32 v)
{
    char b[4];
    qToBigEndian(v, b);
    return QByteArray(b, 4);
}

// The 64-bit counterpart of be32, used for bundle time tags and for the h, t and d arguments.
QByteArray be64(quint64 v)
{
    char b[8];
    qToBigEndian(v, b);
    return QByteArray(b, 8);
}

// The float is given as its raw bit pattern, so a case can pin exact values such as negative zero
// or a NaN payload.
QByteArray floatMessage(const QByteArray &address, quint32 bits) { return pad(address) + pad(",f") + be32(bits); }

// Builds the 8-byte "#bundle" header and the 64-bit time tag, then adds each element after its
// big-endian byte size; the default tag 1 is the one the rows show as timetag 1.
QByteArray bundle(const QList<QByteArray> &messages, quint64 timetag = 1)
{
    QByteArray out = QByteArray("#bundle\0", 8) + be64(timetag);
    for (const QByteArray &m : messages)
        out += be32(quint32(m.size())) + m;
    return out;
}

// The CSV lines of one datagram, numbered 7 at t = 1.5 s.
QByteArray csvOf(const QByteArray &datagram)
{
    std::vector<recording::Row> rows;
    // The micros 1500000 and the number 7 come back as the "1.500000,7" that starts every expected
    // line.
    recording::appendRows(datagram.constData(), std::size_t(datagram.size()), 1500000, 7, rows);
    std::string text;
    // Each row becomes one CSV line in the same string, so a bundle gives several lines back to
    // back.
    for (const recording::Row &r : rows)
        recording::appendCsvLine(text, r);
    return QByteArray::fromStdString(text);
}

// Holds, in file order, each datagram rebuilt from its rows and the micros of its first row, plus
// the outcome and the error text.
struct ReadBack {
    bool ok = false;
    QString error;
    QList<QByteArray> datagrams;
    QList<quint64> micros;
};

ReadBack readBack(const QString &path)
{
    ReadBack r;
    std::string error, bytes;
    // readRecording hands the lambda the rows of one datagram at a time; returning false stops the
    // read, and what/bad let buildDatagram's own complaint become the reader's error.
    r.ok = recording::readRecording(
        path.toStdString(),
        [&](const std::vector<recording::Row> &rows, std::string *what, std::size_t *bad) {
            if (!recording::buildDatagram(rows.data(), rows.size(), bytes, what, bad))
                return false;
            r.datagrams << QByteArray::fromStdString(bytes);
            // The first row's t stands for the whole datagram; badFile shows that the reader
            // refuses rows of one datagram whose t differ.
            r.micros << rows[0].micros;
            return true;
        },
        nullptr, &error);
    r.error = QString::fromStdString(error);
    return r;
}

} // namespace

class TestRecording : public QObject {
    Q_OBJECT

private slots:
    // Every file that write() makes goes into m_dir, so a directory that could not be made fails
    // the run before any test.
    void initTestCase() { QVERIFY(m_dir.isValid()); }
    void datagramRoundTrip_data();
    void datagramRoundTrip();
    void floatText_data();
    void floatText();
    void header();
    void badFile_data();
    void badFile();
    void missingFile();

private:
    QString write(const QByteArray &text)
    {
        // The counter gives each file its own name (r1.csv, r2.csv, ...), so no test overwrites
        // another test's file.
        const QString path = m_dir.filePath(QString("r%1.csv").arg(++m_files));
        QFile f(path);
        // An empty path signals a failed open or a short write; every caller checks it with
        // QVERIFY before reading.
        if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size())
            return QString();
        return path;
    }

    QTemporaryDir m_dir;
    int m_files = 0;
};

void TestRecording::datagramRoundTrip_data()
{
    QTest::addColumn<QByteArray>("datagram");
    // An empty csv means the datagram is expected back as the one hex row; datagramRoundTrip
    // builds that row from the bytes.
    QTest::addColumn<QByteArray>("csv"); // the lines, as the file holds them

    QTest::newRow("the program's /COG/ bundle")
        << bundle({floatMessage("/COG/PUSH", 0x3f000000)}) << QByteArray("1.500000,7,1,/COG/PUSH,f,0.5\n");
    // Both messages of one bundle share t, number and timetag, one line each.
    QTest::newRow("a bundle's messages share the number")
        << bundle({floatMessage("/EXP/BLINK", 0x3f800000), floatMessage("/EXP/SMILE", 0x3dfcd6de)})
        << QByteArray("1.500000,7,1,/EXP/BLINK,f,1\n1.500000,7,1,/EXP/SMILE,f,0.123456702\n");
    QTest::newRow("a time tag other than at once")
        << bundle({floatMessage("/a", 0)}, 0xdeadbeef00000001ull)
        << QByteArray("1.500000,7,16045690981097406465,/a,f,0\n");
    // Outside a bundle the timetag field stays empty; 0x80000000 prints as -0, so the sign
    // survives.
    QTest::newRow("a message alone has no time tag")
        << floatMessage("/x", 0x80000000) << QByteArray("1.500000,7,,/x,f,-0\n");
    QTest::newRow("every type tag")
        << pad("/all") + pad(",ifsSbhtdcrmTFNI[i]") + be32(quint32(-7)) + be32(0x3e800000) + pad("text") +
               pad("sym") + be32(3) + QByteArray("ab\xff\0", 4) + be64(quint64(-2)) + be64(42) +
               be64(0x3fb999999999999aull) + be32('A') + QByteArray("\x01\x02\x03\x04", 4) +
               QByteArray("\x00\x90\x40\x7f", 4) + be32(9)
        << QByteArray("1.500000,7,,/all,ifsSbhtdcrmTFNI[i],-7,0.25,text,sym,6162ff,-2,42,0.10000000000000001,65,"
                      "01020304,0090407f,9\n");
    // Even with no type tags the row keeps an empty types field and an empty value field.
    QTest::newRow("no arguments keep the value column")
        << pad("/ping") + pad(",") << QByteArray("1.500000,7,,/ping,,\n");
    // The comma, quotes, # and CR LF force quoting with the inner quotes doubled; the row still
    // ends in one \n after the closing quote.
    QTest::newRow("text that needs quotes")
        << pad("/say") + pad(",s") + pad("a \"b\", #c\r\nd") << QByteArray("1.500000,7,,/say,s,\"a \"\"b\"\", #c\r\nd\"\n");
    QTest::newRow("UTF-8 text") << pad("/s\xc3\xa9") + pad(",s") + pad("\xe2\x82\xac")
                                << QByteArray("1.500000,7,,/s\xc3\xa9,s,\xe2\x82\xac\n");
    // Whatever rows could not give back exactly is kept whole, as hex.
    QTest::newRow("not OSC") << QByteArray("hello\0\xff", 7) << QByteArray("1.500000,7,,,,68656c6c6f00ff\n");
    QTest::newRow("empty datagram") << QByteArray() << QByteArray("1.500000,7,,,,\n");
    // A bundle with no elements has no message to make a row of, so it falls back to hex.
    QTest::newRow("empty bundle") << bundle({}) << QByteArray("1.500000,7,,,,2362756e646c65000000000000000001\n");
    // This and every case below with an empty csv expect the hex row. These cases are nesting,
    // non-zero padding, truncation, an element size past the end, missing or unknown tags, and bad
    // UTF-8.
    QTest::newRow("nested bundle") << bundle({bundle({floatMessage("/a", 0)})}) << QByteArray();
    QTest::newRow("padding that is not zero")
        << QByteArray("/a\0\1,f\0\0\0\0\0\0", 12) << QByteArray("1.500000,7,,,,2f6100012c66000000000000\n");
    QTest::newRow("a message cut short") << pad("/a") + pad(",f") + QByteArray(2, '\0') << QByteArray();
    QTest::newRow("a bundle element too long")
        << QByteArray("#bundle\0", 8) + be64(1) + be32(64) + floatMessage("/a", 0) << QByteArray();
    QTest::newRow("no type tags") << pad("/old") + be32(5) << QByteArray();
    QTest::newRow("unknown type tag") << pad("/u") + pad(",Q") << QByteArray();
    QTest::newRow("text not UTF-8") << pad("/s") + pad(",s") + pad("\xc3(") << QByteArray();
    QTest::newRow("address not UTF-8") << pad("/\xff") + pad(",") << QByteArray();
}

void TestRecording::datagramRoundTrip()
{
    QFETCH(QByteArray, datagram);
    QFETCH(QByteArray, csv);

    const QByteArray lines = csvOf(datagram);
    // The hex row keeps only t and the number, with four commas before the bytes.
    if (!csv.isEmpty())
        QCOMPARE(lines, csv);
    else // the hex row
        QCOMPARE(lines, "1.500000,7,,,," + datagram.toHex() + "\n");

    // In a file with others around it, it reads back to the same bytes.
    const QByteArray before = bundle({floatMessage("/first", 1)});
    // The datagram sits between a bundle renumbered 6 and its own copy renumbered 8, so the
    // numbers rise as the reader demands. Replacing ",7," reaches only the number field, because t
    // is 1.500000 and hex has no commas.
    const QByteArray text = QByteArray::fromStdString(recording::fileHeader("test", {})) +
                            csvOf(before).replace(",7,", ",6,") +
                            "# a comment between rows\n" + lines + QByteArray(lines).replace(",7,", ",8,");
    const QString path = write(text);
    QVERIFY(!path.isEmpty());
    const ReadBack r = readBack(path);
    QVERIFY2(r.ok, qPrintable(r.error));
    // Identical bytes under two numbers stay two datagrams, and the comment line yields none.
    QCOMPARE(r.datagrams, (QList<QByteArray>{before, datagram, datagram}));
    QCOMPARE(r.micros, (QList<quint64>{1500000, 1500000, 1500000}));
}

void TestRecording::floatText_data()
{
    QTest::addColumn<quint32>("bits");
    QTest::addColumn<QString>("text");

    // Each text must parse back to the very bits it came from; floatText checks both ways.
    QTest::newRow("seven digits kept") << 0x3dfcd6deu << "0.123456702";
    QTest::newRow("one") << 0x3f800000u << "1";
    QTest::newRow("zero") << 0x00000000u << "0";
    QTest::newRow("negative zero") << 0x80000000u << "-0";
    QTest::newRow("smallest denormal") << 0x00000001u << "1.40129846e-45";
    QTest::newRow("smallest normal") << 0x00800000u << "1.17549435e-38";
    QTest::newRow("largest") << 0x7f7fffffu << "3.40282347e+38";
    QTest::newRow("negative largest") << 0xff7fffffu << "-3.40282347e+38";
    QTest::newRow("infinity") << 0x7f800000u << "inf";
    QTest::newRow("negative infinity") << 0xff800000u << "-inf";
    QTest::newRow("NaN") << 0x7fc00000u << "nan";
    QTest::newRow("negative NaN") << 0xffc00000u << "-nan";
    // NaN payloads and signalling NaNs are written with their payload in hex, so the exact bits
    // come back.
    QTest::newRow("NaN with payload") << 0x7fc00005u << "nan(0x5)";
    QTest::newRow("signalling NaN") << 0x7f800001u << "snan(0x1)";
    QTest::newRow("negative signalling NaN") << 0xffbfffffu << "-snan(0x3fffff)";
}

void TestRecording::floatText()
{
    QFETCH(quint32, bits);
    QFETCH(QString, text);

    float value;
    // memcpy reinterprets the bits without aliasing trouble.
    std::memcpy(&value, &bits, sizeof value);
    std::string written;
    recording::appendFloat(written, value);
    QCOMPARE(QString::fromStdString(written), text);
    float back = 0;
    QVERIFY(recording::parseFloat(written, back));
    quint32 backBits;
    std::memcpy(&backBits, &back, sizeof backBits);
    // The bits are compared rather than the floats, because NaN never equals itself and -0 equals
    // 0.
    QCOMPARE(backBits, bits);
}

void TestRecording::header()
{
    // 2026-12-13T13:12:16.000042Z
    const std::chrono::system_clock::time_point at{std::chrono::microseconds(1797167536000042LL)};
    // One comment line with the name and the UTC start time to the microsecond, then the column
    // row that badFile expects as the first line.
    QCOMPARE(QString::fromStdString(recording::fileHeader("quillory-relay 3.5.1", at)),
             QString("# quillory-relay 3.5.1 recording, started 2026-12-13T13:12:16.000042Z\n"
                     "t,datagram,timetag,address,types,value\n"));
    // 12345678 µs prints as 12.345678 s; a count of 1 takes the singular "datagram".
    QCOMPARE(QString::fromStdString(recording::fileFooter(12345678, 1)),
             QString("# stopped at 12.345678 s; 1 datagram not recorded\n"));

    // The footer's time is what --loop takes as the recording's length.
    const QString path = write(QByteArray::fromStdString(recording::fileHeader("x", at)) +
                               "0.5,1,,/a,,\n" + QByteArray::fromStdString(recording::fileFooter(2500000, 0)));
    std::uint64_t stopped = 0;
    std::string error;
    // The lambda accepts every datagram, since only the footer's time is under test: "2.500000 s"
    // must give 2500000.
    QVERIFY(recording::readRecording(
        path.toStdString(), [](const std::vector<recording::Row> &, std::string *, std::size_t *) { return true; },
        &stopped, &error));
    QCOMPARE(stopped, std::uint64_t(2500000));
}

void TestRecording::badFile_data()
{
    // A leading "-" writes the text without the header row and without that dash; "-" alone writes
    // an empty file.
    QTest::addColumn<QByteArray>("text"); // after the header row; "-" for none at all
    QTest::addColumn<QString>("error");

    const QByteArray cog = "0.100000,1,1,/COG/PUSH,f,0.5\n";
    QTest::newRow("no header row") << QByteArray("-0.1,1,,/a,,\n") << "line 1: expected the header row";
    QTest::newRow("empty file") << QByteArray("-") << "no header row";
    QTest::newRow("t not seconds") << QByteArray("1e-3,1,,/a,,\n") << "line 2: t '1e-3' is not seconds";
    QTest::newRow("t with a comma") << QByteArray("\"0,5\",1,,/a,,\n") << "line 2: t '0,5' is not seconds";
    QTest::newRow("t past microseconds") << QByteArray("0.0000001,1,,/a,,\n") << "line 2: t '0.0000001'";
    QTest::newRow("t going back") << cog + "0.050000,2,,/a,,\n" << "line 3: t 0.050000 goes back before 0.100000";
    QTest::newRow("datagram 0") << QByteArray("0.1,0,,/a,,\n") << "line 2: datagram '0'";
    QTest::newRow("datagram numbers going back") << cog + "0.2,2,,/a,,\n0.3,1,,/b,,\n"
                                                 << "line 4: datagram 1 comes after datagram 2";
    QTest::newRow("t differs in a bundle") << cog + "0.100001,1,1,/COG/PULL,f,1\n"
                                           << "line 3: t 0.100001 differs from the datagram's first row";
    QTest::newRow("too few fields") << QByteArray("0.1,1,1\n") << "line 2: expected at least 5 fields";
    // Unquoted, the comma splits 0,5 into two values for a single f.
    QTest::newRow("decimal comma, unquoted") << QByteArray("0.1,1,1,/COG/PUSH,f,0,5\n")
                                             << "line 2: type tags 'f' want 1 value, the row has 2";
    QTest::newRow("decimal comma") << QByteArray("0.1,1,1,/COG/PUSH,f,\"0,5\"\n")
                                   << "line 2: value 1 (f) '0,5' is not a valid number";
    QTest::newRow("value missing") << QByteArray("0.1,1,,/a,ff,1\n") << "line 2: type tags 'ff' want 2 values";
    QTest::newRow("unknown type tag") << QByteArray("0.1,1,,/a,q,1\n") << "line 2: unknown type tag 'q'";
    QTest::newRow("address without slash") << QByteArray("0.1,1,,a,,\n") << "line 2: address 'a' does not start";
    QTest::newRow("int too large") << QByteArray("0.1,1,,/a,i,2147483648\n") << "line 2: value 1 (i)";
    QTest::newRow("bad hex") << QByteArray("0.1,1,,,,abc\n") << "line 2: bytes 'abc' are not hex";
    QTest::newRow("hex row in a bundle") << QByteArray("0.1,1,1,/a,,\n0.1,1,1,,,00\n")
                                         << "line 3: a row without an address in a bundle";
    QTest::newRow("message alone twice") << QByteArray("0.1,1,,/a,,\n0.1,1,,/b,,\n")
                                         << "line 3: datagram 1 is a message alone";
    QTest::newRow("timetags differ") << QByteArray("0.1,1,1,/a,,\n0.1,1,2,/b,,\n") << "line 3: timetag '2' differs";
    // A quoted field may span lines; the row is named by its first.
    QTest::newRow("row after a multi-line field")
        << QByteArray("0.1,1,,/a,s,\"x\ny\"\n0.2,2,,/b,f,x\n") << "line 4: value 1 (f) 'x'";
    QTest::newRow("quote left open") << QByteArray("0.1,1,,/a,s,\"x\n") << "line 3: a quoted field is not closed";
    QTest::newRow("quote inside a field") << QByteArray("0.1,1,,/a,s,x\"y\n") << "line 2: a quote in the middle";
}

void TestRecording::badFile()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, error);

    const QByteArray content = text == "-"                ? QByteArray()
                               : text.startsWith('-')     ? text.mid(1)
                                                          : "t,datagram,timetag,address,types,value\n" + text;
    const QString path = write(content);
    QVERIFY(!path.isEmpty());
    const ReadBack r = readBack(path);
    QVERIFY(!r.ok);
    // A line error must follow "path: " directly, which pins its line number; other errors, such
    // as "no header row", need only the path prefix and to appear somewhere.
    QVERIFY2(r.error.startsWith(path + ": " + (error.startsWith("line") ? error : "")) && r.error.contains(error),
             qPrintable(r.error));
}

void TestRecording::missingFile()
{
    const ReadBack r = readBack(m_dir.filePath("missing.csv"));
    QVERIFY(!r.ok);
    // The tail is the system's text for a missing file, after the path and "cannot open".
    QVERIFY2(r.error.endsWith("missing.csv: cannot open: No such file or directory"), qPrintable(r.error));
}

QTEST_MAIN(TestRecording)
#include "tst_recording.moc"
