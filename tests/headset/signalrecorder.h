// Receives a connection thread's signals the way the main window does (by
// signature, automatic connection, so queued copies across threads) and keeps
// them in arrival order.
#ifndef SIGNALRECORDER_H
#define SIGNALRECORDER_H

#include "kavoriconnectionthread.h"

#include <QObject>
#include <QStringList>
#include <QVector>

class SignalRecorder : public QObject
{
    Q_OBJECT

public:
    struct Entry {
        QString kind; // "state", "connected", "disconnected" or "handle"
        int user = 0;
        KavoriToOSCPacket packet;
    };

    explicit SignalRecorder(KavoriConnectionThread &thread);

    // One word per entry: "state:<action>", "connected:<user>", "disconnected:<user>", "handle".
    QStringList summary() const;
    QVector<KavoriToOSCPacket> packets() const;

    QVector<Entry> entries;

public slots:
    void onState(KavoriToOSCPacket packet);
    void onHandle(KavoStateHandle handle);
    void onConnected(int user);
    void onDisconnected(int user);
};

#endif
