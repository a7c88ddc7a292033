/*
 * Picks the device or the .wav file by whether wave_file is null, for tones and echoed text alike.
 */
#include "sound/sink.h"

#include <cstdio>

#include "sound/device_stream.h"
#include "sound/interruption.h"
#include "sound/status.h"
#include "sound/wave_file.h"

sound_error fill_buffer_or_file(double freq, double msec, std::FILE* wave_file)
{
    // Once the run is interrupted, neither destination gets another segment, however many the
    // caller still asks for.
    if (interruption() != 0) return SE_EXIT;
    return wave_file != nullptr ? fill_file(freq, msec, wave_file) : fill_buffer(freq, msec);
}

void echo_with_sound(const char* text, std::FILE* wave_file)
{
    if (wave_file == nullptr) {
        echo_when_heard(text);
    } else {
        (void)std::fputs(text, stdout);  // ferror(stdout) is seen at the end of the run
    }
}
