// The input of the .wav fuzz targets as a file of their own, and what read_wav makes of it,
// checked: read_wav_fuzzer stops there, play_wav_fuzzer plays what was accepted.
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
    if (status == SE_NO_ERROR) {
        if (std::uint64_t(header.data_size) + 44 > size || samples == nullptr) std::abort();
        if (std::memcmp(samples, data + 44, header.data_size) != 0) std::abort();
    }
    std::free(samples);
    return status;
}

}  // namespace wav_input
