// The device stream's looks at the device for the loss watch: the device's clock and latency,
// the source's place on that clock, the continuations of the process, each fed to the watch
// (and recorded where asked); and the wait for the device to be in step before a source starts.
#pragma once

#include <al.h>
#include <alc.h>

#include <cstdint>
#include <cstdio>
#include <optional>

#include "process/status.h"
#include "sound/device_opening.h"
#include "sound/device_traits.h"
#include "sound/loss_watch.h"
#include "sound/server_events.h"

struct device_watching {
    ALCdevice* device = nullptr;
    ALuint source = 0;
    device_functions al;
    device_traits traits;
    loss_watch watch;
    int continuations_seen = 0;
    // What the sound server says it did to the stream, where it says anything (server_events).
    const server_events* server = nullptr;
    unsigned disturbances_seen = 0;
    // The look as the device opened, until its first cycle has been seen; the same where a
    // source started before that cycle, until the cycle shows the device's traits; the last look.
    std::optional<device_reading> opened;
    std::optional<device_reading> first_cycle_due;
    // The device was held paused until its first source played (open_default_device): a
    // PulseAudio stream, which keeps a buffer ahead whatever its first cycle shows (it mixes
    // its whole buffer at once as it is let go, and the server may have played some of it by
    // the first look).
    bool held_paused = false;
    std::optional<device_reading> last_look;
    std::FILE* record = nullptr;  // where the events fed to the watch go too, if anywhere
};

// Begins watching the device just opened (its context current) and its source, and what the
// server says of its stream (nullptr: nothing).
void begin_watching(device_watching& w, const opened_device& opened, ALuint source, std::FILE* record);
device_reading read_device(const device_watching& w);
// A look while sound is on its way, fed to the watch where the device has a clock. `until`: the
// stream's sample that the sound on its way ends before (all that was handed, or where the
// source was paused); `unqueued`: the stream's samples of the buffers taken off the queue.
device_reading look(device_watching& w, bool playing, std::uint64_t until, std::uint64_t unqueued, std::uint32_t rate);
// The source has just (re)started with `handed` of the stream handed; the tool stops itself.
void watch_started(device_watching& w, std::uint64_t handed, std::uint64_t unqueued, std::uint32_t rate);
void watch_stopping(device_watching& w, const device_reading& at);
// What the watch has not judged yet is judged by what it saw: the sound is not followed further.
void judge_what_is_left(device_watching& w);
// Before a source starts: right after the device opened, until its first cycle (whose traits
// the watch is then told), unless the device has mixed nothing yet (its first cycle then takes
// the source's sound, and tells the traits while it plays); after the process was stopped (at
// `stopped_at`, or while nothing played), until the device is back in step with the steady
// clock. SE_EXIT when interrupted.
sound_error catch_up(device_watching& w, const std::optional<device_reading>& stopped_at);
