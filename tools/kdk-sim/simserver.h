// The listening side of the simulator: accepts clients and gives each its own
// session until asked to stop.
#ifndef KDKSIM_SIMSERVER_H
#define KDKSIM_SIMSERVER_H

#include "clientsession.h"
#include "platform.h"
#include "playback.h"

#include <memory>
#include <string>
#include <vector>

class SimServer {
public:
    // More clients than this are turned away with a handshake error, so a
    // flood of connections cannot exhaust threads.
    static constexpr std::size_t kMaxClients = 64;

    SimServer(Playback playback, bool verbose);
    ~SimServer();
    SimServer(const SimServer &) = delete;
    SimServer &operator=(const SimServer &) = delete;

    // Binds and listens; on failure returns false with *error set.
    bool listen(const std::string &host, unsigned short port, std::string *error);
    // "127.0.0.1:3008", the address actually bound.
    std::string address() const { return m_address; }

    // Serves until stopFd becomes readable, then ends every session.
    void run(kdk::sys::Socket stopFd);

private:
    // False when accepting failed for lack of resources.
    bool accept(kdk::sys::Socket stopFd);
    void reap();

    Playback m_playback;
    bool m_verbose;
    kdk::sys::Socket m_listenFd = kdk::sys::kNoSocket;
    std::string m_address;
    std::vector<std::unique_ptr<ClientSession>> m_sessions;
};

#endif
