// Placeholder until the network engine lands.
#include "engine.h"
#include "kdk.h"

namespace kdk {
int openNetworkEngine(const char *, unsigned short, std::unique_ptr<Engine> &)
{
    return KDK_ERR_NETWORK;
}
} // namespace kdk
