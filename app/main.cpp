#include "drawingpaths.h"
#include "highdpi.h"
#include "kavoritooscpacket.h"
#include "mainwindow.h"
#include "startupconstants.h"

#include <QApplication>
#include <QByteArray>
#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {

enum class Display { Shown, Headless, Missing };

// What the platform Qt would pick finds here. Qt ends the process with a core
// dump when its platform plugin finds no display, so that case is caught
// before QApplication exists. The offscreen and minimal platforms work
// without one, but nobody would see a box there.
Display display(int argc, char **argv)
{
    QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    for (int i = 1; i + 1 < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "-platform" || arg == "--platform")
            platform = argv[i + 1];
    }
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
    if (platform.isEmpty())
        return Display::Shown;
#endif
    const bool x11 = !qEnvironmentVariableIsEmpty("DISPLAY");
    const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    if (platform.isEmpty())
        return x11 ? Display::Shown : Display::Missing; // Qt 5's default platform here is xcb
    // "name:options", possibly a ';'-separated list of candidates.
    bool needsDisplay = true;
    for (const QByteArray &candidate : platform.split(';')) {
        const QByteArray name = candidate.split(':').first().trimmed();
        if ((name == "xcb" && x11) || (name.startsWith("wayland") && wayland) || name == "windows" ||
            name == "cocoa")
            return Display::Shown;
        if (name != "xcb" && !name.startsWith("wayland"))
            needsDisplay = false;
    }
    return needsDisplay ? Display::Missing : Display::Headless;
}

bool displayAvailable(int argc, char **argv) { return display(argc, argv) == Display::Shown; }

const char kNoDisplay[] = "Quillory cannot start: no display: set DISPLAY (X11) or WAYLAND_DISPLAY (Wayland), "
                          "or choose another platform with Qt's -platform option\n";

QtMessageHandler g_qtHandler = nullptr;

void refuseFatal(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type != QtFatalMsg) {
        g_qtHandler(type, context, message);
        return;
    }
    std::fputs(kNoDisplay, stderr);
    std::fflush(stderr);
    std::_Exit(1);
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
    qtAvx2DrawingOff(); // links in the start-up step that decides it
    qRegisterMetaType<KavoriToOSCPacket>("KavoriToOSCPacket");
    enableHighDpiScaling();

    if (!transmitSocket.isOpen())
        return reportEndpointFailure(argc, argv);
    if (display(argc, argv) == Display::Missing) {
        std::fputs(kNoDisplay, stderr);
        return 1;
    }
#ifdef SIGPIPE
    // A reader of the diagnostic lines that goes away (quillory | head)
    // must not end the program: the lines are then dropped.
    std::signal(SIGPIPE, SIG_IGN);
#endif

    // A display that is named but cannot be reached still ends Qt with a
    // fatal message (and a core dump): end here with the same refusal.
    g_qtHandler = qInstallMessageHandler(refuseFatal);
    QApplication app(argc, argv);
    qInstallMessageHandler(g_qtHandler);
    MainWindow window;
    window.show();
    return app.exec();
}
