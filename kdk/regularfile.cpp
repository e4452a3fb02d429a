// The one place where kdk opens files: the platform's own calls, because
// stdio's fopen blocks on a FIFO until a writer appears.
#include "regularfile.h"

#include <cerrno>
#include <cstring>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kdk {

namespace {

bool fail(std::string *error, std::string message)
{
    if (error)
        *error = std::move(message);
    return false;
}

std::string tooLarge(std::size_t maxBytes)
{
    if (maxBytes % (1u << 20) == 0)
        return "larger than the " + std::to_string(maxBytes >> 20) + " MiB limit";
    return "larger than the " + std::to_string(maxBytes) + " byte limit";
}

#if defined(_WIN32)
void closeFile(int fd) { _close(fd); }

int openForReading(const std::string &path) { return _open(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT); }

const char *notRegular(int fd, long long &size)
{
    struct _stat64 st;
    if (_fstat64(fd, &st) != 0)
        return "of unknown kind";
    size = st.st_size;
    if ((st.st_mode & _S_IFMT) == _S_IFREG)
        return nullptr;
    return (st.st_mode & _S_IFMT) == _S_IFDIR ? "a directory" : "a device or pipe";
}

long long readSome(int fd, char *buffer, unsigned size) { return _read(fd, buffer, size); }
#else
void closeFile(int fd) { ::close(fd); }

// O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
int openForReading(const std::string &path)
{
    return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

const char *notRegular(int fd, long long &size)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return "of unknown kind";
    size = st.st_size;
    if (S_ISREG(st.st_mode))
        return nullptr;
    if (S_ISDIR(st.st_mode))
        return "a directory";
    if (S_ISFIFO(st.st_mode))
        return "a FIFO";
    if (S_ISSOCK(st.st_mode))
        return "a socket";
    return "a device";
}

long long readSome(int fd, char *buffer, unsigned size)
{
    ssize_t n;
    do
        n = ::read(fd, buffer, size);
    while (n < 0 && errno == EINTR);
    return n;
}
#endif

struct File {
    int fd = -1;
    ~File()
    {
        if (fd >= 0)
            closeFile(fd);
    }
};

} // namespace

bool readRegularFile(const std::string &path, std::size_t maxBytes, std::string &out, std::string *error)
{
    File file;
    file.fd = openForReading(path);
    if (file.fd < 0)
        return fail(error, std::string("cannot open: ") + std::strerror(errno));
    long long size = 0;
    if (const char *kind = notRegular(file.fd, size))
        return fail(error, std::string("not a regular file (") + kind + ")");
    if (size < 0 || static_cast<unsigned long long>(size) > maxBytes)
        return fail(error, tooLarge(maxBytes));

    // The size is only a hint: the file may change while it is read.
    std::string text;
    text.reserve(static_cast<std::size_t>(size));
    char buffer[65536];
    for (;;) {
        const long long n = readSome(file.fd, buffer, sizeof buffer);
        if (n < 0)
            return fail(error, std::string("cannot read: ") + std::strerror(errno));
        if (n == 0)
            break;
        if (text.size() + static_cast<std::size_t>(n) > maxBytes)
            return fail(error, tooLarge(maxBytes));
        text.append(buffer, static_cast<std::size_t>(n));
    }
    out = std::move(text);
    return true;
}

} // namespace kdk
