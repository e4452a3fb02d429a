// One client of the simulator: the handshake, then the script played from
// this client's own connect time, on a thread of its own.
#ifndef KDKSIM_CLIENTSESSION_H
#define KDKSIM_CLIENTSESSION_H

#include "platform.h"
#include "playback.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

class ClientSession {
public:
    // Takes ownership of fd. stopFd becomes readable when the server stops.
    ClientSession(kdk::sys::Socket fd, std::string peer, const Playback &playback, kdk::sys::Socket stopFd,
                  bool verbose);
    ~ClientSession(); // joins the thread
    ClientSession(const ClientSession &) = delete;
    ClientSession &operator=(const ClientSession &) = delete;

    bool finished() const { return m_finished.load(); }

private:
    enum class Wait { Ready, Stop, Gone, Timeout };

    void run();
    bool handshake();
    void play();
    // Forever when `timeout` is negative.
    Wait waitFor(short events, std::chrono::nanoseconds timeout);
    bool sendAll(const std::string &data);
    bool drainInput();

    kdk::sys::Socket m_fd;
    std::string m_peer;
    const Playback &m_playback;
    kdk::sys::Socket m_stopFd;
    bool m_verbose;
    std::atomic<bool> m_finished{false};
    std::thread m_thread;
};

#endif
