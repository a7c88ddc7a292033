// The driver's one record of the run: the settings that the options set, the text input that is
// open, and the status of the run so far.
#pragma once

#include <cstdint>
#include <cstdio>

#include "patterns.h"
#include "process/status.h"

struct run_settings {
    sound_error status = SE_NO_ERROR;
    bool need_init = true;
    double freq = -1;
    double time_msec = 200;
    std::int32_t repeats = 1;
    double gap_msec = 50;
    double bpm = 120;
    morse_speed morse;
    bool play_at_end = true;
    bool echo = false;
    bool fcc = false;
    std::FILE* input_file = nullptr;
};
