// The parts of platform.h that read the same on every system.
#include "platform.h"

namespace kdk::sys {

bool nameNotFound(int gaiResult)
{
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
    char text[INET6_ADDRSTRLEN] = "?";
    unsigned short port = 0;
    if (address.ss_family == AF_INET) {
        const auto *in = reinterpret_cast<const sockaddr_in *>(&address);
        inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        port = ntohs(in->sin_port);
        return std::string(text) + ':' + std::to_string(port);
    }
    if (address.ss_family == AF_INET6) {
        const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(&address);
        inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
        port = ntohs(in6->sin6_port);
    }
    return '[' + std::string(text) + "]:" + std::to_string(port);
}

} // namespace kdk::sys
