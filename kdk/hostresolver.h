// Turns the host text a user typed into socket addresses, within a deadline.
#ifndef KDK_HOSTRESOLVER_H
#define KDK_HOSTRESOLVER_H

#include "platform.h"

#include <chrono>
#include <string>
#include <vector>

namespace kdk {

struct SocketAddress {
    sockaddr_storage storage{};
    sys::SockLen length = 0;
    int family = 0;
};

// Trims blanks, checks the text can be a host name or address at all, then
// resolves it: numeric addresses at once, names without waiting past
// `deadline` (a look-up still running then is left to finish on its own
// thread, not waited for).
// Returns KDK_OK with at least one address, or KDK_ERR_HOST_NOT_FOUND,
// KDK_ERR_TIMEOUT or KDK_ERR_NETWORK.
int resolveHost(const std::string &host, unsigned short port,
                std::chrono::steady_clock::time_point deadline, std::vector<SocketAddress> &out);

// "127.0.0.1:3008" / "[::1]:3008", for messages.
std::string describeAddress(const SocketAddress &address);

} // namespace kdk

#endif
