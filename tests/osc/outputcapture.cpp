/*
 * Sends file descriptor 1 or 2 into a temporary file. The constructor flushes the C stream, saves
 * the descriptor with dup and points it at the file. finish flushes again, restores the saved
 * descriptor and reads the file back.
 */
#include "outputcapture.h"

#include "linewriter.h"

#include <cstdio>
#include <unistd.h>

OutputCapture::OutputCapture(int fd) : m_fd(fd)
{
    std::fflush(m_fd == 2 ? stderr : stdout);
    if (!m_file.open() || (m_saved = ::dup(m_fd)) < 0 || ::dup2(m_file.handle(), m_fd) < 0)
    {
        m_failed = true;
        if (m_saved >= 0)
            ::close(m_saved);
        m_saved = -1;
    }
}

OutputCapture::~OutputCapture()
{
    finish();
}

QByteArray OutputCapture::finish()
{
    if (m_failed)
        return QByteArrayLiteral("(stream not captured)\n");
    // m_saved is -1 once finish has run, so a second call, including the destructor's, returns an
    // empty array.
    if (m_saved < 0)
        return {};
    std::fflush(m_fd == 2 ? stderr : stdout);
    if (m_fd == 1)
        standardOutput().waitWritten(std::chrono::seconds(10)); // the sender's lines are written by its own thread
    ::dup2(m_saved, m_fd);
    ::close(m_saved);
    m_saved = -1;
    m_file.seek(0);
    return m_file.readAll();
}
