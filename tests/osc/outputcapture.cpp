#include "outputcapture.h"

#include <cstdio>
#include <unistd.h>

OutputCapture::OutputCapture(int fd) : m_fd(fd)
{
    if (!m_file.open())
        return;
    std::fflush(m_fd == 2 ? stderr : stdout);
    m_saved = ::dup(m_fd);
    ::dup2(m_file.handle(), m_fd);
}

OutputCapture::~OutputCapture()
{
    finish();
}

QByteArray OutputCapture::finish()
{
    if (m_saved < 0)
        return {};
    std::fflush(m_fd == 2 ? stderr : stdout);
    ::dup2(m_saved, m_fd);
    ::close(m_saved);
    m_saved = -1;
    m_file.seek(0);
    return m_file.readAll();
}
