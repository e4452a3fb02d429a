/*
 * Keeps each signal of a KavoriConnectionThread as an Entry in the order the slots run, and gives
 * two views of that list: one word per entry, and the state packets alone. Entries are appended
 * only by the slots, so with automatic connections across threads they grow as the receiver's
 * event loop delivers the queued copies.
 */
#include "signalrecorder.h"

SignalRecorder::SignalRecorder(KavoriConnectionThread &thread)
{
    // The string-based connections match by signature, so the two KavoriStateUpdated overloads
    // reach different slots, told apart only by their argument type.
    connect(&thread, SIGNAL(KavoriStateUpdated(KavoriToOSCPacket)), this, SLOT(onState(KavoriToOSCPacket)));
    connect(&thread, SIGNAL(KavoriStateUpdated(KavoStateHandle)), this, SLOT(onHandle(KavoStateHandle)));
    connect(&thread, SIGNAL(KavoriDeviceConneted(int)), this, SLOT(onConnected(int)));
    connect(&thread, SIGNAL(KavoriDeviceDisconnected(int)), this, SLOT(onDisconnected(int)));
}

QStringList SignalRecorder::summary() const
{
    QStringList out;
    // For example, a state packet with action 2 gives "state:2", a connected signal for user 3
    // gives "connected:3", and a handle gives just "handle".
    for (const Entry &e : entries) {
        if (e.kind == "state")
            out << QString("state:%1").arg(e.packet.mental.currentAction);
        else if (e.kind == "handle")
            out << e.kind;
        else
            out << QString("%1:%2").arg(e.kind).arg(e.user);
    }
    return out;
}

QVector<KavoriToOSCPacket> SignalRecorder::packets() const
{
    QVector<KavoriToOSCPacket> out;
    for (const Entry &e : entries)
        if (e.kind == "state")
            out << e.packet;
    return out;
}

// Only state entries carry a packet; the others keep a default packet, and only connected and
// disconnected entries keep a user.
void SignalRecorder::onState(KavoriToOSCPacket packet) { entries.append({"state", 0, packet}); }
void SignalRecorder::onHandle(KavoStateHandle) { entries.append({"handle", 0, {}}); }
void SignalRecorder::onConnected(int user) { entries.append({"connected", user, {}}); }
void SignalRecorder::onDisconnected(int user) { entries.append({"disconnected", user, {}}); }
