/*
 * Implements udp.h on Winsock. `openDatagram` makes non-inheritable, non-blocking sockets, and
 * `bindTo` claims ports with SO_EXCLUSIVEADDRUSE. Socket options take their values through char
 * pointers and int lengths. `waitReadable` is built on WSAPoll. The system keeps no per-socket
 * drop count, so `receiveFrom` never writes one and both drop queries answer false.
 */
#include "udp.h"

#include <mstcpip.h>

#include <vector>

#ifndef WSA_FLAG_NO_HANDLE_INHERIT
// Defined here for SDK headers that lack it.
#define WSA_FLAG_NO_HANDLE_INHERIT 0x80
#endif
#ifndef SIO_UDP_CONNRESET
#define SIO_UDP_CONNRESET _WSAIOW(IOC_VENDOR, 12)
#endif

namespace relay::udp {

Socket openDatagram(int family)
{
    // Winsock is started before the first socket is made, since no socket call works without it.
    initNetwork();
    const SOCKET s = ::WSASocketW(family, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET)
        return kNoSocket;
    // The result of switching to non-blocking mode is not checked; the socket is returned either
    // way.
    u_long on = 1;
    ::ioctlsocket(s, FIONBIO, &on);
    return s;
}

bool bindTo(Socket s, const Address &address)
{
    // Without it another program could bind the same port and take datagrams.
    const BOOL on = TRUE;
    ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char *>(&on), sizeof on);
    // SO_EXCLUSIVEADDRUSE must be set before bind() for it to apply; its own result is not
    // checked.
    return ::bind(s, address.get(), address.length) == 0;
}

bool connectTo(Socket s, const Address &address) { return ::connect(s, address.get(), address.length) == 0; }

bool boundAddress(Socket s, Address &address)
{
    address.length = sizeof address.storage;
    return ::getsockname(s, address.get(), &address.length) == 0;
}

long receiveFrom(Socket s, char *data, std::size_t size, Address &source, std::uint32_t *)
{
    // Winsock takes buffer and name lengths as int, so `size` is cast and the returned length is
    // copied back only on success.
    int length = sizeof source.storage;
    const int n = ::recvfrom(s, data, static_cast<int>(size), 0, source.get(), &length);
    if (n == SOCKET_ERROR)
        return -1;
    source.length = length;
    return n;
}

long receive(Socket s, char *data, std::size_t size)
{
    const int n = ::recv(s, data, static_cast<int>(size), 0);
    return n == SOCKET_ERROR ? -1 : n;
}

long sendDatagram(Socket s, const char *data, std::size_t size)
{
    const int n = ::send(s, data, static_cast<int>(size), 0);
    return n == SOCKET_ERROR ? -1 : n;
}

int lastError() { return ::WSAGetLastError(); }

// Winsock has no EAGAIN; WSAEINTR is grouped with would-block for the same retry as on POSIX.
bool wouldBlock(int error) { return error == WSAEWOULDBLOCK || error == WSAEINTR; }

// With exclusive use set, Windows reports a port another socket already holds as access denied, so
// WSAEACCES also counts as in use.
bool addressInUse(int error) { return error == WSAEADDRINUSE || error == WSAEACCES; }

std::string errorText(int error)
{
    ::WSASetLastError(error);
    return kdk::sys::lastErrorText();
}

void setBufferSizes(Socket s, int receive, int send)
{
    if (receive > 0)
        ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char *>(&receive), sizeof receive);
    if (send > 0)
        ::setsockopt(s, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char *>(&send), sizeof send);
}

long receiveBufferSize(Socket s)
{
    int size = 0;
    int length = sizeof size;
    return ::getsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char *>(&size), &length) == 0 ? size : -1;
}

// Winsock keeps no count per socket; netstat -s shows the system's total.
bool countDrops(Socket) { return false; }
bool dropsNow(Socket, std::uint32_t &) { return false; }

void allowBroadcast(Socket s)
{
    const BOOL on = TRUE;
    ::setsockopt(s, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char *>(&on), sizeof on);
}

void setMulticastHops(Socket s, int family, int hops)
{
    // Winsock takes a DWORD for both options, so unlike POSIX no byte-sized retry is needed.
    const DWORD value = static_cast<DWORD>(hops);
    if (family == AF_INET6)
        ::setsockopt(s, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, reinterpret_cast<const char *>(&value), sizeof value);
    else
        ::setsockopt(s, IPPROTO_IP, IP_MULTICAST_TTL, reinterpret_cast<const char *>(&value), sizeof value);
}

void acceptBothFamilies(Socket s)
{
    const DWORD off = 0;
    ::setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char *>(&off), sizeof off);
}

void ignoreRefusals(Socket s)
{
    // Passing FALSE turns the connection-reset report off for this socket; the call's result is
    // ignored.
    BOOL off = FALSE;
    DWORD returned = 0;
    ::WSAIoctl(s, SIO_UDP_CONNRESET, &off, sizeof off, nullptr, 0, &returned, nullptr, nullptr);
}

int waitReadable(Watch *watches, std::size_t count, int timeoutMs)
{
    // Sized once: the set of sockets never changes while the relay runs.
    static thread_local std::vector<WSAPOLLFD> fds;
    fds.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        // Each entry is zeroed and rebuilt from `watches`, and `ready` is cleared, so no earlier
        // result carries over.
        fds[i] = {};
        fds[i].fd = watches[i].socket;
        fds[i].events = POLLRDNORM;
        watches[i].ready = 0;
    }
    // As on POSIX, an error return and a timeout both yield 0; POLLRDNORM is the readable event
    // WSAPoll accepts for datagrams.
    const int n = ::WSAPoll(fds.data(), static_cast<ULONG>(count), timeoutMs < 0 ? -1 : timeoutMs);
    if (n <= 0)
        return 0;
    for (std::size_t i = 0; i < count; ++i) {
        short r = 0;
        if (fds[i].revents & POLLRDNORM)
            r |= Readable;
        if (fds[i].revents & (POLLERR | POLLHUP | POLLNVAL))
            r |= Failed;
        watches[i].ready = r;
    }
    return n;
}

} // namespace relay::udp
