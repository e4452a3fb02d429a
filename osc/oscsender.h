#ifndef OSCSENDER_H
#define OSCSENDER_H

#include "kavoritooscpacket.h"
#include "oscendpoint.h"

#include <QString>
#include <QThread>

// Sends every accepted snapshot as two OSC bundles, "/COG/" then "/EXP/",
// each one datagram through transmitSocket. One pass runs on the sender's own
// thread per snapshot; the owner waits for it before handing over the next, so
// `packet` and `packetBuffer` are never shared and no lock is needed.
class OSCSender : public QThread
{
public:
    OSCSender();
    ~OSCSender() override;

    void sendPacket(KavoriToOSCPacket packet);
    void connectTarget(QString host, QString port);
    void disconnectTarget();

protected:
    void run() override;

private:
    void sendMentalCommand();
    void sendFacialExpressions();

    char packetBuffer[OSC_BUFFER_SIZE];
    bool enabled = false;
    KavoriToOSCPacket packet;
};

#endif
