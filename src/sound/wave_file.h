// .wav files: the writer, which appends the samples of each segment to the file of "-o", and
// the playback of a file that the tool wrote ("--play").
#pragma once

#include <cstdint>
#include <cstdio>

#include "sound/status.h"
#include "sound/wave_format.h"

// Appends a segment's samples to the .wav file that begin_wave_file began (any other stream
// is refused with SE_FILE_WRITE_ERROR), computed through one buffer of 4096 samples.
sound_error fill_file(double freq, double msec, std::FILE* wave_file);
// Writes the placeholder header into a newly opened .wav file; from then on the writer counts
// the file's length.
sound_error begin_wave_file(std::FILE* wave_file);
// Writes the header with the file's final sizes, and leaves the position at its end. The
// writer lets go of the file on every way out, finished or not: the caller may then close it.
sound_error finish_wave_file(std::FILE* wave_file);

// Plays a .wav file that the tool wrote, and waits until it has been heard.
sound_error play_wav(const char* path);
// Opens, checks and loads a .wav file; samples is a new block (or none) that the caller frees.
// An interrupted run stops reading (SE_EXIT).
sound_error read_wav(const char* path, wave_header& header, std::int16_t*& samples);
// Queues the loaded samples at the file's own rate once the source has played what it had;
// the device copies them, and the caller may free them as soon as this returns.
sound_error play_wav_data(const wave_header& header, const std::int16_t* samples);
