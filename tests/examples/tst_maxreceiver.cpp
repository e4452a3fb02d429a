// The Max receiver patch, read as Max reads it: boxes joined by patch lines.
// We have no Max to run it in, so the checks follow the wiring instead: from
// [udpreceive 7400] through [route] boxes, every address the sender can send
// must reach a box that shows it.

#include "kavoritooscpacket.h"

#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QtTest>

namespace {

// One object of the patch, kept under its id in the test's table so patch lines can look up both
// of their ends.
struct Box {
    QString maxclass;
    // For a [route] the first word is "route" and the rest are its arguments, so the argument
    // count is words.size() - 1.
    QStringList words; // the box's text, split at spaces
    int inlets = 0;
    int outlets = 0;
};

// A patch line from an outlet of the source box to an inlet of the destination box, both boxes
// named by id.
struct Line {
    QString source;
    // Holds -1 when the file gives no integer here, which linesJoinExistingInletsAndOutlets then
    // rejects as out of range.
    int outlet;
    QString destination;
    int inlet;
};

} // namespace

class TestMaxReceiver : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void linesJoinExistingInletsAndOutlets();
    void routeOutletsMatchTheirArguments();
    void everyAddressReachesADisplay_data();
    void everyAddressReachesADisplay();

private:
    QHash<QString, Box> boxes;
    QVector<Line> lines;
    // Id of the [udpreceive 7400] box where every address walk starts; initTestCase fails if the
    // patch has none.
    QString udpreceive;
};

void TestMaxReceiver::initTestCase()
{
    QFile file(QStringLiteral(QUILLORY_MAX_PATCH));
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.errorString()));
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    QVERIFY2(error.error == QJsonParseError::NoError,
             qPrintable(QStringLiteral("%1 at byte %2").arg(error.errorString()).arg(error.offset)));

    const QJsonObject patcher = document.object().value(QStringLiteral("patcher")).toObject();
    QVERIFY2(!patcher.isEmpty(), "no \"patcher\" object");
    for (const QJsonValue &entry : patcher.value(QStringLiteral("boxes")).toArray()) {
        const QJsonObject b = entry.toObject().value(QStringLiteral("box")).toObject();
        const QString id = b.value(QStringLiteral("id")).toString();
        QVERIFY2(!id.isEmpty(), "a box without an id");
        // A repeated id would make the lines' ends ambiguous, since the hash keeps only one box
        // per id.
        QVERIFY2(!boxes.contains(id), qPrintable(QStringLiteral("box id %1 used twice").arg(id)));
        Box box;
        box.maxclass = b.value(QStringLiteral("maxclass")).toString();
        box.words = b.value(QStringLiteral("text")).toString().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        box.inlets = b.value(QStringLiteral("numinlets")).toInt();
        box.outlets = b.value(QStringLiteral("numoutlets")).toInt();
        boxes.insert(id, box);
        if (box.maxclass == QLatin1String("newobj") && box.words == QStringList{"udpreceive", "7400"})
            udpreceive = id;
    }
    for (const QJsonValue &entry : patcher.value(QStringLiteral("lines")).toArray()) {
        const QJsonObject l = entry.toObject().value(QStringLiteral("patchline")).toObject();
        const QJsonArray source = l.value(QStringLiteral("source")).toArray();
        const QJsonArray destination = l.value(QStringLiteral("destination")).toArray();
        QVERIFY2(source.size() == 2 && destination.size() == 2, "a patch line without both ends");
        // toInt(-1) turns a missing or non-numeric end into -1 rather than 0, so it cannot pass as
        // the first outlet or inlet.
        lines.append({source[0].toString(), source[1].toInt(-1), destination[0].toString(), destination[1].toInt(-1)});
    }
    QVERIFY2(!udpreceive.isEmpty(), "no [udpreceive 7400]");
}

void TestMaxReceiver::linesJoinExistingInletsAndOutlets()
{
    for (const Line &line : qAsConst(lines)) {
        const QString where = QStringLiteral("%1:%2 -> %3:%4").arg(line.source).arg(line.outlet).arg(line.destination).arg(line.inlet);
        QVERIFY2(boxes.contains(line.source) && boxes.contains(line.destination), qPrintable(where));
        // Lines are checked against the counts the file declares, which
        // routeOutletsMatchTheirArguments ties to the arguments.
        QVERIFY2(line.outlet >= 0 && line.outlet < boxes[line.source].outlets, qPrintable(where));
        QVERIFY2(line.inlet >= 0 && line.inlet < boxes[line.destination].inlets, qPrintable(where));
    }
}

// Max gives [route] one outlet per argument plus one for the rest; a file
// that says otherwise has its lines on the wrong outlets once Max loads it.
void TestMaxReceiver::routeOutletsMatchTheirArguments()
{
    for (auto it = boxes.cbegin(); it != boxes.cend(); ++it) {
        if (it->maxclass != QLatin1String("newobj") || it->words.value(0) != QLatin1String("route"))
            continue;
        // words includes "route" itself, so [route /a /b] has three words and needs three outlets:
        // one per argument plus the rest.
        QCOMPARE(it->outlets, int(it->words.size()));
    }
}

void TestMaxReceiver::everyAddressReachesADisplay_data()
{
    QTest::addColumn<QString>("address");
    const KavoriToOSCPacket packet;
    // Each named mental command and, below, each facial expression gives one row with the address
    // built from its prefix and name.
    for (const auto &[code, name] : packet.mental.commandNames) {
        const QString address = QStringLiteral("/COG/") + QString::fromStdString(name);
        QTest::newRow(qPrintable(address)) << address;
    }
    // An action with an empty name is sent as the bare prefix, which must reach a display too.
    QTest::newRow("/COG/ of an action without a name") << QStringLiteral("/COG/");
    for (const auto &[code, name] : packet.facial.expressionNames) {
        const QString address = QStringLiteral("/EXP/") + QString::fromStdString(name);
        QTest::newRow(qPrintable(address)) << address;
    }
}

void TestMaxReceiver::everyAddressReachesADisplay()
{
    QFETCH(QString, address);
    // Box classes that count as showing a value when a line ends at them.
    static const QSet<QString> displays{"flonum", "toggle", "message", "number", "slider", "multislider"};

    // Follow the message from [udpreceive]: a [route] passes it on from the
    // outlet of its matching argument, or from its last outlet when none matches.
    QString at = udpreceive;
    // The walk starts from outlet 0 of [udpreceive].
    int outlet = 0;
    // A bound of 16 hops ends a walk through routes that lead in a circle, which then reaches
    // QFAIL.
    for (int hops = 0; hops < 16; ++hops) {
        QString next;
        int nextOutlet = -1;
        bool shown = false;
        for (const Line &line : qAsConst(lines)) {
            if (line.source != at || line.outlet != outlet)
                continue;
            const Box &to = boxes[line.destination];
            if (displays.contains(to.maxclass))
                shown = true;
            if (to.maxclass == QLatin1String("newobj") && to.words.value(0) == QLatin1String("route") && line.inlet == 0) {
                // Searching from index 1 skips the word "route"; for [route /a /b], "/b" matches
                // at 2 and leaves by outlet 1, while "/c" matches nothing and leaves by outlet 2,
                // the last one.
                const int match = int(to.words.indexOf(address, 1));
                // When several routes hang on the same outlet, the one whose line comes last in
                // the file decides where the walk goes.
                next = line.destination;
                nextOutlet = match > 0 ? match - 1 : int(to.words.size()) - 1;
            }
        }
        // A display hung straight on [udpreceive] sees every message unsorted, so it counts only
        // once at least one [route] has passed the address on.
        if (shown && at != udpreceive)
            return;
        QVERIFY2(!next.isEmpty(), qPrintable(QStringLiteral("%1 is lost after %2 outlet %3").arg(address, at).arg(outlet)));
        at = next;
        outlet = nextOutlet;
    }
    QFAIL("routes lead in a circle");
}

QTEST_MAIN(TestMaxReceiver)
#include "tst_maxreceiver.moc"
