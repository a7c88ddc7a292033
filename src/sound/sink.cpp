/*
 * Directs each tone, silence and text to the audio device or to an open .wav file, by asking
 * wave_file_open() at every call. No choice is stored here, so the output changes only with
 * begin_wave_file and finish_wave_file.
 */
#include "sound/sink.h"

#include <cstdio>

#include "process/interruption.h"
#include "process/status.h"
#include "sound/device_stream.h"
#include "sound/loss_watch.h"
#include "sound/wave_file.h"
#include "sound/wave_playback.h"

sound_error start_sound()
{
    return init_sound();
}

sound_error send_into_file(std::FILE* wave_file)
{
    return begin_wave_file(wave_file);
}

int output_file_descriptor()
{
    return wave_file_descriptor();
}

sound_error fill_buffer_or_file(double freq, double msec)
{
    // Checked ahead of the choice of output, so an interrupted run appends nothing more to either
    // one.
    if (interruption() != 0) return SE_EXIT;
    return wave_file_open() ? fill_file(freq, msec) : fill_buffer(freq, msec);
}

void echo_with_sound(const char* text)
{
    if (wave_file_open()) {
        (void)std::fputs(text, stdout);  // ferror(stdout) is seen at the end of the run
    } else {
        echo_when_heard(text);
    }
}

// With a file open, the device may still hold samples sent before it: they are played too.
sound_error flush_sound()
{
    sound_error status = play_buffers();
    if (status == SE_NO_ERROR) status = wait_for_buffers();
    return status;
}

sound_error play_wav_file(const char* path)
{
    // Samples filled earlier go first, which keeps the order of sending. The first step that fails
    // skips the rest, and its error is what the caller gets.
    sound_error status = play_buffers();
    if (status == SE_NO_ERROR) status = play_wav(path);
    if (status == SE_NO_ERROR) status = wait_for_buffers();
    return status;
}

sound_error wait_until_heard()
{
    return play_out_sound();
}

void write_waiting_texts()
{
    write_waiting_echoes();
}

sound_error finish_file()
{
    return finish_wave_file();
}

sound_loss lost_sound_of_run()
{
    return lost_sound();
}

void close_output()
{
    close_sound();
}
