// Resident size of this process, for the memory checks of the soak run and the
// fault tests.
#ifndef RESIDENTSIZE_H
#define RESIDENTSIZE_H

#include <QByteArray>
#include <QFile>
#include <QString>

// VmRSS in KiB, or -1 when /proc cannot be read.
inline long residentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

#endif
