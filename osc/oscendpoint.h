#ifndef OSCENDPOINT_H
#define OSCENDPOINT_H

#include <cstddef>
#include <memory>
#include <string>

constexpr const char *OSC_DEFAULT_HOST = "127.0.0.1";
constexpr int OSC_DEFAULT_PORT = 7400;
constexpr std::size_t OSC_BUFFER_SIZE = 1024;

// The program-wide OSC endpoint: a UDP socket bound for one host and port.
// It is created before main runs, so a refusal by the operating system must
// not throw out of a static initialiser; it is recorded instead, and main
// reports it before any window opens.
class OscEndpoint
{
public:
    OscEndpoint(const char *host, int port) noexcept;
    ~OscEndpoint();
    OscEndpoint(const OscEndpoint &) = delete;
    OscEndpoint &operator=(const OscEndpoint &) = delete;

    bool isOpen() const { return static_cast<bool>(m_socket); }
    // "host:port: reason" when the endpoint could not be opened, else empty.
    const std::string &errorString() const { return m_error; }

    // One datagram. Failures are not reported: a lost datagram is simply lost,
    // and it never costs a later datagram its delivery.
    void Send(const char *data, std::size_t size) noexcept;

private:
    struct Socket;
    std::unique_ptr<Socket> m_socket;
    std::string m_error;
};

extern OscEndpoint transmitSocket;

#endif
