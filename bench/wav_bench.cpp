// The .wav writer in process, against the minimal writer: ten minutes of a 440 Hz tone in
// one sink call, and ten minutes of Morse code ("PARIS " 200 times at 20 words per
// minute), each written as a whole file into a temporary file.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "minimal_wav.h"
#include "patterns.h"
#include "sound.h"

namespace {

constexpr double ten_minutes_msec = 600000;
constexpr long paris_words = 200;

std::string paris_text()
{
    std::string text;
    for (long w = 0; w < paris_words; ++w) text += "PARIS ";
    return text;
}

// One file per iteration, opened, written whole and closed: the tool's writer closes the file it
// finishes, and the minimal writer's file is closed after it alike. All into one temporary file.
template <typename Write>
void write_files(benchmark::State& state, Write write)
{
    char path[] = "/tmp/tweeq-wav-bench-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        state.SkipWithError("no temporary file");
        return;
    }
    close(fd);
    for (auto _ : state) {
        std::FILE* out = std::fopen(path, "wb");
        if (out == nullptr || !write(out)) state.SkipWithError("write failed");
    }
    state.counters["samples/s"] = benchmark::Counter(double(state.iterations()) * 600 * 44100,
                                                     benchmark::Counter::kIsRate);
    std::remove(path);
}

bool tool_tone(std::FILE* out)
{
    return begin_wave_file(out) == SE_NO_ERROR && fill_buffer_or_file(440, ten_minutes_msec) == SE_NO_ERROR &&
           finish_wave_file() == SE_NO_ERROR;
}

bool tool_morse(std::FILE* out)
{
    static const std::string text = paris_text();
    return begin_wave_file(out) == SE_NO_ERROR &&
           play_code(-1, {60, true, 1, 0}, nullptr, text.c_str()) == SE_NO_ERROR && finish_wave_file() == SE_NO_ERROR;
}

// The minimal writer's file, closed as the tool's writer closes its own.
template <typename Write>
bool closed_after(std::FILE* out, Write write)
{
    const bool written = write(out);
    return std::fclose(out) == 0 && written;
}

void BM_ToolTone(benchmark::State& state)
{
    write_files(state, tool_tone);
}

void BM_MinimalTone(benchmark::State& state)
{
    write_files(state, [](std::FILE* out) {
        return closed_after(out, [](std::FILE* f) { return minimal::write_file(f, {{440, ten_minutes_msec}}, 1); });
    });
}

void BM_ToolMorse(benchmark::State& state)
{
    write_files(state, tool_morse);
}

void BM_MinimalMorse(benchmark::State& state)
{
    static const std::vector<minimal::segment> word = minimal::paris_word();
    write_files(state, [](std::FILE* out) {
        return closed_after(out, [](std::FILE* f) { return minimal::write_file(f, word, paris_words); });
    });
}

}  // namespace

BENCHMARK(BM_ToolTone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MinimalTone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToolMorse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MinimalMorse)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
