#include "clientsession.h"

#include "linereader.h"
#include "protocol.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace {

using Clock = std::chrono::steady_clock;
using namespace kdk::sys;

// A client that leaves what we sent unacknowledged or unread this long is
// given up on (it vanished, or hung); the kernel alone would keep its slot
// for many minutes.
constexpr std::chrono::milliseconds kUnacknowledgedLimit{10000};

// Events due at once are sent together, up to this much per write.
constexpr std::size_t kBatchBytes = 64 * 1024;

constexpr std::chrono::nanoseconds kForever{-1};

// To the nanosecond: waits rounded up to whole milliseconds would send each
// event up to 1 ms after its time.
std::chrono::nanoseconds timeUntil(Clock::time_point t)
{
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(t - Clock::now());
    if (left <= std::chrono::nanoseconds::zero())
        return std::chrono::nanoseconds::zero();
    return std::min<std::chrono::nanoseconds>(left, std::chrono::minutes(1));
}

} // namespace

ClientSession::ClientSession(Socket fd, std::string peer, const Playback &playback, Socket stopFd, bool verbose)
    : m_fd(fd), m_peer(std::move(peer)), m_playback(playback), m_stopFd(stopFd), m_verbose(verbose)
{
    m_thread = std::thread([this] { run(); });
}

ClientSession::~ClientSession()
{
    if (m_thread.joinable())
        m_thread.join();
}

void ClientSession::run()
{
    // This thread's waits end when the next event is due.
    preciseTimedWaits();
    kdk::protocol::tuneLinkSocket(m_fd);
    setUnacknowledgedLimit(m_fd, kUnacknowledgedLimit);
    if (handshake()) {
        if (m_verbose)
            std::fprintf(stderr, "kdk-sim: %s linked\n", m_peer.c_str());
        play();
        if (m_verbose)
            std::fprintf(stderr, "kdk-sim: %s left\n", m_peer.c_str());
    }
    closeSocket(m_fd);
    m_finished = true;
}

ClientSession::Wait ClientSession::waitFor(short events, std::chrono::nanoseconds timeout)
{
    Watch w[2] = {{m_fd, events}, {m_stopFd, Readable}};
    if (waitReady(w, 2, timeout) == 0)
        return Wait::Timeout;
    if (w[1].ready)
        return Wait::Stop;
    if (w[0].ready & (Readable | Writable))
        return Wait::Ready; // a hang-up shows up as a read of 0
    return w[0].ready ? Wait::Gone : Wait::Timeout;
}

bool ClientSession::handshake()
{
    namespace proto = kdk::protocol;
    const Clock::time_point deadline = Clock::now() + proto::kConnectBound;
    kdk::LineReader reader(proto::kMaxHandshakeLine);
    bool done = false;
    int version = -1;
    while (!done) {
        const Wait w = waitFor(Readable, timeUntil(deadline));
        if (w == Wait::Stop || w == Wait::Gone)
            return false;
        if (w == Wait::Timeout) {
            if (Clock::now() >= deadline) {
                sendAll(proto::hostRefuse("no hello"));
                return false;
            }
            continue;
        }
        char buf[512];
        const long n = recvSome(m_fd, buf, sizeof buf);
        if (n == 0 || (n < 0 && lastError() != Error::WouldBlock))
            return false;
        if (n < 0)
            continue;
        // The client sends nothing after its hello, so there is nothing to keep.
        reader.feed(std::string_view(buf, static_cast<std::size_t>(n)), [&](std::string_view line) {
            if (!done)
                version = proto::parseClientHello(line);
            done = true;
        });
        if (!done && reader.oversized() > 0)
            done = true;
    }
    if (version < 1) {
        sendAll(proto::hostRefuse("expected " + std::string(proto::kName) + " <version>"));
        return false;
    }
    return sendAll(proto::hostAccept(proto::kVersion, "kdk-sim " KDK_SIM_VERSION));
}

void ClientSession::play()
{
    const std::vector<Cue> &cues = m_playback.cues;
    const Clock::time_point start = Clock::now();
    std::uint64_t roundUs = 0;
    std::size_t next = 0;
    std::string batch;
    for (;;) {
        if (next >= cues.size() && m_playback.loopUs > 0) {
            roundUs += m_playback.loopUs;
            next = 0;
        }
        const bool more = next < cues.size();
        const Clock::time_point due =
            more ? start + std::chrono::microseconds(roundUs + cues[next].timeUs) : Clock::time_point::max();
        if (more && due <= Clock::now()) {
            batch.clear();
            // Everything already due goes out in one write; a client that
            // reads slowly gets the backlog back to back, as the local engine would.
            while (next < cues.size() && batch.size() < kBatchBytes &&
                   start + std::chrono::microseconds(roundUs + cues[next].timeUs) <= Clock::now())
                batch += cues[next++].line;
            if (!sendAll(batch))
                return;
            continue;
        }
        const Wait w = waitFor(Readable, more ? timeUntil(due) : kForever);
        if (w == Wait::Stop || w == Wait::Gone)
            return;
        if (w == Wait::Ready && !drainInput())
            return;
    }
}

bool ClientSession::drainInput()
{
    char buf[4096];
    const long n = recvSome(m_fd, buf, sizeof buf);
    if (n > 0)
        return true; // nothing is expected after the hello; ignored
    return n < 0 && lastError() == Error::WouldBlock;
}

bool ClientSession::sendAll(const std::string &data)
{
    std::size_t sent = 0;
    while (sent < data.size()) {
        const long n = sendSome(m_fd, data.data() + sent, data.size() - sent);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && lastError() != Error::WouldBlock)
            return false;
        const Wait w = waitFor(Writable, kForever);
        if (w == Wait::Stop || w == Wait::Gone)
            return false;
    }
    return true;
}
