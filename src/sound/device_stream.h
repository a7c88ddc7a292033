// The device stream: tones streamed to the default audio device through OpenAL, a second of
// samples at a time, in three buffers that the one source plays in turn.
#pragma once

#include <cstdint>
#include <cstdio>

#include "process/status.h"
#include "sound/loss_watch.h"

// Opens the default device and creates its context, the three buffers, the one-second
// sample area and the source. Called once per run, before the first sending.
sound_error init_sound();
// Appends one segment to the sample area, handing each full second to the device; waits for
// a buffer when three seconds are queued.
sound_error fill_buffer(double freq, double msec);
// Hands the samples waiting in the sample area to the device and makes sure the source plays.
// The device's sound then ends on a silent sample, so that nothing sounds after its end.
sound_error play_buffers();
// Waits until the source no longer plays and every text due with its sound has been written
// (see echo_when_heard), then takes every queued buffer off its queue.
sound_error wait_for_buffers();
// Whether the source is playing; a query that fails counts as not playing.
bool sound_playing();
// What became of the sound handed to the device on its way to being heard (see sound_loss),
// as the loss watch judged it where the device has a clock (ALC_SOFT_device_clock); a fact of
// the whole run, which close_sound keeps.
sound_loss lost_sound();
// Waits until the device has played out what it was handed: after the last sending of a run,
// so that the sound server's latency does not cut off the end of the sound.
sound_error play_out_sound();
// Releases whatever init_sound created, dropping what is still queued. Harmless when
// nothing was created.
void close_sound();

// Writes text (a line) on standard output once the sound handed to the device so far has been
// heard, that is, when the sound that follows begins to sound. Where the device cannot tell
// what it is playing (no ALC_SOFT_device_clock or AL_SOFT_source_latency), at once.
void echo_when_heard(const char* text);
// Writes at once, in order, every text that echo_when_heard still holds.
void write_waiting_echoes();

// The queue step: hands a block of 16-bit mono samples to the current slot and keeps the
// source playing.
sound_error queue_buffer(const std::int16_t* block, std::int32_t size_bytes, std::int32_t rate);
// The queue step for one piece of a block longer than one buffer takes: it first waits for its
// slot; the last piece ends on a silent sample, as the block of queue_buffer does.
sound_error queue_piece(const std::int16_t* block, std::int32_t size_bytes, std::int32_t rate, bool last);

// Records every event fed to the loss watch into `record` (see watch_trace.h), for the tests
// and the benchmarks; nullptr for none.
void record_watch_events(std::FILE* record);
