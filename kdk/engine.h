// What every engine behind the C interface does: hand out its next event.
#ifndef KDK_ENGINE_H
#define KDK_ENGINE_H

#include "kavostate.h"

#include <chrono>
#include <memory>

namespace kdk {

// The longest KVE_EngineGetNextEvent waits before it reports "no event".
constexpr std::chrono::milliseconds kMaxEventWait{10};

struct EngineEvent {
    int type = 0;
    unsigned int user = 0;
    bool hasState = false;
    KavoState state;
};

class Engine {
public:
    virtual ~Engine() = default;
    // Waits at most kMaxEventWait; true when the next event was copied into
    // `event`, false when none was due.
    virtual bool nextEvent(EngineEvent &event) = 0;
};

// Both return KDK_OK with `out` set, or a KDK_ERR_* code.
int openLocalEngine(std::unique_ptr<Engine> &out);
int openNetworkEngine(const char *host, unsigned short port, std::unique_ptr<Engine> &out);

} // namespace kdk

#endif
