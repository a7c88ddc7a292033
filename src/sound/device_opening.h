// Opening the default audio device, and what it reports it can tell beyond OpenAL 1.1.
#pragma once

#include <alc.h>
#include <alext.h>

#include "process/status.h"
#include "sound/device_traits.h"

// Opens the default device and creates its context, in a thread of its own that has every
// handled signal blocked: the device's threads inherit that mask, so that each such signal
// reaches the main thread, which waits in a device call where an interrupting signal ends the
// process at once. SE_NO_DEVICE, SE_NO_CONTEXT; SE_OUT_OF_MEMORY where the thread cannot
// start (no memory for its stack, or no more threads). What was made is left for the caller to
// release.
sound_error open_default_device(ALCdevice*& device, ALCcontext*& context);

// OpenAL Soft's functions that the device stream uses, where the device has them: the device's
// clock and latency, and the source's place on that clock.
struct device_functions {
    LPALCGETINTEGER64VSOFT get_device_integer64 = nullptr;
    LPALGETSOURCEI64VSOFT get_source_integer64 = nullptr;
};

// What the device reports as it opens (its context current): its extensions, and the functions
// for them.
device_traits reported_traits(ALCdevice* device, device_functions& functions);
