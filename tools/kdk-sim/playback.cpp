#include "playback.h"

Playback Playback::fromScript(const kdk::Script &script)
{
    Playback p;
    for (const kdk::ScriptEvent &e : script.events) {
        if (e.kind == kdk::EventKind::Loop) {
            p.loopMs = e.timeMs;
            break;
        }
        p.cues.push_back({e.timeMs, kdk::formatEventLine(e) + '\n'});
    }
    return p;
}
