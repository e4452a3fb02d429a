// An engine script in a temporary file that KDK_SCRIPT points to, for the
// benchmarks that play the local engine.
#ifndef SCRIPTFILE_H
#define SCRIPTFILE_H

#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

class ScriptFile
{
public:
    explicit ScriptFile(const std::string &text)
    {
        const char *dir = std::getenv("TMPDIR");
        m_path = std::string(dir && *dir ? dir : "/tmp") + "/quillory_bench_XXXXXX";
        const int fd = mkstemp(m_path.data());
        if (fd < 0 || write(fd, text.data(), text.size()) != ssize_t(text.size())) {
            std::perror("cannot write an engine script");
            std::exit(2);
        }
        close(fd);
        setenv("KDK_SCRIPT", m_path.c_str(), 1);
    }
    ~ScriptFile() { unlink(m_path.c_str()); }
    ScriptFile(const ScriptFile &) = delete;
    ScriptFile &operator=(const ScriptFile &) = delete;

private:
    std::string m_path;
};

#endif
