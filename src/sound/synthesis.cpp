#include "sound/synthesis.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

// The constants of the sine and its fades, as doubles: the rate, the doubles nearest 2π and
// π/2, and the peak of a full-scale sine (32767, so that -32768 never occurs).
constexpr double samples_per_second = static_cast<double>(sample_rate);
constexpr double two_pi = 6.283185307179586;
constexpr double half_pi = 1.5707963267948966;
constexpr double peak_amplitude = 32767.0;

// A non-negative double as a whole number of samples: truncated, saturated at 2^64 - 1.
std::uint64_t whole_samples(double samples)
{
    if (!(samples >= 1.0)) return 0;
    if (samples >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(samples);
}

// The factor of a fade of ramp_samples for the sample k samples into it: k is the index for
// the fade-in and the distance from the segment's end for the fade-out.
double fade_factor(std::uint64_t k, std::uint64_t ramp_samples)
{
    return std::sin((static_cast<double>(k) * half_pi) / static_cast<double>(ramp_samples));
}

// The factors of the two fade lengths used last, each computed once: Morse code alternates
// between the fades of its dits and its dahs, and every tone of 66.7 ms or more has the
// longest fade. They are the very values fade_factor gives, so no sample changes.
struct fade_factors {
    std::uint64_t ramp_samples = 0;  // 0: not filled yet
    std::array<double, longest_fade_samples> factor {};
};

std::array<fade_factors, 2> fade_cache;
std::size_t fade_cache_oldest = 0;

// The factors for a fade of 1 to longest_fade_samples samples.
const double* cached_fade(std::uint64_t ramp_samples)
{
    for (const fade_factors& f : fade_cache) {
        if (f.ramp_samples == ramp_samples) return f.factor.data();
    }
    fade_factors& f = fade_cache[fade_cache_oldest];
    fade_cache_oldest = (fade_cache_oldest + 1) % fade_cache.size();
    for (std::uint64_t k = 0; k < ramp_samples; ++k) f.factor[k] = fade_factor(k, ramp_samples);
    f.ramp_samples = ramp_samples;
    return f.factor.data();
}

}  // namespace

segment_size segment_samples(double msec)
{
    double fade_msec = 0.3 * msec;
    if (fade_msec > longest_fade_msec) fade_msec = longest_fade_msec;
    return {whole_samples((msec * 0.001) * samples_per_second),
            whole_samples((fade_msec * 0.001) * samples_per_second)};
}

void write_data(std::int16_t* destination, double freq, std::uint64_t ramp_samples, std::uint64_t total_samples,
                std::uint64_t first_index, std::uint64_t sample_count)
{
    if (freq == 0) {
        std::memset(destination, 0, sample_count * sizeof *destination);
        return;
    }
    const double* cached = ramp_samples > 0 && ramp_samples <= longest_fade_samples ? cached_fade(ramp_samples)
                                                                                    : nullptr;
    auto fade = [&](std::uint64_t k) {
        return cached != nullptr && k < ramp_samples ? cached[k] : fade_factor(k, ramp_samples);
    };
    for (std::uint64_t k = 0; k < sample_count; ++k) {
        const std::uint64_t i = first_index + k;
        double v = std::sin(((freq * two_pi) * static_cast<double>(i)) / samples_per_second) * peak_amplitude;
        if (i < ramp_samples) {
            v = fade(i) * v;
        } else if (i > total_samples - ramp_samples) {
            v = fade(total_samples - i) * v;
        }
        destination[k] = static_cast<std::int16_t>(v);
    }
}
