// The relay's stderr writer against a pipe that stops being read: posting
// never blocks, lines beyond the waiting room are dropped and counted, and
// once the pipe is read again the count is told, in order with the rest.
#include "linewriter.h"

#include <QtTest>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <thread>

class TestRelayLineWriter : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { ::signal(SIGPIPE, SIG_IGN); } // a pipe closed under a blocked writer
    void dropsAndTellsWhileThePipeIsFull();
    void givesUpOnAPipeThatStaysFull();
};

namespace {

struct Pipe {
    int fds[2] = {-1, -1};
    Pipe()
    {
        if (::pipe2(fds, O_CLOEXEC) == 0) {
            // Full, with room for nothing: every write blocks until it is read.
            const int writer = ::fcntl(fds[1], F_GETFL);
            ::fcntl(fds[1], F_SETFL, writer | O_NONBLOCK);
            while (::write(fds[1], "x", 1) == 1) {
            }
            ::fcntl(fds[1], F_SETFL, writer);
        }
    }
    ~Pipe()
    {
        for (int fd : fds)
            if (fd >= 0)
                ::close(fd);
    }
    // Reads into `text` until the writer's end closes.
    void readAll()
    {
        char chunk[65536];
        ssize_t n;
        while ((n = ::read(fds[0], chunk, sizeof chunk)) > 0) {
            std::lock_guard<std::mutex> lock(mutex);
            text.append(chunk, int(n));
        }
    }
    QByteArray read()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return text;
    }
    std::mutex mutex;
    QByteArray text;
};

} // namespace

void TestRelayLineWriter::dropsAndTellsWhileThePipeIsFull()
{
    Pipe pipe;
    QVERIFY(pipe.fds[1] >= 0);
    std::thread reader;
    // On any way out: the writer first, then the pipe's end, then the reader.
    const auto cleanup = qScopeGuard([&] {
        if (pipe.fds[1] >= 0) {
            ::close(pipe.fds[1]);
            pipe.fds[1] = -1;
        }
        if (reader.joinable())
            reader.join();
    });
    auto out = std::make_unique<relay::LineWriter>(pipe.fds[1], 4);
    // Nothing reads the pipe: were a post to wait for it, this would hang.
    for (int i = 0; i < 50; ++i)
        out->post("line " + std::to_string(i));
    // The waiting room, the one being written, and one more if the writer
    // took its first line while the rest were being posted.
    const std::uint64_t dropped = out->dropped();
    QVERIFY2(dropped >= 44 && dropped <= 46, qPrintable(QString::number(dropped)));

    // Read again: what waited is written, then the count, then what follows.
    const int kept = int(50 - dropped);
    reader = std::thread([&] { pipe.readAll(); });
    QTRY_COMPARE_WITH_TIMEOUT(pipe.read().count("line "), kept, 10000);
    out->post("after");
    QVERIFY(out->finish(std::chrono::seconds(10)));
    out.reset();
    ::close(pipe.fds[1]);
    pipe.fds[1] = -1;
    reader.join();

    QByteArray text = pipe.read();
    text = text.mid(text.indexOf('l'));
    const QStringList lines = QString::fromUtf8(text).split('\n', Qt::SkipEmptyParts);
    // Numbered lines in order, each run of drops told where it happened
    // (the writer may have made room once while posting went on), and the
    // last drops told just before the line that follows them.
    const QRegularExpression told("^quillory-relay: (\\d+) lines dropped: standard error was not taking them$");
    int numbered = 0, previous = -1;
    std::uint64_t toldDropped = 0;
    for (const QString &line : lines.mid(0, lines.size() - 1)) {
        const QRegularExpressionMatch m = told.match(line);
        if (m.hasMatch()) {
            toldDropped += m.captured(1).toULongLong();
            continue;
        }
        QVERIFY2(line.startsWith("line "), qPrintable(line));
        const int number = line.mid(5).toInt();
        QVERIFY2(number > previous, qPrintable(lines.join('\n')));
        previous = number;
        ++numbered;
    }
    QCOMPARE(numbered, kept);
    QCOMPARE(toldDropped, dropped);
    QVERIFY2(lines.size() >= 2 && told.match(lines[lines.size() - 2]).hasMatch(), qPrintable(lines.join('\n')));
    QCOMPARE(lines.last(), QString("after"));
}

// A pipe that is never read again: finishing gives up after its limit
// instead of waiting for ever.
void TestRelayLineWriter::givesUpOnAPipeThatStaysFull()
{
    Pipe pipe;
    QVERIFY(pipe.fds[1] >= 0);
    relay::LineWriter out(pipe.fds[1], 4);
    out.post("stuck");
    QVERIFY(!out.finish(std::chrono::milliseconds(100)));
    QCOMPARE(out.dropped(), std::uint64_t(0));
}

QTEST_MAIN(TestRelayLineWriter)
#include "tst_relaylinewriter.moc"
