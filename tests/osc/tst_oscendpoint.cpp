#include "oscendpoint.h"

#include <QtTest>

#include <cerrno>
#include <cstring>
#include <sys/resource.h>
#include <unistd.h>

class TestOscEndpoint : public QObject
{
    Q_OBJECT

private slots:
    void refusedTargetIsRecorded();
};

void TestOscEndpoint::refusedTargetIsRecorded()
{
    // No descriptor left: the system refuses the socket itself.
    rlimit saved;
    QCOMPARE(getrlimit(RLIMIT_NOFILE, &saved), 0);
    const int lowestFree = ::dup(0);
    QVERIFY(lowestFree >= 0);
    ::close(lowestFree);
    rlimit tight = saved;
    tight.rlim_cur = rlim_t(lowestFree);
    QCOMPARE(setrlimit(RLIMIT_NOFILE, &tight), 0);
    OscEndpoint endpoint("127.0.0.1", 7400);
    setrlimit(RLIMIT_NOFILE, &saved);

    QVERIFY(!endpoint.isOpen());
    const QString error = QString::fromStdString(endpoint.errorString());
    QVERIFY2(error.startsWith("127.0.0.1:7400: ") && error.contains(QString::fromLocal8Bit(std::strerror(EMFILE))),
             qPrintable(error));
    endpoint.Send("x", 1); // harmless on a closed endpoint

    OscEndpoint open(OSC_DEFAULT_HOST, OSC_DEFAULT_PORT);
    QVERIFY(open.isOpen());
    QVERIFY(open.errorString().empty());
}

QTEST_MAIN(TestOscEndpoint)
#include "tst_oscendpoint.moc"
