// A script made ready to send: each event's line written once, shared
// read-only by every client session.
#ifndef KDKSIM_PLAYBACK_H
#define KDKSIM_PLAYBACK_H

#include "script.h"

#include <cstdint>
#include <string>
#include <vector>

struct Cue {
    // Microseconds: a recording keeps the program's own pace, finer than a
    // script's milliseconds.
    std::uint64_t timeUs = 0;
    std::string line; // with its '\n'
};

struct Playback {
    std::vector<Cue> cues;
    std::uint64_t loopUs = 0; // 0: play once, then stay linked and quiet

    static Playback fromScript(const kdk::Script &script);
};

#endif
