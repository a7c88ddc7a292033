// What the audio device can tell of its sound and how it takes it: found once, as it opens and
// in its first cycles, from what it reports and what it shows. The watch of the sound on its way
// reads these, never a backend's or a server's name.
#pragma once

struct device_traits {
    // It tells its clock (the samples its mixer has taken, as time) and its latency (how long the
    // last of them takes to be heard): ALC_SOFT_device_clock. Without it nothing is judged, and
    // the end of the sound is given a fixed time.
    bool has_clock = false;
    // It tells the source's place on that clock (AL_SOFT_source_latency): which sample of the
    // stream is heard when, for the texts written as their sound is heard.
    bool tells_source_place = false;
    // It reports a server that went away (ALC_EXT_disconnect). OpenAL Soft's PipeWire backend has
    // the extension but reports nothing: it only stops taking sound (see gone_after in the watch).
    bool reports_disconnect = false;
    // It keeps a buffer ahead of what it plays (PulseAudio's streams, ALSA): it holds its latency
    // of sound, and a server that finds it empty plays on without it or waits. A device that
    // takes a cycle at a time (PipeWire's own streams: its latency is at most the cycle) holds
    // that cycle, and waits for the next one whatever happens to the tool.
    bool buffers_ahead = true;
    // Its clock follows the steady clock. A device that takes every sample at once (ALSA's file
    // plugin on a null device) says nothing of when its sound is heard: its clock outruns the wall.
    bool clock_follows_wall = true;
};
