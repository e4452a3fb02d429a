#ifndef LINEWRITER_H
#define LINEWRITER_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>

// Whole lines for a file descriptor, written in order by a thread of the
// writer's own, so that a reader that stops taking them (an unread pipe, a
// terminal paused with Ctrl-S, a stopped pager) never holds up the thread
// that produces them. Lines queue while the reader keeps up. Once one write
// has waited longer than the stall limit, or the queue is full, new lines are
// dropped and counted instead.
class LineWriter
{
public:
    explicit LineWriter(int fd, std::chrono::milliseconds stallLimit = std::chrono::seconds(1),
                        std::size_t capacity = std::size_t(1) << 20);
    // finish(0) if not done yet.
    ~LineWriter();
    LineWriter(const LineWriter &) = delete;
    LineWriter &operator=(const LineWriter &) = delete;

    // `size` bytes of whole lines, each ending in '\n'. Never waits for the
    // reader.
    void write(const char *data, std::size_t size);

    // Lines dropped so far.
    std::uint64_t dropped() const;

    // Waits until every line taken so far is written, at most `timeout`.
    bool waitWritten(std::chrono::milliseconds timeout);

    // Takes no more lines, waits at most `timeout` for those queued, and
    // returns how many lines were dropped in all, those still unwritten
    // included. A write the system never completes is left behind, not
    // waited for.
    std::uint64_t finish(std::chrono::milliseconds timeout);

private:
    struct State;
    std::shared_ptr<State> m_state;
    std::thread m_thread;
};

// Standard output's writer, for the whole program; it lives until the
// process ends.
LineWriter &standardOutput();

#endif
