// The window over a fake engine library: the port that reaches the engine
// for whatever the user typed into the headset port field.
#include "fakekdk.h"
#include "mainwindow.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

// Each data row is typed into the headset port field of a shown window with "Custom" selected,
// then connect and disconnect are clicked, and the fake engine library must have logged exactly
// one non-local connect call carrying the row's expected port.
class TestMainWindowPort : public QObject
{
    Q_OBJECT

private slots:
    void typedPortReachesTheEngine_data();
    void typedPortReachesTheEngine();
};

void TestMainWindowPort::typedPortReachesTheEngine_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("enginePort");

    QTest::newRow("number") << "3008" << 3008;
    QTest::newRow("not a number") << "abc" << 0;
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("leading zeros") << "007" << 7;
    QTest::newRow("leading zero is not octal") << "010" << 10;
    QTest::newRow("hex is not a number") << "0x10" << 0;
    // 65537 is 0x10001; keeping the low 16 bits leaves 1.
    QTest::newRow("above 16 bits keeps the low bits") << "65537" << 1;
}

void TestMainWindowPort::typedPortReachesTheEngine()
{
    QFETCH(QString, typed);
    QFETCH(int, enginePort);

    // Done before the window is built, so the single call counted below belongs to this row alone.
    fakekdk::reset();
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    auto *combo = w.findChild<QComboBox *>("kavoriCombo");
    auto *portField = w.findChild<QLineEdit *>("kavoriPortEdit");
    QVERIFY(combo && portField);
    // The field is checked as enabled only after Custom is chosen; keys sent to a disabled field
    // would not change its text.
    combo->setCurrentText(QStringLiteral("Custom"));
    QVERIFY(portField->isEnabled());
    portField->clear();
    QTest::keyClicks(portField, typed);
    // Proves every key was taken, so a wrong port below lies in the conversion, not in the input.
    QCOMPARE(portField->text(), typed);

    QTest::mouseClick(w.findChild<QPushButton *>("kavoriConnectButton"), Qt::LeftButton);
    QTest::mouseClick(w.findChild<QPushButton *>("kavoriDisconnectButton"), Qt::LeftButton);
    const std::vector<fakekdk::ConnectCall> calls = fakekdk::connectCalls();
    QCOMPARE(calls.size(), std::size_t(1));
    QVERIFY(!calls[0].local);
    QCOMPARE(int(calls[0].port), enginePort);
}

QTEST_MAIN(TestMainWindowPort)
#include "tst_mainwindowport.moc"
