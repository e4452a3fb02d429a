// What differs between POSIX and Windows for the relay: datagram sockets,
// the readiness wait and the stop request. platform_posix.cpp and
// platform_win32.cpp implement it; no other file of the relay includes a
// system socket header.
#ifndef QUILLORY_RELAY_PLATFORM_H
#define QUILLORY_RELAY_PLATFORM_H

#if defined(_WIN32)
#  ifndef NOMINMAX
#    define NOMINMAX
#  endif
#  ifndef WIN32_LEAN_AND_MEAN
#    define WIN32_LEAN_AND_MEAN
#  endif
#  include <winsock2.h>
#  include <ws2tcpip.h>
#else
#  include <arpa/inet.h>
#  include <netdb.h>
#  include <netinet/in.h>
#  include <sys/socket.h>
#endif

#include <cstddef>
#include <cstdint>
#include <string>

namespace relay::sys {

#if defined(_WIN32)
using Socket = std::uintptr_t; // SOCKET
using SockLen = int;
#else
using Socket = int;
using SockLen = socklen_t;
#endif
constexpr Socket kNoSocket = static_cast<Socket>(-1);

struct Address {
    sockaddr_storage storage{};
    SockLen length = 0;

    const sockaddr *get() const { return reinterpret_cast<const sockaddr *>(&storage); }
    sockaddr *get() { return reinterpret_cast<sockaddr *>(&storage); }
    int family() const { return storage.ss_family; }
};

// Winsock must be started before the first look-up or socket; a no-op elsewhere.
void initNetwork();

// A non-blocking UDP socket that child processes never inherit, or kNoSocket.
Socket openDatagram(int family);
void closeSocket(Socket s);
// Exclusive: fails while another socket holds the port, rather than sharing it.
bool bindTo(Socket s, const Address &address);
bool connectTo(Socket s, const Address &address);
bool boundAddress(Socket s, Address &address);

// Like recvfrom()/recv()/send(): bytes moved, -1 with lastError(); `source`
// is left alone on failure.
long receiveFrom(Socket s, char *data, std::size_t size, Address &source);
long receive(Socket s, char *data, std::size_t size);
long sendDatagram(Socket s, const char *data, std::size_t size);

int lastError();
bool wouldBlock(int error);
bool addressInUse(int error);
// The system's own words for an error, for messages.
std::string errorText(int error);

// Asks for larger buffers; the system may grant less.
void setBufferSizes(Socket s, int receive, int send);
void allowBroadcast(Socket s);
void setMulticastHops(Socket s, int family, int hops);
// An IPv6 socket on [::] hears IPv4 senders too.
void acceptBothFamilies(Socket s);
// Windows fails the next receive of a socket whose earlier send was refused;
// the listening socket must never see that. A no-op elsewhere.
void ignoreRefusals(Socket s);

enum : short { Readable = 1, Failed = 2 };
struct Watch {
    Socket socket = kNoSocket;
    short ready = 0; // filled in: Readable, and Failed for a pending error
};
// Waits until a watched socket is readable or has an error, or `timeoutMs`
// passes (forever when negative). Returns how many are ready, 0 on timeout
// or interruption.
int waitReadable(Watch *watches, std::size_t count, int timeoutMs);

// A socket that becomes readable, and stays so, once the user asks the
// process to stop (Ctrl-C, SIGTERM, closing the console).
Socket stopRequestSocket(std::string *error);

} // namespace relay::sys

#endif
