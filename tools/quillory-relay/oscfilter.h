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

// Whether `prefix` (non-empty) is `address` or an ancestor of it, by whole
// parts: "/COG" covers /COG and /COG/PUSH but not /COGX; "/COG/" covers
// /COG/PUSH.
bool coversAddress(std::string_view prefix, std::string_view address);

// True when no prefix is given or one of them covers the first address.
// Bytes without an OSC address never pass.
bool passes(const char *data, std::size_t size, const std::vector<std::string> &prefixes);

} // namespace relay

#endif
