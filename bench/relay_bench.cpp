// What quillory-relay costs and adds, against a direct receiver in the same run:
//   1. a stream shaped like the program's (a "/COG/" bundle, then an "/EXP/"
//      bundle of eighteen messages) at 10,000 datagrams a second for 10 s,
//      each datagram sent both to a direct receiver and to the relay, which
//      passes it on to two receivers: datagrams lost and out of order at each,
//      and the latency the relay adds (relayed minus direct, per datagram);
//   2. the relay's CPU during that stream and its resident memory before and
//      after it;
//   3. its CPU while idle, as a user runs it (status line on);
//   4. a flood: datagrams sent as fast as one socket can, more than the relay
//      takes, and what the system dropped at the relay's listening socket,
//      by the relay's own count (its last status line) and by the difference
//      between what was sent and what it received;
//   5. recording: the same stream, in the same run, also goes to a second
//      relay with --record, to two receivers of its own: what it loses and
//      adds against the relay without --record, its CPU, and the rows it
//      wrote or could not;
//   6. replay: that recording sent by --replay to two receivers: datagrams
//      lost, out of order or changed, and how far each arrival is from the
//      time the recording relay's receiver got it (both from their first).
//
// Arrival times are the kernel's receive stamps (bench::Receiver), so no
// receiver's own wake-up is counted; each copy's latency runs from just
// before its own send call.
//
// Usage: bench_relay [--short] [--relay PATH]   (--short sends for 0.2 s and
// idles for 1 s; it checks only that everything arrives, never how fast)
#include "percentile.h"
#include "receiver.h"

#include <osc/OscOutboundPacketStream.h>

#include <algorithm>
#include <cmath>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

namespace {

using bench::monotonicNs;
using bench::percentile;

const char *const kExpressions[18] = {"WINK_LEFT", "WINK_RIGHT", "BLINK",     "LEFT_LID",    "RIGHT_LID", "HORIEYE",
                                      "LOOK_LEFT", "LOOK_RIGHT", "VERTEYE",   "LOOK_UP",     "LOOK_DOWN", "SMILE",
                                      "CLENCH",    "LAUGH",      "SMIRK_LEFT", "SMIRK_RIGHT", "FURROW",    "EYEBROW"};

// The relay as a child process; its stderr (the status lines) is read when
// it has stopped.
struct RelayProcess {
    pid_t pid = -1;
    int port = -1;
    int err = -1;
    std::string errText;

    bool start(const std::string &path, const std::vector<std::string> &args)
    {
        int out[2], errPipe[2];
        if (::pipe(out) != 0)
            return false;
        if (::pipe(errPipe) != 0) {
            ::close(out[0]);
            ::close(out[1]);
            return false;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
        posix_spawn_file_actions_addclose(&actions, errPipe[0]);
        std::vector<char *> argv{const_cast<char *>(path.c_str())};
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        const int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(errPipe[1]);
        err = errPipe[0];
        if (rc != 0) {
            std::fprintf(stderr, "bench_relay: cannot start %s: %s\n", path.c_str(), std::strerror(rc));
            ::close(out[0]);
            pid = -1;
            return false;
        }
        // "quillory-relay: listening on 127.0.0.1:PORT"
        std::string line;
        char c;
        while (line.find('\n') == std::string::npos && ::read(out[0], &c, 1) == 1)
            line += c;
        ::close(out[0]);
        if (line.find("quillory-relay: replaying ") == 0)
            return true;
        const std::size_t colon = line.rfind(':');
        if (line.find("listening on") == std::string::npos || colon == std::string::npos) {
            std::fprintf(stderr, "bench_relay: the relay said '%s'\n", line.c_str());
            return false;
        }
        port = std::atoi(line.c_str() + colon + 1);
        return true;
    }

    // Time on a CPU, in ns: the scheduler's own count where there is one.
    std::int64_t cpuNs() const
    {
        // Every thread's (the recorder's writer, the status line's), not only the main one's.
        const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
        if (DIR *dir = ::opendir(tasks.c_str())) {
            long long total = 0, ns = 0;
            bool any = false;
            while (const dirent *e = ::readdir(dir)) {
                std::ifstream sched(tasks + "/" + e->d_name + "/schedstat");
                if (e->d_name[0] != '.' && sched >> ns) {
                    total += ns;
                    any = true;
                }
            }
            ::closedir(dir);
            if (any)
                return total;
        }
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string skip;
        long long user = 0, system = 0;
        for (int i = 3; i < 14; ++i)
            fields >> skip;
        fields >> user >> system;
        return (user + system) * (1000000000LL / sysconf(_SC_CLK_TCK));
    }

    long residentKiB() const
    {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string key;
        long value = -1;
        while (status >> key) {
            if (key == "VmRSS:" && status >> value)
                return value;
            status.ignore(1 << 20, '\n');
        }
        return -1;
    }

    // SIGTERM, as Ctrl-C would (none with `wait`, for one that ends by
    // itself); the exit status.
    int stop(bool wait = false)
    {
        if (pid < 0)
            return -1;
        if (!wait)
            ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = -1;
        // A few status lines: the pipe held them all.
        char chunk[4096];
        ssize_t n;
        while (err >= 0 && (n = ::read(err, chunk, sizeof chunk)) > 0)
            errText.append(chunk, std::size_t(n));
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // A figure from the relay's last status line: the number before `words`
    // ("in", "dropped by the system"), or -1.
    long long lastStatus(const std::string &words) const
    {
        const std::size_t line = errText.rfind(" in, ");
        const std::size_t at = line == std::string::npos ? line : errText.find(" " + words, line - 1);
        if (at == std::string::npos)
            return -1;
        std::size_t begin = at;
        while (begin > 0 && std::isdigit(static_cast<unsigned char>(errText[begin - 1])))
            --begin;
        return begin == at ? -1 : std::atoll(errText.c_str() + begin);
    }

    // "416 KiB", as the relay's last status line gives the buffer it was granted.
    std::string receiveBuffer() const
    {
        const std::string words = "(receive buffer ";
        const std::size_t at = errText.rfind(words);
        if (at == std::string::npos)
            return "unknown";
        const std::size_t from = at + words.size();
        return errText.substr(from, errText.find(')', from) - from);
    }

    ~RelayProcess()
    {
        stop();
        if (err >= 0)
            ::close(err);
    }
};

std::size_t composeCog(char *buffer, std::size_t size, std::int64_t seq)
{
    osc::OutboundPacketStream p(buffer, size);
    p << osc::BeginBundleImmediate << osc::BeginMessage("/COG/PUSH") << float(seq) << osc::EndMessage
      << osc::EndBundle;
    return p.Size();
}

std::size_t composeExp(char *buffer, std::size_t size, std::int64_t seq)
{
    osc::OutboundPacketStream p(buffer, size);
    p << osc::BeginBundleImmediate;
    for (int i = 0; i < 18; ++i) {
        const std::string address = std::string("/EXP/") + kExpressions[i];
        p << osc::BeginMessage(address.c_str()) << (i == 5 ? float(seq) : 0.5f) << osc::EndMessage;
    }
    p << osc::EndBundle;
    return p.Size();
}

void sleepUntilNs(std::int64_t ns)
{
    const timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

struct SendTimes {
    std::vector<std::int64_t> direct, relayed, recorded; // per seq, just before each send call
};

// Latencies in ms, per seq, of one kind of datagram at one receiver.
std::vector<double> latencies(const std::vector<bench::Arrival> &arrivals, const std::vector<std::int64_t> &sent)
{
    std::vector<double> out;
    out.reserve(arrivals.size());
    for (const bench::Arrival &a : arrivals)
        if (a.seq >= 0 && std::size_t(a.seq) < sent.size())
            out.push_back(double(a.ns - sent[std::size_t(a.seq)]) / 1e6);
    return out;
}

// Relayed minus direct latency, for every datagram both receivers got; `sent`
// is when the relayed copy was sent.
std::vector<double> added(const std::vector<bench::Arrival> &direct, const std::vector<bench::Arrival> &relayed,
                          const SendTimes &times, const std::vector<std::int64_t> &sent)
{
    std::vector<std::int64_t> directNs(times.direct.size(), -1);
    for (const bench::Arrival &a : direct)
        if (a.seq >= 0 && std::size_t(a.seq) < directNs.size())
            directNs[std::size_t(a.seq)] = a.ns - times.direct[std::size_t(a.seq)];
    std::vector<double> out;
    for (const bench::Arrival &a : relayed) {
        const std::size_t i = std::size_t(a.seq);
        if (a.seq >= 0 && i < directNs.size() && directNs[i] >= 0)
            out.push_back(double((a.ns - sent[i]) - directNs[i]) / 1e6);
    }
    return out;
}

void join(std::vector<double> &into, const std::vector<double> &more) { into.insert(into.end(), more.begin(), more.end()); }

// For every datagram both got: |replayed - recorded| in ms, each arrival
// counted from its own receiver's first.
std::vector<double> paceErrors(const std::vector<bench::Arrival> &recorded, const std::vector<bench::Arrival> &replayed)
{
    std::vector<std::int64_t> at(recorded.size() + 1, -1);
    for (const bench::Arrival &a : recorded)
        if (a.seq >= 0 && std::size_t(a.seq) < at.size())
            at[std::size_t(a.seq)] = a.ns;
    std::vector<double> out;
    if (recorded.empty() || replayed.empty())
        return out;
    for (const bench::Arrival &a : replayed) {
        const std::size_t i = std::size_t(a.seq);
        if (a.seq >= 0 && i < at.size() && at[i] >= 0)
            out.push_back(std::abs(double((a.ns - replayed[0].ns) - (at[i] - recorded[0].ns))) / 1e6);
    }
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    bool quick = false;
    std::string relayPath = QUILLORY_RELAY_PATH;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--short") == 0) {
            quick = true;
        } else if (std::strcmp(argv[i], "--relay") == 0 && i + 1 < argc) {
            relayPath = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--short] [--relay PATH]\n", argv[0]);
            return 2;
        }
    }
    const int rate = 10000; // datagrams a second, half of them "/COG/"
    const double seconds = quick ? 0.2 : 10.0;
    const double idleSeconds = quick ? 1.0 : 10.0;
    const std::int64_t pairs = std::int64_t(rate / 2 * seconds);

    bench::Receiver direct(0), first(0), second(0), recFirst(0), recSecond(0);
    for (const bench::Receiver *r : {&direct, &first, &second, &recFirst, &recSecond}) {
        if (!r->ok()) {
            std::fprintf(stderr, "bench_relay: %s\n", r->error().c_str());
            return 1;
        }
    }
    RelayProcess relay;
    if (!relay.start(relayPath, {"--listen", "127.0.0.1:0", "127.0.0.1:" + std::to_string(first.port()),
                                 "127.0.0.1:" + std::to_string(second.port())}))
        return 1;
    const std::string recording = "/tmp/bench_relay_" + std::to_string(::getpid()) + ".csv";
    RelayProcess recorder;
    if (!recorder.start(relayPath, {"--listen", "127.0.0.1:0", "--record", recording, "--force",
                                    "127.0.0.1:" + std::to_string(recFirst.port()),
                                    "127.0.0.1:" + std::to_string(recSecond.port())}))
        return 1;
    for (bench::Receiver *r : {&direct, &first, &second, &recFirst, &recSecond}) {
        r->reset(std::size_t(pairs), pairs);
        r->start();
    }

    const int sender = ::socket(AF_INET, SOCK_DGRAM, 0);
    const int bytes = 4 << 20;
    ::setsockopt(sender, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
    auto to = [](int port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return a;
    };
    const sockaddr_in directAddress = to(direct.port()), relayAddress = to(relay.port),
                      recorderAddress = to(recorder.port);
    SendTimes cogTimes{std::vector<std::int64_t>(std::size_t(pairs)), std::vector<std::int64_t>(std::size_t(pairs)),
                       std::vector<std::int64_t>(std::size_t(pairs))};
    SendTimes expTimes = cogTimes;
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);

    // Pages touched by the first datagrams are not growth: the figure to
    // compare the end with is the one after the first 1 %.
    const long rssBefore = relay.residentKiB();
    const std::int64_t earlyPairs = pairs / 100;
    long rssEarly = -1;
    const std::int64_t cpu0 = relay.cpuNs(), recorderCpu0 = recorder.cpuNs();
    const std::int64_t start = monotonicNs() + 20000000;
    const std::int64_t period = 1000000000LL / rate;
    char buffer[1024];
    for (std::int64_t seq = 0; seq < pairs; ++seq) {
        for (int kind = 0; kind < 2; ++kind) {
            const std::size_t size = kind == 0 ? composeCog(buffer, sizeof buffer, seq)
                                               : composeExp(buffer, sizeof buffer, seq);
            SendTimes &times = kind == 0 ? cogTimes : expTimes;
            sleepUntilNs(start + (2 * seq + kind) * period);
            times.direct[std::size_t(seq)] = monotonicNs();
            ::sendto(sender, buffer, size, 0, reinterpret_cast<const sockaddr *>(&directAddress), sizeof directAddress);
            times.relayed[std::size_t(seq)] = monotonicNs();
            ::sendto(sender, buffer, size, 0, reinterpret_cast<const sockaddr *>(&relayAddress), sizeof relayAddress);
            times.recorded[std::size_t(seq)] = monotonicNs();
            ::sendto(sender, buffer, size, 0, reinterpret_cast<const sockaddr *>(&recorderAddress),
                     sizeof recorderAddress);
        }
        if (seq == earlyPairs)
            rssEarly = relay.residentKiB();
    }
    const double sendSeconds = double(monotonicNs() - start) / 1e9;
    // Everything arrives within microseconds; two seconds cover a busy machine.
    const std::int64_t giveUp = monotonicNs() + 2000000000LL;
    auto complete = [&](const bench::Receiver &r) { return r.cogCount() >= pairs && r.expCount() >= pairs; };
    while (monotonicNs() < giveUp && !(complete(direct) && complete(first) && complete(second) &&
                                       complete(recFirst) && complete(recSecond)))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const std::int64_t cpu1 = relay.cpuNs(), recorderCpu1 = recorder.cpuNs();
    const double loadSeconds = double(monotonicNs() - start) / 1e9;
    const long rssAfter = relay.residentKiB();
    for (bench::Receiver *r : {&direct, &first, &second, &recFirst, &recSecond})
        r->stop();
    ::close(sender);
    const int recorderStatus = recorder.stop();

    // Replay: the recording to two receivers, at its own pace.
    bench::Receiver replayFirst(0), replaySecond(0);
    for (bench::Receiver *r : {&replayFirst, &replaySecond}) {
        r->reset(std::size_t(pairs), pairs);
        r->start();
    }
    RelayProcess replayer;
    const std::int64_t replay0 = monotonicNs();
    const bool replayStarted =
        replayer.start(relayPath, {"--replay", recording, "127.0.0.1:" + std::to_string(replayFirst.port()),
                                   "127.0.0.1:" + std::to_string(replaySecond.port())});
    const int replayStatus = replayStarted ? replayer.stop(true) : -1;
    const double replaySeconds = double(monotonicNs() - replay0) / 1e9;
    const std::int64_t replayGiveUp = monotonicNs() + 2000000000LL;
    while (monotonicNs() < replayGiveUp && !(complete(replayFirst) && complete(replaySecond)))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    for (bench::Receiver *r : {&replayFirst, &replaySecond})
        r->stop();
    std::ifstream recorded(recording);
    long long rows = 0;
    for (std::string row; std::getline(recorded, row);)
        rows += !row.empty() && row[0] != '#';
    const long long recordingBytes = std::ifstream(recording, std::ios::ate | std::ios::binary).tellg();
    std::remove(recording.c_str());

    // Idle: the stream has stopped; the relay waits, printing its status line.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::int64_t idle0 = relay.cpuNs(), idleStart = monotonicNs();
    std::this_thread::sleep_for(std::chrono::milliseconds(long(idleSeconds * 1000)));
    const double idleCpu = double(relay.cpuNs() - idle0) / double(monotonicNs() - idleStart);

    // Flood: back to back from one socket, faster than the relay takes them.
    const std::int64_t floodCount = quick ? 20000 : 500000;
    const int flooder = ::socket(AF_INET, SOCK_DGRAM, 0);
    ::setsockopt(flooder, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
    std::int64_t flooded = 0;
    const std::size_t floodSize = composeCog(buffer, sizeof buffer, 0);
    const std::int64_t flood0 = monotonicNs();
    for (std::int64_t i = 0; i < floodCount; ++i)
        flooded += ::sendto(flooder, buffer, floodSize, 0, reinterpret_cast<const sockaddr *>(&relayAddress),
                            sizeof relayAddress) == ssize_t(floodSize);
    const double floodSeconds = double(monotonicNs() - flood0) / 1e9;
    ::close(flooder);
    // Let the relay empty its buffer before it is stopped.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const int status = relay.stop();
    const long long relayIn = relay.lastStatus("in");
    const long long systemDrops = relay.lastStatus("dropped by the system");

    const std::int64_t total = 2 * pairs;
    auto lost = [&](const bench::Receiver &r) { return total - r.cogCount() - r.expCount(); };
    std::printf("stream:            %lld datagrams (%lld \"/COG/\" of %zu bytes, %lld \"/EXP/\" of %zu bytes) at "
                "%d/s for %.1f s (sent in %.2f s), each to a direct receiver and through the relay to two\n",
                (long long)total, (long long)pairs, composeCog(buffer, sizeof buffer, 0), (long long)pairs,
                composeExp(buffer, sizeof buffer, 0), rate, seconds, sendSeconds);
    std::printf("lost:              direct %lld, relayed to the first %lld, to the second %lld  [goal 0]\n",
                (long long)lost(direct), (long long)lost(first), (long long)lost(second));
    std::printf("out of order:      direct %lld, first %lld, second %lld; malformed %lld\n",
                (long long)direct.outOfOrder(), (long long)first.outOfOrder(), (long long)second.outOfOrder(),
                (long long)(direct.malformed() + first.malformed() + second.malformed()));

    std::vector<double> directLatency = latencies(direct.cog(), cogTimes.direct);
    join(directLatency, latencies(direct.exp(), expTimes.direct));
    std::vector<double> relayed[2], extra[2];
    const bench::Receiver *targets[2] = {&first, &second};
    for (int t = 0; t < 2; ++t) {
        relayed[t] = latencies(targets[t]->cog(), cogTimes.relayed);
        join(relayed[t], latencies(targets[t]->exp(), expTimes.relayed));
        extra[t] = added(direct.cog(), targets[t]->cog(), cogTimes, cogTimes.relayed);
        join(extra[t], added(direct.exp(), targets[t]->exp(), expTimes, expTimes.relayed));
    }
    std::printf("latency, direct:   p50 %.3f ms, p99 %.3f ms, max %.3f ms\n", percentile(directLatency, 50),
                percentile(directLatency, 99), percentile(directLatency, 100));
    for (int t = 0; t < 2; ++t)
        std::printf("latency, relayed:  p50 %.3f ms, p99 %.3f ms, max %.3f ms  (%s target)\n",
                    percentile(relayed[t], 50), percentile(relayed[t], 99), percentile(relayed[t], 100),
                    t == 0 ? "first" : "second");
    for (int t = 0; t < 2; ++t)
        std::printf("added by relay:    p50 %.3f ms, p99 %.3f ms  (%s target: relayed minus direct, per datagram)\n",
                    percentile(extra[t], 50), percentile(extra[t], 99), t == 0 ? "first" : "second");
    std::printf("relay CPU:         %.2f%% of one core at %d datagrams/s to two targets (%.3f s CPU in %.2f s)\n",
                100.0 * double(cpu1 - cpu0) / (loadSeconds * 1e9), rate, double(cpu1 - cpu0) / 1e9, loadSeconds);
    std::printf("relay memory:      resident %ld KiB before the stream, %ld KiB after %lld datagrams, %ld KiB after "
                "%lld\n",
                rssBefore, rssEarly, (long long)(2 * earlyPairs + 2), rssAfter, (long long)total);
    std::printf("relay idle CPU:    %.4f%% of one core over %.0f s, status line on  [goal < 0.1%%]\n",
                100.0 * idleCpu, idleSeconds);
    const long long notTaken = relayIn < 0 ? -1 : (long long)(2 * pairs + flooded) - relayIn;
    std::printf("flood:             %lld datagrams of %zu bytes sent back to back in %.3f s (%.0f/s) to the relay\n",
                (long long)flooded, floodSize, floodSeconds, double(flooded) / floodSeconds);
    std::printf("dropped by system: %lld at the relay's listening socket by its own count (SO_RXQ_OVFL, SO_MEMINFO); sent minus "
                "received by the relay %lld; receive buffer %s\n",
                systemDrops, notTaken, relay.receiveBuffer().c_str());
    std::printf("relay exit:        status %d after SIGTERM\n", status);

    // With --record, from the same stream.
    std::vector<double> recordingExtra = added(direct.cog(), recFirst.cog(), cogTimes, cogTimes.recorded);
    join(recordingExtra, added(direct.exp(), recFirst.exp(), expTimes, expTimes.recorded));
    std::printf("with --record:     lost at its first receiver %lld, at its second %lld; out of order %lld, %lld  "
                "[goal 0]\n",
                (long long)lost(recFirst), (long long)lost(recSecond), (long long)recFirst.outOfOrder(),
                (long long)recSecond.outOfOrder());
    std::printf("added, --record:   p50 %.3f ms, p99 %.3f ms  (without --record: p50 %.3f ms, p99 %.3f ms)\n",
                percentile(recordingExtra, 50), percentile(recordingExtra, 99), percentile(extra[0], 50),
                percentile(extra[0], 99));
    std::printf("CPU, --record:     %.2f%% of one core, writer thread included (without --record: %.2f%%)\n",
                100.0 * double(recorderCpu1 - recorderCpu0) / (loadSeconds * 1e9),
                100.0 * double(cpu1 - cpu0) / (loadSeconds * 1e9));
    const long long notRecorded = recorder.lastStatus("not recorded");
    std::printf("recording:         %lld rows, %.1f MB; datagrams recorded %lld, not recorded %lld; exit status %d\n",
                rows, double(recordingBytes) / 1e6, recorder.lastStatus("recorded"),
                notRecorded < 0 ? 0 : notRecorded, recorderStatus);

    std::vector<double> pace = paceErrors(recFirst.cog(), replayFirst.cog());
    join(pace, paceErrors(recFirst.exp(), replayFirst.exp()));
    std::printf("replay:            %lld datagrams to two receivers in %.2f s, exit status %d; lost %lld and %lld, "
                "out of order %lld and %lld, malformed %lld  [goal 0]\n",
                (long long)total, replaySeconds, replayStatus, (long long)lost(replayFirst),
                (long long)lost(replaySecond), (long long)replayFirst.outOfOrder(),
                (long long)replaySecond.outOfOrder(), (long long)(replayFirst.malformed() + replaySecond.malformed()));
    std::printf("replay pace:       |replayed - recorded arrival|, from each first: p50 %.3f ms, p99 %.3f ms, max "
                "%.3f ms\n",
                percentile(pace, 50), percentile(pace, 99), percentile(pace, 100));

    const bool ok = lost(direct) == 0 && lost(first) == 0 && lost(second) == 0 && first.outOfOrder() == 0 &&
                    second.outOfOrder() == 0 && status == 0 && lost(recFirst) == 0 && lost(recSecond) == 0 &&
                    recorderStatus == 0 && notRecorded <= 0 && replayStatus == 0 && lost(replayFirst) == 0 &&
                    lost(replaySecond) == 0 && replayFirst.outOfOrder() == 0 && replaySecond.outOfOrder() == 0;
    if (!ok)
        std::fprintf(stderr, "bench_relay: datagrams were lost or reordered, not recorded, or a relay did not "
                             "stop cleanly\n");
    return ok ? 0 : 1;
}
