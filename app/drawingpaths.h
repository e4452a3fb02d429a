#ifndef DRAWINGPATHS_H
#define DRAWINGPATHS_H

// Qt 5's AVX2 span fill stalls the drawing on processors that pay for each
// switch between AVX and SSE code. Where that fill can be chosen and turning
// it off is safe, the program starts itself once more before anything else
// of it runs, with kStartupCpuSetting as QT_NO_CPU_FEATURE; never where the
// user has set that variable (empty included). See drawingpaths_linux.cpp.

// What start-up sets: Qt reads "avx2"; the second word, which names no
// processor feature, tells the setting apart from a user's own.
inline constexpr char kStartupCpuSetting[] = "avx2 quillory";

// Whether Qt's AVX2 drawing paths are off in this process. Read at the
// first call, which dropStartupCpuSetting makes, so the answer outlasts it.
bool qtAvx2DrawingOff();

// Takes start-up's setting out of the environment again, so that programs
// started from this one do not inherit it; a user's own setting stays. Qt
// has read it while its libraries started: call it first thing in main,
// while no other thread can be reading the environment.
void dropStartupCpuSetting();

#endif
