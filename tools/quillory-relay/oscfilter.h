// --only: which datagrams to pass, judged by their first OSC address.
#ifndef QUILLORY_RELAY_OSCFILTER_H
#define QUILLORY_RELAY_OSCFILTER_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace relay {

// The first OSC address in a datagram: a message's own, or for a bundle the
// first one among its elements, nested bundles included. Empty when there is
// none (an empty bundle, or bytes that are not OSC).
std::string_view firstOscAddress(const char *data, std::size_t size);

// True when no prefix is given or the first address starts with one of them.
bool passes(const char *data, std::size_t size, const std::vector<std::string> &prefixes);

} // namespace relay

#endif
