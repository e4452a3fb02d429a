// The kdk C functions over a queue the test fills. Called from the GUI thread
// (connect) and the connection thread (poll), so everything is under one lock.
#include "fakekdk.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

namespace {

// One delivered event as a handle from KVE_KavoEngineEventCreate holds it: KVE_EngineGetNextEvent
// copies a queued fakekdk::Event into it and the KVE_KavoEngineEvent getters read it back.
struct FakeEvent {
    int type = 0;
    unsigned int user = 0;
    fakekdk::State state;
    bool userIdFails = false;
};

// All state of the fake, shared by the test-facing functions in fakekdk and the C entry points, so
// every access takes mutex; pushed wakes a poll that is waiting on an empty queue.
struct World {
    std::mutex mutex;
    std::condition_variable pushed;
    std::deque<fakekdk::Event> queue;
    std::vector<fakekdk::ConnectCall> connects;
    // Connect calls still to fail with failureResult, counted down to 0 by connect().
    int failuresLeft = 0;
    int failureResult = 0;
    int disconnects = 0;
    int eventHandles = 0;
    int stateHandles = 0;
    // Owned here: the interface has no release function.
    std::vector<std::unique_ptr<FakeEvent>> events;
    std::vector<std::unique_ptr<fakekdk::State>> states;
    int polls = 0;
    // How long a poll blocks on an empty queue; 0 makes it return KDK_ERR_NO_EVENT at once.
    int emptyPollWaitMs = 10;
};

// A function-local static, so it is built on first use by whichever thread gets there first; C++11
// makes that initialisation thread-safe.
World &world()
{
    static World w;
    return w;
}

// Shared by the local and the remote connect: every call is recorded, failing ones included, and
// failureResult comes back while failuresLeft lasts. With failConnects(2, 3) the first two calls
// return 3 and the third KDK_OK, and connectCalls() lists all three.
int connect(fakekdk::ConnectCall call)
{
    World &w = world();
    std::lock_guard<std::mutex> lock(w.mutex);
    w.connects.push_back(std::move(call));
    if (w.failuresLeft > 0) {
        --w.failuresLeft;
        return w.failureResult;
    }
    return KDK_OK;
}

// Handles are the raw addresses of objects owned in World; these casts take for granted that the
// handle came from the matching Create function.
FakeEvent *asEvent(KavoEngineEventHandle h) { return static_cast<FakeEvent *>(h); }
const fakekdk::State &asState(KavoStateHandle h) { return *static_cast<const fakekdk::State *>(h); }

} // namespace

namespace fakekdk {

// Leaves events, states and failureResult alone, so handles a test still holds keep pointing at
// live objects across a reset.
void reset()
{
    World &w = world();
    std::lock_guard<std::mutex> lock(w.mutex);
    w.queue.clear();
    w.connects.clear();
    w.failuresLeft = 0;
    w.disconnects = 0;
    w.eventHandles = 0;
    w.stateHandles = 0;
    w.polls = 0;
    w.emptyPollWaitMs = 10;
}

void failConnects(int count, int result)
{
    World &w = world();
    std::lock_guard<std::mutex> lock(w.mutex);
    w.failuresLeft = count;
    w.failureResult = result;
}

void push(const Event &event)
{
    World &w = world();
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        w.queue.push_back(event);
    }
    // Notified after the lock is released, so a poll woken here can take the mutex without
    // blocking on it again.
    w.pushed.notify_all();
}

// No lock is taken: the reference points into a State made by KVE_KavoStateCreate and lives until
// KVE_KavoStateFree erases it.
State &stateOf(KavoStateHandle state) { return *static_cast<State *>(state); }

void setEmptyPollWait(int ms)
{
    std::lock_guard<std::mutex> lock(world().mutex);
    world().emptyPollWaitMs = ms;
}

int pollCalls()
{
    std::lock_guard<std::mutex> lock(world().mutex);
    return world().polls;
}

// Returns a copy, so the test can look at it while the connection thread keeps calling in.
std::vector<ConnectCall> connectCalls()
{
    std::lock_guard<std::mutex> lock(world().mutex);
    return world().connects;
}

int disconnectCalls()
{
    std::lock_guard<std::mutex> lock(world().mutex);
    return world().disconnects;
}

int eventHandlesCreated()
{
    std::lock_guard<std::mutex> lock(world().mutex);
    return world().eventHandles;
}

int stateHandlesCreated()
{
    std::lock_guard<std::mutex> lock(world().mutex);
    return world().stateHandles;
}

int pendingEvents()
{
    std::lock_guard<std::mutex> lock(world().mutex);
    return static_cast<int>(world().queue.size());
}

} // namespace fakekdk

namespace {
// Destroys the object whose address is handle if World still owns it; a handle that is not found,
// or is freed twice, changes nothing.
template <typename T> void release(std::vector<std::unique_ptr<T>> &owned, void *handle)
{
    std::lock_guard<std::mutex> lock(world().mutex);
    owned.erase(std::remove_if(owned.begin(), owned.end(), [handle](const auto &p) { return p.get() == handle; }),
                owned.end());
}
} // namespace

extern "C" {

int KVE_EngineConnect(const char *engineId)
{
    // A null identifier is recorded as "(null)" so a test can tell it was passed; local connects
    // record port 0.
    return connect({true, engineId ? engineId : "(null)", 0});
}

int KVE_EngineRemoteConnect(const char *host, unsigned short port)
{
    return connect({false, host ? host : "(null)", port});
}

// Only counts; the queue and the handles stay as they are.
int KVE_EngineDisconnect(void)
{
    std::lock_guard<std::mutex> lock(world().mutex);
    ++world().disconnects;
    return KDK_OK;
}

KavoEngineEventHandle KVE_KavoEngineEventCreate(void)
{
    std::lock_guard<std::mutex> lock(world().mutex);
    ++world().eventHandles;
    world().events.push_back(std::make_unique<FakeEvent>());
    // The pointer stays valid while its unique_ptr sits in events, that is until
    // KVE_KavoEngineEventFree.
    return world().events.back().get();
}

KavoStateHandle KVE_KavoStateCreate(void)
{
    std::lock_guard<std::mutex> lock(world().mutex);
    ++world().stateHandles;
    world().states.push_back(std::make_unique<fakekdk::State>());
    return world().states.back().get();
}

void KVE_KavoEngineEventFree(KavoEngineEventHandle event) { release(world().events, event); }

void KVE_KavoStateFree(KavoStateHandle state) { release(world().states, state); }

// Like the real engine: waits a little for an event rather than spinning,
// unless a test asks for an engine that answers at once.
int KVE_EngineGetNextEvent(KavoEngineEventHandle handle)
{
    World &w = world();
    std::unique_lock<std::mutex> lock(w.mutex);
    // Counted before any wait, so pollCalls includes polls that end in KDK_ERR_NO_EVENT.
    ++w.polls;
    const auto ready = [&] { return !w.queue.empty(); };
    const auto wait = std::chrono::milliseconds(w.emptyPollWaitMs);
    // On an empty queue a wait of 0 answers at once; otherwise wait_for with the predicate returns
    // false only if the queue is still empty when the time runs out, whatever spurious wakeups
    // happened, and a push during the wait lets the poll take that event.
    if (!ready() && (wait.count() == 0 || !w.pushed.wait_for(lock, wait, ready)))
        return KDK_ERR_NO_EVENT;
    // Copied before pop_front destroys the front element.
    const fakekdk::Event e = w.queue.front();
    w.queue.pop_front();
    FakeEvent *out = asEvent(handle);
    // A scripted poll failure still uses up its queued event.
    if (e.pollResult != 0) {
        // A failed poll may leave anything in the handle; the caller must not look.
        out->type = KVE_EVENT_STATE_UPDATED;
        out->user = 777;
        return e.pollResult;
    }
    // The whole reading is copied into the handle, so later queries do not depend on the queue.
    out->type = e.type;
    out->user = e.user;
    out->state = e.state;
    out->userIdFails = e.userIdFails;
    return KDK_OK;
}

int KVE_KavoEngineEventGetType(KavoEngineEventHandle event) { return asEvent(event)->type; }

// When userIdFails is set, *userId keeps whatever the caller put there.
int KVE_KavoEngineEventGetUserId(KavoEngineEventHandle event, unsigned int *userId)
{
    if (asEvent(event)->userIdFails)
        return KDK_ERR_INVALID_ARGUMENT;
    *userId = asEvent(event)->user;
    return KDK_OK;
}

// Copies the event's reading into the state handle; the KVS_ getters below then read that copy.
int KVE_KavoEngineEventGetKavoState(KavoEngineEventHandle event, KavoStateHandle state)
{
    *static_cast<fakekdk::State *>(state) = asEvent(event)->state;
    return KDK_OK;
}

void KVS_FacialExpressionGetEyelidState(KavoStateHandle state, float *leftEye, float *rightEye)
{
    *leftEye = asState(state).eyelidLeft;
    *rightEye = asState(state).eyelidRight;
}

void KVS_FacialExpressionGetEyeLocation(KavoStateHandle state, float *x, float *y)
{
    *x = asState(state).eyeHorizontal;
    *y = asState(state).eyeVertical;
}

int KVS_FacialExpressionGetLowerFaceAction(KavoStateHandle s) { return asState(s).lowerFace; }
int KVS_FacialExpressionGetUpperFaceAction(KavoStateHandle s) { return asState(s).upperFace; }
float KVS_FacialExpressionGetLowerFaceActionPower(KavoStateHandle s) { return asState(s).lowerFacePower; }
float KVS_FacialExpressionGetUpperFaceActionPower(KavoStateHandle s) { return asState(s).upperFacePower; }
int KVS_FacialExpressionIsBlink(KavoStateHandle s) { return asState(s).blink; }
int KVS_FacialExpressionIsLeftWink(KavoStateHandle s) { return asState(s).winkLeft; }
int KVS_FacialExpressionIsRightWink(KavoStateHandle s) { return asState(s).winkRight; }
int KVS_FacialExpressionIsLookingLeft(KavoStateHandle s) { return asState(s).lookLeft; }
int KVS_FacialExpressionIsLookingRight(KavoStateHandle s) { return asState(s).lookRight; }
int KVS_FacialExpressionIsLookingUp(KavoStateHandle s) { return asState(s).lookUp; }
int KVS_FacialExpressionIsLookingDown(KavoStateHandle s) { return asState(s).lookDown; }
int KVS_MentalCommandGetCurrentAction(KavoStateHandle s) { return asState(s).action; }
float KVS_MentalCommandGetCurrentActionPower(KavoStateHandle s) { return asState(s).actionPower; }

} // extern "C"

#ifdef _WIN32
// The program's objects call the engine through kdk.dll's import table
// (kdk.h declares the functions dllimport); linked in statically, the fake
// fills in those entries itself.
#define FAKEKDK_IMPORT(f) void *__imp_##f = reinterpret_cast<void *>(&f);
extern "C" {
// Each line defines __imp_<name>, the pointer a dllimport call goes through, aimed at the fake
// function of that name.
FAKEKDK_IMPORT(KVE_EngineConnect)
FAKEKDK_IMPORT(KVE_EngineDisconnect)
FAKEKDK_IMPORT(KVE_EngineGetNextEvent)
FAKEKDK_IMPORT(KVE_EngineRemoteConnect)
FAKEKDK_IMPORT(KVE_KavoEngineEventCreate)
FAKEKDK_IMPORT(KVE_KavoEngineEventFree)
FAKEKDK_IMPORT(KVE_KavoEngineEventGetKavoState)
FAKEKDK_IMPORT(KVE_KavoEngineEventGetType)
FAKEKDK_IMPORT(KVE_KavoEngineEventGetUserId)
FAKEKDK_IMPORT(KVE_KavoStateCreate)
FAKEKDK_IMPORT(KVE_KavoStateFree)
FAKEKDK_IMPORT(KVS_FacialExpressionGetEyeLocation)
FAKEKDK_IMPORT(KVS_FacialExpressionGetEyelidState)
FAKEKDK_IMPORT(KVS_FacialExpressionGetLowerFaceAction)
FAKEKDK_IMPORT(KVS_FacialExpressionGetLowerFaceActionPower)
FAKEKDK_IMPORT(KVS_FacialExpressionGetUpperFaceAction)
FAKEKDK_IMPORT(KVS_FacialExpressionGetUpperFaceActionPower)
FAKEKDK_IMPORT(KVS_FacialExpressionIsBlink)
FAKEKDK_IMPORT(KVS_FacialExpressionIsLeftWink)
FAKEKDK_IMPORT(KVS_FacialExpressionIsLookingDown)
FAKEKDK_IMPORT(KVS_FacialExpressionIsLookingLeft)
FAKEKDK_IMPORT(KVS_FacialExpressionIsLookingRight)
FAKEKDK_IMPORT(KVS_FacialExpressionIsLookingUp)
FAKEKDK_IMPORT(KVS_FacialExpressionIsRightWink)
FAKEKDK_IMPORT(KVS_MentalCommandGetCurrentAction)
FAKEKDK_IMPORT(KVS_MentalCommandGetCurrentActionPower)
}
#endif
