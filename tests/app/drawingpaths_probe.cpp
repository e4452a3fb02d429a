// Started by tst_drawingpaths: reports what the program's start-up step left
// in the environment, what Qt made of it, and what the process is.
#include "drawingpaths.h"

#include <QFile>
#include <QImage>
#include <QtCore/qbasicatomic.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

// The processor features Qt detected before main and chose its drawing
// functions from. QtCore exports the word; no public header declares it.
extern Q_DECL_IMPORT QBasicAtomicInteger<quint64> qt_cpu_features[];

int main(int argc, char **argv)
{
    // As main does.
    dropStartupCpuSetting();
    const bool off = qtAvx2DrawingOff();
    const char *value = std::getenv("QT_NO_CPU_FEATURE");

    QImage image(8, 8, QImage::Format_ARGB32_Premultiplied); // links QtGui, whose start reads the setting
    image.fill(Qt::red);

    QFile comm(QStringLiteral("/proc/self/comm"));
    const QByteArray name = comm.open(QIODevice::ReadOnly) ? comm.readAll().trimmed() : QByteArray("?");
    std::printf("off=%d\npid=%lld\nvalue=%s\nfeatures=%llx\ncomm=%s\n", off ? 1 : 0,
                static_cast<long long>(getpid()), value ? value : "(unset)",
                static_cast<unsigned long long>(qt_cpu_features[0].loadRelaxed()), name.constData());
    for (int i = 1; i < argc; ++i)
        std::printf("arg=%s\n", argv[i]);
    return 0;
}
