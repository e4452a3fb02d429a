/*
 * Opens a non-blocking connection to the first address in the list that both accepts and sends a
 * greeting the protocol accepts. start() resets the state and tries addresses in order. advance()
 * is then called repeatedly: it polls without blocking, waits for the socket to become writable
 * while connecting, sends the hello, and then reads until a full greeting line arrives. Each
 * failed address moves on to the next one and keeps the most telling error seen so far. When the
 * stage is Idle, m_result holds the outcome; on success the caller takes the socket and any bytes
 * that came after the greeting.
 */
#include "dialer.h"

#include "kdk.h"
#include "protocol.h"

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

// Only refused and timed-out connects keep their own codes; every other error becomes
// KDK_ERR_NETWORK.
int fromConnectError(sys::Error err)
{
    switch (err) {
    case sys::Error::Refused:
        return KDK_ERR_REFUSED;
    case sys::Error::TimedOut:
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
    sys::closeSocket(m_fd);
    m_fd = sys::kNoSocket;
}

short Dialer::events() const
{
    // A non-blocking connect is finished when the socket turns writable; the greeting is read when
    // it turns readable.
    return m_stage == Stage::Connecting ? sys::Writable : sys::Readable;
}

void Dialer::start(Clock::time_point deadline)
{
    // Closing any earlier socket first lets the same object be started again.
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
    // Addresses that fail at once are skipped within the same call. The loop ends once a socket is
    // left open, either still connecting or greeting.
    while (m_stage == Stage::Connecting && m_fd == sys::kNoSocket) {
        // The deadline is checked only from the second address on, so the first address is tried
        // whatever the deadline. If no failure was ranked, the result is KDK_ERR_NETWORK.
        if (m_next >= m_addresses.size() || (m_next > 0 && Clock::now() >= m_deadline)) {
            finish(m_worst ? m_worst : KDK_ERR_NETWORK);
            return;
        }
        const SocketAddress &a = m_addresses[m_next++];
        m_fd = sys::openStream(a.family, true);
        if (m_fd == sys::kNoSocket) {
            failAddress(KDK_ERR_NETWORK);
            continue;
        }
        protocol::tuneLinkSocket(m_fd);
        const sys::Error e = sys::connectTo(m_fd, reinterpret_cast<const sockaddr *>(&a.storage), a.length);
        // A connect that completes at once sends the hello straight away; InProgress leaves the
        // socket open for advance() to watch.
        if (e == sys::Error::None)
            onConnected();
        else if (e != sys::Error::InProgress)
            failAddress(fromConnectError(e));
    }
}

void Dialer::failAddress(int code)
{
    closeSocket();
    // Only a higher-ranked code replaces the one kept: refused then timeout keeps timeout, and a
    // later network error does not displace it.
    if (rank(code) > rank(m_worst))
        m_worst = code;
    // Partial greeting bytes from the failed host are discarded so they cannot mix with the next
    // host's reply.
    m_received.clear();
    m_stage = Stage::Connecting;
}

void Dialer::finish(int code)
{
    // On success the socket stays open for takeSocket().
    if (code != KDK_OK)
        closeSocket();
    m_result = code;
    m_stage = Stage::Idle;
}

void Dialer::onConnected()
{
    const std::string hello = protocol::clientHello();
    // A fresh socket's send buffer always takes the few bytes of the hello.
    const long n = sys::sendSome(m_fd, hello.data(), hello.size());
    // A short send counts as a failure of this address.
    if (n != static_cast<long>(hello.size())) {
        failAddress(n < 0 ? fromConnectError(sys::lastError()) : KDK_ERR_NETWORK);
        return;
    }
    m_stage = Stage::Greeting;
}

void Dialer::advance()
{
    while (m_stage != Stage::Idle) {
        if (m_fd == sys::kNoSocket) {
            tryAddress();
            continue;
        }
        sys::Watch w{m_fd, events()};
        // A zero timeout makes this a poll: with nothing ready it returns, and the caller must
        // call advance() again.
        if (sys::waitReady(&w, 1, std::chrono::nanoseconds(0)) <= 0) {
            // Once the deadline passes, the current address is charged with a timeout and the
            // remaining addresses are not tried.
            if (Clock::now() >= m_deadline) {
                failAddress(KDK_ERR_TIMEOUT);
                finish(m_worst);
            }
            return;
        }
        if (m_stage == Stage::Connecting) {
            // pendingError reads the outcome of the non-blocking connect.
            const sys::Error err = sys::pendingError(m_fd);
            if (err == sys::Error::None)
                onConnected();
            else
                failAddress(fromConnectError(err));
        } else {
            readGreeting();
        }
    }
}

void Dialer::readGreeting()
{
    char buf[4096];
    const long n = sys::recvSome(m_fd, buf, sizeof buf);
    if (n < 0) {
        const sys::Error err = sys::lastError();
        if (err == sys::Error::WouldBlock)
            return;
        // It accepted and then reset: whatever it is, it is no engine host.
        failAddress(err == sys::Error::Reset ? KDK_ERR_HANDSHAKE : KDK_ERR_NETWORK);
        return;
    }
    if (n == 0) {
        failAddress(KDK_ERR_HANDSHAKE);
        return;
    }
    // Bytes pile up across calls until a newline arrives.
    m_received.append(buf, static_cast<std::size_t>(n));
    const std::size_t nl = m_received.find('\n');
    const std::size_t lineLength = nl == std::string::npos ? m_received.size() : nl;
    // The first line is checked before it is complete, so a host that sends something else, or a
    // line longer than the limit, is dropped without waiting for a newline.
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
    // Anything after the newline stays in m_received for takeLeftover().
    m_received.erase(0, nl + 1);
    finish(KDK_OK);
}

sys::Socket Dialer::takeSocket()
{
    // Ownership passes to the caller, so neither closeSocket() nor the destructor will close this
    // socket.
    const sys::Socket fd = m_fd;
    m_fd = sys::kNoSocket;
    return fd;
}

std::string Dialer::takeLeftover()
{
    std::string out;
    out.swap(m_received);
    return out;
}

} // namespace kdk
