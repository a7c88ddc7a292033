// The .wav writer: the header of the file of "-o", and the samples of each segment appended to it.
#pragma once

#include <cstdio>

#include "sound/status.h"

// Appends a segment's samples to the .wav file that begin_wave_file began (any other stream
// is refused with SE_FILE_WRITE_ERROR), computed through one buffer of 4096 samples.
sound_error fill_file(double freq, double msec, std::FILE* wave_file);
// Writes the placeholder header into a newly opened .wav file; from then on the writer counts
// the file's length.
sound_error begin_wave_file(std::FILE* wave_file);
// Writes the header with the file's final sizes, and leaves the position at its end. The
// writer lets go of the file on every way out, finished or not: the caller may then close it.
sound_error finish_wave_file(std::FILE* wave_file);
