#include "highdpi.h"
#include "kavoritooscpacket.h"
#include "mainwindow.h"
#include "startupconstants.h"

#include <QApplication>
#include <QByteArray>
#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <cstdio>

namespace {

// Whether a QApplication could be created here without aborting: Qt ends the
// process when its platform plugin finds no display. The offscreen and
// minimal platforms count as none, since nobody would see a box.
bool displayAvailable(int argc, char **argv)
{
    QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    for (int i = 1; i + 1 < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "-platform" || arg == "--platform")
            platform = argv[i + 1];
    }
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
    if (platform.isEmpty())
        return true;
#endif
    const bool x11 = !qEnvironmentVariableIsEmpty("DISPLAY");
    const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    if (platform.isEmpty())
        return x11; // Qt 5's default platform here is xcb
    // "name:options", possibly a ';'-separated list of candidates.
    for (const QByteArray &candidate : platform.split(';')) {
        const QByteArray name = candidate.split(':').first().trimmed();
        if (name == "xcb" && x11)
            return true;
        if (name.startsWith("wayland") && wayland)
            return true;
        if (name == "windows" || name == "cocoa")
            return true;
    }
    return false;
}

// The OSC endpoint is opened before main runs; without it nothing could be
// sent, so the window is not opened at all.
int reportEndpointFailure(int argc, char **argv)
{
    const QString endpoint =
        QString::fromLatin1(OSC_DEFAULT_HOST) + QLatin1Char(':') + QString::number(OSC_DEFAULT_PORT);
    QString reason = QString::fromLocal8Bit(transmitSocket.errorString().c_str());
    if (reason.startsWith(endpoint + QLatin1String(": ")))
        reason.remove(0, endpoint.size() + 2);
    if (reason.isEmpty())
        reason = QStringLiteral("unknown error");
    const QString message =
        QStringLiteral("Quillory cannot start: the OSC output %1 cannot be opened: %2").arg(endpoint, reason);

    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    std::fflush(stderr);

    if (displayAvailable(argc, argv)) {
        QApplication app(argc, argv);
        QMessageBox::critical(nullptr, QStringLiteral("Quillory"), message);
    }
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    qRegisterMetaType<KavoriToOSCPacket>("KavoriToOSCPacket");
    enableHighDpiScaling();

    if (!transmitSocket.isOpen())
        return reportEndpointFailure(argc, argv);

    QApplication app(argc, argv);
    MainWindow window;
    window.show();
    return app.exec();
}
