// The C interface: one engine at a time behind a handful of opaque handles.
#include "kdk.h"

#include "engine.h"
#include "platform.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>

namespace {

struct EventObject {
    kdk::EngineEvent event;
};

// The library is called from one thread at a time, by contract.
std::unique_ptr<kdk::Engine> g_engine;

// The library keeps every handle it hands out until it is freed or the
// process ends: the 24 functions a program may limit itself to have no
// release, and such a program (creating its pair once) then leaks nothing.
template <typename T>
class Handles {
public:
    // Out of memory gives NULL, as from malloc: no exception leaves a C call.
    T *create() noexcept
    {
        try {
            auto object = std::make_unique<T>();
            T *raw = object.get();
            std::lock_guard<std::mutex> lock(m_mutex);
            m_live.emplace(raw, std::move(object));
            return raw;
        } catch (...) {
            return nullptr;
        }
    }
    void release(void *handle)
    {
        std::unique_ptr<T> doomed;
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_live.find(handle);
        if (it != m_live.end()) {
            doomed = std::move(it->second);
            m_live.erase(it);
        }
    }

private:
    std::mutex m_mutex;
    std::map<void *, std::unique_ptr<T>> m_live;
};

Handles<EventObject> g_events;
Handles<kdk::KavoState> g_states;

EventObject *asEvent(KavoEngineEventHandle h) { return static_cast<EventObject *>(h); }
const kdk::KavoState *asState(KavoStateHandle h) { return static_cast<const kdk::KavoState *>(h); }

// No exception may leave a C function: the caller may be C, and an
// exception crossing the boundary ends the process.
template <typename Body> int guarded(Body body) noexcept
{
    try {
        return body();
    } catch (const std::bad_alloc &) {
        return KDK_ERR_NO_MEMORY;
    } catch (const std::system_error &) {
        return KDK_ERR_NO_MEMORY; // no thread (or similar) to be had
    } catch (...) {
        return KDK_ERR_INTERNAL;
    }
}

// Script and network faults explain themselves on stderr; these would not.
const char *faultText(int rc)
{
    return rc == KDK_ERR_NO_MEMORY ? "out of memory" : rc == KDK_ERR_INTERNAL ? "internal error" : nullptr;
}

} // namespace

extern "C" {

int KVE_EngineConnect(const char *engineId)
{
    if (!engineId)
        return KDK_ERR_INVALID_ARGUMENT;
    if (g_engine)
        return KDK_ERR_ALREADY_CONNECTED;
    if (std::strcmp(engineId, KDK_LOCAL_ENGINE_ID) != 0)
        return KDK_ERR_UNKNOWN_ENGINE;
    const int rc = guarded([] { return kdk::openLocalEngine(g_engine); });
    if (const char *why = faultText(rc))
        kdk::sys::printText(stderr, "kdk: cannot start the local engine: %s\n", why);
    return rc;
}

int KVE_EngineRemoteConnect(const char *host, unsigned short port)
{
    if (!host)
        return KDK_ERR_INVALID_ARGUMENT;
    if (g_engine)
        return KDK_ERR_ALREADY_CONNECTED;
    const int rc = guarded([&] { return kdk::openNetworkEngine(host, port, g_engine); });
    if (const char *why = faultText(rc))
        kdk::sys::printText(stderr, "kdk: cannot connect to %s:%u: %s\n", host, unsigned(port), why);
    return rc;
}

int KVE_EngineDisconnect(void)
{
    if (!g_engine)
        return KDK_ERR_NOT_CONNECTED;
    g_engine.reset();
    return KDK_OK;
}

KavoEngineEventHandle KVE_KavoEngineEventCreate(void) { return g_events.create(); }

void KVE_KavoEngineEventFree(KavoEngineEventHandle event) { g_events.release(event); }

KavoStateHandle KVE_KavoStateCreate(void) { return g_states.create(); }

void KVE_KavoStateFree(KavoStateHandle state) { g_states.release(state); }

int KVE_EngineGetNextEvent(KavoEngineEventHandle event)
{
    if (!event)
        return KDK_ERR_INVALID_ARGUMENT;
    if (!g_engine)
        return KDK_ERR_NOT_CONNECTED;
    return guarded([&] { return g_engine->nextEvent(asEvent(event)->event) ? KDK_OK : KDK_ERR_NO_EVENT; });
}

int KVE_KavoEngineEventGetType(KavoEngineEventHandle event)
{
    return event ? asEvent(event)->event.type : KVE_EVENT_NONE;
}

int KVE_KavoEngineEventGetUserId(KavoEngineEventHandle event, unsigned int *userId)
{
    if (!event || !userId)
        return KDK_ERR_INVALID_ARGUMENT;
    *userId = asEvent(event)->event.user;
    return KDK_OK;
}

int KVE_KavoEngineEventGetKavoState(KavoEngineEventHandle event, KavoStateHandle state)
{
    if (!event || !state)
        return KDK_ERR_INVALID_ARGUMENT;
    const kdk::EngineEvent &e = asEvent(event)->event;
    if (!e.hasState)
        return KDK_ERR_NO_STATE;
    *static_cast<kdk::KavoState *>(state) = e.state;
    return KDK_OK;
}


void KVS_FacialExpressionGetEyelidState(KavoStateHandle state, float *leftEye, float *rightEye)
{
    const kdk::KavoState *s = asState(state);
    if (leftEye)
        *leftEye = s ? s->eyelidLeft : 0.0f;
    if (rightEye)
        *rightEye = s ? s->eyelidRight : 0.0f;
}

void KVS_FacialExpressionGetEyeLocation(KavoStateHandle state, float *x, float *y)
{
    const kdk::KavoState *s = asState(state);
    if (x)
        *x = s ? s->eyeHorizontal : 0.0f;
    if (y)
        *y = s ? s->eyeVertical : 0.0f;
}

#define KDK_QUERY(type, name, field) \
    type name(KavoStateHandle state) \
    { \
        const kdk::KavoState *s = asState(state); \
        return s ? s->field : type(); \
    }

KDK_QUERY(int, KVS_FacialExpressionGetLowerFaceAction, lowerFace)
KDK_QUERY(int, KVS_FacialExpressionGetUpperFaceAction, upperFace)
KDK_QUERY(float, KVS_FacialExpressionGetLowerFaceActionPower, lowerFacePower)
KDK_QUERY(float, KVS_FacialExpressionGetUpperFaceActionPower, upperFacePower)
KDK_QUERY(int, KVS_FacialExpressionIsBlink, blink)
KDK_QUERY(int, KVS_FacialExpressionIsLeftWink, winkLeft)
KDK_QUERY(int, KVS_FacialExpressionIsRightWink, winkRight)
KDK_QUERY(int, KVS_FacialExpressionIsLookingLeft, lookLeft)
KDK_QUERY(int, KVS_FacialExpressionIsLookingRight, lookRight)
KDK_QUERY(int, KVS_FacialExpressionIsLookingUp, lookUp)
KDK_QUERY(int, KVS_FacialExpressionIsLookingDown, lookDown)
KDK_QUERY(int, KVS_MentalCommandGetCurrentAction, action)
KDK_QUERY(float, KVS_MentalCommandGetCurrentActionPower, actionPower)

} // extern "C"
