// Sound output: status codes, tone synthesis, the one sink every tone passes through,
// streaming to the audio device through OpenAL, the .wav writer and the .wav reader.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>

// Status of every fallible operation. 0 is success; SE_EXIT ends a run quietly.
enum sound_error : std::uint32_t {
    SE_NO_ERROR,
    SE_EXIT,
    SE_NO_DEVICE,
    SE_NO_CONTEXT,
    SE_UNKNOWN,
    SE_INVALID_NAME,
    SE_INVALID_ENUM,
    SE_INVALID_VALUE,
    SE_INVALID_OPERATION,
    SE_OUT_OF_MEMORY,
    SE_INVALID_FREQUENCY,
    SE_INVALID_WPM,
    SE_INVALID_BPM,
    SE_INVALID_MIDI,
    SE_INVALID_NOTE,
    SE_INVALID_TIME,
    SE_INVALID_GAP,
    SE_INVALID_OPTION,
    SE_INVALID_REPEATS,
    SE_FILE_READ_ERROR,
    SE_INPUT_FILE_OPEN_ERROR,
    SE_OUTPUT_FILE_OPEN_ERROR,
    SE_FILE_ALREADY_OPEN_ERROR,
    SE_FILE_WRITE_ERROR,
    SE_INVALID_FILE_FORMAT,
};

// An OpenAL error code (as alGetError returns it) as a status.
sound_error al_to_se_error(std::int32_t error);
// The member's name, "SE_UNKNOWN" for any value above 24. Static text.
const char* sound_error_text(sound_error code);
// The line the driver prints for a final status, or nullptr when it prints nothing.
const char* exit_message(sound_error code);

// ---- Interruption -------------------------------------------------------------------------

// SIGINT, SIGTERM, SIGHUP and SIGPIPE (each where it is not ignored already) ask the run to
// stop instead of ending the process at once; SIGXFSZ is ignored, so that a file-size limit
// shows as a failing write. The sink, the .wav writer and every wait of the device stream
// then return SE_EXIT, and the run closes as after an informational option. Inside a device
// call that may wait on the sound server, and at a second signal, the process ends at once
// (the .wav file finished in the first case).
// SIGTSTP, SIGTTIN and SIGTTOU stop the process; while the device stream plays, it pauses the
// source and the device first and continues them when the process continues.
void catch_interruptions();
// The signal that asked the run to stop, or 0.
int interruption();
// While fd is 0 or more, a read from that descriptor that waits for input ends when the
// run is interrupted: the descriptor then reads as ended. -1 for none.
void end_reads_on_interruption(int fd);
// Ends the process by the signal that interrupted the run, as if it had not been caught.
[[noreturn]] void die_of_interruption();

// ---- Synthesis ----------------------------------------------------------------------------

inline constexpr std::uint64_t sample_rate = 44100;

struct segment_size {
    std::uint64_t total_samples;
    std::uint64_t ramp_samples;
};

// Whole samples of a segment of msec milliseconds and of its fades, both truncated.
segment_size segment_samples(double msec);

// Samples first_index .. first_index + sample_count - 1 of the segment described by
// freq (0 is silence), ramp_samples and total_samples.
void write_data(std::int16_t* destination, double freq, std::uint64_t ramp_samples,
                std::uint64_t total_samples, std::uint64_t first_index, std::uint64_t sample_count);

// The sink: appends one tone (freq Hz) or silence (freq 0) of msec milliseconds to the
// .wav file when one is open, to the device stream otherwise.
sound_error fill_buffer_or_file(double freq, double msec, std::FILE* wave_file);

// ---- Device stream ------------------------------------------------------------------------

// Opens the default device and creates its context, the three buffers, the one-second
// sample area and the source. Called once per run, before the first sending.
sound_error init_sound();
// Appends one segment to the sample area, handing each full second to the device; waits for
// a buffer when three seconds are queued.
sound_error fill_buffer(double freq, double msec);
// Hands the samples waiting in the sample area to the device and makes sure the source plays.
sound_error play_buffers();
// Waits until the source no longer plays, then takes every queued buffer off its queue.
sound_error wait_for_buffers();
// Whether the source is playing; a query that fails counts as not playing.
bool sound_playing();
// What became of the sound handed to the device on its way to being heard: all of it was
// played; the sound server stalled while the source played, so that some of it may not have
// been heard; or some of it was dropped: the server played on while the tool was stopped
// (SIGSTOP), or was stopped itself and then skipped what it had missed. Measured where the
// device has a clock (ALC_SOFT_device_clock); a fact of the whole run, which close_sound keeps.
enum class sound_loss { none, stalled, dropped };
sound_loss lost_sound();
// Waits until the device has played out what it was handed: after the last sending of a run,
// so that the sound server's latency does not cut off the end of the sound.
sound_error play_out_sound();
// Releases whatever init_sound created, dropping what is still queued. Harmless when
// nothing was created.
void close_sound();

// The queue step: hands a block of 16-bit mono samples to the current slot and keeps the
// source playing.
sound_error queue_buffer(const std::int16_t* block, std::int32_t size_bytes, std::int32_t rate);

// ---- .wav files ---------------------------------------------------------------------------

inline constexpr std::size_t wave_header_size = 44;

struct wave_header {
    std::array<char, 4> riff_id;
    std::uint32_t riff_size;
    std::array<char, 4> wave_id;
    std::array<char, 4> fmt_id;
    std::uint32_t fmt_size;
    std::uint16_t audio_format;
    std::uint16_t num_channels;
    std::uint32_t sample_rate;
    std::uint32_t byte_rate;
    std::uint16_t block_align;
    std::uint16_t bits_per_sample;
    std::array<char, 4> data_id;
    std::uint32_t data_size;
};

// The header the writer puts in front of a file of file_length bytes.
wave_header header_for_length(std::uint64_t file_length);
// The 44 bytes of a header, little-endian whatever the host.
std::array<unsigned char, wave_header_size> encode_wave_header(const wave_header& header);
wave_header decode_wave_header(const std::array<unsigned char, wave_header_size>& bytes);

// riff_size of a file whose length is not known yet: the placeholder header that "-o" writes
// until the end of the run says so, and "--play" then takes the sizes from the file's length.
inline constexpr std::uint32_t unknown_riff_size = 0x80000024;

// Longest file the writer produces: the header's 32-bit sizes must hold its length.
inline constexpr std::uint64_t max_wave_file_length = 0xFFFFFFFFull;

// Appends a segment's samples to the .wav file, computed through one buffer of 4096 samples.
sound_error fill_file(double freq, double msec, std::FILE* wave_file);
// Writes the placeholder header into a newly opened .wav file; from then on the writer counts
// the file's length.
sound_error begin_wave_file(std::FILE* wave_file);
// Writes the header with the file's final sizes, and leaves the position at its end.
sound_error finish_wave_file(std::FILE* wave_file);

// Plays a .wav file that the tool wrote, and waits until it has been heard.
sound_error play_wav(const char* path);
// Opens, checks and loads a .wav file; samples is a new block (or none) that the caller frees.
sound_error read_wav(const char* path, wave_header& header, std::int16_t*& samples);
// Queues the loaded samples at the file's own rate once the source has played what it had.
sound_error play_wav_data(const wave_header& header, const std::int16_t* samples);
