/*
 * Converts script events to microsecond cues; the first Loop event ends the list and sets the loop
 * length.
 */
#include "playback.h"

Playback Playback::fromScript(const kdk::Script &script)
{
    Playback p;
    for (const kdk::ScriptEvent &e : script.events) {
        if (e.kind == kdk::EventKind::Loop) {
            p.loopUs = std::uint64_t(e.timeMs) * 1000;
            break;
        }
        p.cues.push_back({std::uint64_t(e.timeMs) * 1000, kdk::formatEventLine(e) + '\n'});
    }
    return p;
}
