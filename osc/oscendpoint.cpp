#include "oscendpoint.h"

#include <ip/IpEndpointName.h>
#include <ip/UdpSocket.h>

#include <cerrno>
#include <cstring>
#include <exception>

// Datagrams go out through an unconnected socket with an explicit target. A
// connected UDP socket keeps the port-unreachable error of one datagram that
// nobody received and fails the next send with it, so the first datagram after
// a receiver appears would be lost without ever leaving.
struct OscEndpoint::Socket
{
    explicit Socket(const IpEndpointName &endpoint) : target(endpoint) {}

    UdpSocket socket;
    IpEndpointName target;
};

namespace {

// We get here when the system refused a socket, often because the descriptor
// table is full; UBSan's vptr check needs a descriptor of its own to inspect
// the exception and would report a sound object as invalid.
#if defined(__GNUC__)
__attribute__((no_sanitize("vptr")))
#endif
std::string reasonOf(const std::exception &e)
{
    return e.what();
}

} // namespace

OscEndpoint::OscEndpoint(const char *host, int port) noexcept
{
    try {
        errno = 0;
        const IpEndpointName endpoint(host, port);
        // Connecting once proves that the system accepts this target (route,
        // broadcast permission); a refusal must stop start-up, not every send.
        { UdpTransmitSocket probe(endpoint); }
        m_socket = std::make_unique<Socket>(endpoint);
    } catch (const std::exception &e) {
        const int err = errno;
        std::string reason = reasonOf(e);
        while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' '))
            reason.pop_back();
        if (err != 0)
            reason += std::string(" (") + std::strerror(err) + ")";
        m_error = std::string(host) + ":" + std::to_string(port) + ": " + reason;
    } catch (...) {
        m_error = std::string(host) + ":" + std::to_string(port) + ": unknown error";
    }
}

OscEndpoint::~OscEndpoint() = default;

void OscEndpoint::Send(const char *data, std::size_t size) noexcept
{
    if (!m_socket)
        return;
    try {
        m_socket->socket.SendTo(m_socket->target, data, size);
    } catch (...) {
    }
}

// Defined before anything else of the program is used; see main.
OscEndpoint transmitSocket(OSC_DEFAULT_HOST, OSC_DEFAULT_PORT);
