// What differs between POSIX and Windows for the engine library, the
// simulator and the relay: sockets, readiness waits, the stop signal, precise
// sleeps, files that must not block, this machine's interface addresses and
// numbers in the C locale. platform_posix.cpp and
// platform_win32.cpp implement it (platform.cpp what both share); no other
// file of the library or the simulator includes a system header of its own
// platform or asks which platform it is on.
#ifndef KDK_PLATFORM_H
#define KDK_PLATFORM_H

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

#include <chrono>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kdk::sys {

#if defined(_WIN32)
using Socket = std::uintptr_t; // SOCKET
using SockLen = int;
#else
using Socket = int;
using SockLen = socklen_t;
#endif
constexpr Socket kNoSocket = static_cast<Socket>(-1);

// Socket failures that callers tell apart.
enum class Error { None, WouldBlock, InProgress, Refused, TimedOut, Reset, NoResources, Other };

// Winsock must be started before the first look-up or socket; a no-op elsewhere.
void initNetwork();

// A TCP socket that is never inherited by child processes.
Socket openStream(int family, bool nonBlocking);
// A listening socket bound to `address`, or kNoSocket with *error set.
Socket listenOn(const sockaddr *address, SockLen length, std::string *error);
Socket acceptClient(Socket listener, sockaddr_storage &peer, bool nonBlocking);
void closeSocket(Socket s);
// None when linked at once, InProgress while a non-blocking connect runs.
Error connectTo(Socket s, const sockaddr *address, SockLen length);
// The outcome of a finished non-blocking connect.
Error pendingError(Socket s);
// Like send()/recv(): bytes moved, 0 for a closed peer (recv), -1 with
// lastError(). send never raises SIGPIPE.
long sendSome(Socket s, const char *data, std::size_t size);
long recvSome(Socket s, char *data, std::size_t size);
Error lastError();
// The system's own words for the last socket failure, for messages.
std::string lastErrorText();

// No Nagle delay, and keepalive probes after `idle`, then every `interval`.
void setLinkOptions(Socket s, std::chrono::seconds idle, std::chrono::seconds interval, int probes);
// Gives up on a peer that leaves sent data unacknowledged for `limit`.
void setUnacknowledgedLimit(Socket s, std::chrono::milliseconds limit);

enum : short { Readable = 1, Writable = 2, Failed = 4 };
struct Watch {
    Socket socket = kNoSocket; // kNoSocket entries are skipped
    short want = 0;            // Readable and/or Writable
    short ready = 0;           // filled in; Failed for errors and hang-ups
};
// Waits until a watched socket is ready or `timeout` passes (forever when
// negative). Returns how many are ready, 0 on timeout or interruption.
int waitReady(Watch *watches, std::size_t count, std::chrono::nanoseconds timeout);

// A socket that becomes readable, and stays so, once the user asks the
// process to stop (Ctrl-C, SIGTERM, closing the console). Also stops a
// vanished peer from killing the process through SIGPIPE.
Socket stopRequestSocket(std::string *error);

// Sleeps until `when` as precisely as the system allows (called on the
// thread that delivers timed events).
void sleepUntil(std::chrono::steady_clock::time_point when);

// Whether a getaddrinfo result says the name has no address (as opposed to
// the look-up itself failing).
bool nameNotFound(int gaiResult);

// "127.0.0.1:3008" / "[::1]:3008", for messages.
std::string describeAddress(const sockaddr_storage &address);

// A file opened for reading that never blocks on opening (a FIFO without a
// writer) and is never inherited; -1 with errno set on failure. A directory
// opens, so that notRegularFile can name it.
int openFileForReading(const std::string &path);
// Null for a regular file, with *size set; otherwise what it is ("a
// directory", "a FIFO", "a device", ...). A Windows named pipe is a FIFO, and
// NUL and CON are devices.
const char *notRegularFile(int file, long long *size);
// Like read(): bytes read, 0 at the end, -1 with errno set.
long long readFile(int file, char *buffer, unsigned size);
void closeFile(int file);
// A file opened for writing and never inherited: created, or when `replace`
// also emptied if it exists. -1 with errno set (EEXIST for an existing file
// without `replace`).
int createFileForWriting(const std::string &path, bool replace);
// Cuts a file opened for writing to `size` bytes and goes on writing there.
bool truncateFile(int file, long long size);
// Like write(): bytes written, possibly fewer than `size`, -1 with errno set.
// Blocks for as long as the file does. Text for a Windows console goes to it
// as UTF-16 (see printText).
long long writeFile(int file, const char *data, unsigned size);

// This machine's addresses as its network interfaces list them (loopback
// included), and each IPv4 interface's broadcast address; both empty when
// the system cannot tell. Ports are 0.
struct InterfaceAddresses {
    std::vector<sockaddr_storage> own;
    std::vector<sockaddr_storage> broadcast;
};
InterfaceAddresses interfaceAddresses();

// strtof in the C locale, whatever locale the program has set: a user's
// decimal comma never changes how a number reads. NaNs come back quiet.
float strtofC(const char *text, char **end);

// Lets the calling thread give way to the process's other threads when the
// processor is short: for work that may fall behind, such as writing a file,
// beside work that must not.
void yieldingThread();

// Lets the calling thread's timed waits (waitReady, sleepUntil) end when they
// are due rather than up to the system's timer slack later.
void preciseTimedWaits();

// Paths, arguments, environment values and messages are UTF-8 on every
// system. Windows keeps them in UTF-16 and would hand a program its ANSI code
// page instead, losing every character outside it.

// The value of an environment variable; false when it is not set.
bool environmentVariable(const char *name, std::string &value);

// The program's arguments, argv[0] included.
std::vector<std::string> commandLineArguments(int argc, char **argv);

#if defined(__MINGW32__) // MinGW's own printf, which has %lld and %zu
#  define KDK_PRINTF_FORMAT(f, a) __attribute__((format(gnu_printf, f, a)))
#elif defined(__GNUC__)
#  define KDK_PRINTF_FORMAT(f, a) __attribute__((format(printf, f, a)))
#else
#  define KDK_PRINTF_FORMAT(f, a)
#endif

// printf to stdout or stderr. A Windows console is written in UTF-16, so that
// every character shows whatever its code page; files and pipes get the
// UTF-8 bytes, on every system.
void printText(std::FILE *stream, const char *format, ...) KDK_PRINTF_FORMAT(2, 3);
// vsnprintf into a string, of any length.
std::string formatText(const char *format, std::va_list args);

} // namespace kdk::sys

#endif
