// Idle CPU and the 125 Hz latency, against the machine's own floor.
#include "scenarios.h"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace bench {

void idle(Context &c)
{
    Report &r = c.report;
    const int settleMs = 500;
    // A short run measures 1 s instead of 6 s.
    const int measureMs = c.options.shortRun ? 1000 : 6000;
    r.say("\n== idle: linked to an engine that sends nothing, OSC on, %.1f s\n", measureMs / 1000.0);
    c.rx.reset(0, 1);
    c.rx.start();
    double percent = 0;
    {
        // The session sits in its own block so it is torn down before the receiver stops. Its
        // script has no event lines, so any CPU measured here is the linked program's idle cost.
        Session session("# nothing to say\n", !c.options.hidden);
        // The first 500 ms are run but not measured, so start-up work stays out of the figure.
        runEventLoop(settleMs);
        // Wall and CPU clocks are read side by side so both spans cover the same window.
        const std::int64_t wall0 = monotonicNs(), cpu0 = processCpuNs();
        runEventLoop(measureMs);
        const std::int64_t wall1 = monotonicNs(), cpu1 = processCpuNs();
        // The receiver is blocked throughout; its share is taken out below.
        percent = 100.0 * double(cpu1 - cpu0) / double(wall1 - wall0);
    }
    c.rx.stop();
    // For example, 30 ms of CPU over 6 s of wall time prints as 0.500 %.
    r.say("  process CPU %.3f %% of one core (receiver thread included, blocked: %.3f ms CPU in all)\n", percent,
          c.rx.threadCpuNs() / 1e6);
    r.addRow("idle CPU", format("%.3f %% of a core", percent), "< 1 %", percent < 1.0);
}

namespace {

// The machine's own floor: how late a bare thread wakes from an absolute
// sleep to the same 125 Hz due times. No program can deliver earlier than
// its engine thread wakes, so this sits beside the program's figures.
Distribution wakeBaseline(int rateHz, int seconds)
{
    std::vector<double> us;
    // The sleeper runs on its own thread, as an engine thread would. join() finishes every write
    // to `us` before it is read.
    std::thread sleeper([&] {
        // At 125 Hz for 12 s this is 1500 wake-ups.
        const std::int64_t n = std::int64_t(rateHz) * seconds;
        us.reserve(std::size_t(n));
        // The first due time is 50 ms ahead, so that thread start-up does not count as lateness.
        std::int64_t due = monotonicNs() + 50000000;
        // The period is 1000000000 / 125 = 8000000 ns, which is 8 ms between due times.
        for (std::int64_t i = 0; i < n; ++i, due += 1000000000 / rateHz) {
            const timespec ts{time_t(due / 1000000000), long(due % 1000000000)};
            // The sleep is absolute, so a late wake does not push back the due times that follow.
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
            // Lateness is recorded in microseconds; waking 120000 ns after `due` records 120.0.
            us.push_back(double(monotonicNs() - due) / 1e3);
        }
    });
    sleeper.join();
    return distribution(us);
}

} // namespace

namespace {

// `seconds` of numbered state events at `rateHz`, the first `leadMs` in.
struct Stream {
    // Number of events, which is rateHz × seconds.
    std::int64_t count = 0;
    // Due time of each event in ms from the engine clock origin, indexed by its sequence number.
    std::vector<std::uint32_t> dueMs;
    std::string script;
};

Stream makeStream(int rateHz, int seconds, int leadMs)
{
    Stream s;
    s.count = std::int64_t(rateHz) * seconds;
    s.dueMs.resize(std::size_t(s.count));
    for (std::int64_t i = 0; i < s.count; ++i) {
        // The multiply is done before the divide, so fractional periods do not add up. At 125 Hz
        // with a 500 ms lead, event 3 is due at 500 + 3000/125 = 524 ms.
        s.dueMs[std::size_t(i)] = std::uint32_t(leadMs + i * 1000 / rateHz);
        // latency() looks up each arrival's seq in dueMs, so an event's index and its due time
        // must stay paired here.
        appendState(s.script, s.dueMs[std::size_t(i)], i);
    }
    return s;
}

struct Played {
    // originNs is the zero of the engine clock that the due times count from; connectTookNs is how
    // long the connect call took.
    std::int64_t originNs = 0, connectTookNs = 0;
    bool done = false;
    CpuMark first, last;
    double cpuPercent() const
    {
        // This is 0 when no span between the first and last arrival was recorded.
        return last.wallNs > first.wallNs ? 100.0 * programCpuNs(first, last) / double(last.wallNs - first.wallNs)
                                          : 0;
    }
};

// Plays the stream to the window (shown or never shown) until every
// snapshot has arrived or the time is up.
Played play(Context &c, const Stream &s, bool shown, int timeoutMs)
{
    Played p;
    // Arrival counting is armed before the session exists, so the very first datagram is counted.
    countArrivals(c.rx, s.count, p.first, p.last);
    {
        Session session(s.script, shown);
        p.originNs = session.originNs();
        p.connectTookNs = session.connectTookNs();
        // The result is false when the timeout ended the loop.
        p.done = runEventLoop(timeoutMs);
    }
    // The receiver is stopped only after the session has been torn down.
    c.rx.stop();
    return p;
}

} // namespace

// Plays a 125 Hz stream and measures how late each /COG/ and /EXP/ datagram arrives after its due
// time. It also measures a bare-thread wake-up floor and reports CPU cost. The returned `ok`
// reflects only whether the stream arrived complete and in order.
LatencyResult latency(Context &c)
{
    Report &r = c.report;
    Receiver &rx = c.rx;
    const int rateHz = 125;
    const int seconds = c.options.shortRun ? 1 : 12;
    const int leadMs = 500;
    const Stream stream = makeStream(rateHz, seconds, leadMs);
    const std::int64_t n = stream.count;
    const std::vector<std::uint32_t> &due = stream.dueMs;
    r.say("\n== latency: %lld state events at %d Hz (%d s), engine due time -> kernel arrival\n",
          static_cast<long long>(n), rateHz, seconds);

    // The timeout is the lead plus the stream length plus 5 s of slack: 500 + 12000 + 5000 = 17500
    // ms.
    const Played played = play(c, stream, !c.options.hidden, leadMs + seconds * 1000 + 5000);
    const CpuMark &first = played.first, &last = played.last;
    const std::int64_t origin = played.originNs, originSpread = played.connectTookNs;
    const bool done = played.done;

    LatencyResult result;
    // A snapshot counts as complete only when both its datagrams came, so the smaller of the two
    // counts is used.
    const std::int64_t complete = std::min(rx.cogCount(), rx.expCount());
    r.say("  received %lld /COG/ and %lld /EXP/ of %lld, %lld out of order, %lld malformed%s\n",
          static_cast<long long>(rx.cogCount()), static_cast<long long>(rx.expCount()), static_cast<long long>(n),
          static_cast<long long>(rx.outOfOrder()), static_cast<long long>(rx.malformed()),
          done ? "" : " (timed out)");
    r.say("  engine clock origin = return of KVE_EngineConnect (the call itself took %.0f us)\n",
          originSpread / 1e3);
    // When nothing arrived there is nothing to measure, so the default result goes back.
    if (complete == 0) {
        r.fail();
        r.addRow("latency", "no datagram arrived", "", 0);
        return result;
    }
    // Each latency is the arrival time minus the origin minus the due time. For example, event 3
    // (due 524 ms) arriving 524.18 ms after the origin gives 180 µs. Arrivals whose seq falls
    // outside 0..n-1 are skipped.
    auto latencies = [&](const std::vector<Arrival> &arrivals) {
        std::vector<double> us;
        us.reserve(arrivals.size());
        for (const Arrival &a : arrivals)
            if (a.seq >= 0 && a.seq < n)
                us.push_back(double(a.ns - origin - std::int64_t(due[std::size_t(a.seq)]) * 1000000) / 1e3);
        return us;
    };
    if (const char *dump = std::getenv("QUILLORY_BENCH_DUMP")) {
        // seq, /COG/ and /EXP/ latency in microseconds, for plotting
        if (FILE *f = std::fopen(dump, "w")) {
            const std::vector<double> cogUs = latencies(rx.cog()), expUs = latencies(rx.exp());
            // Rows pair the i-th /COG/ value with the i-th /EXP/ value and stop at the shorter
            // list.
            for (std::size_t i = 0; i < std::min(cogUs.size(), expUs.size()); ++i)
                std::fprintf(f, "%zu %.1f %.1f\n", i, cogUs[i], expUs[i]);
            std::fclose(f);
        }
    }
    r.say("  machine floor, a bare thread sleeping to the same due times for %d s:\n", seconds);
    // The floor is measured after the stream ends, so it does not compete with the program for the
    // CPU.
    const Distribution wake = wakeBaseline(rateHz, seconds);
    r.printDistribution("wake", wake);
    const Distribution cog = distribution(latencies(rx.cog()));
    const Distribution exp = distribution(latencies(rx.exp()));
    r.printDistribution("/COG/", cog);
    r.printDistribution("/EXP/", exp);

    // A pass needs every one of the n datagrams of each kind, with none out of order or malformed.
    const bool intact = rx.cogCount() == n && rx.expCount() == n && rx.outOfOrder() == 0 && rx.malformed() == 0;
    // The later datagram of each snapshot decides when a patch has it all.
    r.addRow("latency p50 (/EXP/; /COG/)", format("%.0f us; %.0f us", exp.p50, cog.p50), "< 300 us",
             exp.p50 < 300 && cog.p50 < 300);
    r.addRow("latency p99 (/EXP/; /COG/)", format("%.0f us; %.0f us", exp.p99, cog.p99), "< 1000 us",
             exp.p99 < 1000 && cog.p99 < 1000);
    r.addRow("latency max (/EXP/; /COG/)", format("%.0f us; %.0f us", exp.max, cog.max), "< 5000 us",
             exp.max < 5000 && cog.max < 5000);
    // Only p99 − p50 decides this row; the standard deviation is shown for reference.
    r.addRow("jitter: stdev (p99-p50) /EXP/", format("%.0f us (%.0f us)", exp.stdev, exp.p99 - exp.p50), "~1 ms",
             exp.p99 - exp.p50 < 1000);
    r.addRow("machine floor: bare wake-up p50/p99/max",
             format("%.0f / %.0f / %.0f us", wake.p50, wake.p99, wake.max), "(reference)", -1);
    r.addRow("125 Hz stream complete, in order", intact ? "yes" : "NO", "every datagram", intact);

    if (first.wallNs && last.wallNs > first.wallNs) {
        result.cpuPercent = played.cpuPercent();
        // The CPU span runs from the first arrival to the last, which is n − 1 intervals apart;
        // for 1500 events the CPU is divided by 1499.
        result.cpuUsPerSnapshot = programCpuNs(first, last) / double(n - 1) / 1e3;
        r.say("  program CPU at %d Hz: %.2f %% of one core, %.1f us per snapshot\n", rateHz, result.cpuPercent,
              result.cpuUsPerSnapshot);
        r.addRow("CPU at 125 Hz", format("%.2f %% of a core (%.0f us/snapshot)", result.cpuPercent,
                                         result.cpuUsPerSnapshot),
                 "(reported)", -1);
    }
    // The latency thresholds appear in the table but do not affect `ok`.
    result.ok = intact;
    return result;
}

// What painting adds to the 125 Hz stream, as a ratio taken in one run: the
// same stream with the window shown and never shown, in turn, twice each, the
// lower of each pair compared, so that one slow spell of a shared machine
// does not decide it.
void paintShare(Context &c)
{
    Report &r = c.report;
    const int rateHz = 125;
    const int seconds = c.options.shortRun ? 1 : 12;
    const int leadMs = 500;
    // The short run plays each variant once; the full run plays each twice.
    const int rounds = c.options.shortRun ? 1 : 2;
    r.say("\n== paint share: CPU of the %d Hz stream (%d s) with the window shown and never shown, %s each\n",
          rateHz, seconds, rounds == 1 ? "once" : "twice");
    const Stream stream = makeStream(rateHz, seconds, leadMs);
    // Zero means no good run has been recorded yet for that variant.
    double lowest[2] = {0, 0}; // never shown, shown
    for (int round = 0; round < rounds; ++round) {
        // The shown and never-shown runs alternate within each round, so a slow spell tends to hit
        // both variants.
        for (const bool shown : {true, false}) {
            const Played p = play(c, stream, shown, leadMs + seconds * 1000 + 5000);
            const bool whole = c.rx.cogCount() == stream.count && c.rx.expCount() == stream.count;
            const double percent = p.cpuPercent();
            // µs per snapshot = percent × 10000 / rate; for example, 1.25 % at 125 Hz is 100 µs.
            r.say("  %-12s %.2f %% of a core (%.0f us per snapshot)%s; load average %s\n",
                  shown ? "shown" : "never shown", percent, percent * 10000.0 / rateHz,
                  whole ? "" : ", NOT every snapshot arrived", loadAverage().c_str());
            // A run with missing snapshots or no CPU figure marks a failure and is kept out of the
            // minimum.
            if (!whole || percent <= 0) {
                r.fail();
                continue;
            }
            double &low = lowest[shown ? 1 : 0];
            low = low == 0 ? percent : std::min(low, percent);
        }
    }
    // The ratio is formed only when both variants had a good run; 1.20 % over 0.90 % gives 1.33,
    // which passes.
    if (lowest[0] > 0 && lowest[1] > 0) {
        const double ratio = lowest[1] / lowest[0];
        r.addRow("CPU at 125 Hz, shown / never shown", format("%.2f (%.2f %% / %.2f %%)", ratio, lowest[1], lowest[0]),
                 "<= 1.5", ratio <= 1.5);
    }
}

} // namespace bench
