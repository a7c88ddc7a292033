#include "sound/wave_playback.h"

#include <alc.h>

#include <stdio.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "process/interruption.h"
#include "process/status.h"
#include "sound/device_stream.h"
#include "sound/synthesis.h"
#include "sound/wave_format.h"

namespace {

// The data chunk is read a piece at a time, a few milliseconds of reading each, so that an
// interrupted run does not first read a large file to its end.
constexpr std::size_t read_piece_bytes = std::size_t(1) << 20;

// What OpenAL Soft plays a buffer at: a step through its samples of the ratio of its rate to the
// device's, held in 1/4096ths (1.19, rounded; 1.24 holds it finer), and at most ten times the
// device's rate (1.24; 1.19 takes up to 255 times). A rate so low that the step rounds far from
// the ratio, or above the largest step, plays the file at another length.
constexpr double step_units = 4096;
constexpr std::uint64_t max_rate_ratio = 10;
// How far from its length a file may play: 0.5 %, less than a tenth of a semitone.
constexpr double length_tolerance = 0.005;

constexpr std::array<char, 4> riff_id = {'R', 'I', 'F', 'F'};
constexpr std::array<char, 4> wave_id = {'W', 'A', 'V', 'E'};
constexpr std::array<char, 4> fmt_id = {'f', 'm', 't', ' '};
constexpr std::array<char, 4> data_id = {'d', 'a', 't', 'a'};

// The chunks are those of a .wav file as the tool writes it: RIFF and WAVE, a format chunk of
// 16 bytes, the data chunk right behind it.
bool has_the_chunks(const wave_header& h)
{
    return h.riff_id == riff_id && h.wave_id == wave_id && h.fmt_id == fmt_id && h.fmt_size == 16 &&
           h.data_id == data_id;
}

// 16-bit mono PCM, each field saying so: two bytes a frame, and the byte rate of such frames.
bool is_16_bit_mono(const wave_header& h)
{
    return h.audio_format == 1 && h.num_channels == 1 && h.block_align == bytes_per_sample &&
           h.bits_per_sample == 8 * bytes_per_sample &&
           std::uint64_t(h.byte_rate) == std::uint64_t(h.sample_rate) * h.block_align;
}

// The file holds the data chunk, and the RIFF chunk holds the format and data chunks and lies
// within the file (what follows the data chunk, a pad byte or chunks of other writers, is left).
bool sizes_fit(const wave_header& h, long long file_length)
{
    const auto header_bytes = static_cast<long long>(wave_header_size);
    const long long riff_end = static_cast<long long>(h.riff_size) + 8;
    return file_length >= static_cast<long long>(h.data_size) + header_bytes &&
           riff_end >= static_cast<long long>(h.data_size) + header_bytes && riff_end <= file_length;
}

bool acceptable_header(const wave_header& h, long long file_length)
{
    return has_the_chunks(h) && is_16_bit_mono(h) && sizes_fit(h, file_length);
}

// The rate of the device that the current context plays on; the tool's own where it cannot tell.
std::uint32_t device_rate()
{
    ALCdevice* device = alcGetContextsDevice(alcGetCurrentContext());
    ALCint frequency = 0;
    if (device != nullptr) alcGetIntegerv(device, ALC_FREQUENCY, 1, &frequency);
    return frequency > 0 ? std::uint32_t(frequency) : std::uint32_t(sample_rate);
}

// Whether the device plays samples at `rate` for their own length.
bool plays_at_its_length(std::uint32_t rate)
{
    const std::uint32_t device = device_rate();
    if (rate == 0 || std::uint64_t(rate) > max_rate_ratio * device) return false;
    const double step = (static_cast<double>(rate) * step_units) / static_cast<double>(device);
    const double taken = std::max(1.0, std::round(step));
    return std::abs(taken - step) <= length_tolerance * step;
}

// Reads size bytes into block; SE_EXIT as soon as the run is interrupted.
sound_error read_data(std::FILE* file, void* block, std::uint32_t size)
{
    auto* bytes = static_cast<unsigned char*>(block);
    for (std::uint32_t done = 0; done < size;) {
        if (interruption() != 0) return SE_EXIT;
        const std::size_t piece = std::min<std::size_t>(size - done, read_piece_bytes);
        if (std::fread(bytes + done, 1, piece, file) < piece) return SE_FILE_READ_ERROR;
        done += static_cast<std::uint32_t>(piece);
    }
    return SE_NO_ERROR;
}

}  // namespace

sound_error read_wav(const char* path, wave_header& header, std::int16_t*& samples)
{
    samples = nullptr;
    std::FILE* file = std::fopen(path, "rb");
    sound_error status = file == nullptr ? SE_INPUT_FILE_OPEN_ERROR : SE_NO_ERROR;
    long long file_length = -1;
    if (status == SE_NO_ERROR) {
        if (fseeko(file, 0, SEEK_END) == 0) file_length = ftello(file);
        if (file_length < static_cast<long long>(wave_header_size) || fseeko(file, 0, SEEK_SET) != 0) {
            status = SE_INVALID_FILE_FORMAT;
        }
    }
    std::array<unsigned char, wave_header_size> bytes {};
    if (status == SE_NO_ERROR && std::fread(bytes.data(), bytes.size(), 1, file) != 1) {
        status = SE_FILE_READ_ERROR;
    }
    if (status == SE_NO_ERROR) {
        header = decode_wave_header(bytes);
        if (header.riff_size == unknown_riff_size) {
            (void)std::fputs("patching file sizes\n", stderr);  // ferror(stderr) is seen at the end
            header.riff_size = static_cast<std::uint32_t>(file_length - 8);
            header.data_size = static_cast<std::uint32_t>(file_length - static_cast<long long>(wave_header_size));
        }
        if (!acceptable_header(header, file_length)) status = SE_INVALID_FILE_FORMAT;
    }
    if (status == SE_NO_ERROR) {
        // One byte more than asked for, so that an empty data chunk still has a block.
        samples = static_cast<std::int16_t*>(std::malloc(std::size_t(header.data_size) + 1));
        if (samples == nullptr) status = SE_OUT_OF_MEMORY;
    }
    if (status == SE_NO_ERROR) status = read_data(file, samples, header.data_size);
    if (file != nullptr) (void)std::fclose(file);  // read only: nothing is lost
    return status;
}

sound_error play_wav_data(const wave_header& header, const std::int16_t* samples)
{
    sound_error status = wait_for_buffers();
    if (status == SE_NO_ERROR && interruption() != 0) status = SE_EXIT;
    if (status == SE_NO_ERROR && !plays_at_its_length(header.sample_rate)) status = SE_INVALID_VALUE;
    if (status != SE_NO_ERROR) return status;
    const std::uint32_t size = (header.data_size / header.block_align) * bytes_per_sample;
    const auto rate = static_cast<std::int32_t>(header.sample_rate);
    // A second of the file's rate a slot, as the tones stream: the device holds three seconds
    // of it at a time, in its own layout of channels. An empty file is one empty piece.
    const std::uint32_t piece_bytes = header.sample_rate * bytes_per_sample;
    std::uint32_t done = 0;
    do {
        const std::uint32_t piece = std::min(size - done, piece_bytes);
        status = queue_piece(samples + done / bytes_per_sample, static_cast<std::int32_t>(piece), rate,
                             done + piece == size);
        done += piece;
    } while (done < size && status == SE_NO_ERROR);
    return status;
}

sound_error play_wav(const char* path)
{
    wave_header header {};
    std::int16_t* samples = nullptr;
    sound_error status = read_wav(path, header, samples);
    if (status == SE_NO_ERROR) status = play_wav_data(header, samples);
    // The device has its own copy of the last seconds of the samples.
    std::free(samples);
    if (status == SE_NO_ERROR) status = wait_for_buffers();
    return status;
}
