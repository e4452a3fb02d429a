// The local engine: plays an engine script against the steady clock.
#include "engine.h"
#include "kdk.h"
#include "script.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <thread>

#if defined(__linux__)
#include <sys/prctl.h>
#include <time.h>
#endif

namespace kdk {

namespace {

using Clock = std::chrono::steady_clock;

// Events must leave on time: the kernel's default timer slack lets a sleep
// end up to 50 us late, so the polling thread asks for none, and sleeps to
// an absolute time so that a wake-up is never pushed back by a preemption
// between reading the clock and going to sleep.
void sleepUntil(Clock::time_point when)
{
#if defined(__linux__)
    thread_local bool precise = false;
    if (!precise) {
        prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
        precise = true;
    }
    // steady_clock is CLOCK_MONOTONIC here.
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
    const timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
#else
    std::this_thread::sleep_until(when);
#endif
}

class LocalEngine : public Engine {
public:
    explicit LocalEngine(Script script) : m_script(std::move(script)), m_start(Clock::now()) {}

    bool nextEvent(EngineEvent &event) override
    {
        const Clock::time_point deadline = Clock::now() + kMaxEventWait;
        for (;;) {
            if (m_next >= m_script.events.size()) {
                // The script has ended: stay linked and idle.
                sleepUntil(deadline);
                return false;
            }
            const ScriptEvent &e = m_script.events[m_next];
            const Clock::time_point due =
                m_start + std::chrono::milliseconds(m_roundStartMs + e.timeMs);
            const Clock::time_point now = Clock::now();
            if (due > now) {
                // Sleep to the exact due time when it falls inside this wait.
                if (due > deadline) {
                    sleepUntil(deadline);
                    return false;
                }
                sleepUntil(due);
            }
            if (e.kind == EventKind::Loop) {
                m_roundStartMs += e.timeMs;
                m_next = 0;
                continue;
            }
            ++m_next;
            event.state = e.state;
            event.hasState = e.kind == EventKind::State;
            event.user = e.user;
            event.type = e.kind == EventKind::State       ? KVE_EVENT_STATE_UPDATED
                         : e.kind == EventKind::Connected ? KVE_EVENT_DEVICE_CONNECTED
                                                          : KVE_EVENT_DEVICE_DISCONNECTED;
            return true;
        }
    }

private:
    Script m_script;
    Clock::time_point m_start;
    std::size_t m_next = 0;
    std::uint64_t m_roundStartMs = 0;
};

} // namespace

int openLocalEngine(std::unique_ptr<Engine> &out)
{
    Script script;
    std::string error;
    const char *path = std::getenv("KDK_SCRIPT");
    bool ok = path && *path ? loadScriptFile(path, script, &error)
                            : parseScript(demoScriptText(), script, &error);
    if (!ok) {
        std::fprintf(stderr, "kdk: engine script %s\n", error.c_str());
        return KDK_ERR_SCRIPT;
    }
    out = std::make_unique<LocalEngine>(std::move(script));
    return KDK_OK;
}

} // namespace kdk
