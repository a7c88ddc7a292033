// What a sending writes, worked out in process through the tool's own synthesis (play, play_midi,
// play_code into a stream of memory), for the fuzz targets that run the whole tool to compare the
// .wav file with; and the pieces that a line of text input is sent in, worked out apart from the
// driver's reading.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "memory_stream.h"
#include "sound.h"

namespace sent {

// Keeps the bytes written, up to a capacity; every write beyond it fails, as on a full disk.
// Its position can be asked for, but not moved: the header cannot be finished, and need not be.
class kept_stream final : public stream_target {
public:
    explicit kept_stream(std::size_t capacity) : capacity_(capacity) {}

    long write(const char* data, std::size_t size) override
    {
        const std::size_t n = size < capacity_ - bytes.size() ? size : capacity_ - bytes.size();
        bytes.append(data, n);
        return long(n);
    }

    std::int64_t seek(std::int64_t offset, int whence) override
    {
        const auto here = std::int64_t(bytes.size());
        return (whence == SEEK_SET ? offset : here + offset) == here ? here : -1;
    }

    std::string bytes;  // the placeholder header, then the samples

private:
    std::size_t capacity_;
};

// The sendings of one run into one stream, as the driver makes them into its .wav file (the
// writer holds the stream until it closes it): what they wrote behind the header.
struct sendings {
    explicit sendings(std::size_t capacity) : target(capacity), file(open_stream(target, false))
    {
        if (file == nullptr || begin_wave_file(file) != SE_NO_ERROR) std::abort();
    }
    ~sendings()
    {
        (void)finish_wave_file();  // fails: the stream cannot move back to its header; closes it
    }
    sendings(const sendings&) = delete;
    sendings& operator=(const sendings&) = delete;

    // The samples so far (all of them out of the stream's buffer).
    std::string samples()
    {
        (void)std::fflush(file);
        return target.bytes.substr(wave_header_size);
    }

    kept_stream target;
    std::FILE* file;
};

// The separators at which a line longer than a read is cut: those of a MIDI string but the line
// end, and NUL.
inline bool separates(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\0';
}

// The pieces that the text input is sent in: each line, and a line longer than 1023 bytes in
// pieces of at most that many, cut after the last separator of the 1023, or where they hold none
// before the UTF-8 character that would be split, unless the byte after them ends the line, or
// is a separator, or the input ends there.
inline std::vector<std::string> pieces(std::string_view input)
{
    constexpr std::size_t most = 1023;
    std::vector<std::string> out;
    while (!input.empty()) {
        const std::size_t line_end = input.find('\n');
        std::size_t n = line_end == std::string_view::npos ? input.size() : line_end + 1;
        if (n > most) {
            n = most;
            const char next = input[most];
            if (next != '\n' && !separates(next)) {
                const std::size_t last = input.substr(0, most).find_last_of(std::string_view(" \t\r\0", 4));
                if (last != std::string_view::npos) {
                    n = last + 1;
                } else {
                    // Back over the continuation bytes of the last character to its first byte.
                    std::size_t first = most;
                    while (first > most - 3 && (static_cast<unsigned char>(input[first - 1]) & 0xC0) == 0x80) --first;
                    const auto lead = static_cast<unsigned char>(input[first - 1]);
                    const std::size_t length = lead >= 0xF0 && lead < 0xF8   ? 4
                                               : lead >= 0xE0 && lead < 0xF0 ? 3
                                               : lead >= 0xC0 && lead < 0xE0 ? 2
                                                                             : 1;
                    if (length > most - (first - 1)) n = first - 1;
                }
            }
        }
        out.emplace_back(input.substr(0, n));
        input.remove_prefix(n);
    }
    return out;
}

// A piece as it is sent: its NUL bytes separators.
inline std::string as_sent(std::string piece)
{
    for (char& c : piece) {
        if (c == '\0') c = ' ';
    }
    return piece;
}

}  // namespace sent
