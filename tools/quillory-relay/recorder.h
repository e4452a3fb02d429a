// --record: every datagram the relay receives, as rows of a CSV file. The
// relay's thread only copies the bytes into a bounded queue; a thread of the
// recorder's own turns them into rows and writes them, so a slow or full disk
// costs rows, never forwarding.
#ifndef QUILLORY_RELAY_RECORDER_H
#define QUILLORY_RELAY_RECORDER_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace relay {

class Recorder {
public:
    using Clock = std::chrono::steady_clock;

    // Rows waiting for the disk are kept up to this many bytes of datagrams;
    // beyond it datagrams are dropped and counted.
    static constexpr std::size_t kQueueBytes = 16u << 20;
    // The file gets what has arrived at least this often.
    static constexpr std::chrono::milliseconds kFlushEvery{250};

    Recorder(std::string path, bool force);
    ~Recorder(); // close()
    Recorder(const Recorder &) = delete;
    Recorder &operator=(const Recorder &) = delete;

    // Creates the file, writes its header and starts the writer. False with
    // *error set when the file exists (without `force`), cannot be created, or
    // the header cannot be written (a full disk).
    bool open(std::string *error);

    // From the relay's thread, for each datagram as it arrives; never waits
    // for the disk.
    void add(const char *data, std::size_t size, Clock::time_point received);

    // Writes what is queued and the last line, and closes the file. False
    // when any write failed.
    bool close();

    std::uint64_t recorded() const { return recorded_.load(); }
    std::uint64_t notRecorded() const { return dropped_.load(); }
    // The first write failure, once, for the relay to report; empty otherwise.
    std::string takeProblem();
    const std::string &path() const { return path_; }

private:
    void writerLoop();
    // Bytes of `text` written; all of it unless a write failed.
    std::size_t writeAll(const std::string &text);

    std::string path_;
    bool force_;
    int file_ = -1;
    long long written_ = 0; // bytes in the file, all of them whole lines
    Clock::time_point start_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::string queue_; // records: micros (8 bytes), number (8), size (4), bytes
    bool stopping_ = false;
    std::uint64_t received_ = 0; // numbers every datagram, dropped ones too

    std::atomic<std::uint64_t> recorded_{0};
    std::atomic<std::uint64_t> dropped_{0};
    std::atomic<bool> failed_{false};
    std::string problem_; // under mutex_
    bool problemTaken_ = false;
    std::thread writer_;
};

} // namespace relay

#endif
