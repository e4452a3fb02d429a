#include "relay.h"

#include "oscfilter.h"
#include "recorder.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <utility>

namespace relay {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kStatusEvery = std::chrono::seconds(5);
constexpr std::size_t kBufferSize = 65536;
// Datagrams taken per wake-up before the targets' errors and the stop
// request get a look.
constexpr int kBurst = 256;
// A second or more of a fast stream, for when the relay is not scheduled
// for a while; the system caps it (net.core.rmem_max on Linux).
constexpr int kReceiveBuffer = 4 << 20;
constexpr int kSendBuffer = 1 << 20;

std::uint16_t portOf(const udp::Address &a)
{
    if (a.family() == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in &>(a.storage).sin_port);
    return ntohs(reinterpret_cast<const sockaddr_in6 &>(a.storage).sin6_port);
}

bool sameHost(const udp::Address &a, const udp::Address &b)
{
    if (a.family() != b.family())
        return false;
    if (a.family() == AF_INET)
        return reinterpret_cast<const sockaddr_in &>(a.storage).sin_addr.s_addr ==
               reinterpret_cast<const sockaddr_in &>(b.storage).sin_addr.s_addr;
    return std::memcmp(&reinterpret_cast<const sockaddr_in6 &>(a.storage).sin6_addr,
                       &reinterpret_cast<const sockaddr_in6 &>(b.storage).sin6_addr, sizeof(in6_addr)) == 0;
}

bool isWildcard(const udp::Address &a)
{
    if (a.family() == AF_INET)
        return reinterpret_cast<const sockaddr_in &>(a.storage).sin_addr.s_addr == htonl(INADDR_ANY);
    const in6_addr any = IN6ADDR_ANY_INIT;
    return std::memcmp(&reinterpret_cast<const sockaddr_in6 &>(a.storage).sin6_addr, &any, sizeof any) == 0;
}

bool isMulticast(const udp::Address &a)
{
    if (a.family() == AF_INET)
        return (ntohl(reinterpret_cast<const sockaddr_in &>(a.storage).sin_addr.s_addr) >> 28) == 0xe;
    return reinterpret_cast<const sockaddr_in6 &>(a.storage).sin6_addr.s6_addr[0] == 0xff;
}

bool isLimitedBroadcast(const udp::Address &a)
{
    return a.family() == AF_INET &&
           reinterpret_cast<const sockaddr_in &>(a.storage).sin_addr.s_addr == htonl(INADDR_BROADCAST);
}

bool isLoopback(const udp::Address &a)
{
    if (a.family() == AF_INET)
        return (ntohl(reinterpret_cast<const sockaddr_in &>(a.storage).sin_addr.s_addr) >> 24) == 127;
    const in6_addr loopback = IN6ADDR_LOOPBACK_INIT;
    return std::memcmp(&reinterpret_cast<const sockaddr_in6 &>(a.storage).sin6_addr, &loopback, sizeof loopback) == 0;
}

bool listed(const udp::Address &a, const std::vector<sockaddr_storage> &addresses)
{
    for (const sockaddr_storage &s : addresses) {
        udp::Address b;
        b.storage = s;
        if (sameHost(a, b))
            return true;
    }
    return false;
}

// The same receiver: host, port and, for IPv6, the interface of a scoped
// address.
bool sameReceiver(const udp::Address &a, const udp::Address &b)
{
    if (!sameHost(a, b) || portOf(a) != portOf(b))
        return false;
    return a.family() != AF_INET6 || reinterpret_cast<const sockaddr_in6 &>(a.storage).sin6_scope_id ==
                                         reinterpret_cast<const sockaddr_in6 &>(b.storage).sin6_scope_id;
}

std::string describe(int error)
{
    // "Resource temporarily unavailable" would not tell the user anything.
    if (udp::wouldBlock(error))
        return "its send buffer is full, datagrams are dropped";
    return udp::errorText(error);
}

} // namespace

Relay::Relay(Options options, LineWriter &out) : options_(std::move(options)), out_(out), buffer_(kBufferSize) {}

Relay::~Relay()
{
    udp::closeSocket(listener_);
    for (Target &t : targets_)
        udp::closeSocket(t.socket);
}

namespace {

// Names looked up on a thread of their own: a resolver can take many seconds
// and cannot be interrupted, and a stop request must not wait for it.
struct Lookup {
    std::vector<Endpoint> endpoints;
    std::vector<udp::Address> addresses;
    std::size_t failed = 0; // index of the endpoint that failed, if any
    std::string error;
    std::atomic<bool> done{false};

    void run()
    {
        for (failed = 0; failed < endpoints.size(); ++failed)
            if (!resolve(endpoints[failed], addresses[failed], &error))
                break;
        done.store(true, std::memory_order_release);
    }
};

// How often a look-up's end is checked for while waiting for a stop request.
constexpr int kLookupPollMs = 20;

} // namespace

int Relay::lookUp(udp::Socket stop, std::string *error)
{
    auto lookup = std::make_shared<Lookup>();
    lookup->endpoints.push_back(options_.listen);
    lookup->endpoints.insert(lookup->endpoints.end(), options_.targets.begin(), options_.targets.end());
    lookup->addresses.resize(lookup->endpoints.size());
    std::thread worker([lookup] { lookup->run(); });
    udp::Watch watch;
    watch.socket = stop;
    while (!lookup->done.load(std::memory_order_acquire)) {
        udp::waitReadable(&watch, 1, kLookupPollMs);
        if (watch.ready) {
            // The look-up goes on until the process ends; it holds its own data.
            worker.detach();
            return kStopped;
        }
    }
    worker.join();

    // Every address first: a mistyped target is reported as such, whatever
    // holds the listening port.
    if (lookup->failed == 0) {
        *error = "--listen " + lookup->error;
        return 2;
    }
    targets_.resize(options_.targets.size());
    for (std::size_t i = 0; i < targets_.size(); ++i)
        targets_[i].name = options_.targets[i].text;
    if (lookup->failed < lookup->endpoints.size()) {
        *error = "target " + targets_[lookup->failed - 1].name + ": " + lookup->error;
        return 2;
    }
    listenAddress_ = lookup->addresses[0];
    for (std::size_t i = 0; i < targets_.size(); ++i)
        targets_[i].address = lookup->addresses[i + 1];
    return 0;
}

int Relay::open(udp::Socket stop, std::string *error)
{
    const bool replaying = !options_.replay.empty();
    // The recording first: nothing is opened for a file that cannot be sent.
    if (replaying && !loadRecording(options_.replay, replaying_, error))
        return 2;
    if (const int status = lookUp(stop, error))
        return status;
    // Once resolved, so that no spelling hides a duplicate.
    for (std::size_t i = 0; i < targets_.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (sameReceiver(targets_[j].address, targets_[i].address)) {
                *error = "targets " + targets_[j].name + " and " + targets_[i].name + " are the same address, " +
                         formatAddress(targets_[i].address) + ": each would get every datagram twice";
                return 2;
            }
        }
    }
    if (isMulticast(listenAddress_)) {
        *error = "--listen " + options_.listen.text +
                 " is a multicast group, which the relay does not join: listen on an address of this machine";
        return 2;
    }

    if (replaying) {
        for (Target &t : targets_)
            if (const int status = openTarget(t, error))
                return status;
        return 0;
    }

    listener_ = udp::openDatagram(listenAddress_.family());
    if (listener_ == udp::kNoSocket) {
        *error = "cannot open a socket: " + udp::errorText(udp::lastError());
        return 1;
    }
    if (listenAddress_.family() == AF_INET6 && isWildcard(listenAddress_))
        udp::acceptBothFamilies(listener_);
    udp::ignoreRefusals(listener_);
    udp::setBufferSizes(listener_, kReceiveBuffer, 0);
    receiveBuffer_ = udp::receiveBufferSize(listener_);
    countsDrops_ = udp::countDrops(listener_);
    if (!udp::bindTo(listener_, listenAddress_)) {
        const int e = udp::lastError();
        *error = "cannot listen on " + formatAddress(listenAddress_) + ": " + udp::errorText(e);
        if (udp::addressInUse(e))
            *error += " (another receiver or relay has that port: close it, or move it to another port"
                      " and give that port as a target)";
        return 2;
    }
    udp::boundAddress(listener_, listenAddress_); // the port the system picked for 0

    const kdk::sys::InterfaceAddresses here = kdk::sys::interfaceAddresses();
    for (Target &t : targets_) {
        if (loopsBack(t.address, here)) {
            *error = "target " + t.name + " is this machine on the relay's own port (it listens on " +
                     listenAddress() + "): every datagram would come back to it, for ever; give a receiver"
                     " on this machine another port";
            return 2;
        }
    }
    bool multicast = false;
    for (Target &t : targets_) {
        multicast = multicast || isMulticast(t.address);
        if (const int status = openTarget(t, error))
            return status;
    }
    if (options_.ttlGiven && !multicast)
        out_.post("quillory-relay: --ttl changes nothing here: it applies to multicast targets only, and no "
                  "target is a multicast group");

    if (!options_.record.empty()) {
        // Last, so that a command line refused above leaves no file behind.
        recorder_ = std::make_unique<Recorder>(options_.record, options_.force);
        if (!recorder_->open(error)) {
            recorder_.reset();
            return 2;
        }
    }

    watches_.resize(targets_.size() + 2);
    watches_[1].socket = listener_;
    for (std::size_t i = 0; i < targets_.size(); ++i)
        watches_[i + 2].socket = targets_[i].socket;
    return 0;
}

int Relay::openTarget(Target &target, std::string *error)
{
    target.socket = udp::openDatagram(target.address.family());
    if (target.socket == udp::kNoSocket) {
        *error = "target " + target.name + ": cannot open a socket: " + udp::errorText(udp::lastError());
        return 1;
    }
    udp::setBufferSizes(target.socket, 0, kSendBuffer);
    // Linux refuses to send to a broadcast address without it, and it
    // changes nothing for other addresses.
    if (target.address.family() == AF_INET)
        udp::allowBroadcast(target.socket);
    if (isMulticast(target.address))
        udp::setMulticastHops(target.socket, target.address.family(), options_.ttl);
    // Connected, so that a refusal (ICMP) comes back on this target's own
    // socket. Without a route yet, forward() tries again with each datagram.
    target.connected = udp::connectTo(target.socket, target.address);
    if (!target.connected)
        failed(target, udp::lastError(), false);
    return 0;
}

// This machine on the listening port, in any spelling, for a family the
// listener hears. "This machine" is generous: a listener on one address is
// not reached by datagrams to another, but a receiver that shares its port
// on another address of this machine is more likely a mistake than a plan.
bool Relay::loopsBack(const udp::Address &target, const kdk::sys::InterfaceAddresses &here) const
{
    if (portOf(target) != portOf(listenAddress_))
        return false;
    // An unspecified address names nothing but this machine, in either family.
    if (isWildcard(target))
        return true;
    const bool dualStack = listenAddress_.family() == AF_INET6 && isWildcard(listenAddress_);
    if (target.family() != listenAddress_.family() && !dualStack)
        return false;
    if (sameHost(target, listenAddress_) || isLoopback(target) || listed(target, here.own))
        return true;
    // Broadcasts come back only to a listener on all addresses.
    return isWildcard(listenAddress_) && (isLimitedBroadcast(target) || listed(target, here.broadcast));
}

std::string Relay::listenAddress() const { return formatAddress(listenAddress_); }

void Relay::run(udp::Socket stop)
{
    if (!options_.replay.empty()) {
        replay(stop);
        return;
    }
    if (!options_.quiet && !targets_.empty()) {
        std::string line = "quillory-relay: sending to";
        for (std::size_t i = 0; i < targets_.size(); ++i) {
            const std::string resolved = formatAddress(targets_[i].address);
            line += (i ? ", " : " ") + targets_[i].name;
            if (resolved != targets_[i].name)
                line += " (" + resolved + ")";
        }
        if (!options_.prefixes.empty()) {
            line += "; only datagrams whose first address starts with";
            for (std::size_t i = 0; i < options_.prefixes.size(); ++i)
                line += (i ? " or " : " ") + options_.prefixes[i];
        }
        out_.post(line);
    }

    watches_[0].socket = stop;
    Clock::time_point nextStatus = Clock::now() + kStatusEvery;
    for (;;) {
        int timeoutMs = -1; // quiet: nothing to do until a datagram comes
        if (!options_.quiet) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(nextStatus - Clock::now());
            timeoutMs = left.count() > 0 ? static_cast<int>(left.count()) : 0;
        }
        // A failed write is reported within a second, however quiet the stream.
        if (recorder_ && (timeoutMs < 0 || timeoutMs > 1000))
            timeoutMs = 1000;
        udp::waitReadable(watches_.data(), watches_.size(), timeoutMs);
        if (watches_[0].ready)
            break;
        if (watches_[1].ready)
            receiveBurst();
        if (recorder_)
            reportRecording();
        for (std::size_t i = 0; i < targets_.size(); ++i)
            if (watches_[i + 2].ready)
                drain(targets_[i]);
        if (!options_.quiet) {
            const Clock::time_point now = Clock::now();
            if (now >= nextStatus) {
                printStatus();
                nextStatus += kStatusEvery;
                if (nextStatus <= now) // after a suspend: no burst of lines
                    nextStatus = now + kStatusEvery;
            }
        }
    }
    if (recorder_) {
        recordingFailed_ = !recorder_->close();
        reportRecording();
    }
    if (!options_.quiet)
        printStatus();
}

void Relay::reportRecording()
{
    const std::string problem = recorder_->takeProblem();
    if (!problem.empty())
        out_.post("quillory-relay: recording " + recorder_->path() + ": cannot write: " + problem +
                  "; forwarding goes on, datagrams are no longer recorded");
}

void Relay::receiveBurst()
{
    for (int i = 0; i < kBurst; ++i) {
        std::uint32_t drops = dropsSeen_;
        const long n = udp::receiveFrom(listener_, buffer_.data(), buffer_.size(), lastSource_, &drops);
        if (n < 0) {
            if (!udp::wouldBlock(udp::lastError()))
                ++receiveErrors_;
            return;
        }
        ++in_;
        seeDrops(drops);
        const std::size_t size = static_cast<std::size_t>(n);
        if (recorder_)
            recorder_->add(buffer_.data(), size, Clock::now());
        if (!passes(buffer_.data(), size, options_.prefixes))
            continue;
        ++passed_;
        forward(buffer_.data(), size);
    }
}

void Relay::forward(const char *data, std::size_t size)
{
    for (Target &t : targets_) {
        if (!t.connected && !(t.connected = udp::connectTo(t.socket, t.address))) {
            failed(t, udp::lastError(), true);
            continue;
        }
        if (udp::sendDatagram(t.socket, data, size) >= 0)
            ++t.out;
        else
            failed(t, udp::lastError(), true);
    }
}

void Relay::drain(Target &target)
{
    // What comes back on a target's socket: a receiver's replies, which are
    // not ours to pass on, or the error of a refused datagram.
    for (int i = 0; i < kBurst; ++i) {
        if (udp::receive(target.socket, buffer_.data(), buffer_.size()) >= 0)
            continue;
        const int e = udp::lastError();
        if (udp::wouldBlock(e))
            return;
        failed(target, e, true);
    }
}

void Relay::failed(Target &target, int error, bool count)
{
    if (count)
        ++target.errors;
    if (target.reported)
        return;
    // Once per target: a dead receiver would otherwise fill the terminal.
    target.reported = true;
    out_.post("quillory-relay: to " + target.name + ": " + describe(error) + "; further errors for it are only counted");
}

void Relay::seeDrops(std::uint32_t count)
{
    // A queued datagram carries the count from when it arrived, which may be
    // behind one already seen; the count only grows (and wraps at 2^32).
    const std::uint32_t more = count - dropsSeen_;
    if (more == 0 || more > 0x7fffffffu)
        return;
    drops_ += more;
    dropsSeen_ = count;
}

void Relay::printStatus()
{
    // Drops after the last datagram received are not in its count.
    std::uint32_t drops = 0;
    if (countsDrops_ && udp::dropsNow(listener_, drops))
        seeDrops(drops);
    std::string line = "quillory-relay: " + std::to_string(in_) + " in";
    if (!options_.prefixes.empty())
        line += ", " + std::to_string(passed_) + " passed --only";
    if (receiveErrors_)
        line += ", " + std::to_string(receiveErrors_) + " receive errors";
    line += countsDrops_ ? ", " + std::to_string(drops_) + " dropped by the system" : ", system drops unknown";
    if (receiveBuffer_ >= 0)
        line += " (receive buffer " + std::to_string(receiveBuffer_ / 1024) + " KiB)";
    line += in_ ? ", last from " + formatAddress(lastSource_) : ", none yet";
    if (recorder_) {
        line += "; " + std::to_string(recorder_->recorded()) + " recorded";
        if (const std::uint64_t lost = recorder_->notRecorded())
            line += ", " + std::to_string(lost) + " not recorded";
    }
    for (const Target &t : targets_) {
        line += "; to " + t.name + ": " + std::to_string(t.out) + " out";
        if (t.errors)
            line += ", " + std::to_string(t.errors) + " errors";
    }
    out_.post(line);
    if (drops_ && !dropsExplained_) {
        dropsExplained_ = true;
        out_.post("quillory-relay: datagrams came faster than the relay took them and the system dropped them;"
                  " a larger receive buffer helps (on Linux, raise net.core.rmem_max: see man quillory-relay)");
    }
}

} // namespace relay
