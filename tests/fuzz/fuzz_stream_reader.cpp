// Bytes as they come off an engine link, cut into arbitrary chunks.
// Input layout: [limit][n][n chunk sizes][stream...]. The limit byte picks the
// line limit (small ones reach the oversized paths quickly), the chunk sizes
// are used in turn to cut the stream.
// The lines delivered must not depend on the cutting: exactly the complete
// lines that fit the limit, in order, each parsed as the network engine does.
#include "linereader.h"
#include "protocol.h"
#include "script.h"

#include <algorithm>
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

// What any cutting must produce: complete lines within the limit, and how
// many lines (a trailing partial one included) went over it.
std::vector<std::string> expectedLines(std::string_view stream, std::size_t limit,
                                       std::uint64_t &oversized)
{
    std::vector<std::string> out;
    oversized = 0;
    std::size_t pos = 0;
    while (pos < stream.size()) {
        const std::size_t nl = stream.find('\n', pos);
        const std::size_t end = nl == std::string_view::npos ? stream.size() : nl;
        if (end - pos > limit)
            ++oversized;
        else if (nl != std::string_view::npos)
            out.emplace_back(stream.substr(pos, end - pos));
        pos = end + 1;
    }
    return out;
}

void checkGreeting(std::string_view line)
{
    // A greeting the dialer would accept or read as a refusal must never be
    // cut short by the early foreign-peer check on one of its prefixes.
    const auto g = kdk::protocol::parseHostGreeting(line, kdk::protocol::kVersion);
    if (g == kdk::protocol::Greeting::Foreign)
        return;
    for (std::size_t n = 0; n <= line.size(); ++n)
        if (!kdk::protocol::couldBeGreeting(line.substr(0, n)))
            die("a valid greeting is refused part-way");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2)
        return 0;
    const std::size_t limit =
        data[0] & 0x80 ? kdk::LineReader::kDefaultMaxLine : static_cast<std::size_t>(data[0] & 0x3f);
    const std::size_t nSizes = data[1] & 0x0f;
    if (size < 2 + nSizes)
        return 0;
    const std::uint8_t *sizes = data + 2;
    const std::string_view stream(reinterpret_cast<const char *>(data + 2 + nSizes), size - 2 - nSizes);

    kdk::LineReader reader(limit);
    std::vector<std::string> got;
    std::size_t pos = 0;
    for (std::size_t i = 0; pos < stream.size(); ++i) {
        // A zero size is a read that returned nothing new; 0xff is a big read.
        std::size_t n = nSizes ? sizes[i % nSizes] : stream.size();
        if (n == 0xff)
            n = 4096;
        n = std::min(n, stream.size() - pos);
        reader.feed(stream.substr(pos, n), [&](std::string_view line) {
            if (line.size() > limit)
                die("line over the limit delivered");
            if (line.find('\n') != std::string_view::npos)
                die("line holds a newline");
            got.emplace_back(line);
            kdk::ScriptEvent event;
            kdk::parseEventLine(line, event, nullptr);
        });
        if (reader.pending() > limit)
            die("reader holds more than the limit");
        pos += n;
        if (nSizes && i > stream.size() + nSizes)
            break; // all sizes zero: the stream never advances
    }
    if (pos < stream.size())
        return 0;

    std::uint64_t oversized = 0;
    if (got != expectedLines(stream, limit, oversized))
        die("lines depend on how the stream was cut");
    if (reader.oversized() != oversized)
        die("oversized count is wrong");

    const std::size_t nl = stream.find('\n');
    checkGreeting(stream.substr(0, nl == std::string_view::npos ? stream.size() : nl));
    reader.reset();
    if (reader.pending() != 0)
        die("reset kept a partial line");
    return 0;
}
