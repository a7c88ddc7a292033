// The process's own needs before the device opens: a stack for each of the device's threads, a
// stack for the main thread, and the address space that OpenAL Soft and its backend take.
// OpenAL Soft crashes where its context cannot have them, and a backend that cannot have them
// says only that it found no device.
#pragma once

#include "process/status.h"

// Before the device opens: every thread started from now on (the device's own) has a stack of at
// least the floor, the main thread may grow its stack to its floor where the hard limit lets it,
// and the address space has room for the threads' stacks and the lightest device with its
// context. SE_OUT_OF_MEMORY where it has not.
sound_error make_room_for_device();
// Between the device's opening and the creation of its context: whether the address space has
// room for the context (its mixer thread's stack and its buffers).
bool room_for_context();
// The status of a device that did not open, or of a context that was not created, where the
// library says only that: SE_OUT_OF_MEMORY where the address space had no room for what that
// takes, `usual` (SE_NO_DEVICE, SE_NO_CONTEXT) otherwise.
sound_error device_failure(sound_error usual);
