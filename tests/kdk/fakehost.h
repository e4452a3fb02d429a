// A scripted stand-in for an engine host (or for something that is not one),
// serving one client at a time on its own thread so the engine under test can
// block in its connect while the host answers.
#ifndef FAKEHOST_H
#define FAKEHOST_H

#include <QByteArray>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

class FakeHost {
public:
    static QByteArray greeting() { return "KDK-ENGINE 1 OK fakehost\n"; }

    // Listens on 127.0.0.1 (port 0: any free port). Every client gets `reply`
    // once its hello line arrived (or at once when waitForHello is false);
    // closeAfterReply then hangs up.
    explicit FakeHost(QByteArray reply = greeting(), bool waitForHello = true, bool closeAfterReply = false,
                      quint16 port = 0);
    ~FakeHost();
    FakeHost(const FakeHost &) = delete;
    FakeHost &operator=(const FakeHost &) = delete;

    quint16 port() const { return m_port; }
    bool listening() const { return m_listenFd >= 0; }

    // Queued for the current client; written as the client reads.
    void send(const QByteArray &bytes);
    // Hangs up on the current client.
    void dropClient();
    // Stops listening (new connects are refused) / listens again on the same port.
    void closeListener();
    bool reopenListener();

    int accepted() const { return m_accepted.load(); }
    int clientsClosed() const { return m_clientsClosed.load(); } // the client hung up first
    QByteArray lastHello() const;

private:
    enum class Command { Send, Drop, CloseListener };
    // Plain strings inside: Qt's shared byte arrays would cross threads by
    // reference count, which thread checkers cannot see in an uninstrumented Qt.
    struct Item {
        Command command;
        std::string bytes;
    };

    bool openListener(quint16 port);
    void run();
    void post(Item item);
    void closeClient();

    std::string m_reply;
    bool m_waitForHello;
    bool m_closeAfterReply;
    quint16 m_port = 0;
    int m_listenFd = -1;
    int m_wakeFd = -1;
    int m_clientFd = -1;
    bool m_replied = false;
    std::string m_in;
    std::string m_out;
    std::size_t m_outPos = 0; // sent so far; avoids moving big buffers on every write

    mutable std::mutex m_mutex;
    std::condition_variable m_closed;
    std::deque<Item> m_items;
    std::string m_lastHello;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_accepted{0};
    std::atomic<int> m_clientsClosed{0};
    std::thread m_thread;
};

#endif
