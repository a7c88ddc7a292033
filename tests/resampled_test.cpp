// The comparison of a recording at another rate with the tool's samples (resampled.h): a
// recording that a resampler made of the whole sound is heard whole, one that lost, doubled or
// silenced samples on the way is told, and the level and distortion of a tone are measured as a
// meter would. The recordings here are made by resampling the tool's samples to 48000 Hz, as a
// server does: by a long windowed sinc (clean, as the comparison's own), and by a short one
// (eight taps, as noisy as a server's fast resampler).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include "resampled.h"
#include "sound.h"
#include "support.h"

namespace {

using samples = std::vector<std::int16_t>;

constexpr unsigned sink_rate = 48000;

// ---- Resamplers, as servers have them --------------------------------------------------------

enum class resampler { long_sinc, short_sinc };

const char* name_of(resampler r)
{
    return r == resampler::long_sinc ? "long sinc" : "short sinc";
}

// A sinc cut off at `cutoff` (cycles per input sample), windowed over `half` samples each side.
double blackman_sinc(double t, double half, double cutoff)
{
    if (std::abs(t) >= half) return 0;
    const double x = std::numbers::pi * (t / half + 1);
    const double window = 0.42 - 0.5 * std::cos(x) + 0.08 * std::cos(2 * x);
    const double a = 2 * cutoff * std::numbers::pi * t;
    return 2 * cutoff * (t == 0 ? 1 : std::sin(a) / a) * window;
}

double hann_sinc(double t, double half, double cutoff)
{
    if (std::abs(t) >= half) return 0;
    const double window = 0.5 + 0.5 * std::cos(std::numbers::pi * t / half);
    const double a = 2 * cutoff * std::numbers::pi * t;
    return 2 * cutoff * (t == 0 ? 1 : std::sin(a) / a) * window;
}

// The samples at the sink's rate, the first at `phase` input samples, rounded to 16 bits.
samples resampled_by(resampler r, const samples& in, double phase)
{
    const double step = double(sample_rate) / sink_rate;
    const auto at = [&](long long i) {
        return i < 0 || i >= static_cast<long long>(in.size()) ? 0.0 : double(in[std::size_t(i)]);
    };
    samples out;
    for (std::size_t m = 0;; ++m) {
        const double t = phase + double(m) * step;
        if (t > double(in.size()) + 70) break;
        const auto i = static_cast<long long>(std::floor(t));
        const double u = t - double(i);
        double v = 0;
        if (r == resampler::long_sinc) {
            for (int j = -63; j <= 64; ++j) v += at(i + j) * blackman_sinc(u - j, 64, 0.48);
        } else {
            for (int j = -3; j <= 4; ++j) v += at(i + j) * hann_sinc(u - j, 4, 0.5);
        }
        out.push_back(std::int16_t(std::clamp(std::lround(v), -32768L, 32767L)));
    }
    return out;
}

// What a recorder gets: some silence, the resampled sound, and silence after it.
samples recording_of(const samples& sent, resampler r, double phase)
{
    samples recorded(3000, 0);
    const samples sound = resampled_by(r, sent, phase);
    recorded.insert(recorded.end(), sound.begin(), sound.end());
    recorded.resize(recorded.size() + 5000, 0);
    return recorded;
}

// ---- What goes wrong on the way --------------------------------------------------------------

samples removed(samples s, std::size_t at, std::size_t count)
{
    s.erase(s.begin() + std::ptrdiff_t(at), s.begin() + std::ptrdiff_t(at + count));
    return s;
}

samples doubled(samples s, std::size_t at, std::size_t count)
{
    const samples again(s.begin() + std::ptrdiff_t(at), s.begin() + std::ptrdiff_t(at + count));
    s.insert(s.begin() + std::ptrdiff_t(at + count), again.begin(), again.end());
    return s;
}

samples zeroed(samples s, std::size_t at, std::size_t count)
{
    std::fill(s.begin() + std::ptrdiff_t(at), s.begin() + std::ptrdiff_t(at + count), 0);
    return s;
}

// The run ended `count` samples before the end of the sound.
samples ended_early(samples s, std::size_t count)
{
    s.resize(s.size() - count);
    return s;
}

// A pause of `count` samples at `at`, as OpenAL Soft 1.24 makes one: the sound ramped down over
// 64 samples, silence, and the same 64 samples again, ramped up, before the sound goes on.
samples paused(const samples& s, std::size_t at, std::size_t count)
{
    constexpr std::size_t ramp = 64;
    samples out(s.begin(), s.begin() + std::ptrdiff_t(at));
    for (std::size_t j = 0; j < ramp; ++j) out.push_back(std::int16_t(s[at + j] * (1 - double(j + 1) / ramp)));
    out.resize(out.size() + count, 0);
    for (std::size_t j = 0; j < ramp; ++j) out.push_back(std::int16_t(s[at + j] * (double(j + 1) / ramp)));
    out.insert(out.end(), s.begin() + std::ptrdiff_t(at + ramp), s.end());
    return out;
}

// A pause of `count` samples at `at` without a ramp, as OpenAL Soft 1.19 makes one: the sound
// cut off, and going on at once after the silence.
samples cut(samples s, std::size_t at, std::size_t count)
{
    s.insert(s.begin() + std::ptrdiff_t(at), count, 0);
    return s;
}

// A tone, a silence and another tone, as the tool writes them (with their fades).
const samples& sent()
{
    static const samples tones = expected_samples({{600, 200}, {0, 50}, {1000, 200}});
    return tones;
}

// Places in the sound: in the middle of the first tone, and of the second.
constexpr std::size_t in_first_tone = 4000;
constexpr std::size_t in_second_tone = 15000;

// ---- Heard whole, or told --------------------------------------------------------------------

struct recording_case {
    const char* name;
    samples played;  // what reached the resampler
    // What the verdict says of it: "" where it is heard whole.
    const char* told;
};

std::vector<recording_case> recording_cases()
{
    return {
        {"Whole", sent(), ""},
        {"RampedPauseOf441", paused(sent(), in_first_tone, 441), ""},
        {"RampedPauseOf4410InTheSecondTone", paused(sent(), in_second_tone, 4410), ""},
        // The resampler rings where the sound is cut and where it comes back; the sound after
        // the pause too short (4 ms) to be judged after a ramp's length.
        {"PauseWithoutRampJustBeforeTheEnd", cut(sent(), sent().size() - 180, 4410), ""},
        // The sound after the pause hardly longer than its ramp up.
        {"RampedPauseJustBeforeTheEnd", paused(sent(), sent().size() - 150, 4410), ""},
        {"Removed1", removed(sent(), in_first_tone, 1), "missing"},
        {"Removed16", removed(sent(), in_first_tone, 16), "missing"},
        {"Removed441", removed(sent(), in_second_tone, 441), "missing"},
        {"Doubled16", doubled(sent(), in_first_tone, 16), "twice"},
        {"Doubled441", doubled(sent(), in_second_tone, 441), "twice"},
        {"Zeroed16", zeroed(sent(), in_first_tone, 16), "not as the sound"},
        {"Zeroed441", zeroed(sent(), in_second_tone, 441), "missing"},
        {"EndedEarlyBy441", ended_early(sent(), 441), "the end missing"},
    };
}

// A whole recording at several phases of the resampler (where its first sample falls between
// the tool's); a fault at one, a different one for each case.
TEST(HeardWholeAtRate, WholeRecordingsAreWholeAndLossesAreTold)
{
    const std::vector<double> phases = {0.0, 0.37, 0.71};
    std::size_t k = 0;
    for (const recording_case& c : recording_cases()) {
        const bool whole = std::string(c.told).empty();
        for (const resampler r : {resampler::long_sinc, resampler::short_sinc}) {
            for (const double phase : whole ? phases : std::vector<double> {phases[k++ % phases.size()]}) {
                SCOPED_TRACE(std::string(c.name) + ", " + name_of(r) + ", phase " + std::to_string(phase));
                const testing::AssertionResult heard = heard_whole_at_rate(recording_of(c.played, r, phase), sink_rate,
                                                                           sent(), sample_rate);
                if (whole) {
                    EXPECT_TRUE(heard);
                } else {
                    ASSERT_FALSE(heard);
                    EXPECT_NE(std::string(heard.message()).find(c.told), std::string::npos) << heard.message();
                }
            }
        }
    }
}

// At the tool's own rate, the samples themselves are judged sample for sample.
TEST(HeardWholeAtRate, AtTheToolsRateTheSamplesThemselves)
{
    samples recorded(500, 0);
    recorded.insert(recorded.end(), sent().begin(), sent().end());
    recorded.resize(recorded.size() + 500, 0);
    EXPECT_TRUE(heard_whole_at_rate(recorded, sample_rate, sent(), sample_rate));
    recorded[500 + in_first_tone] = std::int16_t(recorded[500 + in_first_tone] + 1);
    EXPECT_FALSE(heard_whole_at_rate(recorded, sample_rate, sent(), sample_rate));
}

// ---- Level and distortion --------------------------------------------------------------------

samples scaled(const samples& s, double gain)
{
    samples out;
    for (const std::int16_t v : s) out.push_back(std::int16_t(std::lround(v * gain)));
    return out;
}

// Within 0.01 dB of the gain: through the long sinc, whose own gain is 1 (to a thousandth of a
// dB); through the short one, against its own level at a gain of 1 (its passband is 0.012 dB
// high at 600 and 1000 Hz).
TEST(LevelDifference, IsTheGainOfTheRecording)
{
    for (const resampler r : {resampler::long_sinc, resampler::short_sinc}) {
        const double own = r == resampler::long_sinc
                               ? 0
                               : level_difference_db(recording_of(sent(), r, 0.37), sink_rate, sent(), sample_rate);
        if (r == resampler::short_sinc) {
            EXPECT_NEAR(own, 0.012, 0.002);
        }
        for (const double gain : {1.0, 0.5, 0.9}) {
            SCOPED_TRACE(std::to_string(gain) + ", " + name_of(r));
            const samples recorded = recording_of(scaled(sent(), gain), r, 0.37);
            EXPECT_NEAR(level_difference_db(recorded, sink_rate, sent(), sample_rate) - own, 20 * std::log10(gain),
                        0.01);
        }
    }
}

// A steady tone of 1000 Hz and about half full scale, with white noise of the given RMS added
// (from a fixed sequence: the same each run).
samples tone_with_noise(double noise_rms)
{
    samples tone = expected_samples({{1000, 500}});
    std::uint32_t state = 12345;
    const auto uniform = [&] {
        state = state * 1664525U + 1013904223U;
        return double(state) / 4294967296.0 - 0.5;
    };
    for (std::int16_t& v : tone) {
        // The sum of 12 uniform values: near-Gaussian, with a variance of 1.
        double n = 0;
        for (int k = 0; k < 12; ++k) n += uniform();
        v = std::int16_t(std::lround(0.5 * v + noise_rms * n));
    }
    return tone;
}

TEST(ThdN, OfAResampledToneIsItsNoise)
{
    // The long sinc's own error is far below the 16-bit rounding; the short one's, as a fast
    // resampler's of a server, some 60 dB down.
    EXPECT_LT(thd_n_db(recording_of(tone_with_noise(0), resampler::long_sinc, 0.37), sink_rate, 1000), -80);
    EXPECT_NEAR(thd_n_db(recording_of(tone_with_noise(0), resampler::short_sinc, 0.37), sink_rate, 1000), -61, 1);
    // The tone's RMS is half full scale over the square root of 2; noise of 1 % of that RMS is
    // 40 dB below it.
    const double tone_rms = 0.5 * 32767 / std::sqrt(2.0);
    for (const double below_db : {40.0, 60.0}) {
        SCOPED_TRACE(below_db);
        const samples noisy = tone_with_noise(tone_rms * std::pow(10, -below_db / 20));
        EXPECT_NEAR(thd_n_db(noisy, sample_rate, 1000), -below_db, 0.5);
    }
}

}  // namespace
