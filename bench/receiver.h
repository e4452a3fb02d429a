// A UDP receiver on the OSC port that stamps every datagram with the kernel's
// arrival time and reads back the sequence number each bundle carries.
#ifndef QUILLORY_BENCH_RECEIVER_H
#define QUILLORY_BENCH_RECEIVER_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace bench {

// Nanoseconds on the steady clock (CLOCK_MONOTONIC), the clock the local
// engine schedules its events on.
std::int64_t monotonicNs();

struct Arrival {
    std::int64_t ns;  // kernel arrival time, on the monotonic clock
    std::int64_t seq; // the number the bundle carries (see Receiver)
};

class Receiver
{
public:
    // Binds 127.0.0.1:port (0: a free one, see port()); check ok() / error().
    explicit Receiver(int port);
    ~Receiver();
    int port() const;

    bool ok() const { return m_fd >= 0; }
    const std::string &error() const { return m_error; }

    // Starts counting afresh. Keeps up to `capacity` arrivals of each kind
    // (storage is reserved here, so recording allocates nothing); `period`,
    // when non-zero, checks a looping stream whose numbers run 0..period-1.
    // `onCount` is called on the receiver thread when both kinds reached
    // `target` (and once more at `milestone`, if non-zero).
    void reset(std::size_t capacity, std::int64_t target, std::int64_t period = 0,
               std::function<void(std::int64_t)> onCount = {}, std::int64_t milestone = 0);
    void start();
    void stop();

    // Valid after stop() (or from the callback, for the counts).
    std::int64_t cogCount() const { return m_cogCount.load(); }
    std::int64_t expCount() const { return m_expCount.load(); }
    std::int64_t outOfOrder() const { return m_outOfOrder.load(); }
    std::int64_t malformed() const { return m_malformed.load(); }
    const std::vector<Arrival> &cog() const { return m_cog; }
    const std::vector<Arrival> &exp() const { return m_exp; }
    // CPU the receiver thread used in the last run (valid after stop()), so
    // that it can be left out of the process figures.
    std::int64_t threadCpuNs() const;

private:
    void loop();
    void record(const char *data, std::size_t size, std::int64_t ns);

    int m_fd = -1;
    std::string m_error;
    std::thread m_thread;
    std::atomic<bool> m_running{false};
    std::int64_t m_cpuNs = 0;

    std::vector<Arrival> m_cog, m_exp;
    std::size_t m_capacity = 0;
    std::int64_t m_target = 0, m_milestone = 0, m_period = 0;
    std::function<void(std::int64_t)> m_onCount;
    std::int64_t m_lastCog = -1, m_lastExp = -1;
    bool m_targetSignalled = false, m_milestoneSignalled = false;
    std::atomic<std::int64_t> m_cogCount{0}, m_expCount{0}, m_outOfOrder{0}, m_malformed{0};
};

} // namespace bench

#endif
