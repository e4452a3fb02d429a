// --replay: a recording read back into the datagrams it was made of, to be
// sent again at the recorded pace.
#ifndef QUILLORY_RELAY_REPLAY_H
#define QUILLORY_RELAY_REPLAY_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace relay {

struct Recording {
    struct Datagram {
        std::uint64_t micros; // since the first datagram
        std::size_t offset;   // into bytes
        std::size_t size;
    };
    std::vector<Datagram> datagrams;
    std::string bytes; // all datagrams back to back: one allocation, not one each
    // With --loop, how long one round lasts: up to the recording's end when
    // it ended cleanly, else one average gap past its last datagram.
    std::uint64_t roundMicros = 0;
};

// False with *error "FILE: line N: ..." for a file that cannot be read or a
// row that is no datagram, and for a recording without datagrams.
bool loadRecording(const std::string &path, Recording &out, std::string *error);

} // namespace relay

#endif
