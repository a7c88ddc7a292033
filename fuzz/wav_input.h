// The input of the .wav fuzz targets as a file of their own, and what read_wav makes of it,
// checked: read_wav_fuzzer stops there, play_wav_fuzzer plays what was accepted. read_wav takes
// exactly the files whose header is as the tool writes it and agrees with itself and the file's
// length (worked out here apart from the reader), and refuses every other.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sound.h"

namespace wav_input {

inline std::string path;

inline void remove_file()
{
    unlink(path.c_str());
}

// A file named after the target in TMPDIR (or /tmp), removed at exit: 0, or 1 where it cannot
// be made.
inline int make_file(const char* target)
{
    const char* dir = std::getenv("TMPDIR");
    path = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/tweeq-fuzz-" + target + "-XXXXXX";
    const int fd = mkstemp(path.data());
    if (fd < 0 || close(fd) != 0) return 1;
    return std::atexit(remove_file) != 0 ? 1 : 0;
}

// Whether the bytes make a file that the reader must take: a 44-byte header of 16-bit mono PCM
// whose fields agree, sizes that fit the file (the placeholder's taken from its length).
inline bool playable(const std::uint8_t* data, std::size_t size)
{
    if (size < 44) return false;
    const auto u32 = [data](std::size_t at) {
        return std::uint32_t(data[at]) | std::uint32_t(data[at + 1]) << 8 | std::uint32_t(data[at + 2]) << 16 |
               std::uint32_t(data[at + 3]) << 24;
    };
    const auto u16 = [data](std::size_t at) { return unsigned(data[at]) | unsigned(data[at + 1]) << 8; };
    const auto id = [data](std::size_t at, const char* name) { return std::memcmp(data + at, name, 4) == 0; };
    std::uint64_t riff = u32(4), data_size = u32(40);
    if (riff == 0x80000024) {
        riff = std::uint32_t(size - 8);
        data_size = std::uint32_t(size - 44);
    }
    return id(0, "RIFF") && id(8, "WAVE") && id(12, "fmt ") && u32(16) == 16 && u16(20) == 1 && u16(22) == 1 &&
           u16(32) == 2 && u16(34) == 16 && u32(28) == std::uint64_t(u32(24)) * 2 && id(36, "data") &&
           data_size + 44 <= size && riff + 8 >= data_size + 44 && riff + 8 <= size;
}

// Writes the input into the file and reads it back. What was accepted lies inside the file, and
// the block holds the bytes behind the header (the samples are little-endian, as on this host);
// anything else aborts. The status of read_wav, the header it read.
inline sound_error read_back(const std::uint8_t* data, std::size_t size, wave_header& header)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) std::abort();
    const bool written = std::fwrite(data, 1, size, file) == size;
    if (std::fclose(file) != 0 || !written) std::abort();

    std::int16_t* samples = nullptr;
    const sound_error status = read_wav(path.c_str(), header, samples);
    if ((status == SE_NO_ERROR) != playable(data, size)) std::abort();
    if (status != SE_NO_ERROR && status != SE_INVALID_FILE_FORMAT) std::abort();
    if (status == SE_NO_ERROR) {
        if (std::uint64_t(header.data_size) + 44 > size || samples == nullptr) std::abort();
        if (std::memcmp(samples, data + 44, header.data_size) != 0) std::abort();
    }
    std::free(samples);
    return status;
}

}  // namespace wav_input
