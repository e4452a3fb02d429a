/*
 * An engine library with the 24 functions of the engine interface and
 * nothing else: what another vendor's library offers at the least. It never
 * connects; the program must link and start against it.
 */
#include "kdk.h"

#include <stdio.h>

/* Only the addresses of g_event and g_state are used, as the handles the create functions return;
   neither value is read or written. */
static int g_event;
static int g_state;

/* Prints once when the library is loaded, before the program's main runs. */
__attribute__((constructor)) static void announce(void)
{
    /* Runs after every symbol of the program has been bound (LD_BIND_NOW). */
    fprintf(stderr, "kdk stub loaded\n");
}

/* A null id gives KDK_ERR_INVALID_ARGUMENT and any other id KDK_ERR_UNKNOWN_ENGINE, so no engine
   id ever connects. */
int KVE_EngineConnect(const char *engineId) { return engineId ? KDK_ERR_UNKNOWN_ENGINE : KDK_ERR_INVALID_ARGUMENT; }
/* Refused for every host and port. */
int KVE_EngineRemoteConnect(const char *host, unsigned short port) { (void)host; (void)port; return KDK_ERR_REFUSED; }
int KVE_EngineDisconnect(void) { return KDK_ERR_NOT_CONNECTED; }
/* Each call returns the same address, so all event handles are one handle; KVE_KavoStateCreate
   does the same with g_state. */
KavoEngineEventHandle KVE_KavoEngineEventCreate(void) { return &g_event; }
KavoStateHandle KVE_KavoStateCreate(void) { return &g_state; }
/* No event is ever queued, so a polling loop always sees KDK_ERR_NO_EVENT. */
int KVE_EngineGetNextEvent(KavoEngineEventHandle event) { (void)event; return KDK_ERR_NO_EVENT; }
int KVE_KavoEngineEventGetType(KavoEngineEventHandle event) { (void)event; return KVE_EVENT_NONE; }
int KVE_KavoEngineEventGetUserId(KavoEngineEventHandle event, unsigned int *userId)
{
    (void)event;
    /* A null userId is accepted and only the return code is given. */
    if (userId)
        *userId = 0;
    return KDK_OK;
}
int KVE_KavoEngineEventGetKavoState(KavoEngineEventHandle event, KavoStateHandle state)
{
    (void)event;
    (void)state;
    /* The state handle is never filled from an event. */
    return KDK_ERR_NO_STATE;
}

/* Both pointers are written without a check, so callers must pass two valid ones. */
void KVS_FacialExpressionGetEyelidState(KavoStateHandle state, float *leftEye, float *rightEye)
{
    (void)state;
    *leftEye = *rightEye = 0.0f;
}
void KVS_FacialExpressionGetEyeLocation(KavoStateHandle state, float *x, float *y)
{
    (void)state;
    *x = *y = 0.0f;
}
/* These report no action, zero power and no gesture for any state. */
int KVS_FacialExpressionGetLowerFaceAction(KavoStateHandle state) { (void)state; return 0; }
int KVS_FacialExpressionGetUpperFaceAction(KavoStateHandle state) { (void)state; return 0; }
float KVS_FacialExpressionGetLowerFaceActionPower(KavoStateHandle state) { (void)state; return 0.0f; }
float KVS_FacialExpressionGetUpperFaceActionPower(KavoStateHandle state) { (void)state; return 0.0f; }
int KVS_FacialExpressionIsBlink(KavoStateHandle state) { (void)state; return 0; }
int KVS_FacialExpressionIsLeftWink(KavoStateHandle state) { (void)state; return 0; }
int KVS_FacialExpressionIsRightWink(KavoStateHandle state) { (void)state; return 0; }
int KVS_FacialExpressionIsLookingLeft(KavoStateHandle state) { (void)state; return 0; }
int KVS_FacialExpressionIsLookingRight(KavoStateHandle state) { (void)state; return 0; }
int KVS_FacialExpressionIsLookingUp(KavoStateHandle state) { (void)state; return 0; }
int KVS_FacialExpressionIsLookingDown(KavoStateHandle state) { (void)state; return 0; }
int KVS_MentalCommandGetCurrentAction(KavoStateHandle state) { (void)state; return 0; }
float KVS_MentalCommandGetCurrentActionPower(KavoStateHandle state) { (void)state; return 0.0f; }
