#include "oscfilter.h"

#include <cstdint>
#include <cstring>

namespace relay {

namespace {

constexpr char kBundleTag[8] = {'#', 'b', 'u', 'n', 'd', 'l', 'e', '\0'};
constexpr std::size_t kBundleHeader = 16; // tag and time tag
// Deeper nesting than any sender uses; bounds the recursion on hostile input.
constexpr int kMaxDepth = 16;

std::string_view search(const char *data, std::size_t size, int depth)
{
    if (size >= kBundleHeader && std::memcmp(data, kBundleTag, sizeof kBundleTag) == 0) {
        if (depth == kMaxDepth)
            return {};
        std::size_t pos = kBundleHeader;
        while (size - pos >= 4) {
            const auto *p = reinterpret_cast<const unsigned char *>(data + pos);
            const std::uint32_t length = (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) |
                                         (std::uint32_t(p[2]) << 8) | std::uint32_t(p[3]);
            pos += 4;
            if (length > size - pos)
                return {}; // an element that claims more than is there: not OSC
            const std::string_view found = search(data + pos, length, depth + 1);
            if (!found.empty())
                return found;
            pos += length;
        }
        return {};
    }
    if (size == 0 || data[0] != '/')
        return {};
    const void *end = std::memchr(data, '\0', size);
    if (!end)
        return {};
    return std::string_view(data, static_cast<std::size_t>(static_cast<const char *>(end) - data));
}

} // namespace

std::string_view firstOscAddress(const char *data, std::size_t size) { return search(data, size, 0); }

bool coversAddress(std::string_view prefix, std::string_view address)
{
    if (address.substr(0, prefix.size()) != prefix)
        return false;
    // "/COG" stands for the part /COG and what lies under it, not /COGX.
    return address.size() == prefix.size() || prefix.back() == '/' || address[prefix.size()] == '/';
}

bool passes(const char *data, std::size_t size, const std::vector<std::string> &prefixes)
{
    if (prefixes.empty())
        return true;
    const std::string_view address = firstOscAddress(data, size);
    for (const std::string &prefix : prefixes)
        if (coversAddress(prefix, address))
            return true;
    return false;
}

} // namespace relay
