// The relay proper: one listening socket, one connected socket per target,
// and a single thread that passes each datagram on as it arrives.
#ifndef QUILLORY_RELAY_RELAY_H
#define QUILLORY_RELAY_RELAY_H

#include "commandline.h"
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
    explicit Relay(Options options);
    ~Relay();
    Relay(const Relay &) = delete;
    Relay &operator=(const Relay &) = delete;

    // Resolves every address, binds the listener and opens the targets'
    // sockets, then the recording (--record) or, for --replay, reads the
    // recording and opens the targets alone. 0 when ready; otherwise the exit
    // status, with *error set: 2 for what the user can mend (unknown host,
    // address in use, a loop, a bad recording), 1 for system failures.
    int open(std::string *error);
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

    int openTarget(Target &target, std::string *error);
    bool loopsBack(const udp::Address &target) const;
    void receiveBurst();
    void forward(const char *data, std::size_t size);
    void drain(Target &target);
    void failed(Target &target, int error, bool count);
    void printStatus() const;
    void reportRecording();
    void replay(udp::Socket stop);         // replay.cpp
    void sendReplayed(Target &target, const char *data, std::size_t size, udp::Socket stop);
    void printReplayStatus(std::uint64_t sent, std::uint64_t rounds) const;

    Options options_;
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
};

} // namespace relay

#endif
