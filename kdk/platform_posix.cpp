/*
 * Implements the platform interface on POSIX systems with BSD sockets, poll, signals and file
 * descriptors. Every socket made here passes through creationFlags and prepare, so it ends up
 * close-on-exec and, when asked, non-blocking, whether the system sets those flags atomically or
 * afterwards. Failures map from errno to Error through fromErrno, so callers compare one set of
 * values on every system. stopRequestSocket must run before a stop signal is to be caught: its
 * handlers write a byte into a self-pipe whose read end a caller watches with waitReady. On Linux,
 * waitReady and sleepUntil use nanosecond calls; elsewhere they fall back to poll and
 * std::this_thread.
 */
#include "platform.h"

#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <locale.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#if defined(__linux__)
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#ifndef MSG_NOSIGNAL
#define MSG_NOSIGNAL 0 // macOS: SO_NOSIGPIPE is set on the socket instead
#endif

namespace kdk::sys {

namespace {

Error fromErrno(int err)
{
    switch (err) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    // An interrupted call reads as "try again" rather than as a failure; connectTo turns this same
    // value into InProgress.
    case EINTR:
        return Error::WouldBlock;
    case EINPROGRESS:
        return Error::InProgress;
    case ECONNREFUSED:
        return Error::Refused;
    case ETIMEDOUT:
        return Error::TimedOut;
    case ECONNRESET:
        return Error::Reset;
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
        return Error::NoResources;
    default:
        return Error::Other;
    }
}

// Linux sets close-on-exec and non-blocking as it creates the socket, so no
// process started by another thread meanwhile inherits it; elsewhere after.
#if defined(SOCK_CLOEXEC) && defined(SOCK_NONBLOCK)
constexpr bool kAtomicFlags = true;
int creationFlags(bool nonBlocking) { return SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0); }
#else
constexpr bool kAtomicFlags = false;
int creationFlags(bool) { return 0; }
#endif

void prepare(int fd, bool nonBlocking)
{
    // Where the flags were set at creation nothing is left to do; otherwise another thread's fork
    // in between could still inherit the descriptor.
    if (!kAtomicFlags) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        if (nonBlocking)
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
#ifdef SO_NOSIGPIPE
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
}

// The handler writes to index 1 and stopRequestSocket hands out index 0; both stay -1 until that
// call.
int g_stopPipe[2] = {-1, -1};

extern "C" void onStopSignal(int)
{
    // The handler may interrupt code that is about to read errno from its own failed call, so
    // errno is put back.
    const int saved = errno;
    const char c = 's';
    // The write end is non-blocking, so a full pipe drops the byte instead of hanging the handler;
    // its read end is then readable anyway.
    [[maybe_unused]] ssize_t n = ::write(g_stopPipe[1], &c, 1);
    errno = saved;
}

} // namespace

void initNetwork() {}

Socket openStream(int family, bool nonBlocking)
{
    const int fd = ::socket(family, SOCK_STREAM | creationFlags(nonBlocking), IPPROTO_TCP);
    if (fd >= 0)
        prepare(fd, nonBlocking);
    // A failed socket() returns -1, which equals kNoSocket here.
    return fd;
}

Socket listenOn(const sockaddr *address, SockLen length, std::string *error)
{
    const int fd = openStream(address->sa_family, false);
    if (fd < 0) {
        *error = std::string("socket: ") + std::strerror(errno);
        return kNoSocket;
    }
    const int on = 1;
    // A restarted simulator may bind while old links linger in TIME_WAIT.
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // The backlog of 16 bounds the connections waiting to be accepted.
    if (::bind(fd, address, length) != 0 || ::listen(fd, 16) != 0) {
        *error = std::strerror(errno);
        ::close(fd);
        return kNoSocket;
    }
    return fd;
}

Socket acceptClient(Socket listener, sockaddr_storage &peer, bool nonBlocking)
{
    socklen_t len = sizeof peer;
#if defined(SOCK_CLOEXEC) && defined(SOCK_NONBLOCK)
    // accept4 sets close-on-exec and non-blocking on the new socket itself; prepare then only adds
    // SO_NOSIGPIPE where it exists.
    const int fd = ::accept4(listener, reinterpret_cast<sockaddr *>(&peer), &len, creationFlags(nonBlocking));
#else
    const int fd = ::accept(listener, reinterpret_cast<sockaddr *>(&peer), &len);
#endif
    if (fd >= 0)
        prepare(fd, nonBlocking);
    return fd;
}

void closeSocket(Socket s)
{
    if (s != kNoSocket)
        ::close(s);
}

Error connectTo(Socket s, const sockaddr *address, SockLen length)
{
    if (::connect(s, address, length) == 0)
        return Error::None;
    const Error e = fromErrno(errno);
    // A non-blocking connect normally fails with EINPROGRESS; EAGAIN and EINTR also leave the
    // connect running, so all three give InProgress.
    return e == Error::WouldBlock ? Error::InProgress : e;
}

Error pendingError(Socket s)
{
    int err = 0;
    socklen_t len = sizeof err;
    // SO_ERROR holds the outcome of the finished connect; if getsockopt itself fails, its own
    // errno is reported instead.
    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
        err = errno;
    return err == 0 ? Error::None : fromErrno(err);
}

long sendSome(Socket s, const char *data, std::size_t size)
{
    return static_cast<long>(::send(s, data, size, MSG_NOSIGNAL));
}

long recvSome(Socket s, char *data, std::size_t size)
{
    return static_cast<long>(::recv(s, data, size, 0));
}

Error lastError() { return fromErrno(errno); }

std::string lastErrorText() { return std::strerror(errno); }

void setLinkOptions(Socket s, std::chrono::seconds idle, std::chrono::seconds interval, int probes)
{
    const int on = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    // Keepalive options take whole seconds as int, so durations are truncated to that.
    const int idleSeconds = static_cast<int>(idle.count());
    const int intervalSeconds = static_cast<int>(interval.count());
#if defined(TCP_KEEPIDLE)
    ::setsockopt(s, IPPROTO_TCP, TCP_KEEPIDLE, &idleSeconds, sizeof idleSeconds);
#elif defined(TCP_KEEPALIVE)
    ::setsockopt(s, IPPROTO_TCP, TCP_KEEPALIVE, &idleSeconds, sizeof idleSeconds);
#endif
#if defined(TCP_KEEPINTVL)
    ::setsockopt(s, IPPROTO_TCP, TCP_KEEPINTVL, &intervalSeconds, sizeof intervalSeconds);
    ::setsockopt(s, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
#endif
}

void setUnacknowledgedLimit(Socket s, std::chrono::milliseconds limit)
{
#if defined(TCP_USER_TIMEOUT)
    // Only systems with TCP_USER_TIMEOUT get this limit; elsewhere the call does nothing.
    const unsigned int ms = static_cast<unsigned int>(limit.count());
    ::setsockopt(s, IPPROTO_TCP, TCP_USER_TIMEOUT, &ms, sizeof ms);
#else
    (void)s;
    (void)limit;
#endif
}

int waitReady(Watch *watches, std::size_t count, std::chrono::nanoseconds timeout)
{
    // Only the first four watches are polled; any further entries are neither polled nor have
    // ready reset.
    pollfd p[4];
    if (count > 4)
        count = 4;
    for (std::size_t i = 0; i < count; ++i) {
        short events = 0;
        if (watches[i].want & Readable)
            events |= POLLIN;
        if (watches[i].want & Writable)
            events |= POLLOUT;
        // kNoSocket is -1 here, which poll ignores, so such entries come back with no flags.
        p[i] = {watches[i].socket, events, 0}; // poll skips negative fds
        watches[i].ready = 0;
    }
    timespec ts{};
    timespec *limit = nullptr;
    if (timeout.count() >= 0) {
        // For example, 1.5 s gives tv_sec 1 and tv_nsec 500000000.
        ts.tv_sec = static_cast<time_t>(timeout.count() / 1000000000);
        ts.tv_nsec = static_cast<long>(timeout.count() % 1000000000);
        limit = &ts;
    }
#if defined(__linux__)
    // Nanosecond precision, so a sub-millisecond remainder still sleeps.
    const int n = ::ppoll(p, count, limit, nullptr);
#else
    // The timeout is rounded up to whole milliseconds, so a wait never ends early: 1 ns waits 1
    // ms, while 0 stays 0.
    const int n = ::poll(p, count, limit ? static_cast<int>((timeout.count() + 999999) / 1000000) : -1);
#endif
    // Errors, EINTR included, look the same as a timeout to the caller.
    if (n <= 0)
        return 0;
    int ready = 0;
    for (std::size_t i = 0; i < count; ++i) {
        short r = 0;
        if (p[i].revents & POLLIN)
            r |= Readable;
        if (p[i].revents & POLLOUT)
            r |= Writable;
        if (p[i].revents & (POLLERR | POLLHUP | POLLNVAL))
            r |= Failed;
        watches[i].ready = r;
        // Counts watches with any flag set, not individual events.
        ready += r != 0;
    }
    return ready;
}

Socket stopRequestSocket(std::string *error)
{
    if (::pipe(g_stopPipe) != 0) {
        *error = std::string("pipe: ") + std::strerror(errno);
        return kNoSocket;
    }
    // Non-blocking on both ends lets the handler's write never stall and lets a reader drain the
    // pipe without waiting.
    for (int fd : g_stopPipe) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    // sa_flags stays zero, so there is no SA_RESTART: a blocking call the signal interrupts fails
    // with EINTR, which fromErrno turns into WouldBlock.
    struct sigaction sa {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // With SIGPIPE ignored, writing to a closed peer fails with EPIPE instead of ending the
    // process.
    signal(SIGPIPE, SIG_IGN);
    return g_stopPipe[0];
}

// Linux gives each thread its own nice value.
void yieldingThread()
{
#if defined(__linux__)
    // The thread id from SYS_gettid confines nice 10 to the calling thread.
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
#endif
}

// The kernel's default timer slack lets a timed wait end up to 50 us late.
void preciseTimedWaits()
{
#if defined(__linux__)
    // A slack of 1 ns is the smallest value accepted; zero would mean the default again.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
}

// Events must leave on time: the delivering thread asks for no timer slack,
// and sleeps to an absolute time so that a wake-up is never pushed back by a
// preemption between reading the clock and going to sleep.
void sleepUntil(std::chrono::steady_clock::time_point when)
{
#if defined(__linux__)
    // Timer slack belongs to each thread, so every thread that calls sleepUntil sets it once.
    thread_local bool precise = false;
    if (!precise) {
        preciseTimedWaits();
        precise = true;
    }
    // steady_clock is CLOCK_MONOTONIC here.
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
    // For example, 2500000000 ns gives 2 s and 500000000 ns.
    const timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    // clock_nanosleep returns the error number rather than setting errno; after a signal it sleeps
    // again toward the same absolute time, so nothing drifts.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
#else
    std::this_thread::sleep_until(when);
#endif
}

// O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
int openFileForReading(const std::string &path)
{
    // O_NOCTTY keeps a terminal opened here from becoming the process's controlling terminal.
    return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

const char *notRegularFile(int file, long long *size)
{
    struct stat st;
    // On failure *size is left untouched.
    if (::fstat(file, &st) != 0)
        return "of unknown kind";
    *size = st.st_size;
    if (S_ISREG(st.st_mode))
        return nullptr;
    if (S_ISDIR(st.st_mode))
        return "a directory";
    if (S_ISFIFO(st.st_mode))
        return "a FIFO";
    if (S_ISSOCK(st.st_mode))
        return "a socket";
    // Character and block devices both land here.
    return "a device";
}

long long readFile(int file, char *buffer, unsigned size)
{
    ssize_t n;
    // Retried on EINTR, so a signal never shows up as a failed read.
    do
        n = ::read(file, buffer, size);
    while (n < 0 && errno == EINTR);
    return n;
}

void closeFile(int file) { ::close(file); }

int createFileForWriting(const std::string &path, bool replace)
{
    // With O_EXCL, open fails with EEXIST when the file exists; the mode 0666 is reduced by the
    // umask.
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC | (replace ? O_TRUNC : O_EXCL), 0666);
}

bool truncateFile(int file, long long size)
{
    // The seek moves the offset to the new end, so the next write does not land past it and leave
    // a gap.
    return ::ftruncate(file, static_cast<off_t>(size)) == 0 && ::lseek(file, static_cast<off_t>(size), SEEK_SET) >= 0;
}

long long writeFile(int file, const char *data, unsigned size)
{
    ssize_t n;
    do
        n = ::write(file, data, size);
    while (n < 0 && errno == EINTR);
    return n;
}

InterfaceAddresses interfaceAddresses()
{
    InterfaceAddresses found;
    ifaddrs *list = nullptr;
    if (::getifaddrs(&list) != 0)
        return found;
    // Copies only as many bytes as its family's sockaddr holds; interfaces with no address or
    // another family are skipped.
    auto add = [](std::vector<sockaddr_storage> &into, const sockaddr *a) {
        if (!a || (a->sa_family != AF_INET && a->sa_family != AF_INET6))
            return;
        sockaddr_storage s{};
        std::memcpy(&s, a, a->sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6));
        into.push_back(s);
    };
    for (const ifaddrs *i = list; i; i = i->ifa_next) {
        add(found.own, i->ifa_addr);
        // Only IPv4 interfaces flagged for broadcast supply a broadcast address.
        if ((i->ifa_flags & IFF_BROADCAST) && i->ifa_addr && i->ifa_addr->sa_family == AF_INET)
            add(found.broadcast, i->ifa_broadaddr);
    }
    ::freeifaddrs(list);
    return found;
}

float strtofC(const char *text, char **end)
{
    // The C locale is created once, on first use, and kept for the life of the process.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return strtof_l(text, end, c);
}

bool environmentVariable(const char *name, std::string &value)
{
    const char *v = std::getenv(name);
    if (!v)
        return false;
    value = v;
    return true;
}

std::vector<std::string> commandLineArguments(int argc, char **argv) { return {argv, argv + argc}; }

void printText(std::FILE *stream, const char *format, ...)
{
    std::va_list args;
    va_start(args, format);
    // Files, pipes and terminals all get the UTF-8 bytes unchanged.
    std::vfprintf(stream, format, args);
    va_end(args);
}

} // namespace kdk::sys
