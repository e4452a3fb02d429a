/*
 * kdk - the Quillory headset engine library.
 *
 * A C interface to a headset engine: either the local engine inside this
 * library, which plays an engine script, or a network engine host that
 * streams events over TCP (see docs/engine-protocol.md).
 *
 * Every function that returns int reports success as KDK_OK (0); failures,
 * running out of memory included, are reported through these results and
 * never as C++ exceptions. The create functions return NULL when they fail.
 * One thread at a time may call into the library.
 */
#ifndef KDK_H
#define KDK_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#  if defined(KDK_BUILDING)
#    define KDK_API __declspec(dllexport)
#  else
#    define KDK_API __declspec(dllimport)
#  endif
#else
#  define KDK_API __attribute__((visibility("default")))
#endif

/* Opaque handles. The state handle is an untyped pointer by contract. */
typedef void *KavoEngineEventHandle;
typedef void *KavoStateHandle;

/* Event types reported by KVE_KavoEngineEventGetType. */
enum {
    KVE_EVENT_NONE = 0,
    KVE_EVENT_DEVICE_CONNECTED = 16,
    KVE_EVENT_DEVICE_DISCONNECTED = 32,
    KVE_EVENT_STATE_UPDATED = 64
};

/* Result codes. Each kind of failure has its own value. */
enum {
    KDK_OK = 0,
    KDK_ERR_NO_EVENT = 1,          /* nothing was due within the wait */
    KDK_ERR_INVALID_ARGUMENT = 2,  /* null handle or text */
    KDK_ERR_UNKNOWN_ENGINE = 3,    /* connection identifier not recognised */
    KDK_ERR_SCRIPT = 4,            /* engine script unreadable or invalid */
    KDK_ERR_ALREADY_CONNECTED = 5, /* disconnect first */
    KDK_ERR_NOT_CONNECTED = 6,
    KDK_ERR_HOST_NOT_FOUND = 7,    /* host name did not resolve */
    KDK_ERR_REFUSED = 8,           /* nothing listens at the address */
    KDK_ERR_TIMEOUT = 9,           /* no answer within the connect bound */
    KDK_ERR_HANDSHAKE = 10,        /* the peer is not an engine host */
    KDK_ERR_NETWORK = 11,          /* any other socket failure */
    KDK_ERR_NO_STATE = 12,         /* the event carries no state */
    KDK_ERR_NO_MEMORY = 13,        /* out of memory (or threads) */
    KDK_ERR_INTERNAL = 14          /* any other unexpected failure */
};

/* The identifier that selects the local engine. */
#define KDK_LOCAL_ENGINE_ID "Lkydkl Fmwvcwg-6"

/* Engine connection. */
KDK_API int KVE_EngineConnect(const char *engineId);
KDK_API int KVE_EngineRemoteConnect(const char *host, unsigned short port);
KDK_API int KVE_EngineDisconnect(void);

/* Handles. */
KDK_API KavoEngineEventHandle KVE_KavoEngineEventCreate(void);
KDK_API void KVE_KavoEngineEventFree(KavoEngineEventHandle event);
KDK_API KavoStateHandle KVE_KavoStateCreate(void);
KDK_API void KVE_KavoStateFree(KavoStateHandle state);

/* Event queue. Waits at most about 10 ms for an event; KDK_OK when one was
 * copied into the handle, KDK_ERR_NO_EVENT (or another error) otherwise. */
KDK_API int KVE_EngineGetNextEvent(KavoEngineEventHandle event);
KDK_API int KVE_KavoEngineEventGetType(KavoEngineEventHandle event);
KDK_API int KVE_KavoEngineEventGetUserId(KavoEngineEventHandle event, unsigned int *userId);
KDK_API int KVE_KavoEngineEventGetKavoState(KavoEngineEventHandle event, KavoStateHandle state);

/* State queries. */
KDK_API void KVS_FacialExpressionGetEyelidState(KavoStateHandle state, float *leftEye, float *rightEye);
KDK_API void KVS_FacialExpressionGetEyeLocation(KavoStateHandle state, float *x, float *y);
KDK_API int KVS_FacialExpressionGetLowerFaceAction(KavoStateHandle state);
KDK_API int KVS_FacialExpressionGetUpperFaceAction(KavoStateHandle state);
KDK_API float KVS_FacialExpressionGetLowerFaceActionPower(KavoStateHandle state);
KDK_API float KVS_FacialExpressionGetUpperFaceActionPower(KavoStateHandle state);
KDK_API int KVS_FacialExpressionIsBlink(KavoStateHandle state);
KDK_API int KVS_FacialExpressionIsLeftWink(KavoStateHandle state);
KDK_API int KVS_FacialExpressionIsRightWink(KavoStateHandle state);
KDK_API int KVS_FacialExpressionIsLookingLeft(KavoStateHandle state);
KDK_API int KVS_FacialExpressionIsLookingRight(KavoStateHandle state);
KDK_API int KVS_FacialExpressionIsLookingUp(KavoStateHandle state);
KDK_API int KVS_FacialExpressionIsLookingDown(KavoStateHandle state);
KDK_API int KVS_MentalCommandGetCurrentAction(KavoStateHandle state);
KDK_API float KVS_MentalCommandGetCurrentActionPower(KavoStateHandle state);

#ifdef __cplusplus
}
#endif

#endif /* KDK_H */
