#include "oscsender.h"

#include "oscpackets.h"
#include "threadhandoff.h"

#include <cstdio>
#include <string>
#include <utility>

OSCSender::OSCSender() : QThread(nullptr) {}

OSCSender::~OSCSender()
{
    wait();
    threadJoined(this);
}

void OSCSender::sendPacket(KavoriToOSCPacket newPacket)
{
    if (!enabled)
        return;
    // The owner waits after every pass; this only guards a caller that does
    // not, which would otherwise overwrite `packet` under a running pass and
    // have start() silently ignored.
    wait();
    threadJoined(this);
    packet = std::move(newPacket); // the argument is ours: no second copy of its maps
    start(QThread::InheritPriority);
}

void OSCSender::connectTarget(QString host, QString port)
{
    // The endpoint is fixed at start-up; the texts only mirror it.
    Q_UNUSED(host);
    Q_UNUSED(port);
    enabled = true;
}

void OSCSender::disconnectTarget()
{
    enabled = false;
}

void OSCSender::run()
{
    sendMentalCommand();
    sendFacialExpressions();
    threadFinished(this);
}

void OSCSender::sendMentalCommand()
{
    // A bundle that does not fit (only a hand-filled snapshot) is dropped whole.
    const std::size_t size = composeMentalCommandBundle(packetBuffer, OSC_BUFFER_SIZE, packet.mental);
    if (size > 0)
        transmitSocket.Send(packetBuffer, size);
}

void OSCSender::sendFacialExpressions()
{
    std::string line;
    line.reserve(64);
    const auto printLine = [&line](const char *address, float value) {
        formatDiagnosticLine(line, address, value);
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    };
    const std::size_t size = composeFacialExpressionBundle(packetBuffer, OSC_BUFFER_SIZE, packet.facial, printLine);
    if (size > 0)
        transmitSocket.Send(packetBuffer, size);
}
