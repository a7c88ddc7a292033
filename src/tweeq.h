// The command-line driver: the run's settings, the argument loop and the end of the run.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string_view>

#include "patterns.h"
#include "sound/status.h"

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
    std::FILE* wave_file = nullptr;
};

// Lenient decimal conversion of option values: the longest numeric prefix after white space
// (sign, digits, decimal point, exponent), 0 when there is none. Overflow gives infinity.
double read_number(std::string_view text);
// The same for a decimal integer (sign and digits), saturated to the 32-bit range.
std::int32_t read_integer(std::string_view text);

// The whole run for one command line; returns the process exit status.
int tweeq_main(int argc, char* argv[]);
