// The start-up step that turns Qt 5's AVX2 drawing paths off (Linux).
//
// Qt's AVX2 span fill (qt_memfill32_avx2) takes its colour in a ymm register
// and returns without clearing the upper halves, so the SSE code that calls
// it stalls on every span, once on the way back and once on the next fill.
// Text, frames and the LCD digits are many short spans: a repaint of an LCD
// costs four to six times what it does with the SSE fill.
//
// Qt picks its drawing functions in a constructor of its GUI library, before
// main, from QT_NO_CPU_FEATURE. The executable's preinit functions run before
// any library's constructors, but also before the C library has set up its
// environment (getenv sees nothing there, and what setenv stores is replaced
// when the C library starts). So this step starts the program again at once
// with the variable added: nothing of ours or Qt's has run yet, and the
// process keeps its id, descriptors and arguments.
#include "drawingpaths.h"

#include <QtGlobal>

#if defined(Q_PROCESSOR_X86_64) && QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
// A sanitizer's runtime must start before any of the program's code, and a
// restart would only be in its way.
#  if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#    define QUILLORY_UNDER_SANITIZER 1
#  elif defined(__has_feature)
#    if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#      define QUILLORY_UNDER_SANITIZER 1
#    endif
#  endif
// A Qt built for processors with AVX (x86-64-v3) aborts at start when AVX is
// turned off, and Qt takes "avx2" to turn off "avx" as well (the build finds
// out, QUILLORY_QT_REQUIRES_AVX).
#  if !defined(QUILLORY_UNDER_SANITIZER) && !QUILLORY_QT_REQUIRES_AVX
#    define QUILLORY_RESTART_STEP 1
#  endif
#endif

#ifdef QUILLORY_RESTART_STEP
#include <alloca.h>
#include <cpuid.h>
#include <cstring>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Where Qt could pick the AVX2 fill: the processor has AVX2 and the system
// saves the ymm registers (XCR0 bits 1 and 2).
bool avx2Usable()
{
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_OSXSAVE) || !(c & bit_AVX))
        return false;
    unsigned xcr0Low, xcr0High;
    __asm__ volatile("xgetbv" : "=a"(xcr0Low), "=d"(xcr0High) : "c"(0));
    if ((xcr0Low & 0x6) != 0x6)
        return false;
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_AVX2);
}

// The file the kernel was asked to run, when it is this program: running it
// again keeps the process's name (ps, pkill, core files name it after that
// file). Started through the dynamic loader by hand there is none: the
// kernel ran the loader, which names no interpreter of its own (AT_BASE 0),
// and /proc/self/exe is the loader.
const char *programFile()
{
    if (getauxval(AT_BASE) == 0)
        return nullptr;
    const char *file = reinterpret_cast<const char *>(getauxval(AT_EXECFN));
    struct stat named, running;
    if (!file || stat(file, &named) != 0 || stat("/proc/self/exe", &running) != 0 ||
        named.st_dev != running.st_dev || named.st_ino != running.st_ino)
        return nullptr;
    return file;
}

void restartWithoutAvx2(int, char **argv, char **envp)
{
    const std::size_t nameLength = sizeof "QT_NO_CPU_FEATURE=" - 1;
    std::size_t count = 0;
    for (; envp && envp[count]; ++count) {
        if (std::strncmp(envp[count], "QT_NO_CPU_FEATURE=", nameLength) == 0)
            return; // the user's choice, or already restarted
        // Under valgrind a restart would leave the tool behind.
        if (std::strncmp(envp[count], "LD_PRELOAD=", 11) == 0 && std::strstr(envp[count], "vgpreload"))
            return;
    }
    if (!avx2Usable())
        return;
    const char *file = programFile();
    if (!file)
        return;

    static char setting[sizeof "QT_NO_CPU_FEATURE=" + sizeof kStartupCpuSetting];
    std::memcpy(setting, "QT_NO_CPU_FEATURE=", nameLength);
    std::memcpy(setting + nameLength, kStartupCpuSetting, sizeof kStartupCpuSetting);
    // Neither the allocator nor the environment can be relied on this early.
    char **env = static_cast<char **>(alloca((count + 2) * sizeof(char *)));
    for (std::size_t i = 0; i < count; ++i)
        env[i] = envp[i];
    env[count] = setting;
    env[count + 1] = nullptr;
    execve(file, argv, env);
    // Not run: carry on with Qt's own choice.
}

__attribute__((section(".preinit_array"), used)) void (*restartEntry)(int, char **, char **) = restartWithoutAvx2;

} // namespace
#endif
