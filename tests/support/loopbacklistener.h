// A TCP socket listening on 127.0.0.1, for the engine hosts that tests and
// benchmarks play, made through the engine library's own platform layer.
#ifndef LOOPBACKLISTENER_H
#define LOOPBACKLISTENER_H

#include "platform.h"

#include <string>

struct LoopbackListener {
    kdk::sys::Socket socket = kdk::sys::kNoSocket; // blocking, never inherited
    unsigned short port = 0;
    std::string error; // why socket is kNoSocket
};

// Listens on 127.0.0.1:`port`; 0 takes a port the system picks.
inline LoopbackListener listenOnLoopback(unsigned short port = 0)
{
    kdk::sys::initNetwork();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    LoopbackListener listener;
    listener.socket =
        kdk::sys::listenOn(reinterpret_cast<const sockaddr *>(&address), sizeof address, &listener.error);
    kdk::sys::SockLen length = sizeof address;
    if (listener.socket != kdk::sys::kNoSocket &&
        getsockname(listener.socket, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        listener.port = ntohs(address.sin_port);
    return listener;
}

// A port with nothing behind it: listened on for a moment, then released.
inline unsigned short refusedLoopbackPort()
{
    const LoopbackListener listener = listenOnLoopback();
    kdk::sys::closeSocket(listener.socket);
    return listener.port;
}

#endif
