// Started by tst_drawingpaths: reports what the program's start-up step left
// for Qt to read, and what it was started with.
#include "drawingpaths.h"

#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

int main(int argc, char **argv)
{
    const bool off = qtAvx2DrawingOff();
    const char *value = std::getenv("QT_NO_CPU_FEATURE");
    std::printf("off=%d\npid=%lld\nvalue=%s\n", off ? 1 : 0, static_cast<long long>(getpid()),
                value ? value : "(unset)");
    for (int i = 1; i < argc; ++i)
        std::printf("arg=%s\n", argv[i]);
    return 0;
}
