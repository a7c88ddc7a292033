// The .wav writer in process, against the minimal writer: ten minutes of a 440 Hz tone in
// one sink call, and ten minutes of Morse code ("PARIS " 200 times at 20 words per
// minute), each written as a whole file into a temporary file.
#include <benchmark/benchmark.h>

#include <cstdio>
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

// One file per iteration, written from the start of the same temporary file.
template <typename Write>
void write_files(benchmark::State& state, Write write)
{
    std::FILE* out = std::tmpfile();
    if (out == nullptr) {
        state.SkipWithError("no temporary file");
        return;
    }
    for (auto _ : state) {
        std::rewind(out);
        if (!write(out)) state.SkipWithError("write failed");
    }
    state.counters["samples/s"] = benchmark::Counter(double(state.iterations()) * 600 * 44100,
                                                     benchmark::Counter::kIsRate);
    std::fclose(out);
}

bool tool_tone(std::FILE* out)
{
    return begin_wave_file(out) == SE_NO_ERROR && fill_buffer_or_file(440, ten_minutes_msec, out) == SE_NO_ERROR &&
           finish_wave_file(out) == SE_NO_ERROR;
}

bool tool_morse(std::FILE* out)
{
    static const std::string text = paris_text();
    return begin_wave_file(out) == SE_NO_ERROR &&
           play_code(-1, {60, true, 1, 0}, nullptr, text.c_str(), out) == SE_NO_ERROR &&
           finish_wave_file(out) == SE_NO_ERROR;
}

void BM_ToolTone(benchmark::State& state)
{
    write_files(state, tool_tone);
}

void BM_MinimalTone(benchmark::State& state)
{
    write_files(state, [](std::FILE* out) { return minimal::write_file(out, {{440, ten_minutes_msec}}, 1); });
}

void BM_ToolMorse(benchmark::State& state)
{
    write_files(state, tool_morse);
}

void BM_MinimalMorse(benchmark::State& state)
{
    static const std::vector<minimal::segment> word = minimal::paris_word();
    write_files(state, [](std::FILE* out) { return minimal::write_file(out, word, paris_words); });
}

}  // namespace

BENCHMARK(BM_ToolTone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MinimalTone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToolMorse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MinimalMorse)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
