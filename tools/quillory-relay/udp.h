// What differs between POSIX and Windows for the relay's datagrams: UDP
// sockets and their options, and a readiness wait over any number of them.
// udp_posix.cpp and udp_win32.cpp implement it. The rest (socket types,
// starting Winsock, closing, the stop request) is the engine library's
// platform layer, which no file of the relay duplicates.
#ifndef QUILLORY_RELAY_UDP_H
#define QUILLORY_RELAY_UDP_H

#include "platform.h" // kdk's: system socket headers, Socket, stopRequestSocket

#include <cstddef>
#include <cstdint>
#include <string>

namespace relay::udp {

using kdk::sys::closeSocket;
using kdk::sys::initNetwork;
using kdk::sys::kNoSocket;
using kdk::sys::Socket;
using kdk::sys::SockLen;

struct Address {
    sockaddr_storage storage{};
    SockLen length = 0;

    const sockaddr *get() const { return reinterpret_cast<const sockaddr *>(&storage); }
    sockaddr *get() { return reinterpret_cast<sockaddr *>(&storage); }
    int family() const { return storage.ss_family; }
};

// A non-blocking UDP socket that child processes never inherit, or kNoSocket.
Socket openDatagram(int family);
// Exclusive: fails while another socket holds the port, rather than sharing it.
bool bindTo(Socket s, const Address &address);
bool connectTo(Socket s, const Address &address);
bool boundAddress(Socket s, Address &address);

// Like recvfrom()/recv()/send(): bytes moved, -1 with lastError(); `source`
// is left alone on failure. `drops`, for a socket that counts them, gets the
// system's count of datagrams it dropped there so far (it wraps at 2^32).
long receiveFrom(Socket s, char *data, std::size_t size, Address &source, std::uint32_t *drops);
long receive(Socket s, char *data, std::size_t size);
long sendDatagram(Socket s, const char *data, std::size_t size);

int lastError();
bool wouldBlock(int error);
bool addressInUse(int error);
// The system's own words for an error, for messages.
std::string errorText(int error);

// Asks for larger buffers; the system may grant less.
void setBufferSizes(Socket s, int receive, int send);
// The receive buffer the system granted, in bytes as it reports them; -1
// when it does not say.
long receiveBufferSize(Socket s);
// Has the system count the datagrams it drops at `s` for want of room, for
// receiveFrom to report; false where it cannot.
bool countDrops(Socket s);
// The same count as it stands now, where the system tells it without a
// datagram (drops after the last one received included); false otherwise.
bool dropsNow(Socket s, std::uint32_t &drops);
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

} // namespace relay::udp

#endif
