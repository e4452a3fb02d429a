// Cost of turning one snapshot into OSC: composing the two bundles, a whole
// send pass as the program runs it, and the floor of composing the same
// bundles with oscpack and sending them from one thread in a tight loop.
//
//   bench_osc_compose           full run
//   bench_osc_compose --short   a few iterations, to check that it runs

#include "oscpackets.h"
#include "oscsender.h"

#include <ip/UdpSocket.h>
#include <osc/OscOutboundPacketStream.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double nanosecondsPer(Clock::duration elapsed, long count)
{
    return double(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()) / double(count);
}

KavoriToOSCPacket typicalSnapshot(long i)
{
    KavoriToOSCPacket packet;
    packet.mental.currentAction = 2;
    packet.mental.currentPower = float(i % 100) / 100.0f;
    for (std::int32_t code = 0; code <= 16; ++code)
        packet.facial.expressionValues[code] = float((i + code) % 7) / 7.0f;
    return packet;
}

// A socket on the OSC port that never reads, so sends are not answered with
// port-unreachable; its queue fills and the rest is dropped, as with a slow
// reader. Returns -1 when the port is taken.
int bindSink()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(OSC_DEFAULT_PORT);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

volatile std::size_t sink;

} // namespace

int main(int argc, char **argv)
{
    const bool shortRun = argc > 1 && std::strcmp(argv[1], "--short") == 0;
    const long composeCount = shortRun ? 2000 : 1000000;
    const long passCount = shortRun ? 200 : 20000;

    std::vector<KavoriToOSCPacket> snapshots;
    for (long i = 0; i < 64; ++i)
        snapshots.push_back(typicalSnapshot(i));

    const int sinkFd = bindSink();
    std::printf("osc_compose%s: receiver on 127.0.0.1:%d: %s\n", shortRun ? " (short)" : "", OSC_DEFAULT_PORT,
                sinkFd >= 0 ? "non-reading sink" : "port taken by another process");
    if (!transmitSocket.isOpen()) {
        std::printf("endpoint not open: %s\n", transmitSocket.errorString().c_str());
        return 1;
    }

    // 1. Composition only.
    char buffer[OSC_BUFFER_SIZE];
    auto start = Clock::now();
    for (long i = 0; i < composeCount; ++i) {
        const KavoriToOSCPacket &packet = snapshots[std::size_t(i) % snapshots.size()];
        sink = composeMentalCommandBundle(buffer, OSC_BUFFER_SIZE, packet.mental);
        sink = composeFacialExpressionBundle(buffer, OSC_BUFFER_SIZE, packet.facial);
    }
    const double composeNs = nanosecondsPer(Clock::now() - start, composeCount);

    // 2. Whole passes as the window drives them, diagnostic lines to /dev/null.
    std::fflush(stdout);
    const int savedStdout = ::dup(1);
    const int devNull = ::open("/dev/null", O_WRONLY);
    ::dup2(devNull, 1);
    double passNs;
    {
        OSCSender sender;
        sender.connectTarget(OSC_DEFAULT_HOST, QString::number(OSC_DEFAULT_PORT));
        start = Clock::now();
        for (long i = 0; i < passCount; ++i) {
            sender.sendPacket(snapshots[std::size_t(i) % snapshots.size()]);
            sender.wait();
        }
        passNs = nanosecondsPer(Clock::now() - start, passCount);
    }
    std::fflush(stdout);
    ::dup2(savedStdout, 1);
    ::close(savedStdout);
    ::close(devNull);

    // 3. Floor: oscpack alone, fixed addresses, one thread, no lines.
    std::vector<std::string> expAddresses;
    for (const auto &entry : snapshots[0].facial.expressionNames)
        expAddresses.push_back("/EXP/" + entry.second);
    UdpTransmitSocket socket(IpEndpointName(OSC_DEFAULT_HOST, OSC_DEFAULT_PORT));
    start = Clock::now();
    for (long i = 0; i < passCount; ++i) {
        const KavoriToOSCPacket &packet = snapshots[std::size_t(i) % snapshots.size()];
        osc::OutboundPacketStream cog(buffer, OSC_BUFFER_SIZE);
        cog << osc::BeginBundleImmediate << osc::BeginMessage("/COG/PUSH") << packet.mental.currentPower
            << osc::EndMessage << osc::EndBundle;
        socket.Send(cog.Data(), cog.Size());
        osc::OutboundPacketStream exp(buffer, OSC_BUFFER_SIZE);
        exp << osc::BeginBundleImmediate;
        std::int32_t code = 0;
        for (const std::string &address : expAddresses) {
            const auto value = packet.facial.expressionValues.find(code++);
            exp << osc::BeginMessage(address.c_str())
                << (value != packet.facial.expressionValues.end() ? value->second : 0.0f) << osc::EndMessage;
        }
        exp << osc::EndBundle;
        socket.Send(exp.Data(), exp.Size());
    }
    const double floorNs = nanosecondsPer(Clock::now() - start, passCount);

    if (sinkFd >= 0)
        ::close(sinkFd);

    std::printf("compose both bundles:                          %9.0f ns per snapshot (%ld snapshots)\n", composeNs,
                composeCount);
    std::printf("whole pass (thread start, 2 sends, 18 lines):  %9.0f ns per snapshot (%ld snapshots)\n", passNs,
                passCount);
    std::printf("floor (oscpack compose + 2 sends, one thread): %9.0f ns per snapshot (%ld snapshots)\n", floorNs,
                passCount);
    return 0;
}
