// Runs kdk-sim (or quillory-relay, which announces itself alike) for a test
// and reads back where it listens.
#ifndef SIMPROCESS_H
#define SIMPROCESS_H

#include <QProcess>
#include <QStringList>

class SimProcess {
public:
    explicit SimProcess(QString program);
    ~SimProcess(); // SIGTERM, then waits for the exit

    // Starts with `args` and waits for the "listening on" line.
    bool start(const QStringList &args, int timeoutMs = 5000);
    quint16 port() const { return m_port; }
    QString address() const { return m_address; }
    QProcess &process() { return m_process; }

private:
    QString m_program;
    QProcess m_process;
    QString m_address;
    quint16 m_port = 0;
};

#endif
