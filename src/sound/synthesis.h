// Synthesis: the samples of a tone or of silence, 16-bit mono at 44100 samples per second, with
// a fade at each end of every tone.
#pragma once

#include <cstdint>

inline constexpr std::uint64_t sample_rate = 44100;
// Every sample is a signed 16-bit number.
inline constexpr std::uint64_t bytes_per_sample = 2;

// A fade lasts 30 % of its tone, and 20 ms at the longest.
inline constexpr double longest_fade_msec = 20;
inline constexpr std::uint64_t longest_fade_samples = (std::uint64_t(longest_fade_msec) * sample_rate) / 1000;

struct segment_size {
    std::uint64_t total_samples;
    std::uint64_t ramp_samples;
};

// Whole samples of a segment of msec milliseconds and of its fades, both truncated.
segment_size segment_samples(double msec);

// Samples first_index .. first_index + sample_count - 1 of the segment described by
// freq (0 is silence), ramp_samples and total_samples.
void write_data(std::int16_t* destination, double freq, std::uint64_t ramp_samples, std::uint64_t total_samples,
                std::uint64_t first_index, std::uint64_t sample_count);
