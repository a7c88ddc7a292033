#include "sound/wave_playback.h"

#include <stdio.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "sound/device_stream.h"
#include "sound/interruption.h"
#include "sound/interruption_internal.h"
#include "sound/status.h"
#include "sound/synthesis.h"
#include "sound/wave_format.h"

namespace {

// Largest data chunk that one OpenAL buffer takes: its size is a signed 32-bit count.
constexpr std::uint32_t max_playable_data_size = 0x7FFFFFFF;

// The data chunk is read a piece at a time, a few milliseconds of reading each, so that an
// interrupted run does not first read a large file to its end.
constexpr std::size_t read_piece_bytes = std::size_t(1) << 20;

bool acceptable_header(const wave_header& h, long long file_length)
{
    return h.riff_id == std::array<char, 4> {'R', 'I', 'F', 'F'} &&
           h.wave_id == std::array<char, 4> {'W', 'A', 'V', 'E'} &&
           h.fmt_id == std::array<char, 4> {'f', 'm', 't', ' '} && h.audio_format == 1 && h.num_channels == 1 &&
           h.block_align == 2 && h.data_id == std::array<char, 4> {'d', 'a', 't', 'a'} &&
           file_length >= static_cast<long long>(h.data_size) + static_cast<long long>(wave_header_size) &&
           h.data_size <= max_playable_data_size;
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
    if (status != SE_NO_ERROR) return status;
    const std::uint32_t size = (header.data_size / header.block_align) * bytes_per_sample;
    // The device copies the whole data chunk into its buffer, which takes seconds for a large
    // file: an interrupting signal meanwhile ends the process at once. The source has played
    // all it had by then.
    begin_device_call();
    status = queue_buffer(samples, static_cast<std::int32_t>(size), static_cast<std::int32_t>(header.sample_rate));
    end_device_call();
    return status;
}

sound_error play_wav(const char* path)
{
    wave_header header {};
    std::int16_t* samples = nullptr;
    sound_error status = read_wav(path, header, samples);
    if (status == SE_NO_ERROR) status = play_wav_data(header, samples);
    // The device has its own copy of the samples: the memory of a large file is given back
    // while it plays.
    std::free(samples);
    if (status == SE_NO_ERROR) status = wait_for_buffers();
    return status;
}
