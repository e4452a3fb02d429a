// The local engine: plays an engine script against the steady clock.
#include "engine.h"
#include "kdk.h"
#include "platform.h"
#include "script.h"


namespace kdk {

namespace {

using Clock = std::chrono::steady_clock;
using sys::sleepUntil; // exact wake-ups; see platform_*.cpp

// Replays script events in order, each due at m_start plus the current round's start plus its own
// timeMs; a Loop event opens a new round from the first event.
class LocalEngine : public Engine {
public:
    explicit LocalEngine(Script script) : m_script(std::move(script)), m_start(Clock::now()) {}

    bool nextEvent(EngineEvent &event) override
    {
        // No call waits past this deadline; it returns early only when an event falls due inside
        // it.
        const Clock::time_point deadline = Clock::now() + kMaxEventWait;
        for (;;) {
            if (m_next >= m_script.events.size()) {
                // The script has ended: stay linked and idle.
                sleepUntil(deadline);
                return false;
            }
            const ScriptEvent &e = m_script.events[m_next];
            // Example: after a Loop at 5000 ms, an event at 200 ms is due 5200 ms after m_start.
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
            // A Loop yields no event of its own; its time is added to the round start and the loop
            // goes on with the first event of the next round.
            if (e.kind == EventKind::Loop) {
                m_roundStartMs += e.timeMs;
                m_next = 0;
                continue;
            }
            // Advancing before filling the event means an event handed out is not handed out
            // again.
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
    std::string path;
    // A non-empty KDK_SCRIPT names a script file; otherwise the built-in demo script is parsed.
    const bool ok = sys::environmentVariable("KDK_SCRIPT", path) && !path.empty()
                        ? loadScriptFile(path, script, &error)
                        : parseScript(demoScriptText(), script, &error);
    if (!ok) {
        // The C caller sees only KDK_ERR_SCRIPT, so the loader's error text is printed here.
        sys::printText(stderr, "kdk: engine script %s\n", error.c_str());
        return KDK_ERR_SCRIPT;
    }
    out = std::make_unique<LocalEngine>(std::move(script));
    return KDK_OK;
}

} // namespace kdk
