#ifndef UDPRECEIVER_H
#define UDPRECEIVER_H

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUdpSocket>

#include <functional>

// A plain UDP receiver on 127.0.0.1 at a given port. It never waits for a
// fixed time: to see that nothing (more) arrived it sends itself a marker
// datagram, which loopback delivers after everything sent before it.
class UdpReceiver
{
public:
    // Waits up to timeoutMs for the port to be free (another test run may
    // hold it). The receive buffer is made large enough for bursts.
    bool bind(quint16 port, int timeoutMs = 30000);
    void close();
    quint16 port() const { return m_port; }
    QString errorString() const { return m_socket.errorString(); }

    // Every datagram that arrived before a freshly sent marker, in order of arrival.
    // Empty with ok false when the marker did not come back within timeoutMs.
    QList<QByteArray> drain(bool *ok, int timeoutMs = 10000);

    // The next datagram, or a null array after timeoutMs.
    QByteArray next(int timeoutMs);

    // From now on each datagram goes to `handler` as it arrives, from the
    // event loop.
    void onDatagram(std::function<void(const QByteArray &)> handler);

private:
    QByteArray read();

    QUdpSocket m_socket;
    QUdpSocket m_markerSender;
    quint16 m_port = 0;
    quint32 m_markers = 0;
};

#endif
