/*
 * Receives UDP on loopback for tests. drain sends a numbered marker to its own port and collects
 * everything that arrives before it, so a test knows every earlier datagram is in without
 * sleeping. next blocks for a single datagram, and onDatagram switches to delivery from the event
 * loop.
 */
#include "udpreceiver.h"

#include <QDeadlineTimer>
#include <QThread>

bool UdpReceiver::bind(quint16 port, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!m_socket.bind(QHostAddress(QHostAddress::LocalHost), port)) {
        if (m_socket.error() != QAbstractSocket::AddressInUseError || deadline.hasExpired())
            return false;
        // Polling a port held by another process; there is no signal for it.
        QThread::msleep(100);
    }
    // 4 MiB (4 << 20 bytes), so a burst is not dropped before the test reads it.
    m_socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4 << 20);
    m_port = port;
    return true;
}

void UdpReceiver::close()
{
    m_socket.close();
}

QByteArray UdpReceiver::read()
{
    // Sized from pendingDatagramSize so the whole datagram fits in a single read.
    QByteArray datagram(int(m_socket.pendingDatagramSize()), Qt::Uninitialized);
    m_socket.readDatagram(datagram.data(), datagram.size());
    return datagram;
}

QList<QByteArray> UdpReceiver::drain(bool *ok, int timeoutMs)
{
    *ok = false;
    // Numbered per drain, so a marker left over from an earlier drain that timed out does not
    // match this one.
    const QByteArray marker = "quillory-test-marker-" + QByteArray::number(++m_markers);
    if (m_markerSender.writeDatagram(marker, QHostAddress::LocalHost, m_port) != marker.size())
        return {};

    QList<QByteArray> datagrams;
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        // When waitForReadyRead times out, the loop goes back to the deadline check, which then
        // ends it.
        if (!m_socket.hasPendingDatagrams() && !m_socket.waitForReadyRead(int(deadline.remainingTime())))
            continue;
        while (m_socket.hasPendingDatagrams()) {
            const QByteArray datagram = read();
            if (datagram == marker) {
                *ok = true;
                return datagrams;
            }
            datagrams.append(datagram);
        }
    }
    return {};
}

QByteArray UdpReceiver::next(int timeoutMs)
{
    if (!m_socket.hasPendingDatagrams() && !m_socket.waitForReadyRead(timeoutMs))
        return {};
    return read();
}

void UdpReceiver::onDatagram(std::function<void(const QByteArray &)> handler)
{
    // The connection lives as long as m_socket, which goes with this receiver, so the captured
    // this stays valid.
    QObject::connect(&m_socket, &QUdpSocket::readyRead, [this, handler] {
        while (m_socket.hasPendingDatagrams())
            handler(read());
    });
}
