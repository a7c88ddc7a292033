/*
 * Builds the 44-byte .wav header from a file length, and converts it between a struct and its
 * bytes. Encoding and decoding name the same fixed offsets, so a change to one needs the same
 * change in the other. Nothing here judges a header: decoding accepts any 44 bytes, and the reader
 * checks the fields afterwards.
 */
#include "sound/wave_format.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "sound/synthesis.h"

namespace {

void put_id(unsigned char* at, const std::array<char, 4>& id)
{
    std::memcpy(at, id.data(), 4);
}

std::array<char, 4> get_id(const unsigned char* at)
{
    return {char(at[0]), char(at[1]), char(at[2]), char(at[3])};
}

}  // namespace

// bytes may be 1 to 4, as a shift by 32 would be undefined. 44100 (0xAC44) in 4 bytes becomes 44
// AC 00 00; in 2 bytes the upper half of value is dropped.
void put_le(unsigned char* at, std::uint32_t value, int bytes)
{
    for (int k = 0; k < bytes; ++k) at[k] = static_cast<unsigned char>(value >> (8 * k));
}

std::uint32_t get_le(const unsigned char* at, int bytes)
{
    std::uint32_t value = 0;
    // Starts at the last byte, the highest: 00 00 AC 44 read downwards builds 0xAC, then 0xAC44.
    for (int k = bytes - 1; k >= 0; --k) value = value << 8 | at[k];
    return value;
}

// file_length counts the header too and must be at least 44, or data_size wraps around. A length
// of 44 gives riff_size 36 and data_size 0.
wave_header header_for_length(std::uint64_t file_length)
{
    // The RIFF size leaves out the chunk's own id and size field: 8 bytes.
    return {
        .riff_id = {'R', 'I', 'F', 'F'},
        .riff_size = static_cast<std::uint32_t>(file_length - 8),
        .wave_id = {'W', 'A', 'V', 'E'},
        .fmt_id = {'f', 'm', 't', ' '},
        .fmt_size = 16,
        .audio_format = 1,  // PCM
        .num_channels = 1,
        .sample_rate = sample_rate,
        .byte_rate = sample_rate * bytes_per_sample,
        .block_align = bytes_per_sample,
        .bits_per_sample = 8 * bytes_per_sample,
        .data_id = {'d', 'a', 't', 'a'},
        .data_size = static_cast<std::uint32_t>(file_length - wave_header_size),
    };
}

std::array<unsigned char, wave_header_size> encode_wave_header(const wave_header& h)
{
    std::array<unsigned char, wave_header_size> b {};
    put_id(&b[0], h.riff_id);
    put_le(&b[4], h.riff_size, 4);
    put_id(&b[8], h.wave_id);
    put_id(&b[12], h.fmt_id);
    put_le(&b[16], h.fmt_size, 4);
    put_le(&b[20], h.audio_format, 2);
    put_le(&b[22], h.num_channels, 2);
    put_le(&b[24], h.sample_rate, 4);
    put_le(&b[28], h.byte_rate, 4);
    put_le(&b[32], h.block_align, 2);
    put_le(&b[34], h.bits_per_sample, 2);
    put_id(&b[36], h.data_id);
    put_le(&b[40], h.data_size, 4);
    return b;
}

// The values fill wave_header in its declaration order, so fields of one type swapped there would
// be swapped here without a compile error.
wave_header decode_wave_header(const std::array<unsigned char, wave_header_size>& b)
{
    // The fields a row as the header lays them out.
    // clang-format off
    return {
        get_id(&b[0]),  get_le(&b[4], 4),
        get_id(&b[8]),
        get_id(&b[12]), get_le(&b[16], 4),
        static_cast<std::uint16_t>(get_le(&b[20], 2)),
        static_cast<std::uint16_t>(get_le(&b[22], 2)),
        get_le(&b[24], 4), get_le(&b[28], 4),
        static_cast<std::uint16_t>(get_le(&b[32], 2)),
        static_cast<std::uint16_t>(get_le(&b[34], 2)),
        get_id(&b[36]), get_le(&b[40], 4),
    };
    // clang-format on
}
