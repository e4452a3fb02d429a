// The network engine: events streamed by an engine host over TCP.
#ifndef KDK_NETWORKENGINE_H
#define KDK_NETWORKENGINE_H

#include "dialer.h"
#include "engine.h"
#include "hostresolver.h"
#include "linereader.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kdk {

// What the link has seen since it was opened; for tests and diagnostics.
struct LinkStats {
    std::uint64_t events = 0;      // lines turned into events
    std::uint64_t malformed = 0;   // lines skipped: unknown kind or key, bad value
    std::uint64_t oversized = 0;   // lines skipped: longer than the line limit
    std::uint64_t linksLost = 0;
    std::uint64_t relinks = 0;     // reconnects that completed the handshake
};

class NetworkEngine : public Engine {
public:
    using Clock = std::chrono::steady_clock;

    // Connects and shakes hands within protocol::kConnectBound.
    // Returns KDK_OK with `out` set, or a KDK_ERR_* code.
    static int open(const char *host, unsigned short port, std::unique_ptr<NetworkEngine> &out);

    ~NetworkEngine() override;

    bool nextEvent(EngineEvent &event) override;

    LinkStats stats() const;
    bool linked() const { return m_state == State::Linked; }

private:
    enum class State { Linked, Waiting, Dialing };

    NetworkEngine(std::vector<SocketAddress> addresses, sys::Socket fd, std::string leftover);

    void link(sys::Socket fd, std::string_view leftover);
    void readSome();
    void onLine(std::string_view line);
    void loseLink();
    void queueDeviceEvent(int type);

    Dialer m_dialer;
    State m_state = State::Linked;
    sys::Socket m_fd = sys::kNoSocket;
    LineReader m_reader;
    std::deque<EngineEvent> m_queue;
    Clock::time_point m_retryAt;
    unsigned int m_lastUser = 0;
    std::string m_peer; // for the lines on stderr
    LinkStats m_stats;
};

} // namespace kdk

#endif
