// The real window against engines faster than it can show: a host that floods
// the link and a local script of 200,000 events a second. Memory stays flat,
// the window answers, and Disconnect and closing take effect at once, with
// OSC output on and off. Also script files that could block or never end.
//
// QUILLORY_PRESSURE_SECONDS sets how long each flood lasts (default 3).
#include "linewriter.h"
#include "loopbacklistener.h"
#include "mainwindow.h"
#include "messageboxanswerer.h"
#include "protocol.h"
#include "residentsize.h"
#include "windowchild.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

qint64 nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

// Valid state lines as fast as the link takes them, to one client; notes
// when it sees the client hang up.
class FloodHost
{
public:
    FloodHost()
    {
        const LoopbackListener listener = listenOnLoopback();
        if (listener.socket == kdk::sys::kNoSocket)
            qFatal("flood host: cannot listen: %s", listener.error.c_str());
        m_listen = int(listener.socket);
        m_port = listener.port;
        m_thread = std::thread([this] { serve(); });
    }
    ~FloodHost()
    {
        m_stop = true;
        ::shutdown(m_listen, SHUT_RDWR);
        const int c = m_client.load();
        if (c >= 0)
            ::shutdown(c, SHUT_RDWR);
        m_thread.join();
        ::close(m_listen);
    }
    quint16 port() const { return m_port; }
    qint64 hungUpAtMs() const { return m_hungUpAt.load(); } // 0 while linked
    qint64 linesSent() const { return m_lines.load(); }

private:
    void serve()
    {
        const int c = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0)
            return;
        m_client = c;
        char hello[256];
        (void)!::read(c, hello, sizeof hello);
        std::string chunk = kdk::protocol::hostAccept(kdk::protocol::kVersion, "flood");
        (void)!::send(c, chunk.data(), chunk.size(), MSG_NOSIGNAL);
        const int perChunk = 1000;
        chunk.clear();
        for (int i = 0; i < perChunk; ++i)
            chunk += "state action=2 actionPower=0." + std::to_string(i) + "\n";
        while (!m_stop) {
            // Blocks while the client does not read: TCP's own backpressure.
            if (::send(c, chunk.data(), chunk.size(), MSG_NOSIGNAL) < 0)
                break;
            m_lines += perChunk;
        }
        if (!m_stop)
            m_hungUpAt = nowMs();
        m_client = -1;
        ::close(c);
    }

    int m_listen = -1;
    quint16 m_port = 0;
    std::atomic<int> m_client{-1};
    std::atomic<bool> m_stop{false};
    std::atomic<qint64> m_hungUpAt{0};
    std::atomic<qint64> m_lines{0};
    std::thread m_thread;
};

// Diagnostic lines to /dev/null for as long as it lives: a flood with OSC on
// writes millions.
class QuietStdout
{
public:
    QuietStdout()
    {
        std::fflush(stdout);
        m_saved = ::dup(1);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        ::dup2(null, 1);
        ::close(null);
    }
    ~QuietStdout()
    {
        std::fflush(stdout);
        standardOutput().waitWritten(std::chrono::seconds(10)); // the writer's thread writes them
        ::dup2(m_saved, 1);
        ::close(m_saved);
    }

private:
    int m_saved = -1;
};

// How long a call queued to the GUI thread now waits before it runs.
qint64 answerDelayMs()
{
    QElapsedTimer clock;
    clock.start();
    bool ran = false;
    QMetaObject::invokeMethod(qApp, [&ran] { ran = true; }, Qt::QueuedConnection);
    while (!ran && clock.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    return clock.elapsed();
}

int floodSeconds()
{
    const int s = qEnvironmentVariableIntValue("QUILLORY_PRESSURE_SECONDS");
    return s > 0 ? s : 3;
}

const qint64 kMiB = 1024;

} // namespace

class TestPressure : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void flood_data();
    void flood();
    void scriptThatCannotBeRead_data();
    void scriptThatCannotBeRead();

private:
    QTemporaryDir m_dir;
    QString m_fastScript;
};

void TestPressure::initTestCase()
{
    qRegisterMetaType<KavoriToOSCPacket>("KavoriToOSCPacket"); // as main does
    QVERIFY(m_dir.isValid());
    // 2,000 events in each 10 ms round: 200,000 a second.
    QByteArray text = "0 connected user=0\n";
    for (int ms = 0; ms < 10; ++ms)
        for (int k = 0; k < 200; ++k)
            text += QByteArray::number(ms) + " state action=2 actionPower=0." + QByteArray::number(k) + "\n";
    text += "10 loop\n";
    m_fastScript = m_dir.filePath("fast.kds");
    QFile f(m_fastScript);
    QVERIFY(f.open(QIODevice::WriteOnly) && f.write(text) == text.size());
}

void TestPressure::flood_data()
{
    QTest::addColumn<bool>("local"); // the fast script, else the flooding host
    QTest::addColumn<bool>("osc");
    QTest::addColumn<bool>("close"); // end by closing the window, else Disconnect

    for (bool local : {false, true})
        for (bool osc : {false, true})
            for (bool close : {false, true})
                QTest::addRow("%s, OSC %s, %s", local ? "local script" : "flooding host", osc ? "on" : "off",
                              close ? "closed" : "disconnected")
                    << local << osc << close;
}

void TestPressure::flood()
{
    QFETCH(bool, local);
    QFETCH(bool, osc);
    QFETCH(bool, close);

    auto quiet = std::make_unique<QuietStdout>();
    std::unique_ptr<FloodHost> host;
    auto w = std::make_unique<MainWindow>();
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    if (local) {
        qputenv("KDK_SCRIPT", QFile::encodeName(m_fastScript));
        child<QComboBox>(*w, "kavoriCombo")->setCurrentText(QStringLiteral("Kavori Engine"));
    } else {
        host = std::make_unique<FloodHost>();
        child<QComboBox>(*w, "kavoriCombo")->setCurrentText(QStringLiteral("Custom"));
        child<QLineEdit>(*w, "kavoriIPedit")->setText(QStringLiteral("127.0.0.1"));
        child<QLineEdit>(*w, "kavoriPortEdit")->setText(QString::number(host->port()));
    }
    if (osc)
        click(*w, "oscConnectButton");

    const long before = residentKb();
    click(*w, "kavoriConnectButton");
    QTRY_COMPARE(child<QLabel>(*w, "kavoriConnectionStatusLabel")->text(), QString("Connected"));

    long peak = before;
    qint64 slowestAnswer = 0;
    QElapsedTimer run;
    run.start();
    while (run.elapsed() < floodSeconds() * 1000) {
        slowestAnswer = qMax(slowestAnswer, answerDelayMs());
        peak = qMax(peak, residentKb());
        QTest::qWait(100); // the flood goes on meanwhile
    }

    const qint64 endAt = nowMs();
    QElapsedTimer ending;
    ending.start();
    if (close) {
        w->close();
        w.reset(); // what follows the event loop's end in main
    } else {
        click(*w, "kavoriDisconnectButton");
        QCOMPARE(child<QLabel>(*w, "kavoriConnectionStatusLabel")->text(), QString("Disconnected"));
    }
    const qint64 endMs = ending.elapsed();
    if (host)
        QTRY_VERIFY_WITH_TIMEOUT(host->hungUpAtMs() != 0, 10000);
    const qint64 hostSawCloseMs = host ? host->hungUpAtMs() - endAt : endMs;
    quiet.reset();

    qInfo("RSS %ld -> peak %ld KiB (+%ld KiB); slowest answer %lld ms; %s took %lld ms, link closed after "
          "%lld ms%s",
          before, peak, peak - before, slowestAnswer, close ? "closing" : "Disconnect", endMs, hostSawCloseMs,
          host ? qPrintable(QString("; host sent %1 lines").arg(host->linesSent())) : "");

    // Goals: 20 MiB, 200 ms to close the link, 1 s to close the window;
    // the limits leave room for a loaded machine.
#if !defined(__SANITIZE_ADDRESS__)
    QVERIFY2(peak - before < 20 * kMiB, "memory grew under the flood");
#endif
    QVERIFY2(slowestAnswer < 1000, "the window stopped answering");
    QVERIFY2(hostSawCloseMs < 1000, "the link stayed open");
    QVERIFY2(endMs < 3000, "closing or Disconnect hung");
}

void TestPressure::scriptThatCannotBeRead_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("FIFO without a writer") << "fifo";
    QTest::newRow("endless device") << "/dev/zero";
}

// The connect runs on the GUI thread: a script that blocked or never ended
// would freeze the window. It must be refused with the usual box instead.
void TestPressure::scriptThatCannotBeRead()
{
    QFETCH(QString, kind);
    QString path = kind;
    if (kind == "fifo") {
        path = m_dir.filePath("pipe");
        QFile::remove(path);
        QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
    }
    qputenv("KDK_SCRIPT", QFile::encodeName(path));
    MainWindow w;
    w.show();
    child<QComboBox>(w, "kavoriCombo")->setCurrentText(QStringLiteral("Kavori Engine"));

    QElapsedTimer clock;
    clock.start();
    MessageBoxAnswerer answerer({QMessageBox::Abort});
    click(w, "kavoriConnectButton"); // returns once the box is answered
    QCOMPARE(answerer.texts(), QStringList("Can not connect to Kavori Engine"));
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
}

QTEST_MAIN(TestPressure)

#include "tst_pressure.moc"
