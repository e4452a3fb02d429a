/* Preloaded into quillory-relay by its tests: a look-up of any name ending
 * in ".hang.invalid" never returns, as with a resolver that does not answer;
 * every other look-up is the system's own. Says "looking up NAME" on stderr
 * first, so that a test knows when the relay is waiting. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <netdb.h>
#include <string.h>
#include <unistd.h>

int getaddrinfo(const char *node, const char *service, const struct addrinfo *hints, struct addrinfo **res)
{
    static const char hang[] = ".hang.invalid";
    const size_t n = node ? strlen(node) : 0;
    if (n >= sizeof hang - 1 && strcmp(node + n - (sizeof hang - 1), hang) == 0) {
        static const char said[] = "looking up a name that never resolves\n";
        (void)!write(2, said, sizeof said - 1);
        for (;;)
            pause();
    }
    int (*next)(const char *, const char *, const struct addrinfo *, struct addrinfo **) =
        (int (*)(const char *, const char *, const struct addrinfo *, struct addrinfo **))dlsym(RTLD_NEXT,
                                                                                                 "getaddrinfo");
    return next(node, service, hints, res);
}
