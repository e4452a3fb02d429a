#ifndef OUTPUTCAPTURE_H
#define OUTPUTCAPTURE_H

#include <QByteArray>
#include <QTemporaryFile>

// Redirects a standard stream's file descriptor (1 or 2) into a temporary file
// for as long as it lives. Nothing may call QVERIFY in between: Qt Test writes
// its own report to standard output.
class OutputCapture
{
public:
    explicit OutputCapture(int fd);
    ~OutputCapture();
    OutputCapture(const OutputCapture &) = delete;
    OutputCapture &operator=(const OutputCapture &) = delete;

    // Restores the stream and returns everything written while captured. If
    // the stream could not be captured it says so, so no comparison passes.
    QByteArray finish();

private:
    int m_fd;
    int m_saved = -1;
    bool m_failed = false;
    QTemporaryFile m_file;
};

#endif
