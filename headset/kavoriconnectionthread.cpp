#include "kavoriconnectionthread.h"

#include "threadhandoff.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMessageBox>
#include <QString>

#include <cstring>
#include <functional>

namespace {
const char kLocalProfileName[] = "Kavori Engine";

const QEvent::Type kSnapshotHandled = static_cast<QEvent::Type>(QEvent::registerEventType());

// A bare event carries no state of ours from the link thread to the GUI
// thread, so there is nothing for the two to share beyond Qt's own queue.
class BacklogReceiver : public QObject
{
public:
    BacklogReceiver(std::function<void()> handled, QObject *parent)
        : QObject(parent), onHandled(std::move(handled))
    {
    }

    bool event(QEvent *event) override
    {
        if (event->type() != kSnapshotHandled)
            return QObject::event(event);
        onHandled();
        return true;
    }

private:
    std::function<void()> onHandled;
};
} // namespace

KavoriConnectionThread::KavoriConnectionThread(QObject *parent)
    : QThread(parent), running(false),
      backlogReceiver(new BacklogReceiver([this] { snapshotHandled(); }, this))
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
    {
        std::lock_guard<std::mutex> lock(backlogMutex);
        running = false;
    }
    backlogShrunk.notify_all();
    wait();
    threadJoined(this);
}

// Waits until the GUI thread has caught up; false once the loop is to stop.
bool KavoriConnectionThread::waitForBacklog()
{
    std::unique_lock<std::mutex> lock(backlogMutex);
    backlogShrunk.wait(lock, [this] { return backlog < kMaxBacklog || !running; });
    return running;
}

void KavoriConnectionThread::snapshotHandled()
{
    {
        std::lock_guard<std::mutex> lock(backlogMutex);
        --backlog;
    }
    backlogShrunk.notify_all();
}

void KavoriConnectionThread::run()
{
    unsigned int userId = 0;
    while (waitForBacklog()) {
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
            {
                std::lock_guard<std::mutex> lock(backlogMutex);
                ++backlog;
            }
            emit KavoriStateUpdated(KavoriToOSCPacket(facial, mental));
            // Queued on the GUI thread behind the snapshot just posted there,
            // so it arrives once that has been handled.
            QCoreApplication::postEvent(backlogReceiver, new QEvent(kSnapshotHandled));
        }
    }
    KVE_EngineDisconnect();
    threadFinished(this);
}
