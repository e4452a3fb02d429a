// The one place where kdk opens files: the platform's own calls (platform.h),
// because stdio's fopen blocks on a FIFO until a writer appears.
#include "regularfile.h"

#include "platform.h"

#include <cerrno>
#include <cstring>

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

struct File {
    int fd = -1;
    ~File()
    {
        if (fd >= 0)
            sys::closeFile(fd);
    }
};

} // namespace

bool readRegularFile(const std::string &path, std::size_t maxBytes, std::string &out, std::string *error)
{
    File file;
    file.fd = sys::openFileForReading(path);
    if (file.fd < 0)
        return fail(error, std::string("cannot open: ") + std::strerror(errno));
    long long size = 0;
    if (const char *kind = sys::notRegularFile(file.fd, &size))
        return fail(error, std::string("not a regular file (") + kind + ")");
    if (size < 0 || static_cast<unsigned long long>(size) > maxBytes)
        return fail(error, tooLarge(maxBytes));

    // The size is only a hint: the file may change while it is read.
    std::string text;
    text.reserve(static_cast<std::size_t>(size));
    char buffer[65536];
    for (;;) {
        const long long n = sys::readFile(file.fd, buffer, sizeof buffer);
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
