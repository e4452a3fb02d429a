#ifndef KAVORICONNECTIONTHREAD_H
#define KAVORICONNECTIONTHREAD_H

#include "kavoritooscpacket.h"
#include "kdk.h"

#include <QThread>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

// Connects to the headset engine and turns its events into signals.
// ConnectToEngine and DisconnectFromEngine run on the GUI thread; run() polls
// the engine on the worker thread until DisconnectFromEngine clears `running`.
// The loop stops taking events while kMaxBacklog snapshots wait for this
// object's thread (the GUI thread) to handle them, so an engine faster than
// the window is held back instead of filling memory; nothing is dropped.
class KavoriConnectionThread : public QThread
{
    Q_OBJECT

public:
    // Snapshots emitted but not yet handled on the GUI thread. Well above
    // the backlog a window that keeps up ever has (docs/performance.md), so
    // the loop only waits for an engine the window cannot follow; 32 queued
    // snapshots take a few milliseconds to show.
    static constexpr int kMaxBacklog = 32;

    explicit KavoriConnectionThread(QObject *parent = nullptr);
    ~KavoriConnectionThread() override;

    bool ConnectToEngine(const char *profileName, const char *host, int port);
    void DisconnectFromEngine();

signals:
    void KavoriStateUpdated(KavoStateHandle);
    void KavoriStateUpdated(KavoriToOSCPacket);
    void KavoriDeviceConneted(int);
    void KavoriDeviceDisconnected(int);

protected:
    void run() override;

private:
    bool waitForBacklog();
    void snapshotHandled();

    KavoEngineEventHandle eventHandle = nullptr;
    KavoStateHandle stateHandle = nullptr;
    std::atomic<bool> running;
    std::int32_t lastResult = 0;

    // Guards `backlog` and the wake-up of a loop waiting on it; DisconnectFromEngine
    // takes it too so that the loop sees `running` cleared at once.
    std::mutex backlogMutex;
    std::condition_variable backlogShrunk;
    int backlog = 0;
    // Lives on the GUI thread and hears there that a snapshot was handled.
    QObject *backlogReceiver;
};

#endif
