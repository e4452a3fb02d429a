// The writer of the diagnostic lines over a pipe: every line, in order,
// while the reader keeps up; lines dropped and counted, never waited for,
// once the reader stops; and a finish that does not wait for a write the
// reader never takes.
#include "linewriter.h"

#include <QtTest>

#include <csignal>
#include <mutex>
#include <thread>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

// A pipe whose read end is drained by a thread once started.
class Pipe
{
public:
    Pipe()
    {
#ifdef _WIN32
        m_ok = _pipe(m_fds, 65536, _O_BINARY) == 0;
#else
        m_ok = ::pipe(m_fds) == 0;
#endif
    }
    ~Pipe()
    {
        closeWriteEnd();
        if (m_reader.joinable())
            m_reader.join();
        closeFd(m_fds[0]);
    }

    bool ok() const { return m_ok; }
    int writeEnd() const { return m_fds[1]; }

    void startReading()
    {
        m_reader = std::thread([this] {
            char buffer[8192];
            for (;;) {
#ifdef _WIN32
                const int n = _read(m_fds[0], buffer, sizeof buffer);
#else
                const ssize_t n = ::read(m_fds[0], buffer, sizeof buffer);
#endif
                if (n <= 0)
                    break;
                std::lock_guard<std::mutex> lock(m_mutex);
                m_received.append(buffer, int(n));
            }
        });
    }

    QByteArray received()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_received;
    }

    // All that was written, once the writer is done with the pipe.
    QByteArray readToEnd()
    {
        closeWriteEnd();
        if (!m_reader.joinable())
            startReading();
        m_reader.join();
        return received();
    }

private:
    void closeWriteEnd() { closeFd(m_fds[1]); }
    static void closeFd(int &fd)
    {
        if (fd < 0)
            return;
#ifdef _WIN32
        _close(fd);
#else
        ::close(fd);
#endif
        fd = -1;
    }

    int m_fds[2] = {-1, -1};
    bool m_ok = false;
    std::thread m_reader;
    std::mutex m_mutex;
    QByteArray m_received;
};

QByteArray numberedLine(int i)
{
    return "/EXP/SMIRK_RIGHT: " + QByteArray::number(i) + '\n';
}

// The numbers of the received lines; false if a line is torn or out of order.
bool receivedInOrder(const QByteArray &received, QList<int> *numbers)
{
    if (!received.isEmpty() && !received.endsWith('\n'))
        return false;
    for (const QByteArray &line : received.split('\n')) {
        if (line.isEmpty())
            continue;
        bool ok = false;
        const int n = line.startsWith("/EXP/SMIRK_RIGHT: ") ? line.mid(18).toInt(&ok) : -1;
        if (!ok || (!numbers->isEmpty() && n <= numbers->last()))
            return false;
        numbers->append(n);
    }
    return true;
}

} // namespace

class TestLineWriter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void everyLineInOrderWhileTheReaderKeepsUp();
    void stalledReader();
    void queueFullAndFinishWithAStuckWrite();
};

void TestLineWriter::initTestCase()
{
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN); // as the program does
#endif
}

// Far more than the pipe holds, so the writer waits for the reader many
// times over.
void TestLineWriter::everyLineInOrderWhileTheReaderKeepsUp()
{
    Pipe pipe;
    QVERIFY(pipe.ok());
    pipe.startReading();
    QByteArray expected;
    {
        LineWriter writer(pipe.writeEnd(), std::chrono::seconds(60));
        for (int i = 0; i < 20000; ++i) {
            const QByteArray line = numberedLine(i);
            writer.write(line.constData(), std::size_t(line.size()));
            expected += line;
        }
        QVERIFY(writer.waitWritten(std::chrono::seconds(30)));
        QCOMPARE(writer.finish(std::chrono::seconds(30)), std::uint64_t(0));
    }
    QCOMPARE(pipe.readToEnd(), expected);
}

// Once a write has waited longer than the stall limit, new lines are dropped
// and counted; when the reader comes back, the lines written since arrive.
void TestLineWriter::stalledReader()
{
    Pipe pipe;
    QVERIFY(pipe.ok());
    LineWriter writer(pipe.writeEnd(), std::chrono::milliseconds(100));
    int written = 0;
    const auto writeOne = [&] {
        const QByteArray line = numberedLine(written++);
        writer.write(line.constData(), std::size_t(line.size()));
        std::this_thread::sleep_for(std::chrono::microseconds(200)); // a steady producer
    };
    QElapsedTimer timer;
    timer.start();
    while (writer.dropped() == 0 && timer.elapsed() < 30000)
        writeOne();
    QVERIFY2(writer.dropped() > 0, "nothing was dropped while the reader was away");
    const int firstDropped = written - 1;

    pipe.startReading();
    const auto arrivedSince = [&] {
        QList<int> numbers;
        return receivedInOrder(pipe.received(), &numbers) && !numbers.isEmpty() && numbers.last() > firstDropped;
    };
    timer.restart();
    while (!arrivedSince() && timer.elapsed() < 30000)
        writeOne();
    QVERIFY2(arrivedSince(), "lines written after the reader came back did not arrive");

    const std::uint64_t dropped = writer.finish(std::chrono::seconds(30));
    QList<int> numbers;
    QVERIFY(receivedInOrder(pipe.readToEnd(), &numbers));
    QCOMPARE(std::uint64_t(numbers.size()) + dropped, std::uint64_t(written));
    QVERIFY(!numbers.contains(firstDropped));
    QCOMPARE(numbers.first(), 0);
}

// With the reader gone for good, the queue stops at its capacity, and finish
// gives up on the write the pipe never takes; everything not delivered is
// counted.
void TestLineWriter::queueFullAndFinishWithAStuckWrite()
{
    Pipe pipe;
    QVERIFY(pipe.ok());
    std::uint64_t dropped = 0;
    int written = 0;
    {
        LineWriter writer(pipe.writeEnd(), std::chrono::hours(1), 16384);
        const auto writeLines = [&](int count) {
            for (const int end = written + count; written < end; ++written) {
                const QByteArray line = numberedLine(written);
                writer.write(line.constData(), std::size_t(line.size()));
            }
        };
        // Batches smaller than the queue until the pipe is full and a write
        // waits for a reader that never comes.
        do
            writeLines(500);
        while (writer.waitWritten(std::chrono::seconds(1)) && written < 100000);
        QCOMPARE(writer.dropped(), std::uint64_t(0));
        QVERIFY2(written < 100000, "the pipe never filled");
        writeLines(2000);
        QVERIFY(writer.dropped() > 0);
        dropped = writer.finish(std::chrono::milliseconds(50));
        // Once finished, the writer takes no more lines.
        const QByteArray after = numberedLine(written);
        writer.write(after.constData(), std::size_t(after.size()));
    }
    QList<int> numbers;
    QVERIFY(receivedInOrder(pipe.readToEnd(), &numbers));
    QVERIFY(!numbers.isEmpty());
    QCOMPARE(numbers.first(), 0);
    QCOMPARE(numbers.last(), numbers.size() - 1); // a prefix, nothing skipped
    // The piece the stuck write was given may still get through once the pipe
    // is read; it was counted all the same.
    QVERIFY(std::uint64_t(numbers.size()) + dropped >= std::uint64_t(written));
    QVERIFY(std::uint64_t(numbers.size()) + dropped <= std::uint64_t(written) + 4096 / 20);
}

QTEST_MAIN(TestLineWriter)
#include "tst_linewriter.moc"
