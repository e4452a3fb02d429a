#include "oscendpoint.h"

#include <ip/UdpSocket.h>

#include <cerrno>
#include <cstring>
#include <exception>

OscEndpoint::OscEndpoint(const char *host, int port) noexcept
{
    try {
        errno = 0;
        m_socket = std::make_unique<UdpTransmitSocket>(IpEndpointName(host, port));
    } catch (const std::exception &e) {
        const int err = errno;
        std::string reason = e.what();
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
        m_socket->Send(data, size);
    } catch (...) {
    }
}

// Defined before anything else of the program is used; see main.
OscEndpoint transmitSocket(OSC_DEFAULT_HOST, OSC_DEFAULT_PORT);
