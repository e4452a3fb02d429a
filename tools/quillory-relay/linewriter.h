// The relay's lines for standard error, written on a thread of their own: a
// stderr that stops taking them (an unread pipe, a paused terminal, a
// selection in a Windows console) never holds up forwarding or stopping.
#ifndef QUILLORY_RELAY_LINEWRITER_H
#define QUILLORY_RELAY_LINEWRITER_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace relay {

class LineWriter {
public:
    // Writes to `file` (a C run-time descriptor); at most `maxWaiting` lines
    // wait for it at any time.
    explicit LineWriter(int file = 2, std::size_t maxWaiting = 16);
    ~LineWriter(); // finish(kGrace)
    LineWriter(const LineWriter &) = delete;
    LineWriter &operator=(const LineWriter &) = delete;

    // Never blocks. `line` comes without its line feed. While `maxWaiting`
    // lines wait, it is dropped and counted, and the next line that fits is
    // preceded by a line that says how many were dropped.
    void post(std::string line);

    // Lines dropped so far.
    std::uint64_t dropped() const;

    // Waits until every line is written, or `limit` passes, then ends the
    // writer. False when the file was still not taking them: a blocked write
    // cannot be interrupted portably, so the writer is left to end with the
    // process.
    bool finish(std::chrono::milliseconds limit);

    static constexpr std::chrono::milliseconds kGrace{300};

private:
    struct State;
    static void writeLines(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
    std::thread thread_;
};

} // namespace relay

#endif
