#include "mainwindow.h"

#include "startupconstants.h"
#include "ui_mainwindow.h"

#include <QByteArray>
#include <QEvent>
#include <QFont>
#include <QMetaType>
#include <QRegion>

#include <cstdint>
#include <cstring>
#include <map>
#include <utility>

namespace {

struct KavoriProfile {
    int name; // index into KAVORI_PROFILES
    const char *host;
    int port;
    bool editable;
};

// First match wins; "Kavori Engine" connects locally, so its host and port
// are only shown.
const KavoriProfile kKavoriProfiles[] = {
    {0, "127.0.0.1", 3008, false},
    {1, "127.0.0.1", 1726, false},
    {2, "127.0.0.1", 0, false},
    {3, "0", 0, true},
};

// The form's boxes are sized in pixels for a narrow font; in a common sans
// such as DejaVu Sans its headers and status texts are cut. The form leaves
// the family to the platform, so choosing one for the whole window keeps
// every size, weight and style sheet it sets. Liberation Sans Narrow has
// Arial Narrow's metrics; where neither is installed, the platform's stays.
// Windows has a dialog font of its own, which the form fits: a narrow family
// there would be whatever else happens to be installed.
void useNarrowFont(QWidget *window)
{
#ifdef Q_OS_WIN
    Q_UNUSED(window);
#else
    QFont font = window->font();
#if QT_VERSION >= QT_VERSION_CHECK(5, 13, 0)
    font.setFamilies({QStringLiteral("Liberation Sans Narrow"), QStringLiteral("Arial Narrow")});
#else
    font.setFamily(QStringLiteral("Liberation Sans Narrow"));
#endif
    window->setFont(font);
#endif
}

// display() repaints the LCD, and the widgets behind it, even for the value
// it already shows; most snapshots change one or two read-outs. Compared bit
// for bit so that -0 and NaN are still shown as the LCD would show them.
void showValue(QLCDNumber *lcd, float value)
{
    const double shown = lcd->value();
    const double wanted = static_cast<double>(value);
    if (std::memcmp(&shown, &wanted, sizeof shown) != 0)
        lcd->display(wanted);
}

} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent), ui(new Ui_MainWindow), kavoriThread(nullptr), oscSender()
{
    // The thread's other snapshot signal carries the state handle.
    QMetaType::registerNormalizedTypedef("KavoStateHandle", QMetaType::VoidStar);

    useNarrowFont(this);
    ui->setupUi(this);

    connect(ui->kavoriCombo, SIGNAL(currentIndexChanged(QString)), this,
            SLOT(kavoriComboActivated(QString)), Qt::AutoConnection);
    connect(ui->kavoriConnectButton, SIGNAL(clicked()), this, SLOT(kavoriConnectButtonPressed()),
            Qt::AutoConnection);
    connect(ui->kavoriDisconnectButton, SIGNAL(clicked()), this,
            SLOT(kavoriDisconnectButtonPressed()), Qt::AutoConnection);
    connect(ui->oscConnectButton, SIGNAL(clicked()), this, SLOT(oscConnectButtonPressed()),
            Qt::AutoConnection);
    connect(ui->oscDisconnectButton, SIGNAL(clicked()), this, SLOT(oscDisconnectButtonPressed()),
            Qt::AutoConnection);
    // Emitted on the link's own thread, so delivery is queued and copies the snapshot.
    connect(&kavoriThread, SIGNAL(KavoriStateUpdated(KavoriToOSCPacket)), this,
            SLOT(HandleKavoriUpdate(KavoriToOSCPacket)), Qt::AutoConnection);

    kavoriComboActivated(ui->kavoriCombo->currentText());

    // A read-out that paints its own background is repainted alone when its
    // value changes, not with the window and the lines and frames behind it;
    // the grid under the mouth LCDs does the same for the lines it overlaps.
    // Each fills with the window's colour over blank space, so nothing looks
    // different. The brow LCDs reach over their box's border, and the command
    // field's rounded corners would show its white base: both stay clear.
    QWidget *const opaque[] = {ui->cogPowerLCD,      ui->expSmileLCD,      ui->expClenchLCD,
                               ui->expLaughLCD,      ui->expSmirkLeftLCD,  ui->expSmirkRightLCD,
                               ui->gridLayoutWidget, ui->expBlinkCheck,    ui->expWinkLeftCheck,
                               ui->expWinkRightCheck, ui->expLookLeftCheck, ui->expLookRightCheck};
    for (QWidget *widget : opaque)
        widget->setAutoFillBackground(true);
    // "frame_2" lies over the mouth LCDs but draws only its border and its
    // small boxes; masked to those, it is no longer repainted over an LCD
    // whose value changed. Its inside is clear either way, and nothing under
    // it takes clicks.
    QRegion drawn = QRegion(ui->frame_2->rect()).subtracted(ui->frame_2->contentsRect());
    for (QWidget *box : ui->frame_2->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        drawn += box->geometry();
    ui->frame_2->setMask(drawn);

    setFixedSize(size());
    ui->cmdLnEdit->setVisible(false);
    ui->cmdBtn->setVisible(false);
}

MainWindow::~MainWindow()
{
    // Destroying a running QThread is fatal, and the loop must disconnect the
    // engine before it goes.
    kavoriThread.DisconnectFromEngine();
    kavoriThread.wait();
    oscSender.wait();
    delete ui;
    ui = nullptr;
}

void MainWindow::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::LanguageChange && ui)
        ui->retranslateUi(this);
}

void MainWindow::setKavoriEndpointFields(QString host, int port, bool editable)
{
    ui->kavoriIPedit->setText(host);
    ui->kavoriPortEdit->setText(QString::number(port, 10));
    ui->kavoriIPedit->setEnabled(editable);
    ui->kavoriPortEdit->setEnabled(editable);
    ui->kavoriIPedit->setReadOnly(!editable);
    ui->kavoriPortEdit->setReadOnly(!editable);
}

void MainWindow::kavoriComboActivated(QString text)
{
    for (const KavoriProfile &profile : kKavoriProfiles) {
        if (text == KAVORI_PROFILES[profile.name]) {
            setKavoriEndpointFields(QString::fromLatin1(profile.host), profile.port,
                                    profile.editable);
            return;
        }
    }
}

void MainWindow::kavoriConnectButtonPressed()
{
    if (kavoriThread.isRunning())
        return;
    const QByteArray profileName = ui->kavoriCombo->currentText().toUtf8();
    const QByteArray host = ui->kavoriIPedit->text().toUtf8();
    const int port = ui->kavoriPortEdit->text().toInt(nullptr, 10); // not a number: 0
    // Blocks, possibly inside the Abort/Retry box, until connected or given up.
    // Given up means nothing is linked or being tried, so the label says so.
    const bool linked = kavoriThread.ConnectToEngine(profileName.constData(), host.constData(), port);
    ui->kavoriConnectionStatusLabel->setText(linked ? QStringLiteral("Waiting for device ...")
                                                    : QStringLiteral("Disconnected"));
}

void MainWindow::kavoriDisconnectButtonPressed()
{
    ui->kavoriConnectionStatusLabel->setText(QStringLiteral("Disconnecting..."));
    kavoriThread.DisconnectFromEngine();
    ui->kavoriConnectionStatusLabel->setText(QStringLiteral("Disconnected"));
}

void MainWindow::oscComboActivated(QString text)
{
    if (text == OSC_PROFILES[0]) {
        ui->oscIPedit->setText(QString::fromLatin1(OSC_DEFAULT_HOST));
        ui->oscPortEdit->setText(QString::number(OSC_DEFAULT_PORT, 10));
    }
}

void MainWindow::oscConnectButtonPressed()
{
    ui->OSCConnectedLabel->setText(QStringLiteral("Connected"));
    oscSender.connectTarget(ui->oscIPedit->text(), ui->oscPortEdit->text());
}

void MainWindow::oscDisconnectButtonPressed()
{
    ui->OSCConnectedLabel->setText(QStringLiteral("Disconnected"));
    oscSender.disconnectTarget();
}

void MainWindow::HandleKavoriUpdate(KavoriToOSCPacket packet)
{
    ui->kavoriConnectionStatusLabel->setText(QStringLiteral("Connected"));
    updateExpressionDisplay(packet);
    updateMentalCommandDisplay(packet.mental);
    // Handed over by move: the slot's own copy is not needed after this.
    oscSender.sendPacket(std::move(packet));
    // The sender keeps no lock: the next snapshot may only be handed over
    // once this pass has ended.
    oscSender.wait();
}

void MainWindow::updateExpressionDisplay(const KavoriToOSCPacket &packet)
{
    // Codes missing from the snapshot read as 0.0; looked up rather than
    // copied, since a snapshot arrives up to thousands of times a second.
    const std::map<std::int32_t, float> &stored = packet.facial.expressionValues;
    const auto value = [&stored](std::int32_t code) {
        const auto it = stored.find(code);
        return it != stored.end() ? it->second : 0.0f;
    };

    const struct {
        QCheckBox *box;
        std::int32_t code;
    } checks[] = {
        {ui->expBlinkCheck, 2},     {ui->expWinkLeftCheck, 0}, {ui->expWinkRightCheck, 1},
        {ui->expLookLeftCheck, 6},  {ui->expLookRightCheck, 7},
    };
    for (const auto &check : checks) {
        // The form creates the boxes non-checkable, and those ignore setChecked.
        check.box->setCheckable(true);
        check.box->setChecked(value(check.code) != 0.0f);
    }

    const struct {
        QLCDNumber *lcd;
        std::int32_t code;
    } lcds[] = {
        {ui->expClenchLCD, 12},     {ui->expSmileLCD, 11},      {ui->expLaughLCD, 13},
        {ui->expSmirkLeftLCD, 14},  {ui->expSmirkRightLCD, 15}, {ui->expFurrowBrowLCD, 16},
        {ui->expRaiseBrowLCD, 17},
    };
    for (const auto &lcd : lcds)
        showValue(lcd.lcd, value(lcd.code));
}

void MainWindow::updateMentalCommandDisplay(MentalCommandData &mental)
{
    const std::string &name = mental.commandNames[mental.currentAction]; // unnamed code: ""
    const QString text = QString::fromUtf8(name.data(), static_cast<int>(name.size()));
    // setText repaints even when nothing changed, and leaves the cursor at the
    // end, which scrolls a long name to its tail.
    if (ui->cogTypeLine->text() != text) {
        ui->cogTypeLine->setText(text);
        ui->cogTypeLine->setCursorPosition(0);
    }
    showValue(ui->cogPowerLCD, mental.currentPower);
}
