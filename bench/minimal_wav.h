// The practical limit for writing a .wav file, to measure the tool's writer against: the
// tool's sine, computed the same way with one std::sin per sample but without its fades,
// written through a buffer of 4096 samples.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace minimal {

struct segment {
    double freq;  // 0 is silence
    double msec;
};

// Writes one segment's samples at the stream's position; returns how many.
inline std::uint64_t write_segment(std::FILE* out, const segment& s)
{
    const auto total = static_cast<std::uint64_t>((s.msec * 0.001) * 44100);
    std::array<std::int16_t, 4096> chunk;
    for (std::uint64_t done = 0; done < total;) {
        const std::uint64_t n = std::min<std::uint64_t>(total - done, chunk.size());
        if (s.freq == 0) {
            std::memset(chunk.data(), 0, n * 2);
        } else {
            for (std::uint64_t k = 0; k < n; ++k) {
                const double i = static_cast<double>(done + k);
                chunk[k] = static_cast<std::int16_t>(std::sin(((s.freq * 6.283185307179586) * i) / 44100) * 32767.0);
            }
        }
        std::fwrite(chunk.data(), 2, n, out);
        done += n;
    }
    return total;
}

// The 44-byte header of a file holding data_size bytes of samples.
inline std::array<unsigned char, 44> header_bytes(std::uint32_t data_size)
{
    std::array<unsigned char, 44> b {};
    auto put = [&](std::size_t at, std::uint32_t value, int bytes) {
        for (int k = 0; k < bytes; ++k) b[at + k] = static_cast<unsigned char>(value >> (8 * k));
    };
    std::memcpy(&b[0], "RIFF", 4);
    put(4, data_size + 36, 4);
    std::memcpy(&b[8], "WAVEfmt ", 8);
    put(16, 16, 4);
    put(20, 1, 2);
    put(22, 1, 2);
    put(24, 44100, 4);
    put(28, 88200, 4);
    put(32, 2, 2);
    put(34, 16, 2);
    std::memcpy(&b[36], "data", 4);
    put(40, data_size, 4);
    return b;
}

// A whole file: placeholder header, the segments, the final header.
inline bool write_file(std::FILE* out, const std::vector<segment>& segments, long times)
{
    const std::array<unsigned char, 44> placeholder {};
    std::fwrite(placeholder.data(), 1, placeholder.size(), out);
    std::uint64_t samples = 0;
    for (long t = 0; t < times; ++t) {
        for (const segment& s : segments) samples += write_segment(out, s);
    }
    const auto header = header_bytes(static_cast<std::uint32_t>(samples * 2));
    return std::fseek(out, 0, SEEK_SET) == 0 && std::fwrite(header.data(), 1, header.size(), out) == header.size() &&
           std::fflush(out) == 0;
}

// "PARIS " at 20 words per minute (a dit of 60 ms) and 750 Hz, as the tool sends it with
// "-w 20 -c": marks a dit apart, letters three dits apart, words seven.
inline std::vector<segment> paris_word()
{
    const double dit = 60;
    std::vector<segment> word;
    for (const char* code : {".--.", ".-", ".-.", "..", "..."}) {
        for (const char* mark = code; *mark != '\0'; ++mark) {
            word.push_back({750, *mark == '.' ? dit : 3 * dit});
            word.push_back({0, dit});
        }
        word.push_back({0, 3 * dit - dit});
    }
    word.push_back({0, 4 * dit});
    return word;
}

}  // namespace minimal
