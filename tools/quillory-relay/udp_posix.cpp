/*
 * Implements udp.h with BSD socket calls for POSIX systems. Sockets are created non-blocking and
 * close-on-exec. Receiving goes through recvmsg, so that on Linux the control message carrying the
 * listener's drop count arrives with each datagram. `dropsNow` reads the same count without a
 * datagram through SO_MEMINFO. `waitReadable` is a thin layer over poll that turns its flags into
 * Readable and Failed.
 */
#include "udp.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <sys/uio.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace relay::udp {

Socket openDatagram(int family)
{
#if defined(SOCK_CLOEXEC) && defined(SOCK_NONBLOCK)
    // Set as the socket is made, so no process started meanwhile inherits it.
    return ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_UDP);
#else
    // Where the flags cannot be given to socket(), they are added by fcntl after creation, and the
    // descriptor is returned even if fcntl fails.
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

// A connected UDP socket needs no address for each send, which is what `sendDatagram` relies on.
bool connectTo(Socket s, const Address &address) { return ::connect(s, address.get(), address.length) == 0; }

bool boundAddress(Socket s, Address &address)
{
    // The length goes in as the capacity of `storage` and comes back as the size of the address
    // actually written.
    address.length = sizeof address.storage;
    return ::getsockname(s, address.get(), &address.length) == 0;
}

long receiveFrom(Socket s, char *data, std::size_t size, Address &source, std::uint32_t *drops)
{
    iovec part{data, size};
    msghdr message{};
    message.msg_name = source.get();
    // As in `boundAddress`, the name length starts at full capacity and is copied back to
    // `source.length` only when a datagram arrived.
    message.msg_namelen = sizeof source.storage;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
#ifdef SO_RXQ_OVFL
    // Room for exactly one control message holding a 32-bit count.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(std::uint32_t))];
    message.msg_control = control;
    message.msg_controllen = sizeof control;
#endif
    const ssize_t n = ::recvmsg(s, &message, 0);
    if (n < 0)
        return -1;
    source.length = message.msg_namelen;
#ifdef SO_RXQ_OVFL
    // Linux leaves the count out while it is 0.
    for (cmsghdr *c = CMSG_FIRSTHDR(&message); c && drops; c = CMSG_NXTHDR(&message, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL)
            std::memcpy(drops, CMSG_DATA(c), sizeof *drops);
#else
    (void)drops;
#endif
    return static_cast<long>(n);
}

long receive(Socket s, char *data, std::size_t size) { return static_cast<long>(::recv(s, data, size, 0)); }

long sendDatagram(Socket s, const char *data, std::size_t size)
{
    return static_cast<long>(::send(s, data, size, 0));
}

int lastError() { return errno; }

// EINTR counts as would-block, so an interrupted send is retried or waited on like a full buffer
// instead of being counted as an error.
bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

bool addressInUse(int error) { return error == EADDRINUSE; }

std::string errorText(int error)
{
    // Sets errno so that the library's formatter of the current error describes `error`; errno
    // keeps that value afterwards.
    errno = error;
    return kdk::sys::lastErrorText();
}

void setBufferSizes(Socket s, int receive, int send)
{
    // Zero or negative sizes leave the system's default in place.
    if (receive > 0)
        ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &receive, sizeof receive);
    if (send > 0)
        ::setsockopt(s, SOL_SOCKET, SO_SNDBUF, &send, sizeof send);
}

long receiveBufferSize(Socket s)
{
    int size = 0;
    socklen_t length = sizeof size;
    return ::getsockopt(s, SOL_SOCKET, SO_RCVBUF, &size, &length) == 0 ? size : -1;
}

bool countDrops(Socket s)
{
#ifdef SO_RXQ_OVFL
    const int on = 1;
    // Once this succeeds, each datagram `receiveFrom` reads may carry the count as a control
    // message.
    return ::setsockopt(s, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on) == 0;
#else
    (void)s;
    return false;
#endif
}

bool dropsNow(Socket s, std::uint32_t &drops)
{
#ifdef SO_MEMINFO
    // Linux's sk_meminfo: its ninth entry (SK_MEMINFO_DROPS) is the count
    // SO_RXQ_OVFL reports.
    std::uint32_t info[16] = {};
    socklen_t length = sizeof info;
    // A reply shorter than nine entries leaves `drops` untouched and reports false.
    if (::getsockopt(s, SOL_SOCKET, SO_MEMINFO, info, &length) == 0 && length >= 9 * sizeof info[0]) {
        drops = info[8];
        return true;
    }
#else
    (void)s;
    (void)drops;
#endif
    return false;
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
        // The byte form keeps only the low eight bits of `hops`.
        const unsigned char ttl = static_cast<unsigned char>(hops);
        ::setsockopt(s, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
    }
}

void acceptBothFamilies(Socket s)
{
    // Clearing IPV6_V6ONLY takes effect only before the socket is bound, so this must precede
    // `bindTo`.
    const int off = 0;
    ::setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
}

void ignoreRefusals(Socket) {}

int waitReadable(Watch *watches, std::size_t count, int timeoutMs)
{
    // Sized once: the set of sockets never changes while the relay runs.
    static thread_local std::vector<pollfd> fds;
    // Each call rebuilds every entry from `watches` and clears `ready`, so results never carry
    // over from an earlier wait.
    fds.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        fds[i] = {watches[i].socket, POLLIN, 0};
        watches[i].ready = 0;
    }
    // A poll error, including an interruption, returns 0 just like a timeout, so callers cannot
    // tell the two apart.
    const int n = ::poll(fds.data(), static_cast<nfds_t>(count), timeoutMs < 0 ? -1 : timeoutMs);
    if (n <= 0)
        return 0;
    for (std::size_t i = 0; i < count; ++i) {
        short r = 0;
        if (fds[i].revents & POLLIN)
            r |= Readable;
        // POLLNVAL marks a descriptor that is not open; it is reported as Failed, not as an error
        // return.
        if (fds[i].revents & (POLLERR | POLLHUP | POLLNVAL))
            r |= Failed;
        watches[i].ready = r;
    }
    return n;
}

} // namespace relay::udp
