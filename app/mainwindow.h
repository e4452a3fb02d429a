#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include "kavoriconnectionthread.h"
#include "kavoritooscpacket.h"
#include "oscsender.h"

#include <QMainWindow>
#include <QString>

class Ui_MainWindow;
class QEvent;

// The one window: drives the headset link and OSC output from its buttons and
// shows every snapshot the link delivers before handing it to the sender.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

protected:
    void changeEvent(QEvent *event) override;

private slots:
    // Parameters stay unnamed: the meta-object carries no names for them.
    void kavoriComboActivated(QString);
    void kavoriConnectButtonPressed();
    void kavoriDisconnectButtonPressed();
    void oscComboActivated(QString);
    void oscConnectButtonPressed();
    void oscDisconnectButtonPressed();
    void HandleKavoriUpdate(KavoriToOSCPacket);

private:
    void setKavoriEndpointFields(QString host, int port, bool editable);
    void updateExpressionDisplay(const KavoriToOSCPacket &packet);
    void updateMentalCommandDisplay(MentalCommandData &mental);

    Ui_MainWindow *ui; // owned; deleted in the destructor after both threads stop
    KavoriConnectionThread kavoriThread;
    OSCSender oscSender;
};

#endif
