// The relay proper: one listening socket, one connected socket per target,
// and a single thread that passes each datagram on as it arrives.
#ifndef QUILLORY_RELAY_RELAY_H
#define QUILLORY_RELAY_RELAY_H

#include "commandline.h"
#include "linewriter.h"
#include "replay.h"
#include "udp.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace relay {

class Recorder;

class Relay {
public:
    // Its messages and status lines go to `out`.
    Relay(Options options, LineWriter &out);
    ~Relay();
    Relay(const Relay &) = delete;
    Relay &operator=(const Relay &) = delete;

    // open()'s result when `stop` became readable first.
    static constexpr int kStopped = -1;

    // Resolves every address, binds the listener and opens the targets'
    // sockets, then the recording (--record) or, for --replay, reads the
    // recording and opens the targets alone. 0 when ready; kStopped when a
    // stop request came first, even while a name was being looked up;
    // otherwise the exit status, with *error set: 2 for what the user can
    // mend (unknown host, address in use, a loop, a duplicate, a bad
    // recording), 1 for system failures.
    int open(udp::Socket stop, std::string *error);
    // Where it listens, with the port the system picked for port 0.
    std::string listenAddress() const;
    // Forwards until `stop` becomes readable; with --replay, sends the
    // recording until its end (for ever with --loop) or until then.
    void run(udp::Socket stop);
    // What --replay read: for the line that says it started.
    const Recording &replaying() const { return replaying_; }
    // Whether writing the recording failed at some point (the status is then 2).
    bool recordingFailed() const { return recordingFailed_; }

private:
    struct Target {
        std::string name; // as given on the command line
        udp::Address address;
        udp::Socket socket = udp::kNoSocket;
        bool connected = false;
        bool reported = false;
        std::uint64_t out = 0;
        std::uint64_t errors = 0;
    };

    int lookUp(udp::Socket stop, std::string *error);
    int openTarget(Target &target, std::string *error);
    bool loopsBack(const udp::Address &target, const kdk::sys::InterfaceAddresses &here) const;
    void receiveBurst();
    void forward(const char *data, std::size_t size);
    void drain(Target &target);
    void failed(Target &target, int error, bool count);
    void seeDrops(std::uint32_t count);
    void printStatus();
    void reportRecording();
    void replay(udp::Socket stop);         // replay.cpp
    void sendReplayed(Target &target, const char *data, std::size_t size, udp::Socket stop);
    void printReplayStatus(std::uint64_t sent, std::uint64_t rounds);

    Options options_;
    LineWriter &out_;
    udp::Socket listener_ = udp::kNoSocket;
    udp::Address listenAddress_;
    std::vector<Target> targets_;
    std::vector<udp::Watch> watches_;
    // Large enough for any UDP datagram, so none is ever cut short.
    std::vector<char> buffer_;
    udp::Address lastSource_;
    std::uint64_t in_ = 0;
    std::uint64_t passed_ = 0;
    std::uint64_t receiveErrors_ = 0;
    std::unique_ptr<Recorder> recorder_;
    bool recordingFailed_ = false;
    Recording replaying_;
    // The system's own count of datagrams it dropped at the listener.
    bool countsDrops_ = false;
    std::uint32_t dropsSeen_ = 0; // as last reported, wrapping
    std::uint64_t drops_ = 0;
    bool dropsExplained_ = false;
    long receiveBuffer_ = -1;
};

} // namespace relay

#endif
