/*
 * Reads a recording into one `Recording` and sends it again to every target at the recorded pace.
 * `loadRecording` turns each group of rows into a datagram, stores its time relative to the first
 * one, and works out how long a looped round lasts. `Relay::replay` then walks the datagrams
 * against a steady clock scaled by --speed and hands each one to `sendReplayed` once per target.
 * `sendReplayed` waits a little on a full send buffer instead of dropping at once. The stop socket
 * is watched during every wait for a due time, and is polled once every kBurst sends when sending
 * runs behind.
 */
#include "replay.h"

#include "oscrows.h"
#include "recordingfile.h"
#include "relay.h"

#include <chrono>
#include <cmath>

namespace relay {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kStatusEvery = std::chrono::seconds(5);
// Datagrams sent back to back before the stop request and the targets'
// errors get a look.
constexpr int kBurst = 64;
// A datagram a target's full send buffer still holds back after this long
// is dropped and counted, as the relay does, rather than stall the others.
constexpr auto kSendPatience = std::chrono::milliseconds(100);

} // namespace

// `out` is assigned only on success, so a failed load leaves the caller's Recording as it was.
bool loadRecording(const std::string &path, Recording &out, std::string *error)
{
    Recording r;
    std::string datagram;
    std::uint64_t firstMicros = 0;
    std::uint64_t stoppedMicros = 0;
    auto each = [&](const std::vector<recording::Row> &rows, std::string *what, std::size_t *bad) {
        if (!recording::buildDatagram(rows.data(), rows.size(), datagram, what, bad))
            return false;
        if (r.datagrams.empty())
            firstMicros = rows[0].micros;
        // Offsets index into `bytes` rather than pointing into it, so they stay valid when `bytes`
        // grows and reallocates.
        r.datagrams.push_back({rows[0].micros - firstMicros, r.bytes.size(), datagram.size()});
        r.bytes += datagram;
        return true;
    };
    if (!recording::readRecording(path, each, &stoppedMicros, error))
        return false;
    if (r.datagrams.empty()) {
        *error = path + ": the recording holds no datagrams";
        return false;
    }
    const std::uint64_t span = r.datagrams.back().micros;
    const std::size_t n = r.datagrams.size();
    // A stop time past the last datagram sets the round length. Otherwise the round is the span
    // plus one average gap. Example: datagrams at 0, 100000 and 200000 µs give span 200000 and gap
    // 100000, so the round is 300000 µs. A single datagram gives 0 here, which the floor below
    // raises to 1000.
    if (stoppedMicros > firstMicros + span)
        r.roundMicros = stoppedMicros - firstMicros;
    else
        r.roundMicros = span + (n > 1 ? span / (n - 1) : 0);
    // A round of one instant would repeat without pause.
    if (r.roundMicros < 1000)
        r.roundMicros = 1000;
    out = std::move(r);
    return true;
}

void Relay::replay(udp::Socket stop)
{
    kdk::sys::preciseTimedWaits();
    const std::vector<Recording::Datagram> &datagrams = replaying_.datagrams;
    const double speed = options_.speed;
    auto dueAfter = [speed](std::uint64_t micros) {
        // Recorded microseconds become nanoseconds divided by speed. At speed 2, a datagram
        // recorded 1000 µs in is due 500000 ns after start.
        return std::chrono::nanoseconds(std::llround(static_cast<double>(micros) * 1000.0 / speed));
    };

    const Clock::time_point start = Clock::now();
    Clock::time_point nextStatus = start + kStatusEvery;
    std::uint64_t sent = 0, rounds = 0, roundStart = 0;
    std::size_t next = 0;
    kdk::sys::Watch stopWatch{stop, kdk::sys::Readable};
    for (;;) {
        // `rounds` counts finished passes, including the one that ends a replay without --loop.
        // `roundStart` moves the whole schedule on by one round length.
        if (next == datagrams.size()) {
            ++rounds;
            if (!options_.loop)
                break;
            next = 0;
            roundStart += replaying_.roundMicros;
        }
        // Precisely on time: a wait rounded to milliseconds would bunch a
        // fast stream into bursts.
        const Clock::time_point due = start + dueAfter(roundStart + datagrams[next].micros);
        // Due times are measured from `start`, not from the previous send, so lateness never adds
        // up from datagram to datagram.
        const Clock::time_point now = Clock::now();
        if (due > now) {
            // The wait is capped at a second, and any ready result can only be the stop socket. A
            // wake-up before `due`, from the cap or an interruption, goes round again and works
            // the time out afresh.
            if (kdk::sys::waitReady(&stopWatch, 1, std::min<Clock::duration>(due - now, std::chrono::seconds(1))) > 0)
                break;
            if (Clock::now() < due)
                continue;
        } else if (sent % kBurst == 0 && kdk::sys::waitReady(&stopWatch, 1, std::chrono::nanoseconds(0)) > 0) {
            // When sending runs behind, datagrams go out back to back, and the stop socket gets a
            // zero-length poll only when `sent` is a multiple of kBurst.
            break;
        }
        const Recording::Datagram &d = datagrams[next++];
        for (Target &t : targets_)
            sendReplayed(t, replaying_.bytes.data() + d.offset, d.size, stop);
        ++sent;
        if (sent % kBurst == 0)
            for (Target &t : targets_)
                drain(t);
        if (!options_.quiet && Clock::now() >= nextStatus) {
            printReplayStatus(sent, rounds);
            // Stepping by a fixed interval keeps the five-second cadence. After a long stall,
            // several lines come out on successive sends until `nextStatus` catches up.
            nextStatus += kStatusEvery;
        }
    }
    // The last drain and status line also run when a stop request ended the replay.
    for (Target &t : targets_)
        drain(t);
    if (!options_.quiet)
        printReplayStatus(sent, rounds);
}

// A failed connect, a hard send error or running out of patience each count one error and drop the
// datagram. A stop request during the wait returns without sending or counting it.
void Relay::sendReplayed(Target &target, const char *data, std::size_t size, udp::Socket stop)
{
    // Unlike forwarding, a replay sets its own pace: a full send buffer is
    // waited for (a little) instead of losing the datagram.
    const Clock::time_point giveUp = Clock::now() + kSendPatience;
    for (;;) {
        // The assignment records a successful connect, so later calls skip `connectTo`; a failed
        // connect is tried again with the next datagram.
        if (!target.connected && !(target.connected = udp::connectTo(target.socket, target.address))) {
            failed(target, udp::lastError(), true);
            return;
        }
        if (udp::sendDatagram(target.socket, data, size) >= 0) {
            ++target.out;
            return;
        }
        const int e = udp::lastError();
        const Clock::time_point now = Clock::now();
        if (!udp::wouldBlock(e) || now >= giveUp) {
            failed(target, e, true);
            return;
        }
        kdk::sys::Watch w[2] = {{target.socket, kdk::sys::Writable}, {stop, kdk::sys::Readable}};
        // If the target becomes writable or the wait times out, the loop tries again; once
        // `giveUp` has passed, the next failure is counted.
        if (kdk::sys::waitReady(w, 2, giveUp - now) > 0 && w[1].ready)
            return;
    }
}

void Relay::printReplayStatus(std::uint64_t sent, std::uint64_t rounds)
{
    std::string line = "quillory-relay: " + std::to_string(sent) + " replayed";
    // For example: "quillory-relay: 128 replayed, 1 round done; to NAME: 128 out, 3 errors". The
    // round count appears only with --loop.
    if (options_.loop)
        line += ", " + std::to_string(rounds) + " round" + (rounds == 1 ? "" : "s") + " done";
    for (const Target &t : targets_) {
        line += "; to " + t.name + ": " + std::to_string(t.out) + " out";
        if (t.errors)
            line += ", " + std::to_string(t.errors) + " errors";
    }
    out_.post(line);
}

} // namespace relay
