// Events from an engine host. The polling loop drives everything, reconnects
// included, from inside its bounded waits: no thread of our own, no spinning.
#include "networkengine.h"

#include "kdk.h"
#include "platform.h"
#include "protocol.h"
#include "script.h"

#include <algorithm>
#include <cstdio>

namespace kdk {

namespace {

using Clock = std::chrono::steady_clock;

// One read per wait: bounds what a flood can queue before it is consumed
// (a few thousand events at most), and TCP pushes back on the rest.
constexpr std::size_t kReadChunk = 16 * 1024;

// Waits until fd is ready for `events` or `until` passes; no socket just
// sleeps. The wait keeps nanosecond precision so a sub-millisecond remainder
// still sleeps instead of spinning.
void waitFor(sys::Socket fd, short events, Clock::time_point until)
{
    const auto left = until - Clock::now();
    // A deadline already passed returns at once without polling, so a caller whose time is up
    // never sleeps.
    if (left <= Clock::duration::zero())
        return;
    sys::Watch w{fd, events};
    sys::waitReady(&w, 1, std::chrono::duration_cast<std::chrono::nanoseconds>(left));
}

// "127.0.0.1:3008", "[::1]:3008": the host as the user gave it.
std::string describeHost(const char *host, unsigned short port)
{
    std::string text(host);
    for (char &c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?'; // one line, whatever was typed
    // A colon without a leading bracket is taken as a bare IPv6 literal and bracketed so the port
    // stays readable: "::1" with 3008 gives "[::1]:3008".
    const bool bare6 = text.find(':') != std::string::npos && text.front() != '[';
    return (bare6 ? '[' + text + ']' : text) + ':' + std::to_string(port);
}

std::string failureText(int code)
{
    static_assert(protocol::kConnectBound.count() % 1000 == 0, "said in whole seconds");
    switch (code) {
    case KDK_ERR_REFUSED:
        return "connection refused";
    case KDK_ERR_TIMEOUT:
        // count() / 1000 reads the bound as seconds, exact because of the assertion above.
        return "no answer within " + std::to_string(protocol::kConnectBound.count() / 1000) + " s";
    case KDK_ERR_HANDSHAKE:
        return "not an engine host, or it turned the link down";
    case KDK_ERR_HOST_NOT_FOUND:
        return "host not found";
    default:
        return "network error";
    }
}

} // namespace

int NetworkEngine::open(const char *host, unsigned short port, std::unique_ptr<NetworkEngine> &out)
{
    if (!host)
        return KDK_ERR_INVALID_ARGUMENT;
    // One deadline covers the name look-up and every dial, so the whole open stays within
    // kConnectBound.
    const Clock::time_point deadline = Clock::now() + protocol::kConnectBound;
    std::vector<SocketAddress> addresses;
    const int resolved = resolveHost(host, port, deadline, addresses);
    if (resolved != KDK_OK)
        return resolved;

    Dialer dialer(addresses);
    dialer.start(deadline);
    // Drives the same Dialer the polling loop uses, waiting for whatever it asks until its
    // deadline, which makes this a blocking connect.
    while (dialer.busy()) {
        waitFor(dialer.fd(), dialer.events(), dialer.deadline());
        dialer.advance();
    }
    if (dialer.result() != KDK_OK)
        return dialer.result();
    const sys::Socket fd = dialer.takeSocket();
    // The addresses are kept for reconnects; the leftover bytes followed the greeting and are
    // parsed as event lines.
    out.reset(new NetworkEngine(std::move(addresses), fd, dialer.takeLeftover()));
    out->m_peer = describeHost(host, port);
    return KDK_OK;
}

NetworkEngine::NetworkEngine(std::vector<SocketAddress> addresses, sys::Socket fd, std::string leftover)
    : m_dialer(std::move(addresses))
{
    link(fd, leftover);
}

NetworkEngine::~NetworkEngine()
{
    sys::closeSocket(m_fd);
}

void NetworkEngine::link(sys::Socket fd, std::string_view leftover)
{
    m_fd = fd;
    m_state = State::Linked;
    // Resetting first drops any partial line from the old link before the leftover bytes are fed
    // as the start of the new stream.
    m_reader.reset();
    m_reader.feed(leftover, [this](std::string_view line) { onLine(line); });
}

bool NetworkEngine::nextEvent(EngineEvent &event)
{
    // One deadline for the whole call: queued events are handed out first, one per call, and each
    // pass below waits only up to this deadline.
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
            waitFor(m_fd, sys::Readable, deadline);
            readSome();
            break;
        case State::Waiting:
            // Once the reconnect pause is over, a dial starts with a fresh kConnectBound; before
            // then the call just sleeps, never past its own deadline.
            if (now >= m_retryAt) {
                m_dialer.start(now + protocol::kConnectBound);
                m_state = State::Dialing;
            } else {
                waitFor(sys::kNoSocket, 0, std::min(deadline, m_retryAt));
            }
            break;
        case State::Dialing:
            // Bounded by both deadlines, so one dial can span many calls while no call waits more
            // than kMaxEventWait.
            waitFor(m_dialer.fd(), m_dialer.events(), std::min(deadline, m_dialer.deadline()));
            m_dialer.advance();
            if (m_dialer.busy())
                break;
            if (m_dialer.result() == KDK_OK) {
                ++m_stats.relinks;
                kdk::sys::printText(stderr, "kdk: linked again to %s\n", m_peer.c_str());
                // The connected event is queued before linking, so it comes ahead of any events
                // parsed from the leftover bytes.
                queueDeviceEvent(KVE_EVENT_DEVICE_CONNECTED);
                const sys::Socket fd = m_dialer.takeSocket();
                link(fd, m_dialer.takeLeftover());
            } else {
                m_state = State::Waiting;
                // A failed dial waits kReconnectPause, then tries every address again.
                m_retryAt = Clock::now() + protocol::kReconnectPause;
            }
            break;
        }
    }
}

LinkStats NetworkEngine::stats() const
{
    // The oversized count lives in the reader, so it is copied in here.
    LinkStats s = m_stats;
    s.oversized = m_reader.oversized();
    return s;
}

void NetworkEngine::readSome()
{
    char buf[kReadChunk];
    const long n = sys::recvSome(m_fd, buf, sizeof buf);
    if (n > 0) {
        m_reader.feed(std::string_view(buf, static_cast<std::size_t>(n)),
                      [this](std::string_view line) { onLine(line); });
        return;
    }
    // A would-block read is not a loss; zero bytes or any other error drops the link.
    if (n < 0 && sys::lastError() == sys::Error::WouldBlock)
        return;
    loseLink();
}

void NetworkEngine::onLine(std::string_view line)
{
    // Blank and comment-only lines carry nothing; hosts may use them as filler.
    if (isBlankLine(line))
        return;
    // Lines that fail to parse are counted as malformed and skipped; the link stays up.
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
        // The user of the latest connect or disconnect line is reused for the device events this
        // engine queues itself on link loss and relink.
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

// Closes the socket, forgets any partial line, queues a disconnected event for the last user and
// schedules a retry after kReconnectPause, which a later nextEvent call carries out.
void NetworkEngine::loseLink()
{
    sys::closeSocket(m_fd);
    m_fd = sys::kNoSocket;
    m_reader.reset();
    ++m_stats.linksLost;
    kdk::sys::printText(stderr, "kdk: lost the link to %s, retrying\n", m_peer.c_str());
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
    // Only failures with a host are described, since a null host returns KDK_ERR_INVALID_ARGUMENT
    // before any network work.
    if (rc == KDK_OK)
        out = std::move(engine);
    else if (host)
        kdk::sys::printText(stderr, "kdk: cannot connect to %s: %s\n", describeHost(host, port).c_str(),
                     failureText(rc).c_str());
    return rc;
}

} // namespace kdk
