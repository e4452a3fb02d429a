// The recording file, both ways. The first input byte picks the way:
//   even: the rest is a datagram; its rows, written as CSV and read back,
//         must give the very same bytes (nothing a relay receives is lost);
//   odd:  the rest is a recording's text; reading it must end in a datagram
//         list or a refusal that names a line, and every datagram read must
//         come out of its own rows again unchanged.
#include "oscrows.h"
#include "recordingfile.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

[[noreturn]] void die(const char *what)
{
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// Rows -> CSV -> rows -> bytes, for one datagram.
std::string throughFile(std::string_view datagram, bool *ok)
{
    std::vector<recording::Row> rows;
    recording::appendRows(datagram.data(), datagram.size(), 1234567, 42, rows);
    std::string text = recording::fileHeader("fuzz", {});
    for (const recording::Row &row : rows)
        recording::appendCsvLine(text, row);
    std::string back, error;
    int datagrams = 0;
    *ok = recording::readRecordingText(
        text, "fuzz",
        [&](const std::vector<recording::Row> &got, std::string *what, std::size_t *bad) {
            ++datagrams;
            return recording::buildDatagram(got.data(), got.size(), back, what, bad);
        },
        nullptr, &error);
    if (*ok && datagrams != 1)
        die("one datagram became several");
    return back;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::string_view rest(reinterpret_cast<const char *>(data) + 1, size - 1);
    bool ok = false;
    if (data[0] % 2 == 0) {
        if (throughFile(rest, &ok) != rest || !ok)
            die("a datagram did not come back byte for byte");
        return 0;
    }
    std::string error;
    std::vector<std::string> read;
    std::string bytes;
    const bool accepted = recording::readRecordingText(
        rest, "fuzz",
        [&](const std::vector<recording::Row> &rows, std::string *what, std::size_t *bad) {
            if (!recording::buildDatagram(rows.data(), rows.size(), bytes, what, bad))
                return false;
            read.push_back(bytes);
            return true;
        },
        nullptr, &error);
    if (!accepted && error.rfind("fuzz: ", 0) != 0)
        die("a refusal that does not name the file");
    for (const std::string &d : read)
        if (throughFile(d, &ok) != d || !ok)
            die("a datagram read from a file did not come back byte for byte");
    return 0;
}
