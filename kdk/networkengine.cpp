// Events from an engine host. The polling loop drives everything, reconnects
// included, from inside its bounded waits: no thread of our own, no spinning.
#include "networkengine.h"

#include "kdk.h"
#include "protocol.h"
#include "script.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace kdk {

namespace {

using Clock = std::chrono::steady_clock;

// One read per wait: bounds what a flood can queue before it is consumed
// (a few thousand events at most), and TCP pushes back on the rest.
constexpr std::size_t kReadChunk = 16 * 1024;

// Waits until fd is ready for `events` or `until` passes; fd < 0 just sleeps.
// The clock is read with nanosecond precision so a sub-millisecond remainder
// still sleeps instead of spinning.
void waitFor(int fd, short events, Clock::time_point until)
{
    const auto left = until - Clock::now();
    if (left <= Clock::duration::zero())
        return;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    const timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    pollfd p{fd, events, 0};
    ::ppoll(fd >= 0 ? &p : nullptr, fd >= 0 ? 1 : 0, &ts, nullptr);
}

} // namespace

int NetworkEngine::open(const char *host, unsigned short port, std::unique_ptr<NetworkEngine> &out)
{
    if (!host)
        return KDK_ERR_INVALID_ARGUMENT;
    const Clock::time_point deadline = Clock::now() + protocol::kConnectBound;
    std::vector<SocketAddress> addresses;
    const int resolved = resolveHost(host, port, deadline, addresses);
    if (resolved != KDK_OK)
        return resolved;

    Dialer dialer(addresses);
    dialer.start(deadline);
    while (dialer.busy()) {
        waitFor(dialer.fd(), dialer.events(), dialer.deadline());
        dialer.advance();
    }
    if (dialer.result() != KDK_OK)
        return dialer.result();
    const int fd = dialer.takeSocket();
    out.reset(new NetworkEngine(std::move(addresses), fd, dialer.takeLeftover()));
    return KDK_OK;
}

NetworkEngine::NetworkEngine(std::vector<SocketAddress> addresses, int fd, std::string leftover)
    : m_dialer(std::move(addresses))
{
    link(fd, leftover);
}

NetworkEngine::~NetworkEngine()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void NetworkEngine::link(int fd, std::string_view leftover)
{
    m_fd = fd;
    m_state = State::Linked;
    m_reader.reset();
    m_reader.feed(leftover, [this](std::string_view line) { onLine(line); });
}

bool NetworkEngine::nextEvent(EngineEvent &event)
{
    const Clock::time_point deadline = Clock::now() + kMaxEventWait;
    for (;;) {
        if (!m_queue.empty()) {
            event = m_queue.front();
            m_queue.pop_front();
            return true;
        }
        const Clock::time_point now = Clock::now();
        if (now >= deadline)
            return false;

        switch (m_state) {
        case State::Linked:
            waitFor(m_fd, POLLIN, deadline);
            readSome();
            break;
        case State::Waiting:
            if (now >= m_retryAt) {
                m_dialer.start(now + protocol::kConnectBound);
                m_state = State::Dialing;
            } else {
                waitFor(-1, 0, std::min(deadline, m_retryAt));
            }
            break;
        case State::Dialing:
            waitFor(m_dialer.fd(), m_dialer.events(), std::min(deadline, m_dialer.deadline()));
            m_dialer.advance();
            if (m_dialer.busy())
                break;
            if (m_dialer.result() == KDK_OK) {
                ++m_stats.relinks;
                queueDeviceEvent(KVE_EVENT_DEVICE_CONNECTED);
                const int fd = m_dialer.takeSocket();
                link(fd, m_dialer.takeLeftover());
            } else {
                m_state = State::Waiting;
                m_retryAt = Clock::now() + protocol::kReconnectPause;
            }
            break;
        }
    }
}

LinkStats NetworkEngine::stats() const
{
    LinkStats s = m_stats;
    s.oversized = m_reader.oversized();
    return s;
}

void NetworkEngine::readSome()
{
    char buf[kReadChunk];
    const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
    if (n > 0) {
        m_reader.feed(std::string_view(buf, static_cast<std::size_t>(n)),
                      [this](std::string_view line) { onLine(line); });
        return;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return;
    loseLink();
}

void NetworkEngine::onLine(std::string_view line)
{
    // Blank and comment-only lines carry nothing; hosts may use them as filler.
    if (isBlankLine(line))
        return;
    ScriptEvent parsed;
    if (!parseEventLine(line, parsed, nullptr)) {
        ++m_stats.malformed;
        return;
    }
    EngineEvent e;
    e.user = parsed.user;
    switch (parsed.kind) {
    case EventKind::State:
        e.type = KVE_EVENT_STATE_UPDATED;
        e.hasState = true;
        e.state = parsed.state;
        break;
    case EventKind::Connected:
        e.type = KVE_EVENT_DEVICE_CONNECTED;
        m_lastUser = parsed.user;
        break;
    case EventKind::Disconnected:
        e.type = KVE_EVENT_DEVICE_DISCONNECTED;
        m_lastUser = parsed.user;
        break;
    case EventKind::Loop: // parseEventLine refuses it
        ++m_stats.malformed;
        return;
    }
    ++m_stats.events;
    m_queue.push_back(e);
}

void NetworkEngine::loseLink()
{
    ::close(m_fd);
    m_fd = -1;
    m_reader.reset();
    ++m_stats.linksLost;
    queueDeviceEvent(KVE_EVENT_DEVICE_DISCONNECTED);
    m_state = State::Waiting;
    m_retryAt = Clock::now() + protocol::kReconnectPause;
}

void NetworkEngine::queueDeviceEvent(int type)
{
    EngineEvent e;
    e.type = type;
    e.user = m_lastUser;
    m_queue.push_back(e);
}

int openNetworkEngine(const char *host, unsigned short port, std::unique_ptr<Engine> &out)
{
    std::unique_ptr<NetworkEngine> engine;
    const int rc = NetworkEngine::open(host, port, engine);
    if (rc == KDK_OK)
        out = std::move(engine);
    return rc;
}

} // namespace kdk
