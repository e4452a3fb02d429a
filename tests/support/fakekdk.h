// A stand-in for the kdk library with a scriptable event queue and a record of
// the calls made into it, for what the real engine cannot be made to do.
#ifndef FAKEKDK_H
#define FAKEKDK_H

#include "kdk.h"

#include <string>
#include <vector>

namespace fakekdk {

// One reading, as the state queries report it.
struct State {
    int blink = 0, winkLeft = 0, winkRight = 0;
    int lookLeft = 0, lookRight = 0, lookUp = 0, lookDown = 0;
    float eyelidLeft = 0.0f, eyelidRight = 0.0f;
    float eyeHorizontal = 0.0f, eyeVertical = 0.0f;
    int lowerFace = 0, upperFace = 0;
    float lowerFacePower = 0.0f, upperFacePower = 0.0f;
    int action = 1; // NEUTRAL
    float actionPower = 0.0f;
};

struct ConnectCall {
    bool local = false; // KVE_EngineConnect rather than KVE_EngineRemoteConnect
    std::string text;   // identifier or host
    unsigned port = 0;  // as the library received it
};

struct Event {
    int type = 0;
    unsigned int user = 0;
    State state;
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

// The reading behind a handle of KVE_KavoStateCreate, to fill by hand.
State &stateOf(KavoStateHandle state);

std::vector<ConnectCall> connectCalls();
int disconnectCalls();
int eventHandlesCreated();
int stateHandlesCreated();
int pendingEvents();
int pollCalls();

} // namespace fakekdk

#endif
