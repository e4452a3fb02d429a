#include "hostresolver.h"

#include "kdk.h"

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace kdk {

namespace {

using Clock = std::chrono::steady_clock;

// A blocking look-up runs on a thread of its own so the caller can give up
// at its deadline. getaddrinfo cannot be interrupted, so a look-up given up
// on is kept here and joined once it ends by itself.
struct Lookup {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    int rc = 0;
    std::vector<SocketAddress> addresses;
};

struct AbandonedLookups {
    std::mutex mutex;
    std::vector<std::pair<std::thread, std::shared_ptr<Lookup>>> entries;

    ~AbandonedLookups()
    {
        // At exit a look-up may still wait on a dead name server; waiting
        // for it would hold up the process, and it touches only its own state.
        for (auto &e : entries)
            e.first.detach();
    }
    void add(std::thread thread, std::shared_ptr<Lookup> lookup)
    {
        std::lock_guard<std::mutex> lock(mutex);
        try {
            entries.emplace_back(std::move(thread), std::move(lookup));
        } catch (const std::bad_alloc &) {
            thread.detach(); // destroying it joinable would end the process
        }
    }
    void reap()
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto it = entries.begin(); it != entries.end();) {
            bool done;
            {
                std::lock_guard<std::mutex> l(it->second->mutex);
                done = it->second->done;
            }
            if (done) {
                it->first.join();
                it = entries.erase(it);
            } else {
                ++it;
            }
        }
    }
};

AbandonedLookups g_abandoned;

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

int fromGaiError(int code) { return sys::nameNotFound(code) ? KDK_ERR_HOST_NOT_FOUND : KDK_ERR_NETWORK; }

void collect(const addrinfo *list, std::vector<SocketAddress> &out)
{
    for (const addrinfo *ai = list; ai; ai = ai->ai_next) {
        if ((ai->ai_family != AF_INET && ai->ai_family != AF_INET6) ||
            ai->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        SocketAddress a;
        std::memcpy(&a.storage, ai->ai_addr, ai->ai_addrlen);
        a.length = static_cast<sys::SockLen>(ai->ai_addrlen);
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
    g_abandoned.reap();
    sys::initNetwork();
    const std::string host = trimmed(hostText);
    if (!plausibleHost(host))
        return KDK_ERR_HOST_NOT_FOUND;
    const std::string service = std::to_string(port);

    // Numeric addresses never touch the resolver.
    addrinfo hints = streamHints(AI_NUMERICHOST);
    addrinfo *list = nullptr;
    int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (rc == 0) {
        const std::unique_ptr<addrinfo, void (*)(addrinfo *)> owned(list, freeaddrinfo); // collect may throw
        collect(list, out);
        return out.empty() ? KDK_ERR_HOST_NOT_FOUND : KDK_OK;
    }

    auto lookup = std::make_shared<Lookup>();
    std::thread worker;
    try {
        worker = std::thread([lookup, host, service] {
            addrinfo hints = streamHints(0);
            addrinfo *found = nullptr;
            int code = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
            std::vector<SocketAddress> addresses;
            if (code == 0) {
                try {
                    collect(found, addresses);
                } catch (const std::bad_alloc &) {
                    code = EAI_MEMORY; // an exception here would end the process
                }
                freeaddrinfo(found);
            }
            std::lock_guard<std::mutex> lock(lookup->mutex);
            lookup->rc = code;
            lookup->addresses = std::move(addresses);
            lookup->done = true;
            lookup->finished.notify_all();
        });
    } catch (const std::system_error &) {
        return KDK_ERR_NETWORK; // no thread to be had
    }

    std::unique_lock<std::mutex> lock(lookup->mutex);
    if (!lookup->finished.wait_until(lock, deadline, [&] { return lookup->done; })) {
        lock.unlock();
        g_abandoned.add(std::move(worker), std::move(lookup));
        return KDK_ERR_TIMEOUT;
    }
    lock.unlock();
    worker.join();
    if (lookup->rc != 0)
        return fromGaiError(lookup->rc);
    out = std::move(lookup->addresses);
    return out.empty() ? KDK_ERR_HOST_NOT_FOUND : KDK_OK;
}

std::string describeAddress(const SocketAddress &address) { return sys::describeAddress(address.storage); }

} // namespace kdk
