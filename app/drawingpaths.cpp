#include "drawingpaths.h"

#include <QByteArray>
#include <QtGlobal>

bool qtAvx2DrawingOff()
{
    // Read as Qt reads it.
    static const bool off = (' ' + qgetenv("QT_NO_CPU_FEATURE")).contains(" avx2");
    return off;
}

void dropStartupCpuSetting()
{
    qtAvx2DrawingOff(); // keeps the answer for later calls
    if (qgetenv("QT_NO_CPU_FEATURE") == kStartupCpuSetting)
        qunsetenv("QT_NO_CPU_FEATURE");
}
