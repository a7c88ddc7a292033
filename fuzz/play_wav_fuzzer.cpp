// read_wav and then play_wav on arbitrary files, on OpenAL Soft's null device: the input is
// written to a file, read back and checked as read_wav_fuzzer does, and, where it is accepted,
// played (opening and closing the device around it, as a run does). The null device plays in
// real time: a file that would play for more than 20 ms, at the rate its header names, is only
// read.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sound.h"

namespace {

// The longest a file may play here.
constexpr std::uint64_t longest_play_msec = 20;

std::string path;

void remove_file()
{
    unlink(path.c_str());
}

bool plays_for_long(const wave_header& header)
{
    const std::uint64_t frames = header.data_size / header.block_align;
    return frames * 1000 > longest_play_msec * std::uint64_t(header.sample_rate);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setenv("ALSOFT_DRIVERS", "null", 1);
    const char* dir = std::getenv("TMPDIR");
    path = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/tweeq-fuzz-play-XXXXXX";
    const int fd = mkstemp(path.data());
    if (fd < 0 || close(fd) != 0) return 1;
    return std::atexit(remove_file) != 0 ? 1 : 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) std::abort();
    const bool written = std::fwrite(data, 1, size, file) == size;
    if (std::fclose(file) != 0 || !written) std::abort();

    wave_header header {};
    std::int16_t* samples = nullptr;
    const sound_error read = read_wav(path.c_str(), header, samples);
    if (read == SE_NO_ERROR) {
        if (std::uint64_t(header.data_size) + 44 > size || samples == nullptr) std::abort();
        if (std::memcmp(samples, data + 44, header.data_size) != 0) std::abort();
    }
    std::free(samples);
    if (read != SE_NO_ERROR || plays_for_long(header)) return 0;

    sound_error status = init_sound();
    if (status == SE_NO_ERROR) status = play_wav(path.c_str());
    close_sound();
    // The file was accepted: it plays, or the device refuses its rate (0, or one too high).
    if (status != SE_NO_ERROR && status != SE_INVALID_VALUE && status != SE_INVALID_ENUM) std::abort();
    return 0;
}
