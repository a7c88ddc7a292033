// The files of a run: the text input of "-i" and "-I", and the .wav file of "-o", which the sink
// holds once it is open. Each is refused where it would be read and written at once, or mixed
// with the tool's own text.
#pragma once

#include "tweeq/run_settings.h"

// "-i": opens path as the text input.
void open_input(run_settings& rs, const char* path);
// "-I": standard input as the text input.
void use_standard_input(run_settings& rs);
// The text input closed, unless it is standard input.
void close_input(run_settings& rs);
// "-o", "--wav": opens path for writing, and from then on every sending goes into it.
void open_wave_file(run_settings& rs, const char* path);
// The .wav file finished and closed, its failure the run's where nothing failed before.
void close_wave_file(run_settings& rs);
