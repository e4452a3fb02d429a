// The parts of platform.h that read the same on every system.
#include "platform.h"

#include <cstdarg>

namespace kdk::sys {

bool nameNotFound(int gaiResult)
{
    // Each code listed returns true; any other getaddrinfo result, such as EAI_MEMORY, returns
    // false.
    switch (gaiResult) {
    case EAI_NONAME:
    case EAI_AGAIN:
    case EAI_FAIL:
    // Not every system has these two.
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
#endif
        return true;
    default:
        return false;
    }
}

std::string describeAddress(const sockaddr_storage &address)
{
    // A family that is neither IPv4 nor IPv6 keeps "?" and port 0, and so reads "[?]:0".
    char text[INET6_ADDRSTRLEN] = "?";
    unsigned short port = 0;
    if (address.ss_family == AF_INET) {
        const auto *in = reinterpret_cast<const sockaddr_in *>(&address);
        inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        port = ntohs(in->sin_port);
        // Only IPv6 is bracketed, so that its colons do not run into the port's.
        return std::string(text) + ':' + std::to_string(port);
    }
    if (address.ss_family == AF_INET6) {
        const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(&address);
        inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
        port = ntohs(in6->sin6_port);
    }
    return '[' + std::string(text) + "]:" + std::to_string(port);
}

std::string formatText(const char *format, std::va_list args)
{
    std::va_list again;
    // The first vsnprintf uses up args, so the second pass needs this copy.
    va_copy(again, args);
    char small[256];
    // n is the full length, terminator excluded: a 300-character result gives n = 300, so the
    // string is resized to 301, written, then cut back to 300.
    const int n = std::vsnprintf(small, sizeof small, format, args);
    std::string text;
    if (n < 0) {
        text = format; // a broken format still says something
    } else if (static_cast<std::size_t>(n) < sizeof small) {
        text.assign(small, static_cast<std::size_t>(n));
    } else {
        text.resize(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(&text[0], text.size(), format, again);
        text.resize(static_cast<std::size_t>(n));
    }
    va_end(again);
    return text;
}

} // namespace kdk::sys
