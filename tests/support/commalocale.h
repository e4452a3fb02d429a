// Switches the C library to a decimal-comma locale for as long as it lives, as
// QApplication does for a user whose environment names one.
#ifndef COMMALOCALE_H
#define COMMALOCALE_H

#include <clocale>
#include <string>

class CommaLocale
{
public:
    CommaLocale() : m_saved(std::setlocale(LC_ALL, nullptr))
    {
        // glibc's name, then Windows' two spellings.
        for (const char *name : {"de_DE.UTF-8", "de-DE", "German_Germany.1252"})
            if (std::setlocale(LC_ALL, name) && *std::localeconv()->decimal_point == ',') {
                m_active = true;
                break;
            }
    }
    ~CommaLocale() { std::setlocale(LC_ALL, m_saved.c_str()); }
    CommaLocale(const CommaLocale &) = delete;
    CommaLocale &operator=(const CommaLocale &) = delete;

    // False when the system lacks the locale (Debian: install locales-all).
    bool active() const { return m_active; }

private:
    std::string m_saved;
    bool m_active = false;
};

#endif
