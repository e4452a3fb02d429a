#include "hostresolver.h"

#include "kdk.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

namespace kdk {

namespace {

using Clock = std::chrono::steady_clock;

// A name lookup glibc would not cancel keeps running on its own thread and
// writes into its request block, so the block must outlive it.
struct Lookup {
    std::string host;
    std::string service;
    addrinfo hints{};
    gaicb request{};
};

std::mutex g_abandonedMutex;
std::vector<std::unique_ptr<Lookup>> g_abandoned;

void reapAbandoned()
{
    std::lock_guard<std::mutex> lock(g_abandonedMutex);
    for (auto it = g_abandoned.begin(); it != g_abandoned.end();) {
        if (gai_error(&(*it)->request) != EAI_INPROGRESS) {
            if ((*it)->request.ar_result)
                freeaddrinfo((*it)->request.ar_result);
            it = g_abandoned.erase(it);
        } else {
            ++it;
        }
    }
}

void abandon(std::unique_ptr<Lookup> lookup)
{
    std::lock_guard<std::mutex> lock(g_abandonedMutex);
    g_abandoned.push_back(std::move(lookup));
}

bool plausibleHost(const std::string &host)
{
    if (host.empty() || host.size() > 253)
        return false;
    for (unsigned char c : host) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '-' || c == '.' || c == '_' || c == ':' || c == '%';
        if (!ok)
            return false;
    }
    return true;
}

std::string trimmed(const std::string &text)
{
    const char *blanks = " \t\r\n";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return {};
    const std::size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

int fromGaiError(int code)
{
    switch (code) {
    case EAI_NONAME:
    case EAI_AGAIN:
    case EAI_FAIL:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
#endif
        return KDK_ERR_HOST_NOT_FOUND;
    default:
        return KDK_ERR_NETWORK;
    }
}

void collect(const addrinfo *list, std::vector<SocketAddress> &out)
{
    for (const addrinfo *ai = list; ai; ai = ai->ai_next) {
        if ((ai->ai_family != AF_INET && ai->ai_family != AF_INET6) ||
            ai->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        SocketAddress a;
        std::memcpy(&a.storage, ai->ai_addr, ai->ai_addrlen);
        a.length = ai->ai_addrlen;
        a.family = ai->ai_family;
        // /etc/hosts may list a name twice; one attempt per address is enough.
        bool seen = false;
        for (const SocketAddress &b : out)
            seen = seen || (b.length == a.length && std::memcmp(&b.storage, &a.storage, a.length) == 0);
        if (!seen)
            out.push_back(a);
    }
}

addrinfo streamHints(int flags)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = flags | AI_NUMERICSERV;
    return hints;
}

} // namespace

int resolveHost(const std::string &hostText, unsigned short port, Clock::time_point deadline,
                std::vector<SocketAddress> &out)
{
    out.clear();
    reapAbandoned();
    const std::string host = trimmed(hostText);
    if (!plausibleHost(host))
        return KDK_ERR_HOST_NOT_FOUND;
    const std::string service = std::to_string(port);

    // Numeric addresses never touch the resolver.
    addrinfo hints = streamHints(AI_NUMERICHOST);
    addrinfo *list = nullptr;
    int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (rc == 0) {
        collect(list, out);
        freeaddrinfo(list);
        return out.empty() ? KDK_ERR_HOST_NOT_FOUND : KDK_OK;
    }

    auto lookup = std::make_unique<Lookup>();
    lookup->host = host;
    lookup->service = service;
    lookup->hints = streamHints(0);
    lookup->request.ar_name = lookup->host.c_str();
    lookup->request.ar_service = lookup->service.c_str();
    lookup->request.ar_request = &lookup->hints;
    gaicb *requests[] = {&lookup->request};
    rc = getaddrinfo_a(GAI_NOWAIT, requests, 1, nullptr);
    if (rc != 0)
        return fromGaiError(rc);

    for (;;) {
        rc = gai_error(&lookup->request);
        if (rc != EAI_INPROGRESS)
            break;
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) {
            rc = gai_cancel(&lookup->request);
            if (rc == EAI_NOTCANCELED) {
                abandon(std::move(lookup));
                return KDK_ERR_TIMEOUT;
            }
            if (rc == EAI_ALLDONE) {
                rc = gai_error(&lookup->request);
                break;
            }
            return KDK_ERR_TIMEOUT; // cancelled: glibc no longer touches the block
        }
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        const gaicb *waitList[] = {&lookup->request};
        gai_suspend(waitList, 1, &ts);
    }
    if (rc != 0)
        return fromGaiError(rc);
    collect(lookup->request.ar_result, out);
    freeaddrinfo(lookup->request.ar_result);
    return out.empty() ? KDK_ERR_HOST_NOT_FOUND : KDK_OK;
}

std::string describeAddress(const SocketAddress &address)
{
    char text[INET6_ADDRSTRLEN] = "?";
    unsigned short port = 0;
    if (address.family == AF_INET) {
        const auto *in = reinterpret_cast<const sockaddr_in *>(&address.storage);
        inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        port = ntohs(in->sin_port);
        return std::string(text) + ':' + std::to_string(port);
    }
    if (address.family == AF_INET6) {
        const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(&address.storage);
        inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
        port = ntohs(in6->sin6_port);
    }
    return '[' + std::string(text) + "]:" + std::to_string(port);
}

} // namespace kdk
