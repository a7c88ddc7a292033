// The .wav writer: the header of the file of "-o", and the samples of each segment appended to
// it. The writer holds the file from begin_wave_file until finish_wave_file closes it.
#pragma once

#include <cstdio>

#include "process/status.h"

// Writes the placeholder header into a newly opened .wav file, and holds the file: from then on
// the writer counts its length, and an end of the process at once finishes it.
sound_error begin_wave_file(std::FILE* wave_file);
// Whether the writer holds a file; its descriptor, -1 for none.
bool wave_file_open();
int wave_file_descriptor();
// Appends a segment's samples to the file, computed through one buffer of 4096 samples;
// SE_FILE_WRITE_ERROR where the writer holds none.
sound_error fill_file(double freq, double msec);
// Writes the header with the file's final sizes and closes the file, finished or not; nothing
// to do where the writer holds none.
sound_error finish_wave_file();
