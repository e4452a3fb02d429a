/*
 * Tests how OscEndpoint behaves when the system refuses to create its socket: it must report
 * itself closed, record an error naming the target and the system's reason, and treat Send as
 * harmless. It also checks that a datagram sent to a port nobody listens on does not cost the
 * datagrams that follow it.
 */
#include "oscendpoint.h"
#include "udpreceiver.h"

#include <QtTest>

#include <cerrno>
#include <cstring>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// A port with nobody on it: bound once by the system's choice, then released.
quint16 unusedPort()
{
    QUdpSocket socket;
    // Port 0 lets the system pick a free port. The socket is destroyed on return, which releases
    // the port, and 0 signals that the bind failed.
    if (!socket.bind(QHostAddress(QHostAddress::LocalHost), 0))
        return 0;
    return socket.localPort();
}

} // namespace

class TestOscEndpoint : public QObject
{
    Q_OBJECT

private slots:
    void refusedTargetIsRecorded();
    void datagramNobodyReceivedDoesNotCostTheNext();
};

void TestOscEndpoint::refusedTargetIsRecorded()
{
    // No descriptor left: the system refuses the socket itself.
    rlimit saved;
    QCOMPARE(getrlimit(RLIMIT_NOFILE, &saved), 0);
    // dup returns the lowest free descriptor. Closing it again gives the number the next new
    // descriptor would take.
    const int lowestFree = ::dup(0);
    QVERIFY(lowestFree >= 0);
    ::close(lowestFree);
    rlimit tight = saved;
    tight.rlim_cur = rlim_t(lowestFree);
    // The soft limit becomes that number, so no new descriptor can be opened and socket creation
    // fails with EMFILE.
    QCOMPARE(setrlimit(RLIMIT_NOFILE, &tight), 0);
    OscEndpoint endpoint("127.0.0.1", 7400);
    // The limit is restored right after construction so that nothing later in the test runs out of
    // descriptors.
    setrlimit(RLIMIT_NOFILE, &saved);

    QVERIFY(!endpoint.isOpen());
    const QString error = QString::fromStdString(endpoint.errorString());
    // The error text must start with "host:port: " and contain the system's message for EMFILE.
    QVERIFY2(error.startsWith("127.0.0.1:7400: ") && error.contains(QString::fromLocal8Bit(std::strerror(EMFILE))),
             qPrintable(error));
    endpoint.Send("x", 1); // harmless on a closed endpoint

    // With the limit restored, the default target opens and leaves the error string empty.
    OscEndpoint open(OSC_DEFAULT_HOST, OSC_DEFAULT_PORT);
    QVERIFY(open.isOpen());
    QVERIFY(open.errorString().empty());
}

void TestOscEndpoint::datagramNobodyReceivedDoesNotCostTheNext()
{
    const quint16 port = unusedPort();
    QVERIFY(port != 0);
    OscEndpoint endpoint("127.0.0.1", port);
    QVERIFY(endpoint.isOpen());

    // The test then requires that this unheard datagram does not cause the next two to be lost.
    endpoint.Send("nobody hears this", 17); // the system answers port unreachable

    UdpReceiver receiver;
    QVERIFY(receiver.bind(port));
    // The second datagram is a full OSC_BUFFER_SIZE, so a full-size send must also get through
    // after the refusal.
    const QByteArray full(int(OSC_BUFFER_SIZE), '\x42');
    endpoint.Send("first", 5);
    endpoint.Send(full.constData(), std::size_t(full.size()));

    bool ok;
    const QList<QByteArray> datagrams = receiver.drain(&ok);
    QVERIFY(ok);
    // Both datagrams must arrive, whole and in the order they were sent.
    QCOMPARE(datagrams, (QList<QByteArray>{"first", full}));
}

QTEST_MAIN(TestOscEndpoint)
#include "tst_oscendpoint.moc"
