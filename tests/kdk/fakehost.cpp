/*
 * Runs a loopback TCP test server whose socket work all happens on one background thread, started
 * by the constructor and joined by the destructor. The test thread reaches that thread only
 * through a mutex-guarded command queue and an eventfd whose write wakes the thread's poll. The
 * thread serves one client at a time and collects bytes up to the first newline as the hello. It
 * then puts the configured reply ahead of any queued output and writes the buffer out as fast as
 * the socket takes it. closeListener blocks on a condition variable until the thread has really
 * closed the listening socket, and only then may reopenListener reuse the port.
 */
#include "fakehost.h"

#include "loopbacklistener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

FakeHost::FakeHost(QByteArray reply, bool waitForHello, bool closeAfterReply, quint16 port)
    : m_reply(reply.toStdString()), m_waitForHello(waitForHello), m_closeAfterReply(closeAfterReply)
{
    // Non-blocking counter: each write adds one and a single read drains it, so several posts made
    // before the thread wakes are handled in one pass that takes the whole queue.
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // On failure m_listenFd stays -1. poll ignores negative descriptors, so the thread runs but
    // never accepts.
    openListener(port);
    // Started last, after every field the thread reads has been set.
    m_thread = std::thread([this] { run(); });
}

FakeHost::~FakeHost()
{
    // The flag is set before the wake, so the wake branch's continue reaches the loop test and
    // sees it.
    m_stop = true;
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(m_wakeFd, &one, sizeof one);
    // Joined before any descriptor is closed, so the thread can never poll or read a closed or
    // reused one.
    m_thread.join();
    closeClient();
    if (m_listenFd >= 0)
        ::close(m_listenFd);
    ::close(m_wakeFd);
}

bool FakeHost::openListener(quint16 port)
{
    const LoopbackListener listener = listenOnLoopback(port);
    if (listener.socket == kdk::sys::kNoSocket)
        return false;
    const int fd = int(listener.socket);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    // Taken from the listener, so a requested port 0 becomes the free port actually chosen, and
    // reopening reuses that number.
    m_port = listener.port;
    m_listenFd = fd;
    return true;
}

// Queues under the lock and wakes the thread outside it, so the thread is never woken only to
// block on the mutex.
void FakeHost::post(Item item)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_items.push_back(std::move(item));
    }
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(m_wakeFd, &one, sizeof one);
}

void FakeHost::send(const QByteArray &bytes) { post({Command::Send, bytes.toStdString()}); }
void FakeHost::dropClient() { post({Command::Drop, {}}); }

// The command runs on the thread that owns the listener; the predicate also covers a listener that
// is already closed when the wait starts.
void FakeHost::closeListener()
{
    post({Command::CloseListener, {}});
    // The thread owns the listener; wait until it is really gone.
    std::unique_lock<std::mutex> lock(m_mutex);
    m_closed.wait(lock, [this] { return m_listenFd < 0; });
}

bool FakeHost::reopenListener()
{
    // Only called after closeListener; the thread does not touch a closed listener.
    std::lock_guard<std::mutex> lock(m_mutex);
    // Holding the mutex means the thread's copy of m_listenFd at the top of its loop is either -1
    // or the new descriptor, never a half-set value.
    const bool ok = openListener(m_port);
    const uint64_t one = 1;
    // Without this wake, a poll that started while the listener was -1 would keep waiting and
    // never see new connects.
    [[maybe_unused]] ssize_t n = ::write(m_wakeFd, &one, sizeof one);
    return ok;
}

QByteArray FakeHost::lastHello() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return QByteArray::fromStdString(m_lastHello);
}

// Also drops unsent output, including pending sends, and clears m_replied so the next client gets
// the reply again.
void FakeHost::closeClient()
{
    if (m_clientFd >= 0)
        ::close(m_clientFd);
    m_clientFd = -1;
    m_in.clear();
    m_out.clear();
    m_outPos = 0;
    m_replied = false;
}

void FakeHost::run()
{
    while (!m_stop) {
        int listenFd;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            listenFd = m_listenFd;
        }
        // Negative descriptors are ignored by poll, so a missing listener or client adds nothing
        // to the wait.
        pollfd p[3] = {{m_wakeFd, POLLIN, 0}, {listenFd, POLLIN, 0}, {m_clientFd, POLLIN, 0}};
        // Writes wait until the reply has been queued, so data sent before the hello stays behind
        // the greeting.
        if (m_clientFd >= 0 && m_replied && m_outPos < m_out.size())
            p[2].events |= POLLOUT;
        ::poll(p, 3, -1);

        // After commands the loop restarts to rebuild the poll set. Other readiness from this
        // round is reported again because poll is level-triggered.
        if (p[0].revents) {
            uint64_t count;
            [[maybe_unused]] ssize_t n = ::read(m_wakeFd, &count, sizeof count);
            std::deque<Item> items;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                // Swapping keeps the lock short; the items run without it.
                items.swap(m_items);
            }
            for (Item &item : items) {
                if (item.command == Command::Send) {
                    m_out += item.bytes;
                } else if (item.command == Command::Drop) {
                    closeClient();
                } else {
                    // Locked because closeListener waits on m_listenFd; the notify comes after it
                    // is -1.
                    std::lock_guard<std::mutex> lock(m_mutex);
                    closeClient();
                    if (m_listenFd >= 0)
                        ::close(m_listenFd);
                    m_listenFd = -1;
                    m_closed.notify_all();
                }
            }
            continue;
        }
        if (p[1].revents & POLLIN) {
            const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd >= 0) {
                // A new connection replaces the old one, which is closed without counting as
                // closed by the client.
                if (m_clientFd >= 0)
                    closeClient();
                m_clientFd = fd;
                ++m_accepted;
                if (!m_waitForHello) {
                    m_out.insert(m_outPos, m_reply);
                    m_replied = true;
                }
            }
        }
        if (m_clientFd < 0)
            continue;
        // Hang-up and error also go through recv, whose 0 or error result is what ends the client.
        if (p[2].revents & (POLLIN | POLLHUP | POLLERR)) {
            char buf[4096];
            const ssize_t n = ::recv(m_clientFd, buf, sizeof buf, 0);
            // A zero return is an orderly close. Any error other than EAGAIN also ends the client,
            // and both count as the client hanging up first.
            if (n == 0 || (n < 0 && errno != EAGAIN)) {
                ++m_clientsClosed;
                closeClient();
                continue;
            }
            // After the reply, incoming bytes are read only to notice a close and are otherwise
            // dropped.
            if (n > 0 && !m_replied) {
                m_in.append(buf, size_t(n));
                // Everything before the first newline is the hello, so "KDK-ENGINE 1\nrest"
                // records "KDK-ENGINE 1" and a trailing carriage return would be kept.
                const std::size_t nl = m_in.find('\n');
                if (nl != std::string::npos) {
                    {
                        std::lock_guard<std::mutex> lock(m_mutex);
                        m_lastHello = m_in.substr(0, nl);
                    }
                    // Nothing has been written before the reply, so m_outPos is 0 here. Queued
                    // sends "x" become reply + "x".
                    m_out.insert(m_outPos, m_reply);
                    m_replied = true;
                }
            }
        }
        if (m_replied && m_outPos < m_out.size()) {
            // Tried on every pass, not only on POLLOUT. MSG_DONTWAIT allows partial writes, and
            // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE.
            const ssize_t n =
                ::send(m_clientFd, m_out.data() + m_outPos, m_out.size() - m_outPos, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0)
                m_outPos += size_t(n);
            // With 10 bytes queued, a write of 6 leaves m_outPos at 6, and the next write of 4
            // empties the buffer.
            if (m_outPos == m_out.size()) {
                m_out.clear();
                m_outPos = 0;
            }
        }
        // Hangs up only once the reply and any queued bytes are fully flushed; this is not counted
        // in m_clientsClosed.
        if (m_replied && m_closeAfterReply && m_out.empty())
            closeClient();
    }
}
