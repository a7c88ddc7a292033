// The .wav format as the tool writes it: a 44-byte header (RIFF, a "fmt " chunk of 16-bit mono
// PCM, a "data" chunk) in front of the samples, every number little-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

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

// value as `bytes` little-endian bytes at `at`, and back.
void put_le(unsigned char* at, std::uint32_t value, int bytes);
std::uint32_t get_le(const unsigned char* at, int bytes);
