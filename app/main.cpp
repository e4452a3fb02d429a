#include "drawingpaths.h"
#include "highdpi.h"
#include "kavoritooscpacket.h"
#include "linewriter.h"
#include "mainwindow.h"
#include "startupconstants.h"

#include <QApplication>
#include <QMessageBox>
#include <QString>

#include <csignal>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

// Qt ends the process with abort(), and so a core dump, when it cannot start:
// a display it cannot reach or a platform plugin it cannot load. While the
// application object is built, such a message is printed as Qt would, with
// a hint where the display or platform is the cause, and the process ends
// with status 1.
const char kDisplayHint[] = "Quillory cannot start: Qt has no display or platform to show its window on: set "
                            "DISPLAY (X11) or WAYLAND_DISPLAY (Wayland), or choose a platform with Qt's -platform "
                            "option\n";

QtMessageHandler g_qtHandler = nullptr;
bool g_quietFatal = false; // the reason was given already

void endOnFatal(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type != QtFatalMsg) {
        g_qtHandler(type, context, message);
        return;
    }
    if (!g_quietFatal) {
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
        if (message.contains(QLatin1String("display"), Qt::CaseInsensitive) ||
            message.contains(QLatin1String("platform"), Qt::CaseInsensitive))
            std::fputs(kDisplayHint, stderr);
    }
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

    // Shown where someone can see it: where Qt finds no display the line
    // above is all, and on a platform without a screen nobody could close
    // the box.
    g_quietFatal = true;
    g_qtHandler = qInstallMessageHandler(endOnFatal);
    QApplication app(argc, argv);
    qInstallMessageHandler(g_qtHandler);
    const QString platform = QGuiApplication::platformName();
    if (platform != QLatin1String("offscreen") && platform != QLatin1String("minimal"))
        QMessageBox::critical(nullptr, QStringLiteral("Quillory"), message);
    return 1;
}

// Diagnostic lines that standard output did not take in time are counted,
// not waited for: closing the window ends the program within a second,
// whatever the reader does. The count goes to standard error, which is not
// waited for either.
void reportDroppedLines()
{
    const std::uint64_t dropped = standardOutput().finish(std::chrono::milliseconds(300));
    if (dropped == 0)
        return;
    char line[160];
    const int size = std::snprintf(line, sizeof line,
                                   "Quillory: %llu diagnostic lines were dropped: standard output did not take "
                                   "them in time\n",
                                   static_cast<unsigned long long>(dropped));
    if (size <= 0)
        return;
    LineWriter err(2);
    err.write(line, static_cast<std::size_t>(size));
    err.finish(std::chrono::milliseconds(200));
}

} // namespace

int main(int argc, char **argv)
{
    // Qt read it as its libraries started; taken out now, while this is the
    // only thread.
    dropStartupCpuSetting();
    qRegisterMetaType<KavoriToOSCPacket>("KavoriToOSCPacket");
    enableHighDpiScaling();

    if (!transmitSocket.isOpen())
        return reportEndpointFailure(argc, argv);
#ifdef SIGPIPE
    // A reader of the diagnostic lines that goes away (quillory | head)
    // must not end the program: the lines are then dropped.
    std::signal(SIGPIPE, SIG_IGN);
#endif
#ifdef _WIN32
    // The diagnostic lines end in "\n" on every system, as receivers that
    // parse them expect; the C library would write "\r\n" in text mode.
    _setmode(_fileno(stdout), _O_BINARY);
#endif

    int status;
    {
        g_qtHandler = qInstallMessageHandler(endOnFatal);
        QApplication app(argc, argv);
        qInstallMessageHandler(g_qtHandler);
        MainWindow window;
        window.show();
        status = app.exec();
    }
    reportDroppedLines();
    return status;
}
