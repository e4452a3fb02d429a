// Running out of memory inside the library: every allocation a C function
// makes on the caller's thread is made to fail in turn, and the function must
// report it through its result (or NULL) instead of letting std::bad_alloc
// cross the C interface, which would end the process.
#include "fakehost.h"
#include "kdk.h"

#include <QtTest>

#include <cstdlib>
#include <new>

namespace {

// The allocation that finds this at 0 fails; -1: none does. Per thread, so
// the fake host's own allocations never count.
thread_local long t_failIn = -1;
thread_local bool t_failed = false;

void *allocate(std::size_t size)
{
    if (t_failIn >= 0 && t_failIn-- == 0) {
        t_failed = true;
        throw std::bad_alloc();
    }
    if (void *p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

} // namespace

void *operator new(std::size_t size) { return allocate(size); }
void *operator new[](std::size_t size) { return allocate(size); }
void *operator new(std::size_t size, const std::nothrow_t &) noexcept
{
    try {
        return allocate(size);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}
void *operator new[](std::size_t size, const std::nothrow_t &tag) noexcept { return operator new(size, tag); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }

class TestNoMemory : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void everyAllocationMayFail_data();
    void everyAllocationMayFail();

private:
    QTemporaryDir m_dir;
};

void TestNoMemory::initTestCase()
{
    QVERIFY(m_dir.isValid());
    const QString script = m_dir.filePath("short.kds");
    QFile f(script);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("0 connected user=1\n5 state action=2 actionPower=0.5\n10 loop\n");
    f.close();
    qputenv("KDK_SCRIPT", QFile::encodeName(script));
}

void TestNoMemory::everyAllocationMayFail_data()
{
    QTest::addColumn<QString>("call");
    QTest::newRow("KVE_EngineConnect") << "local";
    QTest::newRow("KVE_EngineRemoteConnect") << "remote";
    QTest::newRow("KVE_EngineGetNextEvent, from a host") << "next";
    QTest::newRow("KVE_KavoEngineEventCreate") << "event";
    QTest::newRow("KVE_KavoStateCreate") << "state";
}

void TestNoMemory::everyAllocationMayFail()
{
    QFETCH(QString, call);
    FakeHost host;
    KavoEngineEventHandle event = KVE_KavoEngineEventCreate();
    QVERIFY(event);

    int failures = 0;
    for (long n = 0;; ++n) {
        QVERIFY2(n < 100000, "never got through");
        if (call == "next") {
            QCOMPARE(KVE_EngineRemoteConnect("127.0.0.1", host.port()), int(KDK_OK));
            host.send("state action=2\nstate action=4\n");
        }
        int rc = KDK_OK;
        t_failed = false;
        t_failIn = n;
        try {
            if (call == "local") {
                rc = KVE_EngineConnect(KDK_LOCAL_ENGINE_ID);
            } else if (call == "remote") {
                rc = KVE_EngineRemoteConnect("127.0.0.1", host.port());
            } else if (call == "next") {
                // Until an event is delivered or a failure is reported.
                for (int i = 0; i < 500 && (rc = KVE_EngineGetNextEvent(event)) == KDK_ERR_NO_EVENT; ++i) {
                }
            } else if (call == "event") {
                void *h = KVE_KavoEngineEventCreate();
                rc = h ? KDK_OK : KDK_ERR_NO_MEMORY;
                KVE_KavoEngineEventFree(h);
            } else {
                void *h = KVE_KavoStateCreate();
                rc = h ? KDK_OK : KDK_ERR_NO_MEMORY;
                KVE_KavoStateFree(h);
            }
        } catch (...) {
            t_failIn = -1;
            QFAIL(qPrintable(QString("an exception left the library at allocation %1").arg(n)));
        }
        t_failIn = -1;
        KVE_EngineDisconnect();

        if (!t_failed) {
            QCOMPARE(rc, int(KDK_OK)); // got through without a failure: done
            break;
        }
        // A failure deep inside may surface as "no event" once the bytes
        // that carried it are gone; it must never look like success.
        QVERIFY2(rc == KDK_ERR_NO_MEMORY || (call == "next" && rc != KDK_OK),
                 qPrintable(QString("allocation %1 failed, result %2").arg(n).arg(rc)));
        ++failures;
    }
    KVE_KavoEngineEventFree(event);
    qInfo("%d allocations made to fail", failures);
    QVERIFY(failures > 0);
}

QTEST_MAIN(TestNoMemory)
#include "tst_nomemory.moc"
