#include "drawingpaths.h"

#include <QByteArray>
#include <QtGlobal>

#include <cstring>

#if defined(__linux__) && defined(Q_PROCESSOR_X86) && QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
#include <alloca.h>
#include <unistd.h>

namespace {

// Qt 5's AVX2 span fill (qt_memfill32_avx2) takes its colour in a ymm
// register and returns without clearing the upper halves, so the SSE code
// that calls it stalls on every span, once on the way back and once on the
// next fill. Text, frames and the LCD digits are many short spans: a repaint
// of an LCD costs four to six times what it does with the SSE fill.
//
// Qt picks its drawing functions in a constructor of its GUI library, before
// main, from QT_NO_CPU_FEATURE; setting it in main is too late. The
// executable's preinit functions run before any library's constructors, so
// this one starts the program again at once with the variable added. Nothing
// of ours or Qt's has run yet, and the process keeps its id, descriptors and
// arguments.
void restartWithoutAvx2(int, char **argv, char **envp)
{
    static const char kSetting[] = "QT_NO_CPU_FEATURE=avx2";
    const std::size_t nameLength = sizeof "QT_NO_CPU_FEATURE=" - 1;
    std::size_t count = 0;
    for (; envp && envp[count]; ++count) {
        if (std::strncmp(envp[count], kSetting, nameLength) == 0)
            return; // the user's choice, or already restarted
        // Under valgrind a restart would leave the tool behind.
        if (std::strncmp(envp[count], "LD_PRELOAD=", 11) == 0 && std::strstr(envp[count], "vgpreload"))
            return;
    }
    // The C library's environment and allocator are not set up this early.
    char **env = static_cast<char **>(alloca((count + 2) * sizeof(char *)));
    for (std::size_t i = 0; i < count; ++i)
        env[i] = envp[i];
    env[count] = const_cast<char *>(kSetting);
    env[count + 1] = nullptr;
    execve("/proc/self/exe", argv, env);
    // No /proc: carry on with Qt's own choice.
}

__attribute__((section(".preinit_array"), used)) void (*restartEntry)(int, char **, char **) = restartWithoutAvx2;

} // namespace
#endif

bool qtAvx2DrawingOff()
{
    // Read as Qt reads it.
    return (' ' + qgetenv("QT_NO_CPU_FEATURE")).contains(" avx2");
}
