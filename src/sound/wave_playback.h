// .wav playback ("--play"): a file that the tool wrote, read, checked and played through the
// device stream.
#pragma once

#include <cstdint>

#include "process/status.h"
#include "sound/wave_format.h"

// Plays a .wav file that the tool wrote, and waits until it has been heard.
sound_error play_wav(const char* path);
// Opens, checks and loads a .wav file; samples is a new block (or none) that the caller frees.
// An interrupted run stops reading (SE_EXIT).
sound_error read_wav(const char* path, wave_header& header, std::int16_t*& samples);
// Queues the loaded samples at the file's own rate once the source has played what it had;
// the device copies them, and the caller may free them as soon as this returns.
sound_error play_wav_data(const wave_header& header, const std::int16_t* samples);
