// The sink: the one way every tone and silence goes out, to the .wav file or to the device.
#pragma once

#include <cstdio>

#include "sound/status.h"

// Appends one tone (freq Hz) or silence (freq 0) of msec milliseconds to the .wav file when
// one is open, to the device stream otherwise.
sound_error fill_buffer_or_file(double freq, double msec, std::FILE* wave_file);

// Writes a line of text on standard output as the sound that follows it begins: at once when the
// sound goes into the .wav file, once it is heard when it goes to the device.
void echo_with_sound(const char* text, std::FILE* wave_file);
