// How the window shows snapshots: what a new value repaints, that the
// read-outs' own backgrounds are invisible, and where a long command name
// starts. OSC output stays off, so nothing is sent.

#include "kavoritooscpacket.h"
#include "mainwindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QImage>
#include <QLineEdit>
#include <QSet>
#include <QtTest>

#include <functional>

namespace {

// Records which widgets receive a paint event.
class PaintRecorder : public QObject
{
public:
    QSet<QString> painted;
    bool eventFilter(QObject *object, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            painted.insert(object->objectName());
        return false;
    }
};

// A snapshot as the bench's stream sends them: some expressions and a
// command with its power.
KavoriToOSCPacket baseSnapshot()
{
    KavoriToOSCPacket p;
    for (int code = 0; code <= 17; ++code)
        p.facial.expressionValues[code] = 0.0f;
    p.facial.expressionValues[11] = 0.25f; // smile
    p.facial.expressionValues[16] = 0.5f;  // furrow
    p.mental.currentAction = 2;            // PUSH
    p.mental.currentPower = 0.5f;
    return p;
}

void deliver(MainWindow &w, const KavoriToOSCPacket &packet)
{
    QVERIFY(QMetaObject::invokeMethod(&w, "HandleKavoriUpdate", Qt::DirectConnection,
                                      Q_ARG(KavoriToOSCPacket, packet)));
}

// Widget updates are posted to the window; this paints them now.
void paintPending(MainWindow &w)
{
    QCoreApplication::sendPostedEvents(&w, QEvent::UpdateRequest);
}

using Change = std::function<void(KavoriToOSCPacket &)>;

} // namespace

Q_DECLARE_METATYPE(Change)

class TestMainWindowDisplay : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void repaintsOnlyWhatChanged_data();
    void repaintsOnlyWhatChanged();
    void readOutBackgroundsAreInvisible();
    void longCommandNameShowsItsStart();
    void constructorAdditionsToTheForm();
};

void TestMainWindowDisplay::initTestCase()
{
    qRegisterMetaType<KavoriToOSCPacket>("KavoriToOSCPacket");
}

void TestMainWindowDisplay::repaintsOnlyWhatChanged_data()
{
    QTest::addColumn<Change>("change");
    QTest::addColumn<QStringList>("painted");

    QTest::newRow("the same snapshot again") << Change([](KavoriToOSCPacket &) {}) << QStringList();
    QTest::newRow("power") << Change([](KavoriToOSCPacket &p) { p.mental.currentPower = 0.75f; })
                           << QStringList{"cogPowerLCD"};
    // The grid's LCDs lie inside "frame_2", which is masked to its border.
    QTest::newRow("smile") << Change([](KavoriToOSCPacket &p) { p.facial.expressionValues[11] = 0.5f; })
                           << QStringList{"expSmileLCD"};
    QTest::newRow("power and laugh")
        << Change([](KavoriToOSCPacket &p) {
               p.mental.currentPower = 0.25f;
               p.facial.expressionValues[13] = 1.0f;
           })
        << QStringList{"cogPowerLCD", "expLaughLCD"};
    QTest::newRow("blink") << Change([](KavoriToOSCPacket &p) { p.facial.expressionValues[2] = 1.0f; })
                           << QStringList{"expBlinkCheck"};
    // The command field is see-through at its corners; it changes a few
    // times a second at most.
    QTest::newRow("command") << Change([](KavoriToOSCPacket &p) { p.mental.currentAction = 8; })
                             << QStringList{"MainWindow", "centralWidget", "cogTypeLine", "rightLine"};
}

void TestMainWindowDisplay::repaintsOnlyWhatChanged()
{
    QFETCH(Change, change);
    QFETCH(QStringList, painted);

    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const KavoriToOSCPacket base = baseSnapshot();
    deliver(w, base);
    paintPending(w);

    PaintRecorder recorder;
    qApp->installEventFilter(&recorder);
    KavoriToOSCPacket next = base;
    change(next);
    deliver(w, next);
    paintPending(w);
    qApp->removeEventFilter(&recorder);

    QStringList seen = recorder.painted.values();
    seen.sort();
    painted.sort();
    QCOMPARE(seen.join(QLatin1Char(' ')), painted.join(QLatin1Char(' ')));
}

void TestMainWindowDisplay::readOutBackgroundsAreInvisible()
{
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    KavoriToOSCPacket p = baseSnapshot();
    p.facial.expressionValues[0] = 1.0f; // a checked box
    deliver(w, p);
    const QImage filled = w.grab().toImage();

    for (QWidget *child : w.findChildren<QWidget *>()) {
        child->setAutoFillBackground(false);
        child->clearMask();
    }
    const QImage clear = w.grab().toImage();
    QCOMPARE(filled.size(), clear.size());
    QRect differs;
    for (int y = 0; y < filled.height(); ++y)
        for (int x = 0; x < filled.width(); ++x)
            if (filled.pixel(x, y) != clear.pixel(x, y))
                differs |= QRect(x, y, 1, 1);
    QVERIFY2(differs.isEmpty(), qPrintable(QStringLiteral("pixels differ in (%1,%2) %3x%4")
                                               .arg(differs.x()).arg(differs.y())
                                               .arg(differs.width()).arg(differs.height())));
}

void TestMainWindowDisplay::longCommandNameShowsItsStart()
{
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    auto *line = w.findChild<QLineEdit *>("cogTypeLine");
    QVERIFY(line);

    KavoriToOSCPacket p = baseSnapshot();
    p.mental.currentAction = 1024; // ROTATE_COUNTER_CLOCKWISE, wider than the field
    deliver(w, p);
    QCOMPARE(line->text(), QString("ROTATE_COUNTER_CLOCKWISE"));
    QVERIFY(line->fontMetrics().horizontalAdvance(line->text()) > line->width());
    QCOMPARE(line->cursorPosition(), 0);

    // What is shown is the name's first letters: the field drawn now matches
    // one that holds only the start of the name.
    const QImage shown = line->grab().toImage();
    line->setText(QStringLiteral("ROTATE"));
    line->setCursorPosition(0);
    const QImage start = line->grab().toImage();
    QCOMPARE(shown.copy(0, 0, 30, shown.height()), start.copy(0, 0, 30, start.height()));
}

// What the constructor sets after setupUi, which the form's own test on a
// bare QMainWindow cannot see: the narrow font family for the whole window
// (on Windows none: the platform's dialog font), and the read-outs that fill
// their own background (and so repaint alone).
void TestMainWindowDisplay::constructorAdditionsToTheForm()
{
    MainWindow w;
#if defined(Q_OS_WIN)
    QVERIFY(!w.testAttribute(Qt::WA_SetFont));
    QCOMPARE(w.font(), QApplication::font(&w));
#elif QT_VERSION >= QT_VERSION_CHECK(5, 13, 0)
    QCOMPARE(w.font().families(), QStringList({"Liberation Sans Narrow", "Arial Narrow"}));
#else
    QCOMPARE(w.font().family(), QString("Liberation Sans Narrow"));
#endif

    QStringList filling;
    for (QWidget *child : w.findChildren<QWidget *>())
        if (child->autoFillBackground() && !child->objectName().startsWith("qt_")) // not Qt's own parts
            filling << child->objectName();
    filling.sort();
    QStringList expected{"cogPowerLCD",      "expSmileLCD",      "expClenchLCD",      "expLaughLCD",
                         "expSmirkLeftLCD",  "expSmirkRightLCD", "gridLayoutWidget",  "expBlinkCheck",
                         "expWinkLeftCheck", "expWinkRightCheck", "expLookLeftCheck", "expLookRightCheck"};
    expected.sort();
    QCOMPARE(filling.join(" "), expected.join(" "));
}

QTEST_MAIN(TestMainWindowDisplay)
#include "tst_mainwindowdisplay.moc"
