#include "simprocess.h"

#include <QDeadlineTimer>
#include <QRegularExpression>

SimProcess::SimProcess(QString program) : m_program(std::move(program)) {}

SimProcess::~SimProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
}

bool SimProcess::start(const QStringList &args, int timeoutMs)
{
    m_process.start(m_program, args);
    if (!m_process.waitForStarted(timeoutMs))
        return false;
    const QRegularExpression listening("^[a-z-]+: listening on (.*):(\\d+)$");
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        while (m_process.canReadLine()) {
            const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
            const QRegularExpressionMatch m = listening.match(line);
            if (m.hasMatch()) {
                m_address = m.captured(1);
                m_port = quint16(m.captured(2).toUInt());
                return true;
            }
        }
        // A process that exits without announcing itself fails at once rather than at the
        // deadline.
        if (m_process.state() == QProcess::NotRunning)
            return false;
        // At least 1 ms, so the wait is never given -1, which waitForReadyRead takes as no
        // timeout.
        m_process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
    }
    return false;
}
