// The real window, its threads and sockets against engine hosts that crash,
// stall, speak another protocol or send rubbish, and a user who clicks
// everything: the window stays up, answers, and loses none of the good data.
#include "loopbacklistener.h"
#include "mainwindow.h"
#include "messageboxanswerer.h"
#include "oscdecode.h"
#include "protocol.h"
#include "residentsize.h"
#include "simprocess.h"
#include "udpreceiver.h"
#include "windowchild.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLCDNumber>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <thread>

namespace {

void chooseCustom(QWidget &w, quint16 port)
{
    child<QComboBox>(w, "kavoriCombo")->setCurrentText(QStringLiteral("Custom"));
    child<QLineEdit>(w, "kavoriIPedit")->setText(QStringLiteral("127.0.0.1"));
    child<QLineEdit>(w, "kavoriPortEdit")->setText(QString::number(port));
}

double cogPower(QWidget &w) { return child<QLCDNumber>(w, "cogPowerLCD")->value(); }


// A TCP peer on its own thread, so it answers while the GUI thread is
// blocked inside a connect attempt.
class FakePeer
{
public:
    enum Mode { Silent, Foreign, Engine };

    FakePeer(Mode mode, QByteArray stream = {}) : m_mode(mode), m_stream(std::move(stream))
    {
        const LoopbackListener listener = listenOnLoopback();
        if (listener.socket == kdk::sys::kNoSocket)
            qFatal("fake peer: cannot listen: %s", listener.error.c_str());
        m_fd = int(listener.socket);
        m_port = listener.port;
        if (mode != Silent) // a silent peer's kernel completes the connect; nobody talks
            m_thread = std::thread([this] { serve(); });
    }
    ~FakePeer()
    {
        m_stop = true;
        ::shutdown(m_fd, SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_fd);
    }
    quint16 port() const { return m_port; }

private:
    void serve()
    {
        while (!m_stop) {
            const int c = ::accept(m_fd, nullptr, nullptr);
            if (c < 0)
                return;
            if (m_mode == Foreign) {
                static const char reply[] = "HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n";
                (void)!::write(c, reply, sizeof reply - 1);
            } else {
                char buf[256];
                (void)!::read(c, buf, sizeof buf); // the client's hello
                const std::string ok = kdk::protocol::hostAccept(kdk::protocol::kVersion, "fault-test");
                QByteArray all = QByteArray::fromStdString(ok) + m_stream;
                // Odd-sized writes, so lines straddle reads.
                for (int pos = 0; pos < all.size() && !m_stop; pos += 777)
                    if (::send(c, all.constData() + pos, size_t(qMin(777, all.size() - pos)), MSG_NOSIGNAL) < 0)
                        break;
                while (!m_stop && ::read(c, buf, sizeof buf) > 0) {
                }
            }
            ::close(c);
        }
    }

    Mode m_mode;
    QByteArray m_stream;
    int m_fd = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

QByteArray stateLine(int index)
{
    return "state action=2 actionPower=" + QByteArray::number(index / 1000.0, 'g', 6) + "\n";
}

} // namespace

class TestFaults : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void hostKilledMidStreamAndRestarted();
    void failedConnectOffersAbortInTime_data();
    void failedConnectOffersAbortInTime();
    void rubbishBetweenGoodLinesLosesNoGoodEvent();
    void connectCyclesAndClickStorms();
    void closedWhileLinkedOrSending();
    void closedWhileConnectAttemptIsOpen();
    void silentOscPortForAWholeSession();

private:
    QTemporaryDir m_dir;
    QString m_script; // 125 Hz, actionPower carries the index
};

void TestFaults::initTestCase()
{
    qRegisterMetaType<KavoriToOSCPacket>("KavoriToOSCPacket"); // as main does
    QVERIFY(m_dir.isValid());
    QByteArray text = "0 connected user=0\n";
    for (int i = 0; i < 125; ++i)
        text += QByteArray::number(i * 8) + ' ' + stateLine(i + 1);
    text += "1000 loop\n";
    m_script = m_dir.filePath("rate125.kds");
    QFile f(m_script);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text);
    // The local engine of the cycling test plays the same script.
    qputenv("KDK_SCRIPT", m_script.toLocal8Bit());
}

void TestFaults::hostKilledMidStreamAndRestarted()
{
    auto sim = std::make_unique<SimProcess>(QStringLiteral(KDK_SIM_PATH));
    QVERIFY(sim->start({"--port", "0", "--script", m_script}));
    const quint16 port = sim->port();
    MainWindow w;
    w.show();
    chooseCustom(w, port);
    click(w, "kavoriConnectButton");
    QTRY_COMPARE(child<QLabel>(w, "kavoriConnectionStatusLabel")->text(), QString("Connected"));

    for (int round = 0; round < 2; ++round) {
        sim->process().kill(); // no goodbye: a crash
        QVERIFY(sim->process().waitForFinished(5000));
        // The window keeps answering while its host is gone: no box, and the
        // OSC buttons still switch output and say so.
        QVERIFY(QApplication::activeModalWidget() == nullptr);
        QLabel *osc = child<QLabel>(w, "OSCConnectedLabel");
        QTest::mouseClick(child<QPushButton>(w, "oscConnectButton"), Qt::LeftButton);
        QCOMPARE(osc->text(), QString("Connected"));
        QTest::mouseClick(child<QPushButton>(w, "oscDisconnectButton"), Qt::LeftButton);
        QCOMPARE(osc->text(), QString("Disconnected"));

        sim = std::make_unique<SimProcess>(QStringLiteral(KDK_SIM_PATH));
        QVERIFY(sim->start({"--port", QString::number(port), "--script", m_script}));
        // Data resumes: the read-out moves again.
        const double before = cogPower(w);
        QTRY_VERIFY_WITH_TIMEOUT(cogPower(w) != before, 10000);
        const double later = cogPower(w);
        QTRY_VERIFY_WITH_TIMEOUT(cogPower(w) != later, 5000);
    }
    click(w, "kavoriDisconnectButton");
}

void TestFaults::failedConnectOffersAbortInTime_data()
{
    QTest::addColumn<int>("mode"); // FakePeer::Mode, or -1 for a refused port
    QTest::newRow("silent listener") << int(FakePeer::Silent);
    QTest::newRow("refused port") << -1;
    QTest::newRow("foreign server") << int(FakePeer::Foreign);
}

void TestFaults::failedConnectOffersAbortInTime()
{
    QFETCH(int, mode);
    std::unique_ptr<FakePeer> peer;
    quint16 port = 0;
    if (mode < 0) {
        port = refusedLoopbackPort();
    } else {
        peer = std::make_unique<FakePeer>(FakePeer::Mode(mode));
        port = peer->port();
    }
    MainWindow w;
    w.show();
    chooseCustom(w, port);
    {
        MessageBoxAnswerer abort({QMessageBox::Abort});
        click(w, "kavoriConnectButton"); // returns once the box is answered
        const qint64 shownAfterMs = abort.seen.value(0).shownAfterMs;
        QVERIFY2(shownAfterMs >= 0, "no Abort/Retry box");
        // The connect bound plus a generous margin for a loaded machine.
        QVERIFY2(shownAfterMs < kdk::protocol::kConnectBound.count() + 3000, qPrintable(QString::number(shownAfterMs)));
        QCOMPARE(abort.texts().value(0), QString("Can not connect to Custom"));
    }

    // Abort left nothing behind: the same window links to a real host.
    SimProcess sim(QStringLiteral(KDK_SIM_PATH));
    QVERIFY(sim.start({"--port", "0", "--script", m_script}));
    chooseCustom(w, sim.port());
    click(w, "kavoriConnectButton");
    QTRY_COMPARE(child<QLabel>(w, "kavoriConnectionStatusLabel")->text(), QString("Connected"));
    click(w, "kavoriDisconnectButton");
}

void TestFaults::rubbishBetweenGoodLinesLosesNoGoodEvent()
{
    // Between the rubbish, one line that is good after all: "1e999999" is a
    // valid number, an infinity.
    const QByteArray infinity = "state actionPower=1e999999\n";
    const QByteArray rubbish[] = {
        "stat blink=1\n",
        "state blink=banana\n",
        "state action=2 action=3\n",
        QByteArray(20000, 'x') + "\n", // over the line limit
        QByteArray("state \0\xff\xfe blink=1\n", 18),
        "\xef\xbb\xbf\x01\x02\x03\n",
        "loop\n",
        infinity,
        QByteArray(5000, '\n'),
    };
    QByteArray stream = "connected user=0\n";
    constexpr int kGood = 300;
    QList<float> expected; // every good value, in order
    for (int i = 1; i <= kGood; ++i) {
        stream += stateLine(i);
        expected.append(QByteArray::number(i / 1000.0, 'g', 6).toFloat());
        const QByteArray &after = rubbish[i % int(std::size(rubbish))];
        stream += after;
        if (after == infinity)
            expected.append(std::numeric_limits<float>::infinity());
    }
    FakePeer host(FakePeer::Engine, stream);
    UdpReceiver receiver;
    QVERIFY2(receiver.bind(7400), "127.0.0.1:7400 is taken");
    QList<float> values; // of the "/COG/" messages, in order
    receiver.onDatagram([&values](const QByteArray &datagram) {
        for (const DecodedMessage &m : floatMessages(datagram))
            if (m.address.startsWith("/COG/"))
                values.append(m.value);
    });

    MainWindow w;
    w.show();
    click(w, "oscConnectButton");
    chooseCustom(w, host.port());
    click(w, "kavoriConnectButton");
    QTRY_VERIFY_WITH_TIMEOUT(values.size() >= expected.size(), 15000);
    click(w, "kavoriDisconnectButton");
    QCOMPARE(values, expected);
}

void TestFaults::connectCyclesAndClickStorms()
{
    MainWindow w;
    w.show();
    child<QComboBox>(w, "kavoriCombo")->setCurrentText(QStringLiteral("Kavori Engine"));
    auto cycle = [&](int n) {
        for (int i = 0; i < n; ++i) {
            click(w, "kavoriConnectButton");
            click(w, "kavoriDisconnectButton");
            QCoreApplication::processEvents(); // queued snapshots of the cycle
        }
    };
    cycle(100); // warm-up: lazily built Qt state, allocator pools
    const long before = residentKb();
    QElapsedTimer clock;
    clock.start();
    cycle(1000);
    const long after = residentKb();
    qInfo("1000 connect/disconnect cycles in %lld ms; resident %ld kB before, %ld kB after",
          clock.elapsed(), before, after);
#if !defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer's quarantine holds freed memory back on purpose; there
    // LeakSanitizer judges instead.
    QVERIFY2(after - before < 4096, qPrintable(QString("grew %1 kB").arg(after - before)));
#endif

    // Every button, pressed again and again in every order, linked or not.
    const char *buttons[] = {"kavoriConnectButton", "kavoriConnectButton", "oscConnectButton",
                             "oscConnectButton", "kavoriDisconnectButton", "oscDisconnectButton",
                             "kavoriDisconnectButton", "oscDisconnectButton"};
    for (int round = 0; round < 200; ++round) {
        for (int j = 0; j < int(std::size(buttons)); ++j)
            click(w, buttons[(j * 5 + round) % int(std::size(buttons))]);
        QCoreApplication::processEvents();
    }
    click(w, "kavoriConnectButton");
    QTRY_COMPARE(child<QLabel>(w, "kavoriConnectionStatusLabel")->text(), QString("Connected"));
    click(w, "kavoriDisconnectButton");
    QCOMPARE(child<QLabel>(w, "kavoriConnectionStatusLabel")->text(), QString("Disconnected"));
}

void TestFaults::closedWhileLinkedOrSending()
{
    SimProcess sim(QStringLiteral(KDK_SIM_PATH));
    QVERIFY(sim.start({"--port", "0", "--script", m_script}));
    // With OSC output on, a send pass runs for most snapshots; close at
    // different moments of the stream.
    for (int i = 0; i < 10; ++i) {
        auto w = std::make_unique<MainWindow>();
        w->show();
        chooseCustom(*w, sim.port());
        if (i % 2 == 0)
            click(*w, "oscConnectButton");
        click(*w, "kavoriConnectButton");
        QTRY_COMPARE(child<QLabel>(*w, "kavoriConnectionStatusLabel")->text(), QString("Connected"));
        QTest::qWait(i * 7); // a different point in the 8 ms cycle each time
        w->close();
        w.reset(); // must stop both threads and return
    }
}

void TestFaults::closedWhileConnectAttemptIsOpen()
{
    FakePeer silent(FakePeer::Silent);
    auto w = std::make_unique<MainWindow>();
    w->show();
    chooseCustom(*w, silent.port());
    MessageBoxAnswerer abort({QMessageBox::Abort}, [&] { w->close(); });
    click(*w, "kavoriConnectButton");
    QVERIFY(!abort.seen.isEmpty());
    QVERIFY(!w->isVisible());
    w.reset();
}

void TestFaults::silentOscPortForAWholeSession()
{
    // Nobody listens on 7400: every datagram is refused by the system.
    SimProcess sim(QStringLiteral(KDK_SIM_PATH));
    QVERIFY(sim.start({"--port", "0", "--script", m_script}));
    MainWindow w;
    w.show();
    click(w, "oscConnectButton");
    chooseCustom(w, sim.port());
    click(w, "kavoriConnectButton");
    QTRY_COMPARE(child<QLabel>(w, "kavoriConnectionStatusLabel")->text(), QString("Connected"));
    // A second's worth of snapshots, each refused, and the window still shows
    // every change and raises nothing.
    for (int i = 0; i < 5; ++i) {
        const double before = cogPower(w);
        QTRY_VERIFY_WITH_TIMEOUT(cogPower(w) != before, 5000);
    }
    QVERIFY(QApplication::activeModalWidget() == nullptr);
    QCOMPARE(child<QLabel>(w, "OSCConnectedLabel")->text(), QString("Connected"));
    click(w, "kavoriDisconnectButton");
}

QTEST_MAIN(TestFaults)

#include "tst_faults.moc"
