// The Pure Data receiver patch, run in a real Pd, fed by our own OSC sender.
//
// A harness patch written at run time listens to what the patch's display
// widgets send on ([r quillory-NAME]) and prints it, so a value only counts as
// arrived once it went through the patch's whole chain, widget included.

#include "kavoritooscpacket.h"
#include "oscendpoint.h"
#include "oscsender.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdint>
#include <map>

namespace {

const char kReadyLine[] = "quillory-ready: bang";

// Expressions that the engine reports as 0 or 1; the patch shows them as toggles.
bool isBinary(std::int32_t code)
{
    return code <= 2 || code == 6 || code == 7 || code == 9 || code == 10;
}

struct SnapshotRecipe {
    int action;
    float power;
    bool binaryOn;
    float step;         // continuous expression c gets (c + 1) * step
    bool withEyebrow;   // false: code 17 absent, as when its bit is clear
};

KavoriToOSCPacket makeSnapshot(const SnapshotRecipe &recipe)
{
    KavoriToOSCPacket packet;
    for (const auto &[code, name] : packet.facial.expressionNames) {
        Q_UNUSED(name);
        packet.facial.expressionValues[code] =
            isBinary(code) ? (recipe.binaryOn ? 1.0f : 0.0f) : float(code + 1) * recipe.step;
    }
    if (!recipe.withEyebrow)
        packet.facial.expressionValues.erase(17);
    packet.mental.currentAction = recipe.action;
    packet.mental.currentPower = recipe.power;
    return packet;
}

} // namespace

Q_DECLARE_METATYPE(SnapshotRecipe)

class TestPureDataReceiver : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void showsEveryValue_data();
    void showsEveryValue();
    void pdReportsNoErrors();

private:
    void readPd();
    bool pdComplained() const;
    QStringList keys() const;

    QTemporaryDir dir;
    QProcess pd;
    QByteArray pending;
    QString log;
    bool ready = false;
    QHash<QString, QStringList> printed; // key -> values in arrival order
    OSCSender sender;
};

QStringList TestPureDataReceiver::keys() const
{
    QStringList result;
    for (const auto &[code, name] : FacialExpressionData().expressionNames) {
        Q_UNUSED(code);
        result << QString::fromStdString(name);
    }
    result << QStringLiteral("command") << QStringLiteral("power");
    return result;
}

void TestPureDataReceiver::readPd()
{
    pending += pd.readAllStandardError();
    int end;
    while ((end = pending.indexOf('\n')) >= 0) {
        const QString line = QString::fromUtf8(pending.left(end));
        pending.remove(0, end + 1);
        log += line + QLatin1Char('\n');
        if (line == QLatin1String(kReadyLine)) {
            ready = true;
            continue;
        }
        // "quillory-BLINK: 1", "quillory-command: symbol PUSH"
        static const QRegularExpression value(QStringLiteral("^quillory-([A-Za-z_]+): (.*)$"));
        const QRegularExpressionMatch m = value.match(line);
        if (m.hasMatch())
            printed[m.captured(1)] << m.captured(2);
    }
}

// Pd reports a missing object as "... couldn't create" and everything else,
// a port already in use included, as "error: ...".
bool TestPureDataReceiver::pdComplained() const
{
    return log.contains(QLatin1String("error"), Qt::CaseInsensitive) || log.contains(QLatin1String("couldn't create"));
}

void TestPureDataReceiver::initTestCase()
{
    const QString program = QStringLiteral(QUILLORY_PD_EXECUTABLE);
    if (!QFileInfo(program).isExecutable())
        QSKIP("Pure Data is not installed (scripts/deps.sh installs puredata-core)");
    QVERIFY2(transmitSocket.isOpen(), transmitSocket.errorString().c_str());
    QVERIFY(dir.isValid());

    // One [r quillory-KEY] -> [print quillory-KEY] pair per shown value, and
    // a ready line once both patches are loaded (the receiver opens first,
    // so its port is bound by then).
    QStringList patch{QStringLiteral("#N canvas 0 50 450 300 10;")};
    QStringList connections;
    int index = 0;
    for (const QString &key : keys()) {
        patch << QStringLiteral("#X obj 10 %1 r quillory-%2;").arg(10 + 20 * index).arg(key);
        patch << QStringLiteral("#X obj 200 %1 print quillory-%2;").arg(10 + 20 * index).arg(key);
        connections << QStringLiteral("#X connect %1 0 %2 0;").arg(2 * index).arg(2 * index + 1);
        ++index;
    }
    patch << QStringLiteral("#X obj 10 500 loadbang;") << QStringLiteral("#X obj 10 530 print quillory-ready;");
    connections << QStringLiteral("#X connect %1 0 %2 0;").arg(2 * index).arg(2 * index + 1);
    const QString harness = dir.filePath(QStringLiteral("harness.pd"));
    QFile file(harness);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write((patch + connections).join(QLatin1Char('\n')).toUtf8() + '\n');
    file.close();

    connect(&pd, &QProcess::readyReadStandardError, this, &TestPureDataReceiver::readPd);
    pd.start(program, {QStringLiteral("-nogui"), QStringLiteral("-noaudio"), QStringLiteral("-nomidi"),
                       QStringLiteral("-stderr"), QStringLiteral("-open"), QStringLiteral(QUILLORY_PD_PATCH),
                       QStringLiteral("-open"), harness});
    QVERIFY2(pd.waitForStarted(10000), qPrintable(pd.errorString()));
    QTRY_VERIFY2_WITH_TIMEOUT(ready || pd.state() != QProcess::Running, qPrintable(log), 20000);
    QVERIFY2(ready, qPrintable(QStringLiteral("Pd ended before loading the patch:\n") + log));
    QVERIFY2(!pdComplained(), qPrintable(QStringLiteral("Pd complained while opening the patch:\n") + log));

    sender.connectTarget(QStringLiteral("127.0.0.1"), QStringLiteral("7400"));
}

void TestPureDataReceiver::cleanupTestCase()
{
    sender.wait();
    if (pd.state() != QProcess::NotRunning) {
        pd.terminate();
        if (!pd.waitForFinished(5000)) {
            pd.kill();
            pd.waitForFinished(5000);
        }
    }
}

void TestPureDataReceiver::showsEveryValue_data()
{
    QTest::addColumn<SnapshotRecipe>("recipe");
    QTest::addColumn<QString>("command");

    QTest::newRow("push, every expression on")
        << SnapshotRecipe{2, 0.5f, true, 1.0f / 32, true} << QStringLiteral("PUSH");
    QTest::newRow("longest command, every expression off, eyebrow absent")
        << SnapshotRecipe{1024, 0.25f, false, 1.0f / 64, false} << QStringLiteral("ROTATE_COUNTER_CLOCKWISE");
    QTest::newRow("action without a name, negative values")
        << SnapshotRecipe{0, 0.75f, true, -1.0f / 16, true} << QString();
}

void TestPureDataReceiver::showsEveryValue()
{
    QFETCH(SnapshotRecipe, recipe);
    QFETCH(QString, command);
    QVERIFY2(pd.state() == QProcess::Running, qPrintable(log));

    QHash<QString, int> before;
    for (const QString &key : keys())
        before[key] = printed.value(key).size();

    const KavoriToOSCPacket packet = makeSnapshot(recipe);
    sender.sendPacket(packet);
    sender.wait();

    auto allArrived = [&] {
        for (const QString &key : keys())
            if (printed.value(key).size() <= before[key])
                return false;
        return true;
    };
    QTRY_VERIFY2_WITH_TIMEOUT(allArrived(), qPrintable(log), 10000);

    for (const QString &key : keys())
        QVERIFY2(printed[key].size() == before[key] + 1, qPrintable(key + QLatin1String(" shown more than once")));

    for (const auto &[code, name] : packet.facial.expressionNames) {
        const QString key = QString::fromStdString(name);
        const auto stored = packet.facial.expressionValues.find(code);
        const float expected = stored != packet.facial.expressionValues.end() ? stored->second : 0.0f;
        bool ok = false;
        const float shown = printed[key].last().toFloat(&ok);
        QVERIFY2(ok, qPrintable(key + QLatin1String(": ") + printed[key].last()));
        QVERIFY2(shown == expected,
                 qPrintable(QStringLiteral("%1: shown %2, sent %3").arg(key).arg(shown).arg(expected)));
    }

    bool ok = false;
    QCOMPARE(printed[QStringLiteral("power")].last().toFloat(&ok), recipe.power);
    QVERIFY(ok);
    // A symbol prints as "symbol NAME"; the empty one as "symbol" and a space.
    QString shownCommand = printed[QStringLiteral("command")].last();
    QVERIFY2(shownCommand.startsWith(QLatin1String("symbol")), qPrintable(shownCommand));
    QCOMPARE(shownCommand.mid(int(qstrlen("symbol"))).trimmed(), command);
}

void TestPureDataReceiver::pdReportsNoErrors()
{
    QVERIFY2(pd.state() == QProcess::Running, qPrintable(log));
    readPd();
    QVERIFY2(!pdComplained(), qPrintable(log));
}

QTEST_MAIN(TestPureDataReceiver)
#include "tst_puredatareceiver.moc"
