#include "dialer.h"

#include "kdk.h"
#include "protocol.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace kdk {

namespace {

// Failures by how much they tell the user; an attempt reports its most
// telling one (a refused IPv6 loopback says less than a silent IPv4 host).
int rank(int code)
{
    switch (code) {
    case KDK_ERR_HANDSHAKE:
        return 4;
    case KDK_ERR_TIMEOUT:
        return 3;
    case KDK_ERR_REFUSED:
        return 2;
    case KDK_ERR_NETWORK:
        return 1;
    default:
        return 0;
    }
}

int fromConnectErrno(int err)
{
    switch (err) {
    case ECONNREFUSED:
        return KDK_ERR_REFUSED;
    case ETIMEDOUT:
        return KDK_ERR_TIMEOUT;
    default:
        return KDK_ERR_NETWORK;
    }
}

} // namespace

Dialer::Dialer(std::vector<SocketAddress> addresses) : m_addresses(std::move(addresses)) {}

Dialer::~Dialer() { closeSocket(); }

void Dialer::closeSocket()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

short Dialer::events() const
{
    return m_stage == Stage::Connecting ? POLLOUT : POLLIN;
}

void Dialer::start(Clock::time_point deadline)
{
    closeSocket();
    m_deadline = deadline;
    m_next = 0;
    m_worst = 0;
    m_result = 0;
    m_received.clear();
    m_stage = Stage::Connecting;
    tryAddress();
}

void Dialer::tryAddress()
{
    while (m_stage == Stage::Connecting && m_fd < 0) {
        if (m_next >= m_addresses.size() || (m_next > 0 && Clock::now() >= m_deadline)) {
            finish(m_worst ? m_worst : KDK_ERR_NETWORK);
            return;
        }
        const SocketAddress &a = m_addresses[m_next++];
        m_fd = ::socket(a.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
        if (m_fd < 0) {
            failAddress(KDK_ERR_NETWORK);
            continue;
        }
        protocol::tuneLinkSocket(m_fd);
        if (::connect(m_fd, reinterpret_cast<const sockaddr *>(&a.storage), a.length) == 0) {
            onConnected();
        } else if (errno != EINPROGRESS && errno != EINTR) {
            failAddress(fromConnectErrno(errno));
        }
    }
}

void Dialer::failAddress(int code)
{
    closeSocket();
    if (rank(code) > rank(m_worst))
        m_worst = code;
    m_received.clear();
    m_stage = Stage::Connecting;
}

void Dialer::finish(int code)
{
    if (code != KDK_OK)
        closeSocket();
    m_result = code;
    m_stage = Stage::Idle;
}

void Dialer::onConnected()
{
    const std::string hello = protocol::clientHello();
    // A fresh socket's send buffer always takes the few bytes of the hello.
    const ssize_t n = ::send(m_fd, hello.data(), hello.size(), MSG_NOSIGNAL);
    if (n != static_cast<ssize_t>(hello.size())) {
        failAddress(n < 0 ? fromConnectErrno(errno) : KDK_ERR_NETWORK);
        return;
    }
    m_stage = Stage::Greeting;
}

void Dialer::advance()
{
    while (m_stage != Stage::Idle) {
        if (m_fd < 0) {
            tryAddress();
            continue;
        }
        pollfd p{m_fd, events(), 0};
        if (::poll(&p, 1, 0) <= 0) {
            if (Clock::now() >= m_deadline) {
                failAddress(KDK_ERR_TIMEOUT);
                finish(m_worst);
            }
            return;
        }
        if (m_stage == Stage::Connecting) {
            int err = 0;
            socklen_t len = sizeof err;
            if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
                err = errno;
            if (err == 0)
                onConnected();
            else
                failAddress(fromConnectErrno(err));
        } else {
            readGreeting();
        }
    }
}

void Dialer::readGreeting()
{
    char buf[4096];
    const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            return;
        // It accepted and then reset: whatever it is, it is no engine host.
        failAddress(errno == ECONNRESET ? KDK_ERR_HANDSHAKE : KDK_ERR_NETWORK);
        return;
    }
    if (n == 0) {
        failAddress(KDK_ERR_HANDSHAKE);
        return;
    }
    m_received.append(buf, static_cast<std::size_t>(n));
    const std::size_t nl = m_received.find('\n');
    const std::size_t lineLength = nl == std::string::npos ? m_received.size() : nl;
    if (!protocol::couldBeGreeting(m_received.substr(0, lineLength)) ||
        lineLength > protocol::kMaxHandshakeLine) {
        failAddress(KDK_ERR_HANDSHAKE);
        return;
    }
    if (nl == std::string::npos)
        return;
    const protocol::Greeting g =
        protocol::parseHostGreeting(std::string_view(m_received).substr(0, nl), protocol::kVersion);
    if (g != protocol::Greeting::Accepted) {
        failAddress(KDK_ERR_HANDSHAKE);
        return;
    }
    m_received.erase(0, nl + 1);
    finish(KDK_OK);
}

int Dialer::takeSocket()
{
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

std::string Dialer::takeLeftover()
{
    std::string out;
    out.swap(m_received);
    return out;
}

} // namespace kdk
