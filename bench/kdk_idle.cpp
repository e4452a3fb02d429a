// What polling the local engine costs and how promptly it answers:
//   1. CPU use of a thread that polls KVE_EngineGetNextEvent back to back
//      while the script has nothing more to say (as the connection thread does);
//   2. how long a Disconnect takes to come through: the current poll ends,
//      the loop sees the flag and calls KVE_EngineDisconnect;
//   3. how late scripted events arrive against their due time at 125 Hz,
//      next to how late a plain sleep to the same times wakes on this machine.
//
// Usage: kdk_idle [--short]   (--short runs about a second and checks only
// that everything worked, never how fast)
#include "kdk.h"
#include "percentile.h"
#include "scriptfile.h"
#include "stats.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <time.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::duration;
using bench::percentile;

double threadCpuSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

double ms(Clock::duration d) { return duration<double, std::milli>(d).count(); }

bool connectLocal()
{
    const int rc = KVE_EngineConnect(KDK_LOCAL_ENGINE_ID);
    if (rc != KDK_OK)
        std::fprintf(stderr, "kdk_idle: KVE_EngineConnect returned %d\n", rc);
    return rc == KDK_OK;
}

// Polls until an event arrives or a second has passed.
bool takeOne(KavoEngineEventHandle event)
{
    const Clock::time_point giveUp = Clock::now() + std::chrono::seconds(1);
    while (Clock::now() < giveUp)
        if (KVE_EngineGetNextEvent(event) == KDK_OK)
            return true;
    std::fprintf(stderr, "kdk_idle: no event within a second\n");
    return false;
}

bool idleCost(double seconds, KavoEngineEventHandle event)
{
    ScriptFile script("0 state action=2\n");
    if (!connectLocal() || !takeOne(event))
        return false;

    long polls = 0, events = 0;
    const double cpu0 = threadCpuSeconds();
    const Clock::time_point start = Clock::now();
    const Clock::time_point end = start + std::chrono::milliseconds(long(seconds * 1000));
    while (Clock::now() < end) {
        if (KVE_EngineGetNextEvent(event) == KDK_OK)
            ++events;
        ++polls;
    }
    const double wall = duration<double>(Clock::now() - start).count();
    const double cpu = threadCpuSeconds() - cpu0;
    KVE_EngineDisconnect();

    std::printf("idle polling:      %.2f%% of one core (%.3f s CPU in %.2f s, %ld polls, %.2f ms per poll)"
                "  [goal < 5%%]\n",
                100.0 * cpu / wall, cpu, wall, polls, 1000.0 * wall / double(polls));
    if (events != 0) {
        std::fprintf(stderr, "kdk_idle: %ld events after the script ended\n", events);
        return false;
    }
    return true;
}

bool disconnectDelay(int trials, KavoEngineEventHandle event)
{
    ScriptFile script("0 state action=2\n");
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> pause(0, 20000);
    std::vector<double> delays;
    for (int i = 0; i < trials; ++i) {
        if (!connectLocal())
            return false;
        std::atomic<bool> running{true};
        Clock::time_point disconnected;
        // The connection thread's loop: poll while running, then disconnect.
        std::thread poller([&] {
            while (running.load())
                KVE_EngineGetNextEvent(event);
            KVE_EngineDisconnect();
            disconnected = Clock::now();
        });
        // Press Disconnect at some point of an idle poll.
        std::this_thread::sleep_for(std::chrono::microseconds(20000 + pause(random)));
        const Clock::time_point pressed = Clock::now();
        running = false;
        poller.join();
        delays.push_back(ms(disconnected - pressed));
    }
    const bench::Distribution d = bench::distribution(delays);
    std::printf("disconnect:        p50 %.2f ms, max %.2f ms over %d presses  [goal < 100 ms]\n", d.p50, d.max,
                trials);
    return true;
}

bool lateness(double seconds, KavoEngineEventHandle event)
{
    const int periodMs = 8; // 125 Hz
    const int count = int(seconds * 1000 / periodMs);
    std::string text;
    for (int i = 0; i < count; ++i)
        text += std::to_string(i * periodMs) + " state action=" + std::to_string(1 << (i % 14)) + "\n";
    ScriptFile script(text);

    // The engine's clock starts inside the connect call: counting from
    // before it overstates lateness, counting from its return understates it.
    const Clock::time_point before = Clock::now();
    if (!connectLocal())
        return false;
    const double connectMs = ms(Clock::now() - before);

    std::vector<double> late;
    late.reserve(count);
    int early = 0;
    const Clock::time_point giveUp = before + std::chrono::milliseconds(count * periodMs + 2000);
    while (int(late.size()) < count && Clock::now() < giveUp) {
        if (KVE_EngineGetNextEvent(event) != KDK_OK)
            continue;
        const Clock::time_point due = before + std::chrono::milliseconds(late.size() * periodMs);
        const Clock::time_point now = Clock::now();
        if (now < due)
            ++early;
        late.push_back(ms(now - due));
    }
    KVE_EngineDisconnect();

    // The true figure lies between the two: the clock started during the connect.
    std::vector<double> lower = late;
    for (double &v : lower)
        v -= connectMs;
    const bench::Distribution d = bench::distribution(late), fromReturn = bench::distribution(lower);
    std::printf("event lateness:    p50 %.3f ms, p99 %.3f ms, max %.3f ms over %zu events at 125 Hz,"
                " counted from before the connect  [goal well under 1 ms]\n",
                d.p50, d.p99, d.max, late.size());
    std::printf("                   p50 %.3f ms, p99 %.3f ms, max %.3f ms counted from its return"
                " (the connect took %.3f ms)\n",
                fromReturn.p50, fromReturn.p99, fromReturn.max, connectMs);
    if (int(late.size()) != count || early != 0) {
        std::fprintf(stderr, "kdk_idle: %zu of %d events arrived, %d before their time\n", late.size(), count,
                     early);
        return false;
    }
    return true;
}

// The same due times met by sleeping alone: what this machine's scheduler
// adds on its own, to read the engine's figures against.
void timerBaseline(double seconds)
{
    const int periodMs = 8;
    const int count = int(seconds * 1000 / periodMs);
    std::vector<double> late;
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < count; ++i) {
        const Clock::time_point due = start + std::chrono::milliseconds(i * periodMs);
        std::this_thread::sleep_until(due);
        late.push_back(ms(Clock::now() - due));
    }
    const bench::Distribution d = bench::distribution(late);
    std::printf("machine baseline:  p50 %.3f ms, p99 %.3f ms, max %.3f ms, sleeping alone to the same due times\n",
                d.p50, d.p99, d.max);
}

} // namespace

int main(int argc, char **argv)
{
    const bool quick = argc > 1 && std::strcmp(argv[1], "--short") == 0;
    if (argc > 2 || (argc == 2 && !quick)) {
        std::fprintf(stderr, "usage: %s [--short]\n", argv[0]);
        return 2;
    }
    KavoEngineEventHandle event = KVE_KavoEngineEventCreate();
    const bool ok = idleCost(quick ? 0.4 : 5.0, event) && disconnectDelay(quick ? 5 : 40, event) &&
                    lateness(quick ? 0.4 : 5.0, event);
    if (ok)
        timerBaseline(quick ? 0.4 : 5.0);
    KVE_KavoEngineEventFree(event);
    return ok ? 0 : 1;
}
