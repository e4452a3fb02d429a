// What the polling loop costs on a network link: CPU while linked and idle,
// how soon an event is handed over after the host sends it, and CPU while
// the host is gone and the engine keeps trying to reconnect.
//
//   kdk_remote_idle [--short]
//
// Drives the library through its C interface exactly as the connection
// thread does (back-to-back KVE_EngineGetNextEvent), against a minimal host
// on a thread of its own. CPU figures are the polling thread's alone.
#include "kdk.h"
#include "loopbacklistener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Accepts one client, answers its hello, then sends `count` events `gapMs`
// apart when told to, recording when each left.
class Host {
public:
    Host()
    {
        const LoopbackListener listener = listenOnLoopback();
        m_listen = int(listener.socket);
        m_port = listener.port;
        m_thread = std::thread([this] { serve(); });
    }
    ~Host() { stop(); }

    unsigned short port() const { return m_port; }

    void sendEvents(int count, int gapMs)
    {
        m_sent.assign(count, Clock::time_point());
        m_gapMs = gapMs;
        m_go = true;
    }
    const std::vector<Clock::time_point> &sentTimes() const { return m_sent; }
    bool done() const { return m_done; }

    // Hangs up and stops listening: the host is gone.
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_listen >= 0)
            ::close(m_listen);
        m_listen = -1;
    }

private:
    void serve()
    {
        pollfd p{m_listen, POLLIN, 0};
        while (!m_stop && ::poll(&p, 1, 50) == 0) {
        }
        if (m_stop)
            return;
        const int fd = ::accept(m_listen, nullptr, nullptr);
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        char buf[256];
        [[maybe_unused]] ssize_t n = ::recv(fd, buf, sizeof buf, 0); // the hello
        const char greeting[] = "KDK-ENGINE 1 OK bench\n";
        n = ::send(fd, greeting, sizeof greeting - 1, MSG_NOSIGNAL);
        while (!m_stop) {
            if (m_go.exchange(false)) {
                for (std::size_t i = 0; i < m_sent.size() && !m_stop; ++i) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(m_gapMs));
                    const std::string line = "state action=" + std::to_string(i) + "\n";
                    m_sent[i] = Clock::now();
                    n = ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
                }
                m_done = true;
            }
            pollfd c{fd, POLLIN, 0};
            ::poll(&c, 1, 20);
        }
        ::close(fd);
    }

    int m_listen = -1;
    unsigned short m_port = 0;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_go{false};
    std::atomic<bool> m_done{false};
    int m_gapMs = 0;
    std::vector<Clock::time_point> m_sent;
};

struct Idle {
    double cpuPercent;
    double callsPerSecond;
    int events;
};

Idle pollFor(KavoEngineEventHandle event, double seconds)
{
    const Clock::time_point start = Clock::now();
    const double cpu0 = threadCpuSeconds();
    long calls = 0;
    int events = 0;
    while (secondsSince(start) < seconds) {
        if (KVE_EngineGetNextEvent(event) == KDK_OK)
            ++events;
        ++calls;
    }
    const double wall = secondsSince(start);
    return {100.0 * (threadCpuSeconds() - cpu0) / wall, calls / wall, events};
}

} // namespace

int main(int argc, char **argv)
{
    const bool quick = argc > 1 && std::strcmp(argv[1], "--short") == 0;
    const double idleSeconds = quick ? 0.5 : 5.0;
    const int latencyEvents = quick ? 20 : 500;

    Host host;
    if (KVE_EngineRemoteConnect("127.0.0.1", host.port()) != KDK_OK) {
        std::fprintf(stderr, "kdk_remote_idle: cannot link to the bench host\n");
        return 1;
    }
    KavoEngineEventHandle event = KVE_KavoEngineEventCreate();
    KavoStateHandle state = KVE_KavoStateCreate();

    const Idle linked = pollFor(event, idleSeconds);

    // Delivery delay: host send to KVE_EngineGetNextEvent returning it.
    host.sendEvents(latencyEvents, 5);
    std::vector<double> delays;
    const Clock::time_point start = Clock::now();
    while (static_cast<int>(delays.size()) < latencyEvents && secondsSince(start) < 30) {
        if (KVE_EngineGetNextEvent(event) != KDK_OK)
            continue;
        const Clock::time_point got = Clock::now();
        KVE_KavoEngineEventGetKavoState(event, state);
        const int i = KVS_MentalCommandGetCurrentAction(state);
        if (i >= 0 && i < latencyEvents)
            delays.push_back(std::chrono::duration<double, std::micro>(got - host.sentTimes()[i]).count());
    }
    std::sort(delays.begin(), delays.end());
    auto pct = [&](double p) { return delays.empty() ? 0.0 : delays[std::size_t(p * (delays.size() - 1))]; };

    host.stop();
    const Idle lost = pollFor(event, quick ? 1.5 : idleSeconds); // long enough for a reconnect attempt

    std::printf("kdk network link, polled back to back (%s run)\n", quick ? "short" : "full");
    std::printf("  linked, idle:        %6.2f %% of a core  (%.0f calls/s; goal < 5 %%)\n", linked.cpuPercent,
                linked.callsPerSecond);
    std::printf("  delivery delay:      median %.0f us, p99 %.0f us, max %.0f us over %zu events\n", pct(0.5),
                pct(0.99), delays.empty() ? 0.0 : delays.back(), delays.size());
    std::printf("  host gone, retrying: %6.2f %% of a core  (%.0f calls/s)\n", lost.cpuPercent,
                lost.callsPerSecond);

    KVE_EngineDisconnect();
    KVE_KavoEngineEventFree(event);
    KVE_KavoStateFree(state);
    return static_cast<int>(delays.size()) == latencyEvents && lost.events == 1 ? 0 : 1;
}
