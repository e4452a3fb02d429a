#include "oscsender.h"

#include "linewriter.h"
#include "oscpackets.h"
#include "threadhandoff.h"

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
    // The pass's lines go to standard output's writer in one piece; it never
    // waits for the reader, so neither does the pass, nor the window.
    std::string line;
    std::string lines;
    lines.reserve(1024);
    const auto addLine = [&line, &lines](const char *address, float value) {
        formatDiagnosticLine(line, address, value);
        lines += line;
    };
    const std::size_t size = composeFacialExpressionBundle(packetBuffer, OSC_BUFFER_SIZE, packet.facial, addLine);
    if (!lines.empty())
        standardOutput().write(lines.data(), lines.size());
    if (size > 0)
        transmitSocket.Send(packetBuffer, size);
}
