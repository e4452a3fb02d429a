// Points the local engine at an engine script written for the test.
#ifndef KDKSCRIPT_H
#define KDKSCRIPT_H

#include <QByteArray>
#include <QFile>
#include <QString>

// Writes `text` to `path` and sets KDK_SCRIPT to it; false if it cannot be written.
inline bool useKdkScript(const QString &path, const QByteArray &text)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size())
        return false;
    file.close();
    qputenv("KDK_SCRIPT", QFile::encodeName(path));
    return true;
}

#endif
