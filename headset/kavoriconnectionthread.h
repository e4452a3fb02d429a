#ifndef KAVORICONNECTIONTHREAD_H
#define KAVORICONNECTIONTHREAD_H

#include "kavoritooscpacket.h"
#include "kdk.h"

#include <QThread>

#include <atomic>
#include <cstdint>

// Connects to the headset engine and turns its events into signals.
// ConnectToEngine and DisconnectFromEngine run on the GUI thread; run() polls
// the engine on the worker thread until DisconnectFromEngine clears `running`.
class KavoriConnectionThread : public QThread
{
    Q_OBJECT

public:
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
    KavoEngineEventHandle eventHandle = nullptr;
    KavoStateHandle stateHandle = nullptr;
    std::atomic<bool> running;
    std::int32_t lastResult = 0;
};

#endif
