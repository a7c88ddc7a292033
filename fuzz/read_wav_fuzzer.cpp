// read_wav on arbitrary files: the input is written to a file, read back and checked.
#include <cstddef>
#include <cstdint>

#include "sound.h"
#include "wav_input.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return wav_input::make_file("wav");
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    wave_header header {};
    (void)wav_input::read_back(data, size, header);
    return 0;
}
