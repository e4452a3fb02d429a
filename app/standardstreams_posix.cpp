// Standard streams that were closed when the program started (quillory >&-
// 2>&-) would be taken by the first files and sockets it opens: the OSC
// socket would become standard output and the X connection standard error,
// and the diagnostic lines and Qt's warnings would be written into them. A
// preinit function runs before any library's constructor and any static
// object of the program (the OSC endpoint is one), so every closed one of
// descriptors 0-2 is opened on the null device there.
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

void openClosedStandardStreams(int, char **, char **)
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free number, and those below are open: it becomes fd.
        const int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd)
            close(null);
    }
}

__attribute__((section(".preinit_array"), used)) void (*standardStreamsEntry)(int, char **, char **) =
    openClosedStandardStreams;

} // namespace
