/*
 * A plain C client of the network engine, using nothing but kdk.h.
 *
 *   remote_client HOST PORT COUNT [TIMEOUT_MS]
 *
 * HOST "-" takes the local engine instead (the script that KDK_SCRIPT names;
 * PORT is ignored). Connects, prints COUNT events one per line and exits 0. State values are
 * printed as their exact bits (floats as 0x%08x) so a test can compare them
 * with the script bit for bit. PORT goes through the same int -> unsigned
 * short conversion a caller does, so 65536 + P reaches port P.
 * Exit status: 3 connect failed (the result code is printed), 4 timed out,
 * 2 bad arguments.
 */
#include "kdk.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#if defined(_WIN32)
#include <sys/timeb.h>
/* MinGW's default C library (msvcrt) has no timespec_get. */
static double nowMs(void)
{
    struct __timeb64 t;
    _ftime64(&t);
    return (double)t.time * 1000.0 + t.millitm;
}
#else
static double nowMs(void)
{
    struct timespec ts;
    timespec_get(&ts, TIME_UTC);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}
#endif

static unsigned int bits(float f)
{
    unsigned int u;
    memcpy(&u, &f, sizeof u);
    return u;
}

static void printState(KavoStateHandle s)
{
    float eyelidLeft, eyelidRight, eyeX, eyeY;
    KVS_FacialExpressionGetEyelidState(s, &eyelidLeft, &eyelidRight);
    KVS_FacialExpressionGetEyeLocation(s, &eyeX, &eyeY);
    printf("state blink=%d winkLeft=%d winkRight=%d lookLeft=%d lookRight=%d lookUp=%d lookDown=%d"
           " lowerFace=%d upperFace=%d action=%d",
           KVS_FacialExpressionIsBlink(s), KVS_FacialExpressionIsLeftWink(s),
           KVS_FacialExpressionIsRightWink(s), KVS_FacialExpressionIsLookingLeft(s),
           KVS_FacialExpressionIsLookingRight(s), KVS_FacialExpressionIsLookingUp(s),
           KVS_FacialExpressionIsLookingDown(s), KVS_FacialExpressionGetLowerFaceAction(s),
           KVS_FacialExpressionGetUpperFaceAction(s), KVS_MentalCommandGetCurrentAction(s));
    printf(" eyelidLeft=0x%08x eyelidRight=0x%08x eyeHorizontal=0x%08x eyeVertical=0x%08x"
           " lowerFacePower=0x%08x upperFacePower=0x%08x actionPower=0x%08x\n",
           bits(eyelidLeft), bits(eyelidRight), bits(eyeX), bits(eyeY),
           bits(KVS_FacialExpressionGetLowerFaceActionPower(s)),
           bits(KVS_FacialExpressionGetUpperFaceActionPower(s)),
           bits(KVS_MentalCommandGetCurrentActionPower(s)));
}

int main(int argc, char **argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: remote_client HOST PORT COUNT [TIMEOUT_MS]\n");
        return 2;
    }
    const char *host = argv[1];
    const long port = strtol(argv[2], NULL, 10);
    const long count = strtol(argv[3], NULL, 10);
    const double timeoutMs = argc > 4 ? strtod(argv[4], NULL) : 10000.0;

    const int rc = strcmp(host, "-") == 0 ? KVE_EngineConnect(KDK_LOCAL_ENGINE_ID)
                                          : KVE_EngineRemoteConnect(host, (unsigned short)port);
    if (rc != KDK_OK) {
        printf("connect failed %d\n", rc);
        return 3;
    }
    KavoEngineEventHandle event = KVE_KavoEngineEventCreate();
    KavoStateHandle state = KVE_KavoStateCreate();
    const double deadline = nowMs() + timeoutMs;
    long received = 0;
    while (received < count && nowMs() < deadline) {
        if (KVE_EngineGetNextEvent(event) != KDK_OK)
            continue;
        unsigned int user = 0;
        const int type = KVE_KavoEngineEventGetType(event);
        KVE_KavoEngineEventGetUserId(event, &user);
        if (type == KVE_EVENT_STATE_UPDATED) {
            KVE_KavoEngineEventGetKavoState(event, state);
            printState(state);
        } else if (type == KVE_EVENT_DEVICE_CONNECTED) {
            printf("connected user=%u\n", user);
        } else if (type == KVE_EVENT_DEVICE_DISCONNECTED) {
            printf("disconnected user=%u\n", user);
        } else {
            printf("event %d user=%u\n", type, user);
        }
        ++received;
    }
    fflush(stdout);
    KVE_EngineDisconnect();
    KVE_KavoEngineEventFree(event);
    KVE_KavoStateFree(state);
    return received < count ? 4 : 0;
}
