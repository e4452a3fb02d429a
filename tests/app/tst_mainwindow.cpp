// The main window controller, driven through its widgets. Snapshots come either
// from the real link (local engine playing a short script) or, where the exact
// content or timing matters, are posted to the window the way the link's queued
// signal delivers them.
#include "kavoritooscpacket.h"
#include "kdk.h"
#include "kdkscript.h"
#include "mainwindow.h"
#include "messageboxanswerer.h"
#include "oscdecode.h"
#include "udpreceiver.h"
#include "windowchild.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QHostAddress>
#include <QLCDNumber>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStringList>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QVector>
#include <QtTest>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace {

QString statusText(MainWindow &w) { return child<QLabel>(w, "kavoriConnectionStatusLabel")->text(); }
QString oscStatusText(MainWindow &w) { return child<QLabel>(w, "OSCConnectedLabel")->text(); }

// With the mouse, as the user does.
void click(MainWindow &w, const char *button)
{
    QTest::mouseClick(child<QPushButton>(w, button), Qt::LeftButton);
}

// Posts a snapshot as the link's queued signal would; nothing runs until the
// window's events are processed.
void post(MainWindow &w, const KavoriToOSCPacket &packet)
{
    QVERIFY(QMetaObject::invokeMethod(&w, "HandleKavoriUpdate", Qt::QueuedConnection,
                                      Q_ARG(KavoriToOSCPacket, packet)));
}

void deliver(MainWindow &w, const KavoriToOSCPacket &packet)
{
    post(w, packet);
    QCoreApplication::sendPostedEvents(&w, QEvent::MetaCall);
}

// Every expression code set, eyebrow included; action PUSH.
KavoriToOSCPacket fullSnapshot(float base)
{
    KavoriToOSCPacket p;
    for (int code = 0; code <= 17; ++code)
        p.facial.expressionValues[code] = base + code / 100.0f;
    p.mental.currentAction = 2;
    p.mental.currentPower = base;
    return p;
}

// Asks without taking an event: the link's thread may be polling the engine,
// and the library serves one caller at a time. A refused second connect only
// reads the library's state.
bool engineConnected()
{
    const int result = KVE_EngineConnect(KDK_LOCAL_ENGINE_ID);
    if (result == KDK_OK)
        KVE_EngineDisconnect();
    return result == KDK_ERR_ALREADY_CONNECTED;
}

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void startupState();
    void profileFields_data();
    void profileFields();
    void linkConnectAndDisconnect();
    void disconnectWithoutLink();
    void snapshotQueuedBeforeDisconnectIsStillShown_data();
    void snapshotQueuedBeforeDisconnectIsStillShown();
    void readOuts_data();
    void readOuts();
    void checkBoxesBecomeCheckableWithFirstSnapshot();
    void oscOutputFollowsItsButtons();
    void languageChangeRestoresFixedTexts();
    void oscProfileByName();
    void destroyingWindowStopsLink();
    void abandonedConnectLeavesLinkIdle();

private:
    void useScript(const QByteArray &text);
    void chooseProfile(MainWindow &w, const QString &text);
    void connectLocal(MainWindow &w);

    QTemporaryDir m_dir;
    int m_scripts = 0;
};

void TestMainWindow::initTestCase()
{
    qRegisterMetaType<KavoriToOSCPacket>("KavoriToOSCPacket");
    QVERIFY(m_dir.isValid());
}

void TestMainWindow::cleanup()
{
    // Every window stops its link when it goes; a test that leaves the engine
    // connected would break the next one.
    QVERIFY(!engineConnected());
}

void TestMainWindow::useScript(const QByteArray &text)
{
    QVERIFY(useKdkScript(m_dir.filePath(QStringLiteral("script%1.txt").arg(++m_scripts)), text));
}

void TestMainWindow::chooseProfile(MainWindow &w, const QString &text)
{
    auto *combo = child<QComboBox>(w, "kavoriCombo");
    if (combo->findText(text) < 0)
        combo->addItem(text);
    combo->setCurrentText(text);
    QCOMPARE(combo->currentText(), text);
}

void TestMainWindow::connectLocal(MainWindow &w)
{
    chooseProfile(w, QStringLiteral("Kavori Engine"));
    click(w, "kavoriConnectButton");
    QCOMPARE(statusText(w), QString("Waiting for device ..."));
    QTRY_COMPARE(statusText(w), QString("Connected"));
}

void TestMainWindow::startupState()
{
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));

    QCOMPARE(w.windowTitle(), QString("Quillory 3.5.1.0"));
    QCOMPARE(child<QComboBox>(w, "kavoriCombo")->currentText(), QString("Vantorium"));
    for (const char *name : {"kavoriIPedit", "kavoriPortEdit"}) {
        auto *field = child<QLineEdit>(w, name);
        QVERIFY2(!field->isEnabled() && field->isReadOnly(), name);
    }
    QCOMPARE(child<QLineEdit>(w, "kavoriIPedit")->text(), QString("127.0.0.1"));
    QCOMPARE(child<QLineEdit>(w, "kavoriPortEdit")->text(), QString("3008"));
    QCOMPARE(child<QLineEdit>(w, "oscIPedit")->text(), QString("127.0.0.1"));
    QCOMPARE(child<QLineEdit>(w, "oscPortEdit")->text(), QString("7400"));
    QCOMPARE(statusText(w), QString());
    QCOMPARE(oscStatusText(w), QString());

    QVERIFY(child<QPlainTextEdit>(w, "cmdLnEdit")->isHidden());
    QVERIFY(child<QPushButton>(w, "cmdBtn")->isHidden());

    QCOMPARE(w.size(), QSize(770, 320));
    QCOMPARE(w.minimumSize(), QSize(770, 320));
    QCOMPARE(w.maximumSize(), QSize(770, 320));
    w.resize(900, 500);
    QCOMPARE(w.size(), QSize(770, 320));
}

void TestMainWindow::profileFields_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    QTest::addColumn<bool>("editable");

    // "before" sets the fields first; a Custom start has "10.0.0.5"/"4000" typed in.
    QTest::newRow("Custom") << "Vantorium" << "Custom" << "0" << "0" << true;
    QTest::newRow("Simmora after Custom") << "Custom" << "Simmora" << "127.0.0.1" << "1726" << false;
    QTest::newRow("Vantorium after Custom") << "Custom" << "Vantorium" << "127.0.0.1" << "3008" << false;
    QTest::newRow("Kavori Engine") << "Custom" << "Kavori Engine" << "127.0.0.1" << "0" << false;
    QTest::newRow("other letter case keeps Custom fields")
        << "Custom" << "custom" << "10.0.0.5" << "4000" << true;
    QTest::newRow("trailing blank keeps Simmora fields")
        << "Simmora" << "Simmora " << "127.0.0.1" << "1726" << false;
    QTest::newRow("unknown text keeps Custom fields")
        << "Custom" << "Vantorium Pro" << "10.0.0.5" << "4000" << true;
}

void TestMainWindow::profileFields()
{
    QFETCH(QString, before);
    QFETCH(QString, chosen);
    QFETCH(QString, host);
    QFETCH(QString, port);
    QFETCH(bool, editable);

    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    auto *hostField = child<QLineEdit>(w, "kavoriIPedit");
    auto *portField = child<QLineEdit>(w, "kavoriPortEdit");

    if (before != QLatin1String("Vantorium"))
        chooseProfile(w, before);
    if (before == QLatin1String("Custom")) {
        hostField->clear();
        portField->clear();
        QTest::keyClicks(hostField, QStringLiteral("10.0.0.5"));
        QTest::keyClicks(portField, QStringLiteral("4000"));
        QCOMPARE(hostField->text(), QString("10.0.0.5"));
    }

    chooseProfile(w, chosen);
    QCOMPARE(hostField->text(), host);
    QCOMPARE(portField->text(), port);
    for (QLineEdit *field : {hostField, portField}) {
        QCOMPARE(field->isEnabled(), editable);
        QCOMPARE(field->isReadOnly(), !editable);
        // The user can type exactly when the profile allows it.
        const QString old = field->text();
        QTest::keyClicks(field, QStringLiteral("9"));
        QCOMPARE(field->text(), editable ? old + QLatin1Char('9') : old);
    }
}

void TestMainWindow::linkConnectAndDisconnect()
{
    useScript("0 connected user=0\n"
              "10 state blink=1 lowerFace=0x80 lowerFacePower=0.5 action=8 actionPower=0.25\n");
    MessageBoxAnswerer boxes;
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));

    connectLocal(w);
    QCOMPARE(child<QLineEdit>(w, "cogTypeLine")->text(), QString("LIFT"));
    QCOMPARE(child<QLCDNumber>(w, "expSmileLCD")->value(), 0.5);
    QVERIFY(child<QCheckBox>(w, "expBlinkCheck")->isChecked());

    // A second Connect while linked must not try the engine again (it would
    // refuse and put up the warning box) nor touch the label.
    click(w, "kavoriConnectButton");
    QCOMPARE(statusText(w), QString("Connected"));
    QVERIFY(engineConnected());

    click(w, "kavoriDisconnectButton");
    QCOMPARE(statusText(w), QString("Disconnected"));
    QVERIFY(!engineConnected());
    // Read-outs keep the last snapshot.
    QCOMPARE(child<QLineEdit>(w, "cogTypeLine")->text(), QString("LIFT"));
    QCOMPARE(child<QLCDNumber>(w, "cogPowerLCD")->value(), 0.25);

    // The link can be made again after a disconnect.
    connectLocal(w);
    click(w, "kavoriDisconnectButton");
    QCOMPARE(boxes.texts(), QStringList());
}

void TestMainWindow::disconnectWithoutLink()
{
    MessageBoxAnswerer boxes;
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));

    click(w, "kavoriDisconnectButton");
    QCOMPARE(statusText(w), QString("Disconnected"));
    QCOMPARE(oscStatusText(w), QString());
    QCOMPARE(child<QLineEdit>(w, "kavoriPortEdit")->text(), QString("3008"));
    QCOMPARE(boxes.texts(), QStringList());
}

void TestMainWindow::snapshotQueuedBeforeDisconnectIsStillShown_data()
{
    QTest::addColumn<bool>("oscOn");
    QTest::newRow("OSC output off") << false;
    QTest::newRow("OSC output on") << true;
}

void TestMainWindow::snapshotQueuedBeforeDisconnectIsStillShown()
{
    QFETCH(bool, oscOn);
    UdpReceiver receiver;
    QVERIFY2(receiver.bind(7400), qPrintable(receiver.errorString()));
    useScript("0 state action=2 actionPower=0.5\n");
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    if (oscOn)
        click(w, "oscConnectButton");
    connectLocal(w);

    // Emitted by the link just before the user's Disconnect, delivered after it.
    KavoriToOSCPacket late = fullSnapshot(0.75f);
    late.mental.currentAction = 64;
    post(w, late);
    click(w, "kavoriDisconnectButton");
    QCOMPARE(statusText(w), QString("Disconnected"));
    QVERIFY(!engineConnected());

    QTRY_COMPARE(statusText(w), QString("Connected"));
    QCOMPARE(child<QLineEdit>(w, "cogTypeLine")->text(), QString("RIGHT"));
    QCOMPARE(child<QLCDNumber>(w, "cogPowerLCD")->value(), double(0.75f));

    // The handler returns after its pass: whatever it sent is queued by now,
    // and the late snapshot's two bundles come last.
    QVector<QVector<DecodedMessage>> bundles;
    bool drained = false;
    for (const QByteArray &datagram : receiver.drain(&drained))
        bundles.append(floatMessages(datagram));
    QVERIFY(drained);
    if (!oscOn) {
        QCOMPARE(bundles.size(), 0);
        return;
    }
    QVERIFY2(bundles.size() >= 2, qPrintable(QString::number(bundles.size())));
    const QVector<DecodedMessage> cog = bundles[bundles.size() - 2];
    QCOMPARE(cog.size(), 1);
    QCOMPARE(cog[0].address, QByteArray("/COG/RIGHT"));
    QCOMPARE(cog[0].value, 0.75f);
    const QVector<DecodedMessage> exp = bundles.last();
    QCOMPARE(exp.size(), 18);
    QCOMPARE(exp[17].address, QByteArray("/EXP/EYEBROW"));
    QCOMPARE(exp[17].value, late.facial.expressionValues[17]);
}

void TestMainWindow::readOuts_data()
{
    QTest::addColumn<KavoriToOSCPacket>("snapshot");
    QTest::addColumn<QVector<bool>>("checks");  // blink, wink left, wink right, look left, look right
    QTest::addColumn<QVector<double>>("lcds");  // clench, smile, laugh, smirk l/r, furrow, raise brow
    QTest::addColumn<QString>("command");
    QTest::addColumn<double>("power");

    {
        KavoriToOSCPacket p;
        auto &v = p.facial.expressionValues;
        v[2] = 1.0f;
        v[1] = 1.0f;
        v[7] = 1.0f;
        v[11] = 0.5f;
        v[12] = 0.25f;
        v[13] = 0.125f;
        v[14] = 0.0625f;
        v[15] = 0.75f;
        v[16] = 0.375f;
        v[17] = 0.875f;
        v[3] = 9.0f; // eyelids and the other unshown codes touch nothing
        p.mental.currentAction = 4;
        p.mental.currentPower = 0.5f;
        QTest::newRow("every read-out")
            << p << QVector<bool>{true, false, true, false, true}
            << QVector<double>{0.25, 0.5, 0.125, 0.0625, 0.75, 0.375, 0.875} << "PULL" << 0.5;
    }
    {
        KavoriToOSCPacket p; // codes 0 to 16 at 0.0, no code 17
        p.mental.currentAction = 8192;
        p.mental.currentPower = 1.0f;
        QTest::newRow("no eyebrow value")
            << p << QVector<bool>(5, false) << QVector<double>(7, 0.0) << "DISAPPEAR" << 1.0;
    }
    {
        KavoriToOSCPacket p;
        p.facial.expressionValues.clear();
        p.mental.currentAction = 3; // two bits: no single command
        p.mental.currentPower = 0.3f;
        QTest::newRow("unnamed action, no values at all")
            << p << QVector<bool>(5, false) << QVector<double>(7, 0.0) << "" << double(0.3f);
    }
    {
        KavoriToOSCPacket p;
        auto &v = p.facial.expressionValues;
        v[2] = -1.0f;
        v[0] = std::numeric_limits<float>::quiet_NaN();
        v[1] = 1e-30f;
        v[6] = -0.0f;
        v[12] = -0.5f;
        v[11] = 123.5f;
        p.mental.currentAction = 0;
        p.mental.currentPower = 0.0f;
        QTest::newRow("any non-zero checks, values unscaled")
            << p << QVector<bool>{true, true, true, false, false}
            << QVector<double>{-0.5, 123.5, 0, 0, 0, 0, 0} << "" << 0.0;
    }
}

void TestMainWindow::readOuts()
{
    QFETCH(KavoriToOSCPacket, snapshot);
    QFETCH(QVector<bool>, checks);
    QFETCH(QVector<double>, lcds);
    QFETCH(QString, command);
    QFETCH(double, power);

    MainWindow w;
    // Everything lit first, so that a read-out left alone shows up.
    KavoriToOSCPacket lit = fullSnapshot(0.9f);
    for (int code : {0, 1, 2, 6, 7})
        lit.facial.expressionValues[code] = 1.0f;
    deliver(w, lit);

    deliver(w, snapshot);
    QCOMPARE(statusText(w), QString("Connected"));
    const char *checkNames[] = {"expBlinkCheck", "expWinkLeftCheck", "expWinkRightCheck",
                                "expLookLeftCheck", "expLookRightCheck"};
    for (int i = 0; i < 5; ++i)
        QVERIFY2(child<QCheckBox>(w, checkNames[i])->isChecked() == checks[i], checkNames[i]);
    const char *lcdNames[] = {"expClenchLCD",    "expSmileLCD",      "expLaughLCD",    "expSmirkLeftLCD",
                              "expSmirkRightLCD", "expFurrowBrowLCD", "expRaiseBrowLCD"};
    for (int i = 0; i < 7; ++i) {
        const double shown = child<QLCDNumber>(w, lcdNames[i])->value();
        if (shown != lcds[i])
            QFAIL(qPrintable(QStringLiteral("%1 shows %2, expected %3").arg(lcdNames[i]).arg(shown).arg(lcds[i])));
    }
    QCOMPARE(child<QLineEdit>(w, "cogTypeLine")->text(), command);
    QCOMPARE(child<QLCDNumber>(w, "cogPowerLCD")->value(), power);
}

void TestMainWindow::checkBoxesBecomeCheckableWithFirstSnapshot()
{
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    auto *blink = child<QCheckBox>(w, "expBlinkCheck");
    // On the indicator: the box has no text, so only the indicator takes clicks.
    const QPoint indicator(5, blink->height() / 2);

    QTest::mouseClick(blink, Qt::LeftButton, {}, indicator);
    QVERIFY(!blink->isCheckable());
    QVERIFY(!blink->isChecked());

    KavoriToOSCPacket quiet;
    deliver(w, quiet);
    for (const char *name :
         {"expBlinkCheck", "expWinkLeftCheck", "expWinkRightCheck", "expLookLeftCheck", "expLookRightCheck"})
        QVERIFY2(child<QCheckBox>(w, name)->isCheckable(), name);
    QTest::mouseClick(blink, Qt::LeftButton, {}, indicator);
    QVERIFY(blink->isChecked());

    deliver(w, quiet);
    QVERIFY(!blink->isChecked());
}

void TestMainWindow::oscOutputFollowsItsButtons()
{
    UdpReceiver receiver;
    QVERIFY2(receiver.bind(7400), qPrintable(receiver.errorString()));
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));

    // The handler returns only after the sender's pass, so whatever a snapshot
    // sent is already queued on the receiver; order tells which snapshot sent it.
    auto nextCog = [&receiver]() -> DecodedMessage {
        const QByteArray datagram = receiver.next(5000);
        if (datagram.isNull())
            return {"(nothing received)", "", 0};
        const QVector<DecodedMessage> messages = floatMessages(datagram);
        return messages.size() == 1 ? messages.first() : DecodedMessage{"(not one message)", "", 0};
    };

    KavoriToOSCPacket off = fullSnapshot(0.125f);
    off.mental.currentAction = 16;
    deliver(w, off); // output is off at start
    QCOMPARE(child<QLineEdit>(w, "cogTypeLine")->text(), QString("DROP"));

    click(w, "oscConnectButton");
    QCOMPARE(oscStatusText(w), QString("Connected"));
    KavoriToOSCPacket on = fullSnapshot(0.5f);
    on.mental.currentAction = 4;
    on.facial.expressionValues.erase(17);
    deliver(w, on);
    DecodedMessage cog = nextCog();
    QCOMPARE(cog.address, QByteArray("/COG/PULL"));
    QCOMPARE(cog.value, 0.5f);
    const QByteArray expDatagram = receiver.next(0);
    QVERIFY(!expDatagram.isNull());
    const QVector<DecodedMessage> exp = floatMessages(expDatagram);
    QCOMPARE(exp.size(), 18);
    QCOMPARE(exp[11].address, QByteArray("/EXP/SMILE"));
    QCOMPARE(exp[11].value, on.facial.expressionValues[11]);
    QCOMPARE(exp[17].address, QByteArray("/EXP/EYEBROW"));
    QCOMPARE(exp[17].value, 0.0f);

    // A second Connect keeps output on.
    click(w, "oscConnectButton");
    KavoriToOSCPacket again = fullSnapshot(0.25f);
    again.mental.currentAction = 32;
    deliver(w, again);
    QCOMPARE(nextCog().address, QByteArray("/COG/LEFT"));
    receiver.next(0);

    click(w, "oscDisconnectButton");
    QCOMPARE(oscStatusText(w), QString("Disconnected"));
    KavoriToOSCPacket dropped = fullSnapshot(0.0625f);
    dropped.mental.currentAction = 128;
    deliver(w, dropped);
    QCOMPARE(child<QLineEdit>(w, "cogTypeLine")->text(), QString("ROTATE_LEFT"));

    click(w, "oscConnectButton");
    KavoriToOSCPacket last = fullSnapshot(0.75f);
    last.mental.currentAction = 256;
    deliver(w, last);
    // Nothing of the snapshots handled while output was off comes before it.
    cog = nextCog();
    QCOMPARE(cog.address, QByteArray("/COG/ROTATE_RIGHT"));
    QCOMPARE(cog.value, 0.75f);
    QVERIFY(!receiver.next(0).isNull());
    bool drained = false;
    QVERIFY(receiver.drain(&drained).isEmpty());
    QVERIFY(drained);
}

void TestMainWindow::languageChangeRestoresFixedTexts()
{
    UdpReceiver receiver;
    QVERIFY2(receiver.bind(7400), qPrintable(receiver.errorString()));
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));

    chooseProfile(w, QStringLiteral("Custom"));
    QTest::keyClicks(child<QLineEdit>(w, "kavoriIPedit"), QStringLiteral("1"));
    click(w, "oscConnectButton");
    click(w, "kavoriDisconnectButton");
    KavoriToOSCPacket before = fullSnapshot(0.5f);
    deliver(w, before);
    receiver.next(0);
    receiver.next(0);
    child<QLineEdit>(w, "oscIPedit")->setText(QStringLiteral("stale"));
    child<QLineEdit>(w, "oscPortEdit")->setText(QStringLiteral("1"));

    QEvent languageChange(QEvent::LanguageChange);
    QApplication::sendEvent(&w, &languageChange);

    QCOMPARE(statusText(w), QString());
    QCOMPARE(oscStatusText(w), QString());
    QCOMPARE(child<QLineEdit>(w, "oscIPedit")->text(), QString("127.0.0.1"));
    QCOMPARE(child<QLineEdit>(w, "oscPortEdit")->text(), QString("7400"));
    QCOMPARE(w.windowTitle(), QString("Quillory 3.5.1.0"));
    // What the user and the snapshots set stays.
    QCOMPARE(child<QComboBox>(w, "kavoriCombo")->currentText(), QString("Custom"));
    QCOMPARE(child<QLineEdit>(w, "kavoriIPedit")->text(), QString("01"));
    QVERIFY(child<QLineEdit>(w, "kavoriIPedit")->isEnabled());
    QCOMPARE(child<QLineEdit>(w, "cogTypeLine")->text(), QString("PUSH"));
    QCOMPARE(child<QLCDNumber>(w, "cogPowerLCD")->value(), 0.5);
    QVERIFY(child<QPlainTextEdit>(w, "cmdLnEdit")->isHidden());

    // OSC output is still on although its label was cleared.
    deliver(w, fullSnapshot(0.25f));
    QCOMPARE(floatMessages(receiver.next(5000)).value(0).address, QByteArray("/COG/PUSH"));
}

// The window has no OSC profile selector; the slot is reached by name only.
void TestMainWindow::oscProfileByName()
{
    MainWindow w;
    auto *host = child<QLineEdit>(w, "oscIPedit");
    auto *port = child<QLineEdit>(w, "oscPortEdit");
    auto choose = [&w](const char *profile) {
        return QMetaObject::invokeMethod(&w, "oscComboActivated", Q_ARG(QString, QString::fromUtf8(profile)));
    };

    host->setText(QStringLiteral("stale"));
    port->setText(QStringLiteral("1"));
    QVERIFY(choose("max/msp"));
    QCOMPARE(host->text(), QString("stale"));
    QCOMPARE(port->text(), QString("1"));
    QVERIFY(choose("Max/MSP"));
    QCOMPARE(host->text(), QString("127.0.0.1"));
    QCOMPARE(port->text(), QString("7400"));
    QCOMPARE(oscStatusText(w), QString());
}

void TestMainWindow::destroyingWindowStopsLink()
{
    // Events keep coming until the window goes.
    useScript("0 state blink=1 action=2 actionPower=0.5\n"
              "5 state blink=0 action=4 actionPower=0.25\n"
              "10 loop\n");
    auto w = std::make_unique<MainWindow>();
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    connectLocal(*w);
    QVERIFY(engineConnected());

    // As at the end of the program: the window closes, then is destroyed with
    // snapshots still queued for it. A running thread here would abort.
    w->close();
    w.reset();
    QVERIFY(!engineConnected());
    QCoreApplication::processEvents();
}

void TestMainWindow::abandonedConnectLeavesLinkIdle()
{
    // A port on which nothing listens.
    quint16 port;
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        port = server.serverPort();
    }
    MessageBoxAnswerer boxes({QMessageBox::Retry, QMessageBox::Abort});
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    chooseProfile(w, QStringLiteral("Custom"));
    auto *hostField = child<QLineEdit>(w, "kavoriIPedit");
    auto *portField = child<QLineEdit>(w, "kavoriPortEdit");
    hostField->clear();
    portField->clear();
    QTest::keyClicks(hostField, QStringLiteral("127.0.0.1"));
    QTest::keyClicks(portField, QString::number(port));

    click(w, "kavoriConnectButton");
    QCOMPARE(boxes.texts(), QStringList(QVector<QString>(2, "Can not connect to Custom").toList()));
    // Given up: nothing is linked or being tried.
    QCOMPARE(statusText(w), QString("Disconnected"));
    QVERIFY(!engineConnected());

    // Idle, not running: Connect makes a fresh attempt.
    click(w, "kavoriConnectButton");
    QCOMPARE(boxes.texts().size(), 3);
    QCOMPARE(statusText(w), QString("Disconnected"));
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
