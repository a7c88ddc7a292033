// Opening the default audio device, and what it reports it can tell beyond OpenAL 1.1.
#pragma once

#include <alc.h>
#include <alext.h>

#include "process/status.h"
#include "sound/device_traits.h"
#include "sound/server_events.h"

// The default device as it opened: its context, the listener to its sound server (nullptr where
// none answers), and whether the device is held paused until its first source plays.
struct opened_device {
    ALCdevice* device = nullptr;
    ALCcontext* context = nullptr;
    server_events* server = nullptr;
    bool held_paused = false;
};

// Opens the default device, listens to its server and creates its context, in a thread of its
// own that has every handled signal blocked: the device's threads inherit that mask, so that
// each such signal reaches the main thread, which waits in a device call where an interrupting
// signal ends the process at once. SE_NO_DEVICE, SE_NO_CONTEXT; SE_OUT_OF_MEMORY where the
// thread cannot start (no memory for its stack, or no more threads). What was made is left for
// the caller to release.
//
// A device whose context is made mixes ahead at once, and its first sound waits behind that
// silence (OpenAL Soft's pulse backend fills its stream buffer, about 70 ms). On PulseAudio,
// which plays a stream from its first write on however short that is, the device is held paused
// (ALC_SOFT_pause_device) from before its context is made until its first source plays, so that
// its first write carries the sound. Not on PipeWire's pulse server: one whose cycle is longer
// than that first write plays it and then silence for the rest of the cycle.
sound_error open_default_device(opened_device& opened);
// Lets a device held paused mix from now on; nothing where it is not held.
void resume_held_device(opened_device& opened);

// OpenAL Soft's functions that the device stream uses, where the device has them: the device's
// clock and latency, and the source's place on that clock.
struct device_functions {
    LPALCGETINTEGER64VSOFT get_device_integer64 = nullptr;
    LPALGETSOURCEI64VSOFT get_source_integer64 = nullptr;
};

// What the device reports as it opens (its context current): its extensions, and the functions
// for them.
device_traits reported_traits(ALCdevice* device, device_functions& functions);
