#!/usr/bin/env python3
"""Where a tone of a given frequency starts and ends in a recording, as the ear hears it: its
amplitude over 10 ms windows (Goertzel's filter), and the centres of the first and the last
window where it reaches half of its steady amplitude. A tone that starts or stops at full
amplitude is placed on its first or last sample so, to a quarter of a millisecond; a fade puts
the point into the fade. Tones of other frequencies beside it (best several 100 Hz away, each
a multiple of 100 Hz: a whole number of cycles in a window) and noise of a few steps, such as
dither, do not move it.

Usage: bench/onsets.py RAW FREQUENCY... (RAW: 16-bit mono samples at 44100 Hz) prints, for
each frequency, the onset and the end in milliseconds from the recording's start."""
import array
import math
import statistics
import sys

RATE = 44100
WINDOW = 441  # 10 ms
STEP = 11  # the finer search, a quarter of a millisecond


def amplitude(samples, start, frequency):
    """The amplitude of the frequency in the window of samples from start."""
    coefficient = 2 * math.cos(2 * math.pi * frequency / RATE)
    s1 = s2 = 0.0
    for x in samples[start:start + WINDOW]:
        s1, s2 = x + coefficient * s1 - s2, s1
    return 2 * math.sqrt(max(s1 * s1 + s2 * s2 - coefficient * s1 * s2, 0.0)) / WINDOW


def crossing(samples, frequency, level, first, last):
    """Where, between the window starts first and last, the amplitude crosses level: the
    window start, interpolated between the two STEP-apart starts around the crossing."""
    rising = first < last
    step = STEP if rising else -STEP
    before = amplitude(samples, first, frequency)
    for start in range(first + step, last + step, step):
        now = amplitude(samples, start, frequency)
        if now >= level:
            return start - step + step * (level - before) / (now - before) if now != before else start
        before = now
    return last


def tone_span(samples, frequency, least=500.0):
    """(onset, end) of the tone as sample positions, or None where its amplitude never
    reaches least."""
    starts = range(0, len(samples) - WINDOW + 1, WINDOW)
    coarse = [amplitude(samples, a, frequency) for a in starts]
    if not coarse or max(coarse) < least:
        return None
    steady = statistics.median(c for c in coarse if c >= max(coarse) / 4)
    half = steady / 2
    i = next(k for k, c in enumerate(coarse) if c >= half)
    j = max(k for k, c in enumerate(coarse) if c >= half)
    onset = crossing(samples, frequency, half, max(i - 1, 0) * WINDOW, i * WINDOW)
    end = crossing(samples, frequency, half, min(j + 1, len(coarse) - 1) * WINDOW, j * WINDOW)
    return onset + WINDOW / 2, end + WINDOW / 2


if __name__ == "__main__":
    recording = array.array("h")
    with open(sys.argv[1], "rb") as f:
        recording.frombytes(f.read())
    for frequency in sys.argv[2:]:
        span = tone_span(recording, float(frequency))
        print(f"{frequency} Hz: " + ("not found" if span is None else
                                     f"onset {span[0] * 1000 / RATE:.2f} ms, end {span[1] * 1000 / RATE:.2f} ms"))
