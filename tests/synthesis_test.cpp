// Tone synthesis: sample counts of a segment, the samples of tones and silences, fades,
// segments computed in pieces, and the range of the samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

#include "sound.h"
#include "support.h"

namespace {

constexpr std::uint64_t saturated = std::numeric_limits<std::uint64_t>::max();

// The whole segment of freq Hz lasting msec, in one piece.
std::vector<std::int16_t> segment_of(double freq, double msec)
{
    const segment_size size = segment_samples(msec);
    std::vector<std::int16_t> samples(size.total_samples);
    write_data(samples.data(), freq, size.ramp_samples, size.total_samples, 0, size.total_samples);
    return samples;
}

// The same segment with no fades at all: every sample at its full sine value.
std::vector<std::int16_t> unfaded(double freq, std::uint64_t total)
{
    std::vector<std::int16_t> samples(total);
    write_data(samples.data(), freq, 0, total, 0, total);
    return samples;
}

}  // namespace

TEST(Synthesis, SampleCountsAreTruncatedAndSaturated)
{
    const struct {
        double msec;
        std::uint64_t total_samples;
        std::uint64_t ramp_samples;
        // clang-format off
    } cases[] = {
        {0, 0, 0},
        {0.05, 2, 0},        // 2.205 samples; the fade would be 0.66 of a sample
        {0.075, 3, 0},       // the longest segment without fades
        {0.0756, 3, 1},
        {1, 44, 13},         // 44.1
        {10, 441, 132},
        {50, 2205, 661},
        {66.6, 2937, 881},   // fade just below the cap
        {66.7, 2941, 882},   // capped at 20 ms
        {200, 8820, 882},
        {1000, 44100, 882},
        {2050, 90404, 882},  // 2050 x 44.1 is 90405, but the product falls just below it
        {4.18e17, 18433800000000000000ull, 882},
        {4.19e17, saturated, 882},  // beyond 2^64 samples
        {1e300, saturated, 882},
        {std::numeric_limits<double>::infinity(), saturated, 882},
        {-1, 0, 0},          // no caller passes one; still no out-of-range conversion
    };
    // clang-format on
    for (const auto& c : cases) {
        const segment_size size = segment_samples(c.msec);
        EXPECT_EQ(size.total_samples, c.total_samples) << c.msec << " ms";
        EXPECT_EQ(size.ramp_samples, c.ramp_samples) << c.msec << " ms";
    }
}

TEST(Synthesis, LengthsAreNotCarriedFromSegmentToSegment)
{
    std::uint64_t total = 0;
    for (int k = 0; k < 10; ++k) total += segment_samples(1).total_samples;
    EXPECT_EQ(total, 440u);  // not 441
}

TEST(Synthesis, SamplesOfKnownTones)
{
    const std::vector<std::int16_t> tone = segment_of(440, 200);
    ASSERT_EQ(tone.size(), 8820u);
    const struct {
        std::size_t index;
        std::int16_t sample;
        // clang-format off
    } cases[] = {
        {0, 0},
        {1, 3},
        {2, 14},
        {100, -82},  // -82.7: truncated toward zero, not rounded
        {8818, -14},
        {8819, -3},  // the last sample is scaled by sin(pi/2 / 882), not by 0
    };
    // clang-format on
    for (const auto& c : cases) EXPECT_EQ(tone[c.index], c.sample) << "sample " << c.index;

    // Indexes 0 to 881 fade in, 882 to 7938 are at full value, 7939 on fade out. (The
    // factors next to the full stretch, 0.999998, still truncate to the full value; half
    // way through each fade the difference shows.)
    const std::vector<std::int16_t> full = unfaded(440, 8820);
    EXPECT_TRUE(std::equal(tone.begin() + 882, tone.begin() + 7939, full.begin() + 882));
    for (const std::size_t i : {441u, 8379u}) {
        EXPECT_LT(std::abs(tone[i]), 0.75 * std::abs(full[i])) << "sample " << i;
    }
}

TEST(Synthesis, SegmentsTooShortForFadesAreAtFullValue)
{
    EXPECT_EQ(segment_of(440, 0.05), (std::vector<std::int16_t> {0, 2052}));
    // ramp_samples 0 divides by nothing.
    EXPECT_EQ(unfaded(1000, 3), (std::vector<std::int16_t> {0, 4652, 9211}));
    EXPECT_EQ(segment_of(1000, 0.075), (std::vector<std::int16_t> {0, 4652, 9211}));
}

TEST(Synthesis, ZeroFrequencyIsSilenceAndZeroLengthIsNothing)
{
    for (const double freq : {0.0, -0.0}) {
        std::vector<std::int16_t> samples(2205, 1234);
        write_data(samples.data(), freq, 661, 2205, 0, 2205);
        EXPECT_TRUE(std::all_of(samples.begin(), samples.end(), [](std::int16_t s) { return s == 0; }))
            << "freq " << freq;
        // Only the samples asked for are written.
        std::vector<std::int16_t> part(10, 1234);
        write_data(part.data(), freq, 661, 2205, 100, 4);
        EXPECT_EQ(part, (std::vector<std::int16_t> {0, 0, 0, 0, 1234, 1234, 1234, 1234, 1234, 1234}));
    }
    EXPECT_EQ(segment_of(440, 0).size(), 0u);
    EXPECT_EQ(segment_of(0, 50).size(), 2205u);
}

TEST(Synthesis, ASegmentComputedInPiecesEqualsOnePiece)
{
    const double msec = 2050;
    const std::vector<std::int16_t> whole = segment_of(440, msec);
    const segment_size size = segment_samples(msec);
    // Pieces that cut through both fades and a one-second boundary at odd places.
    const std::uint64_t piece_sizes[] = {1, 7, 881, 4096, sample_rate, sample_rate - 1};
    for (const std::uint64_t piece : piece_sizes) {
        std::vector<std::int16_t> pieces(size.total_samples, 1234);
        for (std::uint64_t at = 0; at < size.total_samples; at += piece) {
            const std::uint64_t n = std::min(piece, size.total_samples - at);
            write_data(pieces.data() + at, 440, size.ramp_samples, size.total_samples, at, n);
        }
        EXPECT_EQ(pieces, whole) << "pieces of " << piece;
    }
}

TEST(Synthesis, SamplesStayWithinPlusMinus32767)
{
    // A quarter of the sample rate reaches the sine's peaks exactly, at every fourth sample.
    const std::vector<std::int16_t> quarter = segment_of(double(sample_rate) / 4, 100);
    EXPECT_EQ(*std::min_element(quarter.begin(), quarter.end()), -32767);
    EXPECT_EQ(*std::max_element(quarter.begin(), quarter.end()), 32767);

    for (double freq = 20; freq <= 20000; freq *= 1.07) {
        const std::vector<std::int16_t> tone = segment_of(freq, 100);
        EXPECT_GE(*std::min_element(tone.begin(), tone.end()), -32767) << freq << " Hz";
    }
}
