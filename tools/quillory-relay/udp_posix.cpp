#include "udp.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace relay::udp {

Socket openDatagram(int family)
{
#if defined(SOCK_CLOEXEC) && defined(SOCK_NONBLOCK)
    // Set as the socket is made, so no process started meanwhile inherits it.
    return ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_UDP);
#else
    const int fd = ::socket(family, SOCK_DGRAM, IPPROTO_UDP);
    if (fd >= 0) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    return fd;
#endif
}

// No SO_REUSEADDR: with it, Linux would let two listeners share the port
// and split the stream between them.
bool bindTo(Socket s, const Address &address) { return ::bind(s, address.get(), address.length) == 0; }

bool connectTo(Socket s, const Address &address) { return ::connect(s, address.get(), address.length) == 0; }

bool boundAddress(Socket s, Address &address)
{
    address.length = sizeof address.storage;
    return ::getsockname(s, address.get(), &address.length) == 0;
}

long receiveFrom(Socket s, char *data, std::size_t size, Address &source)
{
    socklen_t length = sizeof source.storage;
    const ssize_t n = ::recvfrom(s, data, size, 0, source.get(), &length);
    if (n >= 0)
        source.length = length;
    return static_cast<long>(n);
}

long receive(Socket s, char *data, std::size_t size) { return static_cast<long>(::recv(s, data, size, 0)); }

long sendDatagram(Socket s, const char *data, std::size_t size)
{
    return static_cast<long>(::send(s, data, size, 0));
}

int lastError() { return errno; }

bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

bool addressInUse(int error) { return error == EADDRINUSE; }

std::string errorText(int error)
{
    errno = error;
    return kdk::sys::lastErrorText();
}

void setBufferSizes(Socket s, int receive, int send)
{
    if (receive > 0)
        ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &receive, sizeof receive);
    if (send > 0)
        ::setsockopt(s, SOL_SOCKET, SO_SNDBUF, &send, sizeof send);
}

void allowBroadcast(Socket s)
{
    const int on = 1;
    ::setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
}

void setMulticastHops(Socket s, int family, int hops)
{
    if (family == AF_INET6) {
        ::setsockopt(s, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &hops, sizeof hops);
        return;
    }
    // Linux takes an int, the BSDs only a byte.
    if (::setsockopt(s, IPPROTO_IP, IP_MULTICAST_TTL, &hops, sizeof hops) != 0) {
        const unsigned char ttl = static_cast<unsigned char>(hops);
        ::setsockopt(s, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
    }
}

void acceptBothFamilies(Socket s)
{
    const int off = 0;
    ::setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
}

void ignoreRefusals(Socket) {}

int waitReadable(Watch *watches, std::size_t count, int timeoutMs)
{
    // Sized once: the set of sockets never changes while the relay runs.
    static thread_local std::vector<pollfd> fds;
    fds.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        fds[i] = {watches[i].socket, POLLIN, 0};
        watches[i].ready = 0;
    }
    const int n = ::poll(fds.data(), static_cast<nfds_t>(count), timeoutMs < 0 ? -1 : timeoutMs);
    if (n <= 0)
        return 0;
    for (std::size_t i = 0; i < count; ++i) {
        short r = 0;
        if (fds[i].revents & POLLIN)
            r |= Readable;
        if (fds[i].revents & (POLLERR | POLLHUP | POLLNVAL))
            r |= Failed;
        watches[i].ready = r;
    }
    return n;
}

} // namespace relay::udp
