// One attempt to reach an engine host: a non-blocking connect to each address
// in turn, then the handshake. It never blocks; the owner waits on fd() for
// events() until deadline() and then calls advance(), so the same attempt can
// run inside a blocking connect or inside the polling loop's short waits.
#ifndef KDK_DIALER_H
#define KDK_DIALER_H

#include "hostresolver.h"

#include <chrono>
#include <string>
#include <vector>

namespace kdk {

class Dialer {
public:
    using Clock = std::chrono::steady_clock;

    explicit Dialer(std::vector<SocketAddress> addresses);
    ~Dialer();
    Dialer(const Dialer &) = delete;
    Dialer &operator=(const Dialer &) = delete;

    // Begins a fresh attempt through every address; all must finish by `deadline`.
    void start(Clock::time_point deadline);
    bool busy() const { return m_stage != Stage::Idle; }

    // What the owner waits on while busy(); fd() is sys::kNoSocket when there
    // is nothing to watch.
    sys::Socket fd() const { return m_fd; }
    short events() const;
    Clock::time_point deadline() const { return m_deadline; }

    // Moves the attempt on as far as it can without blocking.
    void advance();

    // Once !busy(): KDK_OK or the failure that best describes the attempt.
    int result() const { return m_result; }
    // The linked socket (ownership passes to the caller) and any bytes that
    // followed the greeting.
    sys::Socket takeSocket();
    std::string takeLeftover();

private:
    enum class Stage { Idle, Connecting, Greeting };

    void tryAddress();
    void failAddress(int code);
    void finish(int code);
    void onConnected();
    void readGreeting();
    void closeSocket();

    std::vector<SocketAddress> m_addresses;
    std::size_t m_next = 0;
    Stage m_stage = Stage::Idle;
    sys::Socket m_fd = sys::kNoSocket;
    Clock::time_point m_deadline;
    int m_worst = 0; // the most telling failure so far
    int m_result = 0;
    std::string m_received;
};

} // namespace kdk

#endif
