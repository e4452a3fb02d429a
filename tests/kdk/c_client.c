/*
 * A plain C consumer of kdk.h: writes a script, connects to the local engine,
 * takes every event and checks that the state queries return exactly what
 * the script said, bit for bit. Exits 0 when everything matched.
 */
#define _POSIX_C_SOURCE 200809L

#include "kdk.h"

#include <locale.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#if defined(_WIN32)
/* Windows' C library has neither mkstemp nor setenv. */
#include <io.h>
#include <sys/timeb.h>
/* Gets a temporary name, copies it into path, writes the script and points KDK_SCRIPT at it. It
   returns nonzero only if every step succeeded. */
static int writeScript(char *path, size_t size, const char *text)
{
    char *name = _tempnam(NULL, "kdk");
    /* A NULL name makes ok 0. A snprintf result below size means the name fit without truncation. */
    int ok = name && (size_t)snprintf(path, size, "%s", name) < size;
    free(name);
    FILE *f = ok ? fopen(path, "wb") : NULL;
    ok = f && fputs(text, f) >= 0;
    /* Buffered output can fail at close, so a failed fclose also counts as a failed write. */
    if (f && fclose(f) != 0)
        ok = 0;
    return ok && _putenv_s("KDK_SCRIPT", path) == 0;
}
static void removeScript(const char *path) { _unlink(path); }
#else
#include <unistd.h>
/* mkstemp replaces the XXXXXX in path and creates the file. The template is far shorter than the
   caller's buffer, so size goes unused. */
static int writeScript(char *path, size_t size, const char *text)
{
    (void)size;
    strcpy(path, "/tmp/kdk_c_client_XXXXXX");
    int fd = mkstemp(path);
    /* A short write counts as failure. */
    if (fd < 0 || write(fd, text, strlen(text)) != (ssize_t)strlen(text))
        return 0;
    close(fd);
    return setenv("KDK_SCRIPT", path, 1) == 0;
}
static void removeScript(const char *path) { unlink(path); }
#endif

/* Each non-comment line yields one event, in the order of kExpected. Hex, out-of-range,
   NaN-payload, subnormal and signed-zero values would come back changed if anything converted them
   on the way. */
static const char kScript[] =
    "# every key, with values that only survive if nothing converts them\n"
    "0 connected user=42\n"
    "0 state blink=1 winkLeft=2 winkRight=-3 lookLeft=0x7fffffff lookRight=-0x80000000"
    " lookUp=4294967295 lookDown=0xdeadbeef\n"
    "0 state eyelidLeft=0.1 eyelidRight=-1e-05 eyeHorizontal=nan eyeVertical=-inf\n"
    "5 state lowerFace=0xfff upperFace=0x60 lowerFacePower=1e-45 upperFacePower=-0\n"
    "5 state action=8192 actionPower=3.4028235e38 eyelidLeft=-nan(0x123) eyeVertical=0x1.fffffcp-127\n"
    "5 state\n"
    "10 disconnected user=4294967295\n";

enum { CONNECTED = 16, DISCONNECTED = 32, STATE = 64 };

/* Holds one entry per event. The ints and floats follow the order of readState and the two name
   tables. */
struct Expected {
    int type;
    unsigned int user;
    /* ints: blink winkLeft winkRight lookLeft lookRight lookUp lookDown lowerFace upperFace action */
    int ints[10];
    /* float bits: eyelidLeft eyelidRight eyeHorizontal eyeVertical lowerFacePower upperFacePower actionPower */
    uint32_t floats[7];
};

static const char *const kIntNames[10] = {"blink",    "winkLeft",  "winkRight", "lookLeft",  "lookRight",
                                          "lookUp",   "lookDown",  "lowerFace", "upperFace", "action"};
static const char *const kFloatNames[7] = {"eyelidLeft",     "eyelidRight",    "eyeHorizontal", "eyeVertical",
                                           "lowerFacePower", "upperFacePower", "actionPower"};

/* Each state event expects only the keys on its own line; every other field reads 0 and action
   reads 1. That holds even for the bare "5 state" line. lookUp=4294967295 is expected back as the
   int -1. Floats are kept as bit patterns so NaN payloads and signed zeros compare exactly. */
static const struct Expected kExpected[] = {
    {CONNECTED, 42u, {0}, {0}},
    {STATE, 0u, {1, 2, -3, 0x7fffffff, (int)0x80000000u, -1, (int)0xdeadbeefu, 0, 0, 1}, {0, 0, 0, 0, 0, 0, 0}},
    {STATE, 0u, {0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, {0x3dcccccdu, 0xb727c5acu, 0x7fc00000u, 0xff800000u, 0, 0, 0}},
    {STATE, 0u, {0, 0, 0, 0, 0, 0, 0, 0xfff, 0x60, 1}, {0, 0, 0, 0, 0x00000001u, 0x80000000u, 0}},
    {STATE, 0u, {0, 0, 0, 0, 0, 0, 0, 0, 0, 8192}, {0xffc00123u, 0, 0, 0x007fffffu, 0, 0, 0x7f7fffffu}},
    {STATE, 0u, {0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, {0, 0, 0, 0, 0, 0, 0}},
    {DISCONNECTED, 4294967295u, {0}, {0}},
};

static uint32_t bits(float f)
{
    uint32_t b;
    memcpy(&b, &f, sizeof b);
    return b;
}

/* Returns wall-clock seconds as a double. It is used only for the ten-second deadline. */
static double now(void)
{
#if defined(_WIN32)
    struct __timeb64 t; /* msvcrt has no timespec_get */
    _ftime64(&t);
    return (double)t.time + t.millitm / 1e3;
#else
    struct timespec ts;
    timespec_get(&ts, TIME_UTC);
    return (double)ts.tv_sec + ts.tv_nsec / 1e9;
#endif
}

static int failures = 0;

/* On a mismatch, prints both values in hex and counts a failure. Callers cast ints through
   unsigned, so negative values show as their bit patterns. */
static void check(int ok, int index, const char *what, unsigned long actual, unsigned long expected)
{
    if (!ok) {
        fprintf(stderr, "event %d: %s is 0x%lx, expected 0x%lx\n", index, what, actual, expected);
        ++failures;
    }
}

static void readState(KavoStateHandle s, int ints[10], float floats[7])
{
    KVS_FacialExpressionGetEyelidState(s, &floats[0], &floats[1]);
    KVS_FacialExpressionGetEyeLocation(s, &floats[2], &floats[3]);
    floats[4] = KVS_FacialExpressionGetLowerFaceActionPower(s);
    floats[5] = KVS_FacialExpressionGetUpperFaceActionPower(s);
    floats[6] = KVS_MentalCommandGetCurrentActionPower(s);
    ints[0] = KVS_FacialExpressionIsBlink(s);
    ints[1] = KVS_FacialExpressionIsLeftWink(s);
    ints[2] = KVS_FacialExpressionIsRightWink(s);
    ints[3] = KVS_FacialExpressionIsLookingLeft(s);
    ints[4] = KVS_FacialExpressionIsLookingRight(s);
    ints[5] = KVS_FacialExpressionIsLookingUp(s);
    ints[6] = KVS_FacialExpressionIsLookingDown(s);
    ints[7] = KVS_FacialExpressionGetLowerFaceAction(s);
    ints[8] = KVS_FacialExpressionGetUpperFaceAction(s);
    ints[9] = KVS_MentalCommandGetCurrentAction(s);
}

/* An optional argument names a locale to run in: a decimal comma must not
 * change how the engine reads its script. */
int main(int argc, char **argv)
{
    /* Exit code 2 marks setup problems, kept apart from 1 for engine or matching failures. */
    if (argc > 1 && !setlocale(LC_ALL, argv[1])) {
        fprintf(stderr, "no locale %s\n", argv[1]);
        return 2;
    }
    char path[512];
    if (!writeScript(path, sizeof path, kScript)) {
        perror("cannot write the script");
        return 2;
    }

    int rc = KVE_EngineConnect(KDK_LOCAL_ENGINE_ID);
    if (rc != KDK_OK) {
        fprintf(stderr, "KVE_EngineConnect: %d\n", rc);
        removeScript(path);
        return 1;
    }
    KavoEngineEventHandle event = KVE_KavoEngineEventCreate();
    KavoStateHandle state = KVE_KavoStateCreate();

    const int count = (int)(sizeof kExpected / sizeof kExpected[0]);
    /* The deadline bounds the busy poll on KDK_ERR_NO_EVENT, so an engine that stalls cannot hang
       the client. */
    const double giveUp = now() + 10.0;
    int taken = 0;
    while (taken < count && now() < giveUp) {
        rc = KVE_EngineGetNextEvent(event);
        if (rc == KDK_ERR_NO_EVENT)
            continue;
        /* Any error other than "no event" ends the loop. The shortfall is then reported below. */
        if (rc != KDK_OK) {
            fprintf(stderr, "KVE_EngineGetNextEvent: %d\n", rc);
            ++failures;
            break;
        }
        const struct Expected *e = &kExpected[taken];
        const int type = KVE_KavoEngineEventGetType(event);
        /* The value 999 matches no expected user, so a getter that never writes its output fails
           the check. */
        unsigned int user = 999;
        KVE_KavoEngineEventGetUserId(event, &user);
        check(type == e->type, taken, "type", (unsigned long)type, (unsigned long)e->type);
        check(user == e->user, taken, "user", user, e->user);
        if (type == STATE) {
            int ints[10];
            float floats[7];
            /* The literal 1 and 0 only fill the message's actual and expected fields. */
            check(KVE_KavoEngineEventGetKavoState(event, state) == KDK_OK, taken, "state copy", 1, 0);
            readState(state, ints, floats);
            for (int i = 0; i < 10; ++i)
                check(ints[i] == e->ints[i], taken, kIntNames[i], (unsigned)ints[i], (unsigned)e->ints[i]);
            for (int i = 0; i < 7; ++i)
                check(bits(floats[i]) == e->floats[i], taken, kFloatNames[i], bits(floats[i]), e->floats[i]);
        }
        /* A mismatched event still advances taken, so each later event is compared with its own
           entry. */
        ++taken;
    }
    if (taken < count) {
        fprintf(stderr, "only %d of %d events arrived\n", taken, count);
        ++failures;
    }
    /* The script has ended: the engine stays linked and reports nothing. */
    rc = KVE_EngineGetNextEvent(event);
    check(rc == KDK_ERR_NO_EVENT, taken, "poll after the end", (unsigned long)rc, KDK_ERR_NO_EVENT);
    check(KVE_EngineDisconnect() == KDK_OK, taken, "disconnect", 1, 0);

    KVE_KavoEngineEventFree(event);
    KVE_KavoStateFree(state);
    removeScript(path);
    if (failures == 0)
        printf("all %d events matched\n", count);
    /* The exit status is 0 only when no check failed and every event arrived. */
    return failures == 0 ? 0 : 1;
}
