/*
 * Records each received datagram through a byte queue shared by two threads. add appends a fixed
 * head (time since open, sequence number, size) and the bytes; writerLoop swaps the whole queue
 * out, turns each record into CSV rows and writes them. open must succeed before add. close sets
 * stopping, joins the writer after its last round, then writes the footer. After a write failure,
 * add drops everything and the writer writes nothing more.
 */
#include "recorder.h"

#include "oscrows.h"
#include "platform.h"
#include "recordingfile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace relay {

namespace {

constexpr std::size_t kRecordHead = 20; // micros, number, size
// Past this much queued, the writer is woken before its next round.
constexpr std::size_t kWakeBytes = 1u << 20;

// Little-endian, low byte first: v = 0x0102 with bytes = 2 appends 0x02, then 0x01.
void put(std::string &out, std::uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xff);
}

// The inverse of put: reads from the last byte down, so p[0] ends up lowest.
std::uint64_t get(const char *p, int bytes)
{
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(p[i]);
    return v;
}

} // namespace

Recorder::Recorder(std::string path, bool force) : path_(std::move(path)), force_(force) {}

Recorder::~Recorder() { close(); }

bool Recorder::open(std::string *error)
{
    file_ = kdk::sys::createFileForWriting(path_, force_);
    if (file_ < 0) {
        *error = errno == EEXIST ? "--record " + path_ + ": the file exists; give --force to overwrite it"
                                 : "--record " + path_ + ": cannot create: " + std::strerror(errno);
        return false;
    }
    start_ = Clock::now();
    // Written at once: a file that cannot take even this is refused at start.
    const std::string header = recording::fileHeader("quillory-relay " QUILLORY_RELAY_VERSION,
                                                     std::chrono::system_clock::now());
    if (writeAll(header) != header.size()) {
        *error = "--record " + path_ + ": cannot write: " + problem_;
        kdk::sys::closeFile(file_);
        file_ = -1;
        return false;
    }
    writer_ = std::thread([this] { writerLoop(); });
    return true;
}

void Recorder::add(const char *data, std::size_t size, Clock::time_point received)
{
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(received - start_).count();
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Numbered before the drop check, so a dropped datagram leaves a gap in the numbers.
        const std::uint64_t number = ++received_;
        if (failed_ || queue_.size() + kRecordHead + size > kQueueBytes) {
            ++dropped_;
            return;
        }
        // A receive time before start_ is clamped to zero rather than wrapping.
        put(queue_, static_cast<std::uint64_t>(micros < 0 ? 0 : micros), 8);
        put(queue_, number, 8);
        put(queue_, size, 4);
        queue_.append(data, size);
        // True only for the datagram that takes the queue across kWakeBytes: one wake per
        // crossing, not one per datagram. At 1 MiB − 10, a 30-byte datagram adds 50 bytes and
        // wakes; the next does not.
        wake = queue_.size() >= kWakeBytes && queue_.size() - kRecordHead - size < kWakeBytes;
    }
    if (wake)
        wake_.notify_one();
}

void Recorder::writerLoop()
{
    // Turning datagrams into rows takes a processor too: forwarding comes first.
    kdk::sys::yieldingThread();
    std::string batch, text;
    std::vector<recording::Row> rows;
    std::vector<std::size_t> ends; // where each datagram's rows end in text
    for (;;) {
        bool last;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait_for(lock, kFlushEvery, [this] { return stopping_ || queue_.size() >= kWakeBytes; });
            batch.swap(queue_);
            // Read under the same lock as the swap: when true, the batch holds everything queued
            // before close, so this round is the last.
            last = stopping_;
        }
        text.clear();
        ends.clear();
        for (std::size_t pos = 0; pos + kRecordHead <= batch.size();) {
            const char *p = batch.data() + pos;
            const std::size_t size = static_cast<std::size_t>(get(p + 16, 4));
            rows.clear();
            recording::appendRows(p + kRecordHead, size, get(p, 8), get(p + 8, 8), rows);
            for (const recording::Row &row : rows)
                recording::appendCsvLine(text, row);
            ends.push_back(text.size());
            pos += kRecordHead + size;
        }
        batch.clear();
        if (!ends.empty()) {
            // Once failed_, nothing is written and every datagram of the batch that has rows
            // counts as dropped.
            const std::size_t done = failed_ ? 0 : writeAll(text);
            // A disk that fills mid-line would leave a row cut short: the file
            // is cut back to the last whole datagram, so that it still reads.
            const auto whole = std::upper_bound(ends.begin(), ends.end(), done) - ends.begin();
            const std::size_t kept = whole ? ends[whole - 1] : 0;
            // written_ already includes done, so this is the offset where the batch began.
            const long long batchStart = written_ - static_cast<long long>(done);
            if (done != kept && kdk::sys::truncateFile(file_, batchStart + static_cast<long long>(kept)))
                written_ = batchStart + static_cast<long long>(kept);
            recorded_ += static_cast<std::uint64_t>(whole);
            dropped_ += ends.size() - static_cast<std::size_t>(whole);
        }
        if (last)
            return;
    }
}

std::size_t Recorder::writeAll(const std::string &text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        // At most 1 MiB per call keeps each count within the unsigned that writeFile takes.
        const unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(text.size() - done, 1u << 20));
        const long long n = kdk::sys::writeFile(file_, text.data() + done, chunk);
        if (n <= 0) {
            std::lock_guard<std::mutex> lock(mutex_);
            // Under mutex_ because takeProblem reads problem_ from the relay's thread.
            problem_ = n < 0 ? std::strerror(errno) : "nothing written";
            failed_ = true;
            break;
        }
        done += static_cast<std::size_t>(n);
        written_ += n;
    }
    return done;
}

bool Recorder::close()
{
    // Never opened, or already closed: a second call gives the same result.
    if (file_ < 0)
        return !failed_;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    if (writer_.joinable())
        writer_.join();
    // After a failure too: the rows cut back make room for it, and it tells
    // how many datagrams the file lacks.
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start_).count();
    const std::string footer = recording::fileFooter(static_cast<std::uint64_t>(micros), dropped_);
    const long long before = written_;
    const std::size_t done = writeAll(footer);
    // A footer cut short is cut back off, so the file ends in a whole line.
    if (done != 0 && done != footer.size() && kdk::sys::truncateFile(file_, before))
        written_ = before;
    kdk::sys::closeFile(file_);
    file_ = -1;
    return !failed_;
}

std::string Recorder::takeProblem()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Empty before any failure, and after the first call has returned it.
    if (!failed_ || problemTaken_)
        return {};
    problemTaken_ = true;
    return problem_;
}

} // namespace relay
