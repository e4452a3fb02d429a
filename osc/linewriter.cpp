#include "linewriter.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <io.h>
#include <windows.h>
#else
#include <cerrno>
#include <unistd.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

// What a pipe takes in one piece: a reader that is slow but reading lets
// each write return, so only a reader that has stopped looks stalled.
constexpr std::size_t kPiece = 4096;

// False once the descriptor refuses (reader gone, nothing open there): the
// lines are lost, as with any failed write of them.
#ifdef _WIN32
// A windowed program often has no standard output at all, and the C
// runtime's _write may end the process over a descriptor that is not open;
// the handles are asked for directly. The bytes go out as they are, with
// bare line feeds.
bool writeAll(int fd, const char *data, std::size_t size)
{
    const HANDLE handle = fd == 1   ? GetStdHandle(STD_OUTPUT_HANDLE)
                          : fd == 2 ? GetStdHandle(STD_ERROR_HANDLE)
                                    : reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return false;
    while (size > 0) {
        DWORD written = 0;
        if (!WriteFile(handle, data, static_cast<DWORD>(size), &written, nullptr) || written == 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}
#else
bool writeAll(int fd, const char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}
#endif

// Whole lines up to a piece's size from `at`; a longer line alone.
const char *pieceEnd(const char *at, const char *end)
{
    if (end - at <= std::ptrdiff_t(kPiece))
        return end;
    const char *stop = at + kPiece;
    while (stop > at && stop[-1] != '\n')
        --stop;
    if (stop > at)
        return stop;
    const char *const newline = std::find(at + kPiece, end, '\n');
    return newline == end ? end : newline + 1;
}

std::uint64_t linesIn(const char *begin, const char *end)
{
    return static_cast<std::uint64_t>(std::count(begin, end, '\n'));
}

} // namespace

// Shared with the thread, which may outlive the writer when the system never
// completes its write.
struct LineWriter::State
{
    State(int fd, std::chrono::milliseconds stallLimit, std::size_t capacity)
        : fd(fd), stallLimit(stallLimit), capacity(capacity)
    {
    }

    void run();

    const int fd;
    const Clock::duration stallLimit;
    const std::size_t capacity;

    std::mutex mutex;
    std::condition_variable changed;
    std::string queue;           // lines the thread has not taken yet
    bool busy = false;           // the thread is writing lines it took
    std::uint64_t busyLines = 0; // of those, the lines not yet written
    Clock::time_point since;     // when the current piece's write began
    bool closed = false;         // finish() was called
    std::uint64_t dropped = 0;
};

void LineWriter::State::run()
{
    std::string taken;
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        changed.wait(lock, [this] { return closed || !queue.empty(); });
        if (queue.empty())
            return;
        taken.clear();
        taken.swap(queue);
        busy = true;
        const char *const end = taken.data() + taken.size();
        busyLines = linesIn(taken.data(), end);
        for (const char *at = taken.data(); at < end;) {
            const char *const stop = pieceEnd(at, end);
            since = Clock::now();
            lock.unlock();
            writeAll(fd, at, std::size_t(stop - at));
            lock.lock();
            if (closed)
                break; // finish() has counted what is left
            busyLines -= linesIn(at, stop);
            at = stop;
        }
        busy = false;
        busyLines = 0;
        changed.notify_all();
    }
}

LineWriter::LineWriter(int fd, std::chrono::milliseconds stallLimit, std::size_t capacity)
    : m_state(std::make_shared<State>(fd, stallLimit, capacity))
{
}

LineWriter::~LineWriter()
{
    finish(std::chrono::milliseconds(0));
}

void LineWriter::write(const char *data, std::size_t size)
{
    State &s = *m_state;
    std::unique_lock<std::mutex> lock(s.mutex);
    if (s.closed)
        return;
    const bool stalled = s.busy && Clock::now() - s.since > s.stallLimit;
    if (stalled || s.queue.size() + size > s.capacity) {
        s.dropped += linesIn(data, data + size);
        return;
    }
    const bool wake = s.queue.empty();
    s.queue.append(data, size);
    if (!m_thread.joinable())
        m_thread = std::thread([state = m_state] { state->run(); });
    lock.unlock();
    if (wake)
        s.changed.notify_all();
}

std::uint64_t LineWriter::dropped() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->dropped;
}

bool LineWriter::waitWritten(std::chrono::milliseconds timeout)
{
    State &s = *m_state;
    std::unique_lock<std::mutex> lock(s.mutex);
    return s.changed.wait_for(lock, timeout, [&s] { return s.queue.empty() && !s.busy; });
}

std::uint64_t LineWriter::finish(std::chrono::milliseconds timeout)
{
    State &s = *m_state;
    std::unique_lock<std::mutex> lock(s.mutex);
    if (!s.closed) {
        s.changed.wait_for(lock, timeout, [&s] { return s.queue.empty() && !s.busy; });
        s.closed = true;
        s.dropped += linesIn(s.queue.data(), s.queue.data() + s.queue.size()) + s.busyLines;
        s.queue.clear();
        s.busyLines = 0;
        s.changed.notify_all();
    }
    const bool stuck = s.busy;
    const std::uint64_t dropped = s.dropped;
    lock.unlock();
    if (m_thread.joinable()) {
        if (stuck)
            m_thread.detach(); // it ends with the process, or when its write returns
        else
            m_thread.join();
    }
    return dropped;
}

LineWriter &standardOutput()
{
    static LineWriter *const writer = new LineWriter(1);
    return *writer;
}
