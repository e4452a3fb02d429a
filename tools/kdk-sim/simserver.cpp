/*
 * Runs the accept loop that gives each client its own ClientSession thread. listen must succeed
 * before run; run then waits on the listener and the stop socket together and accepts until the
 * stop socket is readable. Sessions read the server's Playback by reference, so m_sessions is
 * cleared, which joins every thread, before that Playback goes away.
 */
#include "simserver.h"

#include "protocol.h"

#include <algorithm>
#include <system_error>

SimServer::SimServer(Playback playback, bool verbose) : m_playback(std::move(playback)), m_verbose(verbose) {}

SimServer::~SimServer()
{
    // Clearing joins every session thread while m_playback, which they read, still exists.
    m_sessions.clear(); // joins
    kdk::sys::closeSocket(m_listenFd);
}

bool SimServer::listen(const std::string &host, unsigned short port, std::string *error)
{
    kdk::sys::initNetwork();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo *list = nullptr;
    const std::string service = std::to_string(port);
    const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (rc != 0) {
        *error = "cannot resolve " + host + ": " + gai_strerror(rc);
        return false;
    }
    std::string lastError = "no usable address for " + host;
    // The first address that listens wins; a host that resolves to both families ends up on only
    // one.
    for (addrinfo *ai = list; ai; ai = ai->ai_next) {
        std::string reason;
        const kdk::sys::Socket fd =
            kdk::sys::listenOn(ai->ai_addr, static_cast<kdk::sys::SockLen>(ai->ai_addrlen), &reason);
        if (fd == kdk::sys::kNoSocket) {
            lastError = "cannot listen on " + host + " port " + service + ": " + reason;
            continue;
        }
        // Read back after binding so that port 0 reports the port the system chose.
        sockaddr_storage bound{};
        kdk::sys::SockLen len = sizeof bound;
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &len);
        m_address = kdk::sys::describeAddress(bound);
        m_listenFd = fd;
        break;
    }
    freeaddrinfo(list);
    if (m_listenFd == kdk::sys::kNoSocket)
        *error = lastError;
    return m_listenFd != kdk::sys::kNoSocket;
}

void SimServer::run(kdk::sys::Socket stopFd)
{
    using namespace kdk::sys;
    for (;;) {
        Watch w[2] = {{m_listenFd, Readable}, {stopFd, Readable}};
        if (waitReady(w, 2, std::chrono::nanoseconds(-1)) == 0)
            continue;
        // Stop is checked before accepting, so clients still queued are not served once it is
        // readable.
        if (w[1].ready)
            break;
        if ((w[0].ready & Readable) && !accept(stopFd)) {
            // Out of descriptors: the pending client stays queued, so pause
            // rather than spin on a listener that keeps polling ready.
            Watch s{stopFd, Readable};
            waitReady(&s, 1, std::chrono::milliseconds(100));
        }
    }
    m_sessions.clear(); // each session sees stopFd and ends; joined here
}

bool SimServer::accept(kdk::sys::Socket stopFd)
{
    sockaddr_storage peer{};
    const kdk::sys::Socket fd = kdk::sys::acceptClient(m_listenFd, peer, true);
    if (fd == kdk::sys::kNoSocket)
        return kdk::sys::lastError() != kdk::sys::Error::NoResources;
    // Finished sessions are dropped first so that their slots count as free.
    reap();
    if (m_sessions.size() < kMaxClients) {
        try {
            m_sessions.push_back(
                std::make_unique<ClientSession>(fd, kdk::sys::describeAddress(peer), m_playback, stopFd, m_verbose));
            return true;
        } catch (const std::system_error &) {
            // No thread to be had: turn this one away like any extra client.
        }
    }
    // Reached when all kMaxClients slots are taken or no thread could start: one send attempt,
    // then the socket is closed.
    const std::string busy = kdk::protocol::hostRefuse("busy");
    kdk::sys::sendSome(fd, busy.data(), busy.size());
    kdk::sys::closeSocket(fd);
    return true;
}

void SimServer::reap()
{
    m_sessions.erase(std::remove_if(m_sessions.begin(), m_sessions.end(),
                                    [](const std::unique_ptr<ClientSession> &s) { return s->finished(); }),
                     m_sessions.end());
}
