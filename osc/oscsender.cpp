#include "oscsender.h"

#include <osc/OscOutboundPacketStream.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

// "address: value\n" with the value as printf's %g would write it, but
// independent of the locale that QApplication sets.
void writeDiagnosticLine(const std::string &address, float value)
{
    char line[512];
    std::size_t n = address.size() < 400 ? address.size() : 400;
    std::memcpy(line, address.data(), n);
    line[n++] = ':';
    line[n++] = ' ';
    auto [end, ec] = std::to_chars(line + n, line + sizeof line - 1, value, std::chars_format::general, 6);
    n = ec == std::errc() ? static_cast<std::size_t>(end - line) : n;
    line[n++] = '\n';
    std::fwrite(line, 1, n, stdout);
    std::fflush(stdout);
}

} // namespace

OSCSender::OSCSender() : QThread(nullptr)
{
    address.reserve(64);
}

OSCSender::~OSCSender()
{
    wait();
}

void OSCSender::sendPacket(KavoriToOSCPacket newPacket)
{
    if (!enabled)
        return;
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
}

void OSCSender::sendMentalCommand()
{
    try {
        osc::OutboundPacketStream stream(packetBuffer, OSC_BUFFER_SIZE);
        stream << osc::BeginBundleImmediate;
        address.assign("/COG/");
        const auto name = packet.mental.commandNames.find(packet.mental.currentAction);
        if (name != packet.mental.commandNames.end())
            address += name->second;
        stream << osc::BeginMessage(address.c_str()) << packet.mental.currentPower << osc::EndMessage
               << osc::EndBundle;
        transmitSocket.Send(stream.Data(), stream.Size());
    } catch (const osc::Exception &) {
        // Only a hand-filled snapshot can outgrow the buffer; send nothing partial.
    }
}

void OSCSender::sendFacialExpressions()
{
    try {
        osc::OutboundPacketStream stream(packetBuffer, OSC_BUFFER_SIZE);
        stream << osc::BeginBundleImmediate;
        const auto &values = packet.facial.expressionValues;
        for (const auto &[code, name] : packet.facial.expressionNames) {
            address.assign("/EXP/");
            address += name;
            const auto value = values.find(code);
            const float v = value != values.end() ? value->second : 0.0f;
            stream << osc::BeginMessage(address.c_str()) << v << osc::EndMessage;
            writeDiagnosticLine(address, v);
        }
        stream << osc::EndBundle;
        transmitSocket.Send(stream.Data(), stream.Size());
    } catch (const osc::Exception &) {
        // As above: the bundle is dropped whole.
    }
}
