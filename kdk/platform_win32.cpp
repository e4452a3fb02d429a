#include "platform.h"

#include <mstcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <mmsystem.h>
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <locale.h>
#include <mutex>
#include <thread>

#ifndef TCP_MAXRT
#define TCP_MAXRT 5 // seconds; ws2ipdef.h of the Windows SDK
#endif
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif
#ifndef WSA_FLAG_NO_HANDLE_INHERIT
#define WSA_FLAG_NO_HANDLE_INHERIT 0x80
#endif

namespace kdk::sys {

namespace {

Error fromWsa(int err)
{
    switch (err) {
    case WSAEWOULDBLOCK:
    case WSAEINTR:
        return Error::WouldBlock;
    case WSAEINPROGRESS:
    case WSAEALREADY:
        return Error::InProgress;
    case WSAECONNREFUSED:
        return Error::Refused;
    case WSAETIMEDOUT:
        return Error::TimedOut;
    case WSAECONNRESET:
    case WSAECONNABORTED:
        return Error::Reset;
    case WSAEMFILE:
    case WSAENOBUFS:
        return Error::NoResources;
    default:
        return Error::Other;
    }
}

void setNonBlocking(Socket s)
{
    u_long on = 1;
    ::ioctlsocket(s, FIONBIO, &on);
}

Socket g_stopWrite = kNoSocket;

BOOL WINAPI onConsoleEvent(DWORD)
{
    // Runs on a thread of its own; the main loop sees the byte and stops.
    const char c = 's';
    ::send(g_stopWrite, &c, 1, 0);
    return TRUE;
}

} // namespace

void initNetwork()
{
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
}

Socket openStream(int family, bool nonBlocking)
{
    initNetwork();
    const SOCKET s = ::WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET)
        return kNoSocket;
    if (nonBlocking)
        setNonBlocking(s);
    return s;
}

Socket listenOn(const sockaddr *address, SockLen length, std::string *error)
{
    // No SO_REUSEADDR: on Windows it would let another process take the port.
    const Socket s = openStream(address->sa_family, false);
    if (s == kNoSocket) {
        *error = "socket: " + lastErrorText();
        return kNoSocket;
    }
    if (::bind(s, address, length) != 0 || ::listen(s, 16) != 0) {
        *error = lastErrorText();
        ::closesocket(s);
        return kNoSocket;
    }
    return s;
}

Socket acceptClient(Socket listener, sockaddr_storage &peer, bool nonBlocking)
{
    int len = sizeof peer;
    const SOCKET s = ::accept(listener, reinterpret_cast<sockaddr *>(&peer), &len);
    if (s == INVALID_SOCKET)
        return kNoSocket;
    ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    if (nonBlocking)
        setNonBlocking(s);
    return s;
}

void closeSocket(Socket s)
{
    if (s != kNoSocket)
        ::closesocket(s);
}

Error connectTo(Socket s, const sockaddr *address, SockLen length)
{
    if (::connect(s, address, length) == 0)
        return Error::None;
    const Error e = fromWsa(::WSAGetLastError());
    return e == Error::WouldBlock ? Error::InProgress : e;
}

Error pendingError(Socket s)
{
    int err = 0;
    int len = sizeof err;
    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&err), &len) != 0)
        err = ::WSAGetLastError();
    return err == 0 ? Error::None : fromWsa(err);
}

long sendSome(Socket s, const char *data, std::size_t size)
{
    const int n = ::send(s, data, static_cast<int>(size > 0x7fffffff ? 0x7fffffff : size), 0);
    return n == SOCKET_ERROR ? -1 : n;
}

long recvSome(Socket s, char *data, std::size_t size)
{
    const int n = ::recv(s, data, static_cast<int>(size > 0x7fffffff ? 0x7fffffff : size), 0);
    return n == SOCKET_ERROR ? -1 : n;
}

Error lastError() { return fromWsa(::WSAGetLastError()); }

std::string lastErrorText()
{
    const int err = ::WSAGetLastError();
    char text[256] = "";
    const DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                     static_cast<DWORD>(err), 0, text, sizeof text, nullptr);
    std::string out(text, n);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == '.'))
        out.pop_back();
    return out.empty() ? "error " + std::to_string(err) : out;
}

void setLinkOptions(Socket s, std::chrono::seconds idle, std::chrono::seconds interval, int)
{
    const BOOL on = TRUE;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&on), sizeof on);
    // Windows sends a fixed ten probes; idle and interval are ours to set.
    tcp_keepalive values{1, static_cast<ULONG>(idle.count() * 1000), static_cast<ULONG>(interval.count() * 1000)};
    DWORD returned = 0;
    ::WSAIoctl(s, SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned, nullptr, nullptr);
}

void setUnacknowledgedLimit(Socket s, std::chrono::milliseconds limit)
{
    const DWORD seconds = static_cast<DWORD>((limit.count() + 999) / 1000);
    ::setsockopt(s, IPPROTO_TCP, TCP_MAXRT, reinterpret_cast<const char *>(&seconds), sizeof seconds);
}

int waitReady(Watch *watches, std::size_t count, std::chrono::nanoseconds timeout)
{
    // select rather than WSAPoll: WSAPoll misses failed connects on older Windows.
    fd_set readable, writable, failed;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    bool any = false;
    for (std::size_t i = 0; i < count; ++i) {
        watches[i].ready = 0;
        if (watches[i].socket == kNoSocket)
            continue;
        any = true;
        if (watches[i].want & Readable)
            FD_SET(watches[i].socket, &readable);
        if (watches[i].want & Writable)
            FD_SET(watches[i].socket, &writable);
        FD_SET(watches[i].socket, &failed);
    }
    if (!any) {
        // select refuses empty sets.
        if (timeout.count() < 0)
            ::Sleep(INFINITE);
        else
            sleepUntil(std::chrono::steady_clock::now() + timeout);
        return 0;
    }
    timeval tv{};
    timeval *limit = nullptr;
    if (timeout.count() >= 0) {
        const auto us = (timeout.count() + 999) / 1000;
        tv.tv_sec = static_cast<long>(us / 1000000);
        tv.tv_usec = static_cast<long>(us % 1000000);
        limit = &tv;
    }
    if (::select(0, &readable, &writable, &failed, limit) <= 0)
        return 0;
    int ready = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const Socket s = watches[i].socket;
        if (s == kNoSocket)
            continue;
        short r = 0;
        if (FD_ISSET(s, &readable))
            r |= Readable;
        if (FD_ISSET(s, &writable))
            r |= Writable;
        if (FD_ISSET(s, &failed))
            r |= Failed;
        watches[i].ready = r;
        ready += r != 0;
    }
    return ready;
}

Socket stopRequestSocket(std::string *error)
{
    // No pipes for select on Windows: a connected pair of loopback sockets.
    initNetwork();
    const Socket listener = openStream(AF_INET, false);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof address;
    Socket reader = kNoSocket;
    if (listener != kNoSocket && ::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        ::listen(listener, 1) == 0 &&
        ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &len) == 0) {
        g_stopWrite = openStream(AF_INET, false);
        if (g_stopWrite != kNoSocket &&
            ::connect(g_stopWrite, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
            sockaddr_storage peer{};
            reader = acceptClient(listener, peer, true);
        }
    }
    if (reader == kNoSocket)
        *error = "cannot make the stop socket: " + lastErrorText();
    closeSocket(listener);
    if (reader != kNoSocket)
        ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
    return reader;
}

// Timed waits (select's included) end on the system's timer tick, 15.6 ms by
// default; lowered to 1 ms for as long as the process runs.
void yieldingThread() { ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL); }

void preciseTimedWaits()
{
    static std::once_flag lowered;
    std::call_once(lowered, [] { ::timeBeginPeriod(1); });
}

// The default timer tick is 15.6 ms; a high-resolution waitable timer wakes
// within about half a millisecond. Older systems lack it and get the timer
// period lowered to 1 ms instead, for as long as the process runs.
void sleepUntil(std::chrono::steady_clock::time_point when)
{
    thread_local HANDLE timer = nullptr;
    if (!timer) {
        timer = ::CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                         TIMER_ALL_ACCESS);
        if (!timer) {
            preciseTimedWaits();
            timer = ::CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
        }
    }
    const auto left = when - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero())
        return;
    const auto ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count() / 100;
    LARGE_INTEGER due;
    due.QuadPart = -static_cast<LONGLONG>(ticks > 0 ? ticks : 1); // negative: relative
    if (timer && ::SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE))
        ::WaitForSingleObject(timer, INFINITE);
    else
        std::this_thread::sleep_until(when);
}

namespace {

// Strict: empty for invalid UTF-8, as for an empty text. Otherwise a bad
// byte becomes U+FFFD.
std::wstring toWide(const std::string &text, bool strict = true)
{
    if (text.empty() || text.size() > 0x7fffffff)
        return {};
    const DWORD flags = strict ? MB_ERR_INVALID_CHARS : 0;
    const int size = static_cast<int>(text.size());
    const int n = ::MultiByteToWideChar(CP_UTF8, flags, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0)
        ::MultiByteToWideChar(CP_UTF8, flags, text.data(), size, &wide[0], n);
    return wide;
}

std::string toUtf8(const wchar_t *text, int length)
{
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        ::WideCharToMultiByte(CP_UTF8, 0, text, length, &narrow[0], n, nullptr, nullptr);
    return narrow;
}

// The errno whose words (strerror) describe a failed CreateFileW as the same
// failure reads on POSIX.
int errnoFor(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EACCES;
    case ERROR_PIPE_BUSY:
        return EAGAIN;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_TOO_MANY_OPEN_FILES:
        return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    default:
        return EINVAL;
    }
}

// CON, NUL, COM1 and the like, in any folder, which GetFullPathNameW turns
// into \\.\NAME. Paths that start in the device or UNC namespace are taken
// as given.
bool isReservedDeviceName(const std::wstring &path)
{
    const auto slash = [](wchar_t c) { return c == L'\\' || c == L'/'; };
    if (path.size() >= 2 && slash(path[0]) && slash(path[1]))
        return false;
    wchar_t full[16];
    const DWORD n = ::GetFullPathNameW(path.c_str(), 16, full, nullptr);
    return n > 4 && n < 16 && std::wcsncmp(full, L"\\\\.\\", 4) == 0;
}

// True when `file` is a console and the text went to it as UTF-16.
bool writeConsole(int file, const char *data, std::size_t size)
{
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(file));
    DWORD mode = 0;
    if (h == INVALID_HANDLE_VALUE || !::GetConsoleMode(h, &mode))
        return false;
    const std::wstring wide = toWide(std::string(data, size), false);
    DWORD written = 0;
    if (!wide.empty())
        ::WriteConsoleW(h, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return true;
}

} // namespace

// CreateFileW for names outside the ANSI code page. Backup semantics let a
// folder open, to be refused by name rather than as "Permission denied";
// opening a named pipe never waits (a busy one fails at once).
int openFileForReading(const std::string &path)
{
    const std::wstring wide = toWide(path);
    if (wide.empty()) {
        errno = path.empty() ? ENOENT : EILSEQ;
        return -1;
    }
    // A reserved device is never opened: CON fails without a console (a
    // windowed program has none) and a serial port would be touched. NUL
    // stands in for it, so that it is refused as the device it is.
    const wchar_t *name = isReservedDeviceName(wide) ? L"NUL" : wide.c_str();
    const HANDLE h = ::CreateFileW(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        errno = errnoFor(::GetLastError());
        return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(h);
        errno = EMFILE;
    }
    return fd;
}

const char *notRegularFile(int file, long long *size)
{
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(file));
    switch (::GetFileType(h)) {
    case FILE_TYPE_DISK: {
        BY_HANDLE_FILE_INFORMATION info;
        if (!::GetFileInformationByHandle(h, &info))
            return "of unknown kind";
        if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            return "a directory";
        *size = static_cast<long long>((static_cast<unsigned long long>(info.nFileSizeHigh) << 32) |
                                       info.nFileSizeLow);
        return nullptr;
    }
    case FILE_TYPE_PIPE:
        return "a FIFO";
    case FILE_TYPE_CHAR:
        return "a device";
    default:
        return "of unknown kind";
    }
}

long long readFile(int file, char *buffer, unsigned size) { return _read(file, buffer, size); }

void closeFile(int file) { _close(file); }

// _wopen: a name outside the ANSI code page is kept.
int createFileForWriting(const std::string &path, bool replace)
{
    const std::wstring wide = toWide(path);
    if (wide.empty()) {
        errno = path.empty() ? ENOENT : EILSEQ;
        return -1;
    }
    return _wopen(wide.c_str(), _O_WRONLY | _O_CREAT | _O_BINARY | _O_NOINHERIT | (replace ? _O_TRUNC : _O_EXCL),
                  _S_IREAD | _S_IWRITE);
}

bool truncateFile(int file, long long size)
{
    return _chsize_s(file, size) == 0 && _lseeki64(file, size, SEEK_SET) >= 0;
}

// A console shows UTF-8 only when given it as UTF-16, whatever its code page.
long long writeFile(int file, const char *data, unsigned size)
{
    if (writeConsole(file, data, size))
        return size;
    return _write(file, data, size);
}

InterfaceAddresses interfaceAddresses()
{
    InterfaceAddresses found;
    const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    // The list's size is known only by asking; it may grow between two calls.
    std::vector<unsigned char> buffer(16 * 1024);
    ULONG size = static_cast<ULONG>(buffer.size());
    ULONG rc = ERROR_BUFFER_OVERFLOW;
    for (int attempt = 0; attempt < 3 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer.resize(size);
        rc = ::GetAdaptersAddresses(AF_UNSPEC, flags, nullptr,
                                    reinterpret_cast<IP_ADAPTER_ADDRESSES *>(buffer.data()), &size);
    }
    if (rc != NO_ERROR)
        return found;
    for (auto *a = reinterpret_cast<const IP_ADAPTER_ADDRESSES *>(buffer.data()); a; a = a->Next) {
        for (const IP_ADAPTER_UNICAST_ADDRESS *u = a->FirstUnicastAddress; u; u = u->Next) {
            const sockaddr *address = u->Address.lpSockaddr;
            if (!address || (address->sa_family != AF_INET && address->sa_family != AF_INET6))
                continue;
            sockaddr_storage s{};
            std::memcpy(&s, address, address->sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6));
            found.own.push_back(s);
            if (address->sa_family != AF_INET || u->OnLinkPrefixLength >= 32)
                continue;
            // Windows lists no broadcast address: all host bits set.
            auto b = reinterpret_cast<sockaddr_in &>(s);
            b.sin_addr.s_addr |= htonl(0xffffffffu >> u->OnLinkPrefixLength);
            sockaddr_storage bs{};
            std::memcpy(&bs, &b, sizeof b);
            found.broadcast.push_back(bs);
        }
    }
    return found;
}

#if defined(__MINGW32__) && !defined(_UCRT)
// The old msvcrt has no per-call locale: MinGW's own C99 reader, which reads
// the decimal point of whatever locale the program has set. The text is
// handed over in that locale's terms, and a token already holding the
// locale's own decimal point is cut there, as the C locale would. MinGW
// leaves "nan(N)" signalling; glibc and the Windows runtimes make it quiet.
float strtofC(const char *s, char **end)
{
    const char point = *std::localeconv()->decimal_point;
    std::string text(s);
    std::size_t stop = point == '.' ? std::string::npos : text.find(point);
    if (stop != std::string::npos)
        text.resize(stop);
    if (point != '.')
        for (char &c : text)
            if (c == '.')
                c = point;
    char *textEnd = nullptr;
    float f = __mingw_strtof(text.c_str(), &textEnd);
    *end = const_cast<char *>(s) + (textEnd - text.c_str());
    if (std::isnan(f)) {
        std::uint32_t bits;
        std::memcpy(&bits, &f, sizeof bits);
        bits |= 0x00400000u;
        std::memcpy(&f, &bits, sizeof f);
    }
    return f;
}
#else
float strtofC(const char *s, char **end)
{
    static const _locale_t c = _create_locale(LC_ALL, "C");
    return _strtof_l(s, end, c);
}
#endif

// GetEnvironmentVariableW rather than _wgetenv: msvcrt builds its wide
// environment from the ANSI one, which has already lost what the code page lacks.
bool environmentVariable(const char *name, std::string &value)
{
    const std::wstring wideName = toWide(name);
    std::wstring wide(256, L'\0');
    for (;;) {
        ::SetLastError(ERROR_SUCCESS);
        const DWORD n = ::GetEnvironmentVariableW(wideName.c_str(), &wide[0], static_cast<DWORD>(wide.size()));
        if (n == 0 && ::GetLastError() == ERROR_ENVVAR_NOT_FOUND)
            return false;
        if (n < wide.size()) {
            value = toUtf8(wide.data(), static_cast<int>(n));
            return true;
        }
        wide.resize(n); // n counts the terminating zero when the buffer was short
    }
}

// main() gets the ANSI code page's version of the arguments, with '?' for
// what it lacks; the wide command line has them all.
std::vector<std::string> commandLineArguments(int argc, char **argv)
{
    int n = 0;
    LPWSTR *wide = ::CommandLineToArgvW(::GetCommandLineW(), &n);
    if (!wide || n != argc) {
        if (wide)
            ::LocalFree(wide);
        return {argv, argv + argc};
    }
    std::vector<std::string> args;
    for (int i = 0; i < n; ++i)
        args.push_back(toUtf8(wide[i], -1).c_str()); // -1 counted the zero too
    ::LocalFree(wide);
    return args;
}

void printText(std::FILE *stream, const char *format, ...)
{
    std::va_list args;
    va_start(args, format);
    const std::string text = formatText(format, args);
    va_end(args);
    std::fflush(stream); // what stdio still holds goes first
    if (!writeConsole(_fileno(stream), text.data(), text.size()))
        std::fwrite(text.data(), 1, text.size(), stream);
}

} // namespace kdk::sys
