/*
 * Queues lines under a mutex and writes them to one descriptor on a thread of its own. post adds a
 * line, or counts it as dropped when the queue is full or ending. writeLines writes one line at a
 * time with the lock released. finish waits for an empty queue and no write in hand, then sets
 * ending and joins or detaches the thread. The shared_ptr keeps State alive for a detached thread.
 */
#include "linewriter.h"

#include "platform.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace relay {

// Shared with the writer thread, which may outlive the LineWriter (finish).
struct LineWriter::State {
    int file = 2;
    std::size_t maxWaiting = 16;
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::string> waiting;
    // True while a line taken from waiting is written outside the lock; finish waits for it as
    // well as for an empty queue.
    bool writing = false;
    bool ending = false;
    std::uint64_t dropped = 0;
    // Drops not yet announced; post reports them in a notice ahead of the next line that fits,
    // then resets this to zero.
    std::uint64_t droppedUntold = 0;
};

void LineWriter::writeLines(std::shared_ptr<State> state)
{
    State &s = *state;
    std::unique_lock<std::mutex> lock(s.mutex);
    for (;;) {
        s.changed.wait(lock, [&] { return !s.waiting.empty() || s.ending; });
        if (s.waiting.empty())
            return;
        const std::string line = std::move(s.waiting.front());
        s.waiting.pop_front();
        s.writing = true;
        lock.unlock();
        // A write may take only part of the line, so it loops; a failed or zero write gives up on
        // the rest of this line only.
        for (std::size_t done = 0; done < line.size();) {
            const long long n = kdk::sys::writeFile(s.file, line.data() + done, unsigned(line.size() - done));
            if (n <= 0)
                break; // a closed or broken stderr: nothing to be done about it
            done += std::size_t(n);
        }
        lock.lock();
        s.writing = false;
        s.changed.notify_all();
    }
}

LineWriter::LineWriter(int file, std::size_t maxWaiting) : state_(std::make_shared<State>())
{
    state_->file = file;
    state_->maxWaiting = maxWaiting;
    thread_ = std::thread(writeLines, state_);
}

LineWriter::~LineWriter() { finish(kGrace); }

void LineWriter::post(std::string line)
{
    State &s = *state_;
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.ending || s.waiting.size() >= s.maxWaiting) {
        ++s.dropped;
        ++s.droppedUntold;
        return;
    }
    if (s.droppedUntold) {
        // The notice goes in alongside the line, so the queue can briefly hold maxWaiting + 1:
        // with 15 of 16 waiting, the notice and the line make 17.
        s.waiting.push_back("quillory-relay: " + std::to_string(s.droppedUntold) +
                            " lines dropped: standard error was not taking them\n");
        s.droppedUntold = 0;
    }
    s.waiting.push_back(std::move(line) + '\n');
    s.changed.notify_all();
}

std::uint64_t LineWriter::dropped() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->dropped;
}

bool LineWriter::finish(std::chrono::milliseconds limit)
{
    if (!thread_.joinable())
        return true;
    State &s = *state_;
    bool written;
    {
        std::unique_lock<std::mutex> lock(s.mutex);
        written = s.changed.wait_for(lock, limit, [&] { return s.waiting.empty() && !s.writing; });
        s.ending = true;
        s.changed.notify_all();
    }
    // A timed-out writer may be stuck in writeFile, so joining could block for ever.
    if (written)
        thread_.join();
    else
        thread_.detach();
    return written;
}

} // namespace relay
