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
        m_active = std::setlocale(LC_ALL, "de_DE.UTF-8") && *std::localeconv()->decimal_point == ',';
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
