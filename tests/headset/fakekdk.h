// A stand-in for the kdk library with a scriptable event queue and a record of
// the calls made into it, for what the real engine cannot be made to do.
#ifndef FAKEKDK_H
#define FAKEKDK_H

#include "kavostate.h"

#include <string>
#include <vector>

namespace fakekdk {

struct ConnectCall {
    bool local = false; // KVE_EngineConnect rather than KVE_EngineRemoteConnect
    std::string text;   // identifier or host
    unsigned port = 0;  // as the library received it
};

struct Event {
    int type = 0;
    unsigned int user = 0;
    kdk::KavoState state;
    bool userIdFails = false; // KVE_KavoEngineEventGetUserId fails without writing
    int pollResult = 0;       // non-zero: the poll returns this and the event is not delivered
};

// Forgets every call, event and failure.
void reset();
// The next `count` connect calls return `result`; later ones succeed.
void failConnects(int count, int result = 3);
// Queues an event for KVE_EngineGetNextEvent.
void push(const Event &event);
// How long KVE_EngineGetNextEvent waits for an event before it reports none
// (10 ms until reset; 0 answers at once).
void setEmptyPollWait(int ms);

std::vector<ConnectCall> connectCalls();
int disconnectCalls();
int eventHandlesCreated();
int stateHandlesCreated();
int pendingEvents();
int pollCalls();

} // namespace fakekdk

#endif
