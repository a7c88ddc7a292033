// The minimal writer as a program, for timing against the tool end to end.
//
//   wav_baseline tone OUT SECONDS    SECONDS of 440 Hz
//   wav_baseline morse OUT WORDS     WORDS times "PARIS " at 20 words per minute
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "minimal_wav.h"

int main(int argc, char* argv[])
{
    const std::string_view kind = argc == 4 ? argv[1] : "";
    if (kind != "tone" && kind != "morse") {
        std::fputs("usage: wav_baseline tone|morse OUT SECONDS|WORDS\n", stderr);
        return 2;
    }
    const long count = std::strtol(argv[3], nullptr, 10);
    std::FILE* out = std::fopen(argv[2], "wb");
    if (out == nullptr) return 1;
    const bool written = kind == "tone" ? minimal::write_file(out, {{440, 1000.0 * double(count)}}, 1)
                                        : minimal::write_file(out, minimal::paris_word(), count);
    return std::fclose(out) == 0 && written ? 0 : 1;
}
