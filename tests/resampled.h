// Comparing a recording made at another sample rate than the tool's (a sound server's sink at
// 48000 Hz, say) with the sound the tool sent (its "-o" samples at 44100 Hz). A server resamples
// what it plays, so the recording never holds the tool's samples: the expected sound is
// resampled here as an ideal resampler would (a windowed sinc) and found in the recording part
// by part. Each part, the sound from one pause to the next, has a delay of its own, a fraction
// of a sample that the server's resampler and its start after the pause decide; where sound is
// lost or heard twice, the delay of what follows is off by whole samples.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

// What a recording at another rate holds of the expected sound.
struct rate_comparison {
    // Whether it holds the sound whole, as heard_whole_at_rate says; otherwise what is wrong
    // and where, each place in seconds of the expected sound.
    testing::AssertionResult whole = testing::AssertionSuccess();
    // The recording's level against the expected sound's, in dB: the least-squares gain of the
    // expected sound (resampled and lined up part by part) in the recording, over every part
    // found; for a faithful recording the ratio of their RMS. NaN where no part was found.
    double level_db = 0;
};

// One channel of a recording at recorded_rate against the expected sound at expected_rate.
rate_comparison compare_at_rate(const std::vector<std::int16_t>& recorded, unsigned recorded_rate,
                                const std::vector<std::int16_t>& expected, unsigned expected_rate);

// Whether one channel of a recording made at recorded_rate holds the expected sound (made at
// expected_rate) whole: every part of it once and in order, with nothing but silence before,
// between and after its parts, as played_with_pauses (support.h) says of a recording at the
// tool's own rate. A pause may ramp the sound down and up (up to 64 samples each, as OpenAL
// Soft 1.24 does; the samples ramped down are heard again after it), or cut it off and let it
// go on at once (OpenAL Soft 1.19), where the server's resampler rings: of the sound that comes
// back, its ramp up and the 0.75 ms after it are not judged (none of it, where it is shorter). A pause shows as silence
// in the recording (a millisecond or more of it after resampling; a shorter one as a dip). The level is not judged
// (level_difference_db is), nor is it held to one value from part to part.
//
// How strict it is: within the sound, a single sample lost of a tone of 300 Hz or more, or a
// sample replaced by silence that stood above 1 % of the sound's peak; 10 samples or more heard
// twice (fewer may be taken for a pause too short to leave a silence, and pass: of a steady
// tone, up to 8 samples heard twice passed at some phases of the resampler); in a silence
// between sounds, a single sample lost. At a pause in the middle of a tone, where
// the resampled ramps leave the place of the resumption uncertain, 3 samples or more lost or
// heard twice (fewer are told from complementary ramps alone). A loss of whole periods of a
// steady tone shows where the tone next changes (its fade), and is told there. Resamplers
// as clean as a server's (a THD+N of −60 dB or better for the tones compared) never make a
// whole recording look lossy; a linear resampler adds errors that grow with the frequency,
// and above 2 kHz may be taken for sound that differs.
//
// At recorded_rate == expected_rate, a recording that holds the expected samples themselves
// (its first sound as the expected sound's) gets the verdict of played_with_pauses.
testing::AssertionResult heard_whole_at_rate(const std::vector<std::int16_t>& recorded, unsigned recorded_rate,
                                             const std::vector<std::int16_t>& expected, unsigned expected_rate);

// The level of the recording against the expected sound's, in dB (rate_comparison::level_db).
double level_difference_db(const std::vector<std::int16_t>& recorded, unsigned recorded_rate,
                           const std::vector<std::int16_t>& expected, unsigned expected_rate);

// Total harmonic distortion plus noise of a steady tone of about tone_hz in samples at rate,
// in dB relative to the tone: the tone removed by a least-squares fit of a sine (its
// frequency refined from tone_hz, its amplitude and phase, and a constant, so that an offset
// is not counted), over the middle of the tone: from its first to its last sample above 1 %
// of its peak, without the tool's fades (30 % of the tone's length, 20 ms at most) and 2 ms
// more at each end. NaN where less than 10 ms of steady tone is left.
double thd_n_db(const std::vector<std::int16_t>& samples, unsigned rate, double tone_hz);

// One channel of interleaved frames of `channels` samples each (as parec records a stereo sink).
std::vector<std::int16_t> channel_of(const std::vector<std::int16_t>& frames, unsigned channels, unsigned channel);
