#include "kavoriconnectionthread.h"

#include "threadhandoff.h"

#include <QMessageBox>
#include <QString>

#include <cstring>

namespace {
const char kLocalProfileName[] = "Kavori Engine";
} // namespace

KavoriConnectionThread::KavoriConnectionThread(QObject *parent)
    : QThread(parent), running(false)
{
}

// The engine interface has no release function, so the handles are never
// freed; they are the one pair this object ever asks for.
KavoriConnectionThread::~KavoriConnectionThread() = default;

bool KavoriConnectionThread::ConnectToEngine(const char *profileName, const char *host, int port)
{
    const bool local = std::strcmp(profileName, kLocalProfileName) == 0;
    for (;;) {
        lastResult = local ? KVE_EngineConnect(KDK_LOCAL_ENGINE_ID)
                           : KVE_EngineRemoteConnect(host, static_cast<unsigned short>(port & 0xffff));
        if (lastResult == 0) {
            running = true;
            break;
        }
        const QMessageBox::StandardButton answer = QMessageBox::warning(
            nullptr, QString(), QStringLiteral("Can not connect to ") + QString::fromUtf8(profileName),
            QMessageBox::Abort | QMessageBox::Retry, QMessageBox::Retry);
        if (answer != QMessageBox::Retry)
            break;
    }

    // One pair, made on the first attempt and reused by every later one, so
    // reconnecting never grows the process.
    if (!eventHandle)
        eventHandle = KVE_KavoEngineEventCreate();
    if (!stateHandle)
        stateHandle = KVE_KavoStateCreate();

    if (!running)
        return false;
    start();
    return true;
}

void KavoriConnectionThread::DisconnectFromEngine()
{
    running = false;
    wait();
    threadJoined(this);
}

void KavoriConnectionThread::run()
{
    unsigned int userId = 0;
    while (running) {
        lastResult = KVE_EngineGetNextEvent(eventHandle);
        if (lastResult != 0)
            continue; // the engine call itself paces the loop

        const int type = KVE_KavoEngineEventGetType(eventHandle);
        KVE_KavoEngineEventGetUserId(eventHandle, &userId);

        if (type == KVE_EVENT_DEVICE_CONNECTED) {
            emit KavoriDeviceConneted(static_cast<int>(userId));
        } else if (type == KVE_EVENT_DEVICE_DISCONNECTED) {
            emit KavoriDeviceDisconnected(static_cast<int>(userId));
        } else if (type == KVE_EVENT_STATE_UPDATED) {
            KVE_KavoEngineEventGetKavoState(eventHandle, stateHandle);
            FacialExpressionData facial;
            MentalCommandData mental;
            facial.updateFromState(stateHandle);
            mental.currentAction = KVS_MentalCommandGetCurrentAction(stateHandle);
            mental.currentPower = KVS_MentalCommandGetCurrentActionPower(stateHandle);
            emit KavoriStateUpdated(KavoriToOSCPacket(facial, mental));
        }
    }
    KVE_EngineDisconnect();
    threadFinished(this);
}
