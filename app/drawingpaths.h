#ifndef DRAWINGPATHS_H
#define DRAWINGPATHS_H

// Whether Qt's AVX2 drawing paths are off in this process. Where Qt 5's
// AVX2 span fill stalls the drawing, the program turns them off as it starts,
// unless the user has set QT_NO_CPU_FEATURE (empty included). Call it from
// main: that also links in the start-up step that does it.
bool qtAvx2DrawingOff();

#endif
