#include "simserver.h"

#include "protocol.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace {

std::string describe(const sockaddr_storage &a)
{
    char text[INET6_ADDRSTRLEN] = "?";
    if (a.ss_family == AF_INET) {
        const auto *in = reinterpret_cast<const sockaddr_in *>(&a);
        inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        return std::string(text) + ':' + std::to_string(ntohs(in->sin_port));
    }
    const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(&a);
    inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    return '[' + std::string(text) + "]:" + std::to_string(ntohs(in6->sin6_port));
}

} // namespace

SimServer::SimServer(Playback playback, bool verbose) : m_playback(std::move(playback)), m_verbose(verbose) {}

SimServer::~SimServer()
{
    m_sessions.clear(); // joins
    if (m_listenFd >= 0)
        ::close(m_listenFd);
}

bool SimServer::listen(const std::string &host, unsigned short port, std::string *error)
{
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
    for (addrinfo *ai = list; ai; ai = ai->ai_next) {
        const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) {
            lastError = std::string("socket: ") + std::strerror(errno);
            continue;
        }
        const int on = 1;
        // A restarted simulator may bind while old links linger in TIME_WAIT.
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (::bind(fd, ai->ai_addr, ai->ai_addrlen) != 0 || ::listen(fd, 16) != 0) {
            lastError = "cannot listen on " + host + " port " + service + ": " + std::strerror(errno);
            ::close(fd);
            continue;
        }
        sockaddr_storage bound{};
        socklen_t len = sizeof bound;
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &len);
        m_address = describe(bound);
        m_listenFd = fd;
        break;
    }
    freeaddrinfo(list);
    if (m_listenFd < 0)
        *error = lastError;
    return m_listenFd >= 0;
}

void SimServer::run(int stopFd)
{
    for (;;) {
        pollfd p[2] = {{m_listenFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (p[1].revents)
            break;
        if ((p[0].revents & POLLIN) && !accept(stopFd)) {
            // Out of descriptors: the pending client stays queued, so pause
            // rather than spin on a listener that keeps polling ready.
            pollfd s{stopFd, POLLIN, 0};
            ::poll(&s, 1, 100);
        }
    }
    m_sessions.clear(); // each session sees stopFd and ends; joined here
}

bool SimServer::accept(int stopFd)
{
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    const int fd = ::accept4(m_listenFd, reinterpret_cast<sockaddr *>(&peer), &len, SOCK_CLOEXEC);
    if (fd < 0)
        return errno != EMFILE && errno != ENFILE && errno != ENOBUFS && errno != ENOMEM;
    reap();
    if (m_sessions.size() < kMaxClients) {
        try {
            m_sessions.push_back(
                std::make_unique<ClientSession>(fd, describe(peer), m_playback, stopFd, m_verbose));
            return true;
        } catch (const std::system_error &) {
            // No thread to be had: turn this one away like any extra client.
        }
    }
    const std::string busy = kdk::protocol::hostRefuse("busy");
    ::send(fd, busy.data(), busy.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::close(fd);
    return true;
}

void SimServer::reap()
{
    m_sessions.erase(std::remove_if(m_sessions.begin(), m_sessions.end(),
                                    [](const std::unique_ptr<ClientSession> &s) { return s->finished(); }),
                     m_sessions.end());
}
