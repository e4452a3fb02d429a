/*
 * Parses the relay's command line into Options and turns endpoints into socket addresses.
 * parseCommandLine walks the arguments once, takes --name=value only for long options, and fills
 * Options field by field. It checks option combinations only after the loop, so options may come
 * in any order, and help or version skip those checks. parseEndpoint splits text into host and
 * port without any lookup; resolve later looks the host up, preferring IPv4, and formatAddress
 * prints an address back in numeric form.
 */
#include "commandline.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace relay {

const char kUsage[] =
    "Usage: quillory-relay [--listen [HOST:]PORT] [--only PREFIX]... [--ttl N] [--quiet]\n"
    "                      [--record FILE [--force]] TARGET...\n"
    "       quillory-relay --replay FILE [--speed X] [--loop] [--ttl N] [--quiet] TARGET...\n"
    "Passes every OSC datagram that arrives on a UDP port on, unchanged and in\n"
    "order, to every TARGET: another machine, another port, several receivers.\n"
    "Records them as a table (CSV), and sends a recording again.\n"
    "\n"
    "  TARGET              HOST:PORT, where HOST is an IPv4 address, an IPv6\n"
    "                      address in brackets ([::1]:9000) or a host name;\n"
    "                      broadcast and multicast addresses work too\n"
    "  --listen [HOST:]PORT  where to receive (default 127.0.0.1:7400, where\n"
    "                      Quillory sends); 0.0.0.0:PORT hears other machines\n"
    "  --only PREFIX       pass only datagrams whose first OSC address is PREFIX\n"
    "                      or lies under it, by whole parts: /COG passes /COG\n"
    "                      and /COG/PUSH, never /COGX (bundles stay whole; data\n"
    "                      that is not OSC never passes); may be given more\n"
    "                      than once\n"
    "  --ttl N             hops for multicast targets, 0 to 255 (default 1)\n"
    "  --record FILE       write every datagram received to FILE as CSV, one\n"
    "                      row per OSC message; targets are then optional\n"
    "  --force             with --record, overwrite FILE if it exists\n"
    "  --replay FILE       send the datagrams of a recording to the targets,\n"
    "                      byte for byte at the recorded pace, then exit\n"
    "  --speed X           with --replay, play X times as fast (0.5: half speed)\n"
    "  --loop              with --replay, start again at the end, until stopped\n"
    "  -q, --quiet         no status line on stderr\n"
    "  -h, --help          show this help and exit\n"
    "  -V, --version       show the version and exit\n"
    "\n"
    "Prints \"quillory-relay: listening on ADDR:PORT\" once listening, then a status\n"
    "line on stderr every 5 seconds. Stops on Ctrl-C or SIGTERM, at any time.\n"
    "Exit status: 0 stopped cleanly, 1 system failure, 2 bad command line,\n"
    "unknown host, listening address in use, a target twice, a target that\n"
    "is this machine on the listening port, or a recording that cannot be\n"
    "read or written.\n";

namespace {

// Whole text in base 10 and no more than max: for max 255, '255' passes, while '256', '+1', ' 1'
// and '' fail.
bool parseNumber(std::string_view text, unsigned long max, unsigned long &value)
{
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    return !text.empty() && ec == std::errc() && ptr == text.data() + text.size() && value <= max;
}

// Above 0 and finite: 0 would never send, and "inf" would not pace at all.
bool parseSpeed(std::string_view text, double &speed)
{
    // Accepts forms such as '2', '0.5' and '1e3'; '-1', '0' and 'nan' fail the above-zero test,
    // and 'inf' fails the finite one.
    double value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || ptr != text.data() + text.size() || !(value > 0) ||
        !std::isfinite(value))
        return false;
    speed = value;
    return true;
}

// Options that take no value; giving them one as --name=value is an error.
bool isFlag(std::string_view arg)
{
    return arg == "-h" || arg == "--help" || arg == "-V" || arg == "--version" || arg == "-q" || arg == "--quiet" ||
           arg == "--force" || arg == "--loop";
}

} // namespace

// Splits text without looking anything up. With brackets, everything up to the first ']' is the
// host; otherwise the last ':' splits, so 'box:9000' gives host 'box' and port 9000, and with
// portOptional a bare '7400' is a port alone. The host field is left untouched when the text names
// none, which keeps the caller's default.
bool parseEndpoint(std::string_view text, bool portOptional, Endpoint &endpoint, std::string *error)
{
    const std::string quoted = "'" + std::string(text) + "'";
    std::string_view host, port;
    bool bracketed = false;
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos) {
            *error = quoted + ": no ']' after the IPv6 address";
            return false;
        }
        // '[::1]:9000' gives host '::1'; the text inside the brackets is checked only by resolve,
        // which looks it up as a numeric IPv6 address.
        host = text.substr(1, close - 1);
        bracketed = true;
        const std::string_view rest = text.substr(close + 1);
        if (rest.empty() || rest.front() != ':') {
            *error = quoted + ": no port, write [ADDRESS]:PORT";
            return false;
        }
        port = rest.substr(1);
    } else {
        const std::size_t colon = text.rfind(':');
        if (colon == std::string_view::npos) {
            if (!portOptional) {
                *error = quoted + ": no port, write HOST:PORT";
                return false;
            }
            port = text;
        } else {
            host = text.substr(0, colon);
            port = text.substr(colon + 1);
            // A colon left in the host means an unbracketed IPv6 form such as '::1:9000', which is
            // refused rather than guessed.
            if (host.find(':') != std::string_view::npos) {
                *error = quoted + ": write an IPv6 address in brackets, as [::1]:9000";
                return false;
            }
        }
    }
    // ':9000' and '[]:9000' have an empty host and fail; a bare port has no colon and passes.
    if (host.empty() && (bracketed || text.find(':') != std::string_view::npos)) {
        *error = quoted + ": no host before the port";
        return false;
    }
    unsigned long number = 0;
    // Port 0 is what the system picks for a listener; no receiver has it.
    if (!parseNumber(port, 65535, number) || (number == 0 && !portOptional)) {
        *error = quoted + ": bad port '" + std::string(port) + "', want a number from " +
                 (portOptional ? "0" : "1") + " to 65535";
        return false;
    }
    endpoint.text = std::string(text);
    if (!host.empty())
        endpoint.host = std::string(host);
    endpoint.port = static_cast<std::uint16_t>(number);
    endpoint.bracketed = bracketed;
    return true;
}

// argv[0] is skipped. Each value option keeps its last value, except --only, which adds a prefix
// each time; every bare argument is collected as a target, in order.
bool parseCommandLine(int argc, const char *const *argv, Options &options, std::string *error)
{
    bool replayGiven = false, speedGiven = false, listenGiven = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        std::string_view value;
        bool inlineValue = false;
        // Only long options split at '=', so '-q=1' stays whole and is refused as unknown.
        if (arg.substr(0, 2) == "--") {
            const std::size_t eq = arg.find('=');
            if (eq != std::string_view::npos) {
                value = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
                inlineValue = true;
            }
        }
        const std::string name(arg);
        if (isFlag(arg)) {
            if (inlineValue) {
                *error = "option " + name + " takes no value";
                return false;
            }
            if (arg == "-h" || arg == "--help")
                options.action = Options::Action::Help;
            else if (arg == "-V" || arg == "--version")
                options.action = Options::Action::Version;
            else if (arg == "--force")
                options.force = true;
            else if (arg == "--loop")
                options.loop = true;
            else
                options.quiet = true;
            continue;
        }
        if (arg == "--listen" || arg == "--only" || arg == "--ttl" || arg == "--record" || arg == "--replay" ||
            arg == "--speed") {
            // A separate value is taken even if it starts with '-', so '--ttl --quiet' fails as a
            // bad TTL.
            if (!inlineValue) {
                if (i + 1 >= argc) {
                    *error = "option " + name + " needs a value";
                    return false;
                }
                value = argv[++i];
            }
            if (arg == "--listen") {
                // A bare port keeps the default host.
                Endpoint listen = Options().listen;
                if (!parseEndpoint(value, true, listen, error)) {
                    *error = "--listen " + *error;
                    return false;
                }
                options.listen = listen;
                listenGiven = true;
            } else if (arg == "--only") {
                // Only the leading '/' is checked here; '/COG' and '/' both pass.
                if (value.empty() || value.front() != '/') {
                    *error = "--only '" + std::string(value) + "': an OSC address prefix starts with '/'";
                    return false;
                }
                options.prefixes.emplace_back(value);
            } else if (arg == "--record" || arg == "--replay") {
                if (value.empty()) {
                    *error = "option " + name + " needs a file name";
                    return false;
                }
                (arg == "--record" ? options.record : options.replay) = std::string(value);
                if (arg == "--replay")
                    replayGiven = true;
            } else if (arg == "--speed") {
                if (!parseSpeed(value, options.speed)) {
                    *error = "--speed '" + std::string(value) + "': want a number above 0, such as 0.5 or 2";
                    return false;
                }
                speedGiven = true;
            } else {
                // This last branch is --ttl, the only value option left.
                unsigned long ttl = 0;
                if (!parseNumber(value, 255, ttl)) {
                    *error = "--ttl '" + std::string(value) + "': want a number from 0 to 255";
                    return false;
                }
                options.ttl = static_cast<int>(ttl);
                options.ttlGiven = true;
            }
            continue;
        }
        // A lone '-' is not treated as an option; it is parsed as a target and fails for want of a
        // port.
        if (arg.size() > 1 && arg.front() == '-') {
            *error = "unknown option '" + name + "'";
            return false;
        }
        Endpoint target;
        if (!parseEndpoint(arg, false, target, error)) {
            *error = "target " + *error;
            return false;
        }
        options.targets.push_back(target);
    }
    // Help and version skip the combination checks below, though not errors already found in the
    // loop.
    if (options.action != Options::Action::Run)
        return true;
    // Replay sends from a file, so options for receiving are refused; the message names --record,
    // --listen or --only, in that order of preference.
    if (replayGiven) {
        const char *receiving = !options.record.empty() ? "--record"
                                : listenGiven           ? "--listen"
                                : !options.prefixes.empty() ? "--only"
                                                        : nullptr;
        if (receiving) {
            *error = std::string(receiving) + " is for datagrams that arrive; --replay receives none";
            return false;
        }
    } else {
        // Without --replay, --speed and --loop have nothing to pace.
        const char *replayOnly = speedGiven ? "--speed" : options.loop ? "--loop" : nullptr;
        if (replayOnly) {
            *error = std::string(replayOnly) + " goes with --replay FILE";
            return false;
        }
    }
    // Without --record, --force has no file to overwrite.
    if (options.force && options.record.empty()) {
        *error = "--force goes with --record FILE";
        return false;
    }
    // Recording alone needs no target; relaying and replay need at least one.
    if (options.targets.empty() && options.record.empty()) {
        *error = replayGiven ? "no target: name at least one HOST:PORT to send the recording to"
                             : "no target: name at least one HOST:PORT to send to, or --record FILE";
        return false;
    }
    return true;
}

// Looks up endpoint.host and writes the chosen address, with endpoint.port, into address.
// Bracketed hosts are looked up as numeric IPv6 only, so no name lookup happens for them.
bool resolve(const Endpoint &endpoint, udp::Address &address, std::string *error)
{
    udp::initNetwork();
    addrinfo hints{};
    hints.ai_family = endpoint.bracketed ? AF_INET6 : AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = IPPROTO_UDP;
    if (endpoint.bracketed)
        hints.ai_flags = AI_NUMERICHOST;
    addrinfo *found = nullptr;
    const int rc = ::getaddrinfo(endpoint.host.c_str(), nullptr, &hints, &found);
    if (rc != 0) {
        *error = endpoint.bracketed ? "'" + endpoint.host + "' is not an IPv6 address"
                                    : "cannot find host '" + endpoint.host + "': " + gai_strerror(rc);
        return false;
    }
    // The first IPv4 result is preferred; the first IPv6 result is taken only when there is none,
    // so a name with both families is reached over IPv4.
    const addrinfo *chosen = nullptr;
    for (const addrinfo *a = found; a && !chosen; a = a->ai_next)
        if (a->ai_family == AF_INET)
            chosen = a;
    for (const addrinfo *a = found; a && !chosen; a = a->ai_next)
        if (a->ai_family == AF_INET6)
            chosen = a;
    if (!chosen) {
        ::freeaddrinfo(found);
        *error = "host '" + endpoint.host + "' has no IPv4 or IPv6 address";
        return false;
    }
    // Reset before copying so that bytes past ai_addrlen are zero.
    address = udp::Address();
    std::memcpy(&address.storage, chosen->ai_addr, chosen->ai_addrlen);
    address.length = static_cast<udp::SockLen>(chosen->ai_addrlen);
    ::freeaddrinfo(found);
    // When the first 12 bytes match kMapped, the last four are rebuilt as an AF_INET address, so
    // the port setting and printing below take the IPv4 branch.
    if (address.family() == AF_INET6) {
        const unsigned char *bytes = reinterpret_cast<sockaddr_in6 &>(address.storage).sin6_addr.s6_addr;
        static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        if (std::memcmp(bytes, kMapped, sizeof kMapped) == 0) {
            sockaddr_in v4{};
            v4.sin_family = AF_INET;
            std::memcpy(&v4.sin_addr, bytes + 12, 4);
            address = udp::Address();
            std::memcpy(&address.storage, &v4, sizeof v4);
            address.length = sizeof v4;
        }
    }
    // The port is set last, after any rebuild, in network byte order.
    if (address.family() == AF_INET)
        reinterpret_cast<sockaddr_in &>(address.storage).sin_port = htons(endpoint.port);
    else
        reinterpret_cast<sockaddr_in6 &>(address.storage).sin6_port = htons(endpoint.port);
    return true;
}

// Numeric form only, with no reverse lookup; IPv6 is bracketed to match the TARGET syntax, as in
// '[::1]:9000'.
std::string formatAddress(const udp::Address &address)
{
    char host[NI_MAXHOST] = "?";
    char port[NI_MAXSERV] = "?";
    ::getnameinfo(address.get(), address.length, host, sizeof host, port, sizeof port,
                  NI_NUMERICHOST | NI_NUMERICSERV);
    if (address.family() == AF_INET6)
        return "[" + std::string(host) + "]:" + port;
    return std::string(host) + ":" + port;
}

} // namespace relay
