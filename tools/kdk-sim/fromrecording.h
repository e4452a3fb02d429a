// A recording of Quillory's own stream (quillory-relay --record) as engine
// events: a headset that connects, then one state per snapshot, that is per
// "/COG/" bundle and the "/EXP/" bundle after it, at the time of the "/COG/"
// bundle counted from the first, after a lead-in.
#ifndef KDKSIM_FROMRECORDING_H
#define KDKSIM_FROMRECORDING_H

#include "playback.h"
#include "script.h"

#include <cstdint>
#include <string>
#include <vector>

// The first snapshot comes this long after the link: the program takes a
// while to be ready for its first state, and events that wait for it would
// come in a burst instead of at the recorded pace.
constexpr std::uint64_t kLeadInUs = 500000;

struct RecordedState {
    std::uint64_t timeUs = 0;
    kdk::ScriptEvent event;
};

// False with *error "PATH: line N: ..." for a file that cannot be read or a
// row that maps to no engine state.
bool statesFromRecording(const std::string &path, std::vector<RecordedState> &out, std::string *error);

Playback playbackOf(const std::vector<RecordedState> &states);
// An engine script, times rounded to the millisecond.
std::string scriptOf(const std::vector<RecordedState> &states, const std::string &source);

#endif
