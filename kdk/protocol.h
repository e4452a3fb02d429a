// The engine link's handshake, shared by the library and the simulator.
// docs/engine-protocol.md is the description a host implementer works from.
#ifndef KDK_PROTOCOL_H
#define KDK_PROTOCOL_H

#include "platform.h"

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace kdk::protocol {

constexpr std::string_view kName = "KDK-ENGINE";
constexpr int kVersion = 1;
// Handshake lines are short; anything longer is not our peer.
constexpr std::size_t kMaxHandshakeLine = 256;
// Connect, handshake included, answers within this.
constexpr std::chrono::milliseconds kConnectBound{3000};
// Pause between reconnect attempts after the link is lost.
constexpr std::chrono::milliseconds kReconnectPause{1000};

// "KDK-ENGINE 1\n": the highest version the client speaks.
std::string clientHello(int version = kVersion);
// "KDK-ENGINE 1 OK <software>\n"
std::string hostAccept(int version, std::string_view software);
// "KDK-ENGINE ERROR <reason>\n"
std::string hostRefuse(std::string_view reason);

// Host side: the version a client offers, or -1 when the line is no hello.
int parseClientHello(std::string_view line);

enum class Greeting { Accepted, Refused, Foreign };
// Client side: judges the host's first line (without '\n'). On Refused,
// *detail gets the host's reason.
Greeting parseHostGreeting(std::string_view line, int wantVersion, std::string *detail = nullptr);

// Client side: whether the bytes received so far can still begin a greeting,
// so foreign peers fail at their first byte instead of at the time bound.
bool couldBeGreeting(std::string_view received);

// Socket options for a link, on both ends: no Nagle delay (events are small
// and late ones are useless), and keepalive probes so a peer that vanished
// without closing is noticed within seconds. Only the host also limits how
// long its data may stay unacknowledged: the client sends nothing after its
// hello, and on Linux that limit would replace the quicker keepalive count.
void tuneLinkSocket(sys::Socket s);

} // namespace kdk::protocol

#endif
