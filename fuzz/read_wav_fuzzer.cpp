// read_wav on arbitrary files: the input is written to a file, read back and checked.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "sound.h"

namespace {

std::string path;

void remove_file()
{
    unlink(path.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const char* dir = std::getenv("TMPDIR");
    path = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/tweeq-fuzz-wav-XXXXXX";
    const int fd = mkstemp(path.data());
    if (fd < 0) return 1;
    close(fd);
    std::atexit(remove_file);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) std::abort();
    const bool written = std::fwrite(data, 1, size, file) == size;
    if (std::fclose(file) != 0 || !written) std::abort();

    wave_header header {};
    std::int16_t* samples = nullptr;
    const sound_error status = read_wav(path.c_str(), header, samples);
    if (status == SE_NO_ERROR) {
        // What was accepted lies inside the file, and the block holds the bytes behind the
        // header (the samples are little-endian, as on this host).
        if (std::uint64_t(header.data_size) + 44 > size || samples == nullptr) std::abort();
        if (std::memcmp(samples, data + 44, header.data_size) != 0) std::abort();
    }
    std::free(samples);
    return 0;
}
