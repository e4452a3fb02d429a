/*
 * Receives OSC bundles on a loopback UDP socket and checks the float sequence number each one
 * carries, keeping "/COG/" bundles and the others as two separate streams with their own counts,
 * order checks and timestamped arrival lists. The constructor binds the socket, reset drains stale
 * datagrams and sets up a run, and start launches the thread. That thread receives in batches,
 * turns kernel arrival stamps into monotonic nanoseconds and hands each datagram to record, which
 * parses, counts and fires the callback. stop wakes the blocked thread with a private datagram and
 * joins it; the thread's CPU time is stored only as the loop ends.
 */
#include "receiver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>

namespace bench {

namespace {

// Up to kBatch datagrams are taken per receive call, each into its own kDatagramMax-byte slot of
// one buffer.
constexpr int kBatch = 64;
constexpr std::size_t kDatagramMax = 2048;
// Sent with its terminating NUL (six bytes), and record matches on that exact size.
const char kWake[] = "!stop";

// OSC sizes and floats are big-endian and may sit at unaligned offsets, hence the memcpy.
std::uint32_t be32(const char *p)
{
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return ntohl(v);
}

float beFloat(const char *p)
{
    const std::uint32_t bits = be32(p);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

std::int64_t nsOf(const timespec &ts) { return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec; }

// The float argument of the message at `offset` (its size field), or false.
bool messageArgument(const char *data, std::size_t size, std::size_t offset, const char **address, float *value,
                     std::size_t *next)
{
    // An element of a bundle is a 4-byte size followed by the message itself.
    if (offset + 4 > size)
        return false;
    const std::size_t length = be32(data + offset);
    const std::size_t start = offset + 4;
    // Twelve bytes is the least a one-float message can take: a padded address, the ",f" tag
    // string and the float.
    if (length < 12 || start + length > size)
        return false;
    *address = data + start;
    const std::size_t addressLength = strnlen(data + start, length);
    // The address plus its NUL is padded to a multiple of four: "/COG/PUSH" has 9 characters, (9 +
    // 4) & ~3 = 12, so its tags start 12 bytes in.
    const std::size_t tags = start + ((addressLength + 4) & ~std::size_t(3));
    if (tags + 8 > start + length || std::memcmp(data + tags, ",f\0\0", 4) != 0)
        return false;
    *value = beFloat(data + tags + 4);
    *next = start + length;
    return true;
}

} // namespace

std::int64_t monotonicNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return nsOf(ts);
}

Receiver::Receiver(int port)
{
    m_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (m_fd < 0) {
        m_error = std::string("socket: ") + std::strerror(errno);
        return;
    }
    // A deep queue, so that a burst never overflows while this thread waits
    // for a core; FORCE works as root, the plain option up to rmem_max.
    const int bytes = 32 * 1024 * 1024;
    // The forced option needs privilege; without it the plain option is tried, which the kernel
    // caps.
    if (::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    const int on = 1;
    ::setsockopt(m_fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        m_error = "cannot bind 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
        ::close(m_fd);
        m_fd = -1;
    }
}

int Receiver::port() const
{
    sockaddr_in self{};
    socklen_t length = sizeof self;
    if (m_fd < 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&self), &length) != 0)
        return -1;
    return ntohs(self.sin_port);
}

Receiver::~Receiver()
{
    stop();
    if (m_fd >= 0)
        ::close(m_fd);
}

void Receiver::reset(std::size_t capacity, std::int64_t target, std::int64_t period,
                     std::function<void(std::int64_t)> onCount, std::int64_t milestone)
{
    // Anything still queued belongs to an earlier run.
    char scratch[kDatagramMax];
    // The non-blocking receive fails once the queue is empty, which ends the drain.
    while (::recv(m_fd, scratch, sizeof scratch, MSG_DONTWAIT) >= 0) {
    }
    m_cog.clear();
    m_exp.clear();
    m_cog.reserve(capacity);
    m_exp.reserve(capacity);
    m_capacity = capacity;
    m_target = target;
    m_milestone = milestone;
    m_period = period;
    m_onCount = std::move(onCount);
    // With -1 the first sequence number expected is 0.
    m_lastCog = m_lastExp = -1;
    m_targetSignalled = m_milestoneSignalled = false;
    m_cogCount = m_expCount = m_outOfOrder = m_malformed = 0;
}

void Receiver::start()
{
    m_running = true;
    m_thread = std::thread([this] { loop(); });
}

void Receiver::stop()
{
    if (!m_thread.joinable())
        return;
    // Cleared before the wake is sent, so the loop ends after handling that batch.
    m_running = false;
    // Wakes the blocked receive; the loop sees the flag and ends.
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in self{};
    socklen_t length = sizeof self;
    ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&self), &length);
    ::sendto(fd, kWake, sizeof kWake, 0, reinterpret_cast<sockaddr *>(&self), length);
    ::close(fd);
    m_thread.join();
}

std::int64_t Receiver::threadCpuNs() const
{
    // Written only when the loop ends, so this reflects a finished run only when read after stop.
    return m_cpuNs;
}

void Receiver::loop()
{
    // Per receiver, so that several can run side by side; taken once per run.
    constexpr std::size_t kControl = CMSG_SPACE(sizeof(timespec));
    std::vector<char> buffers(kBatch * kDatagramMax), controls(kBatch * kControl);
    mmsghdr messages[kBatch];
    iovec iovs[kBatch];
    while (m_running) {
        // Rebuilt on every pass because each receive overwrites the lengths in these headers.
        for (int i = 0; i < kBatch; ++i) {
            iovs[i] = {&buffers[i * kDatagramMax], kDatagramMax};
            messages[i] = {};
            messages[i].msg_hdr.msg_iov = &iovs[i];
            messages[i].msg_hdr.msg_iovlen = 1;
            messages[i].msg_hdr.msg_control = &controls[i * kControl];
            messages[i].msg_hdr.msg_controllen = kControl;
        }
        // Blocks until one datagram is there, then takes whatever else is already queued without
        // waiting.
        const int n = ::recvmmsg(m_fd, messages, kBatch, MSG_WAITFORONE, nullptr);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Any error other than an interruption ends the thread.
            break;
        }
        // The kernel stamps arrivals on the real-time clock; the offset to
        // the monotonic clock is taken now, microseconds after the stamps.
        timespec rt, mono;
        clock_gettime(CLOCK_REALTIME, &rt);
        clock_gettime(CLOCK_MONOTONIC, &mono);
        const std::int64_t offset = nsOf(rt) - nsOf(mono);
        const std::int64_t fallback = nsOf(mono);
        for (int i = 0; i < n; ++i) {
            // A datagram without a stamp is dated at the moment the batch was collected.
            std::int64_t ns = fallback;
            for (cmsghdr *c = CMSG_FIRSTHDR(&messages[i].msg_hdr); c;
                 c = CMSG_NXTHDR(&messages[i].msg_hdr, c)) {
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                    timespec ts;
                    std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
                    ns = nsOf(ts) - offset;
                }
            }
            record(&buffers[i * kDatagramMax], messages[i].msg_len, ns);
        }
    }
    timespec cpu;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
    m_cpuNs = nsOf(cpu);
}

void Receiver::record(const char *data, std::size_t size, std::int64_t ns)
{
    if (size == sizeof kWake && std::memcmp(data, kWake, size) == 0)
        return;
    // Twenty bytes covers "#bundle\0", the 8-byte time tag and the first element's size; the first
    // message's size field is at offset 16.
    if (size < 20 || std::memcmp(data, "#bundle\0", 8) != 0) {
        ++m_malformed;
        return;
    }
    const char *address = nullptr;
    float value = 0;
    std::size_t next = 0;
    if (!messageArgument(data, size, 16, &address, &value, &next)) {
        ++m_malformed;
        return;
    }
    // A "/COG/" bundle carries its number in its first message; any other bundle must reach
    // "/EXP/HORIEYE" five messages later.
    const bool isCog = std::strncmp(address, "/COG/", 5) == 0;
    if (!isCog) {
        // The sequence number rides on HORIEYE, the sixth message.
        for (int i = 0; i < 5; ++i) {
            if (!messageArgument(data, size, next, &address, &value, &next)) {
                ++m_malformed;
                return;
            }
        }
        if (std::strcmp(address, "/EXP/HORIEYE") != 0) {
            ++m_malformed;
            return;
        }
    }
    const std::int64_t seq = static_cast<std::int64_t>(value);
    std::int64_t &last = isCog ? m_lastCog : m_lastExp;
    // With a period the numbers wrap: with period 10, the number after 9 is expected to be 0.
    const std::int64_t expected = m_period > 0 ? (last + 1) % m_period : last + 1;
    if (seq != expected)
        ++m_outOfOrder;
    // Resynchronising on the number just seen makes a single lost datagram count as one
    // out-of-order event, not as every one after it.
    last = seq;
    std::vector<Arrival> &list = isCog ? m_cog : m_exp;
    // Arrivals are kept only up to the capacity given to reset; the counts go on past it.
    if (list.size() < m_capacity)
        list.push_back({ns, seq});
    const std::int64_t count = isCog ? ++m_cogCount : ++m_expCount;
    // Progress is measured by the smaller count, so a snapshot counts only once both of its
    // bundles are in.
    const std::int64_t both = std::min(m_cogCount.load(), m_expCount.load());
    (void)count;
    if (m_onCount) {
        // Each signal fires at most once per reset, and the milestone is checked first, so both
        // can fire on the same datagram.
        if (m_milestone > 0 && !m_milestoneSignalled && both >= m_milestone) {
            m_milestoneSignalled = true;
            m_onCount(both);
        }
        if (!m_targetSignalled && both >= m_target) {
            m_targetSignalled = true;
            m_onCount(both);
        }
    }
}

} // namespace bench
