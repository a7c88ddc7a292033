// The sink: the one way out of the driver and the tone patterns. Every tone and silence goes
// through it, and so do the texts that go with the sound, the waits for the sound and the end of
// the output. The output is the audio device until "-o" hands the sink a .wav file, and that
// file from then on; the device, opened for every run that sends anything, plays out what it
// was handed before.
#pragma once

#include <cstdio>

#include "process/status.h"
#include "sound/loss_watch.h"

// Opens the audio device (init_sound): before the first sending of every run, also of one whose
// sound goes into a file.
sound_error start_sound();
// From now on every sending goes into wave_file, a file newly opened for writing: its
// placeholder header is written, and the writer holds the file until finish_file closes it.
sound_error send_into_file(std::FILE* wave_file);
// The descriptor of the .wav file that the sound goes into, -1 while it goes to the device.
int output_file_descriptor();

// Appends one tone (freq Hz) or silence (freq 0) of msec milliseconds to the output.
sound_error fill_buffer_or_file(double freq, double msec);
// Writes a line of text on standard output as the sound that follows it begins: at once when the
// sound goes into the .wav file, once it is heard when it goes to the device.
void echo_with_sound(const char* text);

// Hands the samples still waiting for the device to it, and waits until it has played them
// (play_buffers, wait_for_buffers).
sound_error flush_sound();
// "--play": the samples still waiting for the device first, then the file, always on the device
// (play_wav), and waits until it has played them.
sound_error play_wav_file(const char* path);
// Waits until the device has played out what it was handed, to its last sample heard.
sound_error wait_until_heard();
// Writes, in order, every text still waiting for its sound.
void write_waiting_texts();

// Finishes the .wav file (its final header) and closes it; nothing to do without one.
sound_error finish_file();
// What became of the sound handed to the device on its way to being heard, over the whole run.
sound_loss lost_sound_of_run();
// Releases the device and everything of it; harmless when it was never opened.
void close_output();
