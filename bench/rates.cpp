// Throughput at rising rates, the oscpack floor beside it, and memory over a
// million snapshots.
#include "scenarios.h"

#include "kavoritooscpacket.h"
#include "oscendpoint.h"

#include <ip/UdpSocket.h>
#include <osc/OscOutboundPacketStream.h>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

namespace bench {

namespace {

struct RateResult {
    bool complete = false, keptUp = false;
    double lagMs = 0, cpuUsPerSnapshot = 0;
};

// `rate` state events a second for `seconds`, `rate`/1000 due at each
// millisecond, every one numbered.
RateResult runRate(Context &c, int rate, double seconds)
{
    Receiver &rx = c.rx;
    const int leadMs = 300;
    const int perMs = std::max(1, rate / 1000);
    const std::int64_t n = std::int64_t(double(rate) * seconds);
    std::string script;
    script.reserve(std::size_t(n) * 120);
    std::vector<std::uint32_t> due(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) {
        due[std::size_t(i)] = std::uint32_t(leadMs + (rate >= 1000 ? i / perMs : i * 1000 / rate));
        appendState(script, due[std::size_t(i)], i);
    }
    CpuMark first, last;
    countArrivals(rx, n, first, last);
    std::int64_t origin;
    {
        Session session(script, !c.options.hidden);
        origin = session.originNs();
        runEventLoop(int(leadMs + seconds * 1000 * 3) + 3000);
    }
    rx.stop();

    RateResult r;
    r.complete = rx.cogCount() == n && rx.expCount() == n && rx.outOfOrder() == 0 && rx.malformed() == 0;
    if (!rx.exp().empty()) {
        const Arrival &a = rx.exp().back();
        r.lagMs = double(a.ns - origin - std::int64_t(due[std::size_t(std::min<std::int64_t>(a.seq, n - 1))]) *
                                             1000000) /
                  1e6;
    }
    // Keeping up: the last snapshot lands within 100 ms of its due time, so
    // no backlog built up over the run (this machine's own wake-ups stall
    // for tens of milliseconds now and then, hence the margin).
    r.keptUp = r.complete && r.lagMs <= 100.0;
    if (first.wallNs && last.wallNs > first.wallNs)
        r.cpuUsPerSnapshot = programCpuNs(first, last) / double(n - 1) / 1e3;
    c.report.say("  %6d/s: %lld+%lld of %lld received, %lld out of order; last one %.1f ms after its due time; "
                 "%.1f us CPU per snapshot -> %s\n",
                 rate, static_cast<long long>(rx.cogCount()), static_cast<long long>(rx.expCount()),
                 static_cast<long long>(n), static_cast<long long>(rx.outOfOrder()), r.lagMs, r.cpuUsPerSnapshot,
                 r.keptUp ? "kept up" : r.complete ? "complete but fell behind" : "INCOMPLETE");
    return r;
}

} // namespace

ThroughputResult throughput(Context &c)
{
    const Options &o = c.options;
    c.report.say("\n== throughput: numbered state events at rising rates, diagnostic lines to %s\n", o.diag.c_str());
    const std::vector<int> rates = !o.rates.empty() ? o.rates
                                   : o.shortRun     ? std::vector<int>{2000}
                                                    : std::vector<int>{1000, 2500, 5000, 7500, 10000, 12500, 15000,
                                                                       20000, 30000, 40000, 60000};
    const double seconds = o.shortRun ? 0.5 : 2.0;
    ThroughputResult t;
    bool allComplete = true;
    for (int rate : rates) {
        // A fresh file per step keeps the disk from filling on long runs.
        restartDiagnostics();
        const RateResult r = runRate(c, rate, seconds);
        allComplete = allComplete && r.complete;
        if (!r.keptUp)
            break;
        t.bestRate = rate;
        if (rate <= 10000 || t.cpuUsAtGoal == 0)
            t.cpuUsAtGoal = r.cpuUsPerSnapshot;
    }
    c.report.addRow("throughput, complete and in order", format("%d snapshots/s", t.bestRate), ">= 10000/s",
                    t.bestRate >= 10000);
    // The short run proves the harness works: everything must arrive, however
    // slowly a loaded machine delivers it.
    if (o.shortRun && !allComplete)
        c.report.fail();
    return t;
}

// The same two bundles, composed with oscpack and sent from one thread in a
// tight loop to the same receiver: what one snapshot costs at the least.
double floorCost(Context &c)
{
    Receiver &rx = c.rx;
    const std::int64_t n = c.options.shortRun ? 5000 : 200000;
    c.report.say("\n== floor: %lld snapshots composed with oscpack and sent in a tight loop\n",
                 static_cast<long long>(n));
    const KavoriToOSCPacket names;
    std::vector<std::string> expAddresses;
    for (const auto &entry : names.facial.expressionNames)
        expAddresses.push_back("/EXP/" + entry.second);
    const std::string cogAddress = "/COG/" + names.mental.commandNames.at(2);

    UdpTransmitSocket socket(IpEndpointName(OSC_DEFAULT_HOST, OSC_DEFAULT_PORT));
    char buffer[OSC_BUFFER_SIZE];
    rx.reset(0, n);
    rx.start();
    const std::int64_t wall0 = monotonicNs(), cpu0 = threadCpuNs();
    for (std::int64_t i = 0; i < n; ++i) {
        const float seq = float(i);
        osc::OutboundPacketStream cog(buffer, OSC_BUFFER_SIZE);
        cog << osc::BeginBundleImmediate << osc::BeginMessage(cogAddress.c_str()) << seq << osc::EndMessage
            << osc::EndBundle;
        socket.Send(cog.Data(), cog.Size());
        osc::OutboundPacketStream exp(buffer, OSC_BUFFER_SIZE);
        exp << osc::BeginBundleImmediate;
        for (std::size_t code = 0; code < expAddresses.size(); ++code)
            exp << osc::BeginMessage(expAddresses[code].c_str()) << (code == 5 ? seq : float(code) / 18.0f)
                << osc::EndMessage;
        exp << osc::EndBundle;
        socket.Send(exp.Data(), exp.Size());
    }
    const std::int64_t wall1 = monotonicNs(), cpu1 = threadCpuNs();
    // Let the receiver drain before it is stopped.
    for (int i = 0; i < 200 && std::min(rx.cogCount(), rx.expCount()) < n; ++i)
        usleep(10000);
    rx.stop();
    const double cpuUs = double(cpu1 - cpu0) / double(n) / 1e3;
    const double wallUs = double(wall1 - wall0) / double(n) / 1e3;
    c.report.say("  %.2f us CPU and %.2f us wall per snapshot; received %lld+%lld of %lld, %lld out of order\n",
                 cpuUs, wallUs, static_cast<long long>(rx.cogCount()), static_cast<long long>(rx.expCount()),
                 static_cast<long long>(n), static_cast<long long>(rx.outOfOrder()));
    return cpuUs;
}

void memory(Context &c, int rate)
{
    const Options &o = c.options;
    Receiver &rx = c.rx;
    Report &r = c.report;
    const std::int64_t early = o.shortRun ? 1000 : 10000;
    const std::int64_t late = o.memoryLate > early ? o.memoryLate : o.shortRun ? 3000 : 1000000;
    // Rounds of 10 ms, rate/1000 events due at each millisecond, numbered
    // within the round.
    const int perMs = std::max(1, rate / 1000);
    std::string script;
    std::int64_t seq = 0;
    for (int ms = 0; ms < 10; ++ms)
        for (int k = 0; k < perMs; ++k)
            appendState(script, std::uint32_t(ms), seq++);
    script += "10 loop\n";
    const std::int64_t period = seq;
    const double perSecond = double(period) * 100.0;
    r.say("\n== memory: resident size after %lld and %lld snapshots at %.0f/s, diagnostic lines to /dev/null\n",
          static_cast<long long>(early), static_cast<long long>(late), perSecond);

    std::atomic<long> rssEarly{0}, rssLate{0}, heapEarly{0}, heapLate{0}, trimmedEarly{0}, trimmedLate{0};
    std::atomic<std::int64_t> lateNs{0};
    std::int64_t origin;
    {
        // A million snapshots would write some 400 MB of diagnostic lines.
        const DiagnosticsMuted muted;
        rx.reset(0, late, period,
                 [&](std::int64_t count) {
                     if (count < late) {
                         rssEarly = residentKiB();
                         heapEarly = heapInUseKiB();
                         malloc_trim(0);
                         trimmedEarly = residentKiB();
                     } else {
                         rssLate = residentKiB();
                         heapLate = heapInUseKiB();
                         malloc_trim(0);
                         trimmedLate = residentKiB();
                         lateNs = monotonicNs();
                         quitFromReceiver();
                     }
                 },
                 early);
        rx.start();
        {
            Session session(script, !o.hidden);
            origin = session.originNs();
            runEventLoop(int(double(late) / perSecond * 3000) + 10000);
        }
        rx.stop();
    }

    const long growth = rssLate - rssEarly;
    // How far behind the script the last counted snapshot was: a backlog
    // would hold queued snapshots and show up as growth.
    const std::int64_t lastDueMs = (late - 1) / period * 10 + ((late - 1) % period) / perMs;
    r.say("  the last one arrived %.1f ms after its due time\n", double(lateNs - origin - lastDueMs * 1000000) / 1e6);
    r.say("  RSS %ld KiB after %lld, %ld KiB after %lld: growth %ld KiB; %lld out of order\n", rssEarly.load(),
          static_cast<long long>(early), rssLate.load(), static_cast<long long>(late), growth,
          static_cast<long long>(rx.outOfOrder()));
    // A leak grows the heap in use; memory that was freed but kept by the
    // allocator for reuse grows only RSS and goes back to the system with
    // malloc_trim.
    r.say("  heap in use %ld KiB after %lld, %ld KiB after %lld: growth %ld KiB\n", heapEarly.load(),
          static_cast<long long>(early), heapLate.load(), static_cast<long long>(late),
          heapLate.load() - heapEarly.load());
    r.say("  RSS once the allocator has handed freed memory back (malloc_trim): %ld -> %ld KiB, growth %ld KiB\n",
          trimmedEarly.load(), trimmedLate.load(), trimmedLate.load() - trimmedEarly.load());
    if (rssLate == 0) {
        r.fail();
        r.addRow("memory growth", "run did not finish", "< 1024 KiB", 0);
        return;
    }
    r.addRow(format("memory growth %lldk -> %lldk snapshots", static_cast<long long>(early / 1000),
                    static_cast<long long>(late / 1000)),
             format("%ld KiB (RSS %ld -> %ld KiB)", growth, rssEarly.load(), rssLate.load()), "< 1024 KiB",
             growth < 1024);
    r.addRow("heap in use growth (leak check)", format("%ld KiB", heapLate.load() - heapEarly.load()), "", -1);
    r.addRow("RSS growth after malloc_trim", format("%ld KiB", trimmedLate.load() - trimmedEarly.load()), "", -1);
}

} // namespace bench
