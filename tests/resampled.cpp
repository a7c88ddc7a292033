#include "resampled.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <iomanip>
#include <limits>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support.h"

namespace {

// ---- What is told, and how closely --------------------------------------------------------

// The level from which the sound counts as sound, where a part begins after silence and where
// the recording departs from a part: 1 % of the expected sound's peak (−40 dB), far above any
// server's resampling errors and the recording's quantisation.
constexpr double sound_level = 0.01;
// A recorded sample departs from the part also where it is further from it than this many
// times the RMS of what the part's fit left (a resampler noisier than −40 dB).
constexpr double noise_departure = 6;
// Or further than this, in 16-bit steps, whatever the level (the recording's own rounding).
constexpr double least_departure = 2;
// OpenAL Soft 1.24 ramps a paused source down, and up again as it plays on, over 64 samples
// (of the expected sound): anything may be heard there, as played_with_pauses allows.
constexpr double pause_ramp_samples = 64;
// How far a resampler spreads a sudden change on each side: half the filter of a long one.
constexpr double spread_ms = 0.75;
// The shortest silence in the recording that is a pause.
constexpr double shortest_pause_ms = 1;
// Within a part, and where silence is what lies between two parts, the delays that tell a loss
// or a doubling: they differ by more than this, in expected samples.
constexpr double slip_samples = 0.25;
// At a pause in the middle of a sound, the resumption (the place where the sound comes back,
// at sound_level) may be this far from where the sound paused, in expected samples: the
// ramps, resampled, leave the place uncertain.
constexpr double pause_samples = 2.5;
// The blocks a part is followed in: its delay is measured in each.
constexpr double block_ms = 5;
// The recording a part's delay and gain are first fitted on, at most.
constexpr double fit_ms = 20;
// What a fit may leave, against the sound's energy, to be taken for the expected sound.
constexpr double good_fit = 0.01;
// A fit has settled (its window is clear of what lies between parts) where it leaves no more
// than this many times the previous part's fit, or than settled_floor.
constexpr double settled_factor = 10;
constexpr double settled_floor = 1e-6;
// Fits within this factor of the best one are as good (a steady tone shifted by periods).
constexpr double equal_fit = 1.5;
// How far from the delay foreseen the sound is first looked for (in expected samples), then
// how far around it (in milliseconds), before the whole of the expected sound is searched.
constexpr double near_samples = 8;
constexpr double around_ms = 30;
// The problems told in one message, and the places looked at in one recording.
constexpr std::size_t most_problems = 4;
constexpr int most_parts = 2000;

// ---- The ideal resampler ------------------------------------------------------------------

constexpr int kernel_phases = 512;
constexpr double kaiser_beta = 8.6;  // side lobes about 86 dB down

// A Kaiser-windowed sinc in rows of taps, one row per phase (kernel_phases + 1 of them) with
// its derivative: the expected sound between its samples.
struct kernel {
    int taps = 32;
    std::vector<double> value, slope;
};

double bessel_i0(double x)
{
    double sum = 1, term = 1;
    for (int k = 1; k < 40; ++k) {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
    }
    return sum;
}

// The windowed sinc of cutoff `cutoff` (cycles per expected sample) at t expected samples.
double windowed_sinc(double t, double cutoff, double half)
{
    if (std::abs(t) >= half) return 0;
    const double r = t / half;
    const double window = bessel_i0(kaiser_beta * std::sqrt(1 - r * r)) / bessel_i0(kaiser_beta);
    const double a = 2 * cutoff * std::numbers::pi * t;
    return 2 * cutoff * (t == 0 ? 1 : std::sin(a) / a) * window;
}

// The kernel for a recording at ratio expected samples per recorded sample: cut off below
// the lower of the two Nyquist frequencies, with 16 taps on each side of a recorded sample.
kernel kernel_for(double ratio)
{
    const double stretch = std::max(1.0, ratio);
    kernel k;
    k.taps = 2 * static_cast<int>(std::ceil(16 * stretch));
    const double cutoff = 0.46 / stretch, half = k.taps / 2.0, h = 1e-5;
    const std::size_t row = static_cast<std::size_t>(k.taps);
    k.value.resize((kernel_phases + 1) * row);
    k.slope.resize(k.value.size());
    for (std::size_t p = 0; p <= kernel_phases; ++p) {
        double sum = 0;
        for (std::size_t j = 0; j < row; ++j) {
            const double t = static_cast<double>(p) / kernel_phases + half - 1 - static_cast<double>(j);
            k.value[p * row + j] = windowed_sinc(t, cutoff, half);
            k.slope[p * row + j] = (windowed_sinc(t + h, cutoff, half) - windowed_sinc(t - h, cutoff, half)) / (2 * h);
            sum += k.value[p * row + j];
        }
        for (std::size_t j = 0; j < row; ++j) {
            k.value[p * row + j] /= sum;
            k.slope[p * row + j] /= sum;
        }
    }
    return k;
}

// The expected sound and the kernel: its value and slope at any position x (in expected samples).
struct model {
    kernel k;
    std::vector<double> padded;  // the expected samples, with k.taps zeros before and after
    double length = 0;           // the expected samples
};

model model_of(const std::vector<std::int16_t>& expected, double ratio)
{
    model m {kernel_for(ratio), {}, static_cast<double>(expected.size())};
    const std::size_t pad = static_cast<std::size_t>(m.k.taps);
    m.padded.assign(expected.size() + 2 * pad, 0);
    std::copy(expected.begin(), expected.end(), m.padded.begin() + static_cast<std::ptrdiff_t>(pad));
    return m;
}

struct point {
    double value = 0, slope = 0;
};

point model_at(const model& m, double x)
{
    const double whole = std::floor(x);
    const double taps = m.k.taps;
    if (!(whole >= -taps / 2 - 1 && whole <= m.length + taps / 2 - 1)) return {};  // no tap on the sound
    const double row_at = (x - whole) * kernel_phases;
    const std::size_t row = std::min(static_cast<std::size_t>(row_at), std::size_t {kernel_phases - 1});
    const double a = row_at - static_cast<double>(row);
    const std::size_t n = static_cast<std::size_t>(m.k.taps);
    const double* e = m.padded.data() + static_cast<std::ptrdiff_t>(whole + taps / 2 + 1);
    const double* v0 = m.k.value.data() + row * n;
    const double* s0 = m.k.slope.data() + row * n;
    point p;
    for (std::size_t j = 0; j < n; ++j) {
        p.value += e[j] * (v0[j] + a * (v0[j + n] - v0[j]));
        p.slope += e[j] * (s0[j] + a * (s0[j + n] - s0[j]));
    }
    return p;
}

// ---- The comparison's state -----------------------------------------------------------------

// How the expected sound lies in the recording: recorded sample m holds the expected sound at
// m * ratio - delay (in expected samples), times gain.
struct alignment {
    double delay = 0;
    double gain = 1;
    double noise = 0;   // the RMS of what its fit left, in 16-bit steps
    double misfit = 0;  // what its fit left against the sound's energy: the resampler's floor
};

struct matcher {
    std::vector<double> recording;
    model expected;
    double ratio = 1;  // expected samples per recorded sample
    double expected_rate = 0, recorded_rate = 0;
    double peak = 0;                        // of the expected sound
    std::vector<std::size_t> sound_before;  // expected samples above sound_level * peak before each
    std::size_t block = 0, fit = 0, spread = 0, ramp = 0, shortest_pause = 0;  // in recorded samples
    std::vector<double> resampled;  // the expected sound at the recorded rate, delay 0 (searches)
    std::vector<std::string> problems;
    std::vector<std::pair<double, double>> lost;  // the expected parts told missing
    double cross = 0, energy = 0;                 // sums of recording times model, model squared
    bool stopped = false;
};

double position(const matcher& mt, const alignment& a, double m)
{
    return m * mt.ratio - a.delay;
}

double position(const matcher& mt, const alignment& a, std::size_t m)
{
    return position(mt, a, static_cast<double>(m));
}

point expected_at(const matcher& mt, const alignment& a, std::size_t m)
{
    return model_at(mt.expected, position(mt, a, m));
}

std::size_t recorded_samples(double ms, double rate)
{
    return static_cast<std::size_t>(std::ceil(ms * rate / 1000));
}

matcher matcher_for(const std::vector<std::int16_t>& recorded, unsigned recorded_rate,
                    const std::vector<std::int16_t>& expected, unsigned expected_rate)
{
    matcher mt;
    mt.recording.assign(recorded.begin(), recorded.end());
    mt.expected_rate = expected_rate;
    mt.recorded_rate = recorded_rate;
    mt.ratio = mt.expected_rate / mt.recorded_rate;
    mt.expected = model_of(expected, mt.ratio);
    for (const std::int16_t s : expected) mt.peak = std::max(mt.peak, std::abs(static_cast<double>(s)));
    mt.sound_before.assign(expected.size() + 1, 0);
    for (std::size_t n = 0; n < expected.size(); ++n) {
        const bool sound = std::abs(static_cast<double>(expected[n])) > sound_level * mt.peak;
        mt.sound_before[n + 1] = mt.sound_before[n] + (sound ? 1 : 0);
    }
    mt.block = recorded_samples(block_ms, mt.recorded_rate);
    mt.fit = recorded_samples(fit_ms, mt.recorded_rate);
    mt.spread = recorded_samples(spread_ms, mt.recorded_rate);
    mt.ramp = static_cast<std::size_t>(std::ceil(pause_ramp_samples / mt.ratio));
    mt.shortest_pause = recorded_samples(shortest_pause_ms, mt.recorded_rate);
    return mt;
}

// ---- The expected sound's own silences ------------------------------------------------------

std::size_t expected_index(const matcher& mt, double x)
{
    return static_cast<std::size_t>(std::clamp(std::ceil(x), 0.0, mt.expected.length));
}

// How many expected samples from x0 to x1 sound (above sound_level of the peak).
double sound_between(const matcher& mt, double x0, double x1)
{
    if (x1 <= x0) return 0;
    return static_cast<double>(mt.sound_before[expected_index(mt, x1)] - mt.sound_before[expected_index(mt, x0)]);
}

// The first expected sample from x on that sounds; nullopt where none does.
std::optional<double> next_onset(const matcher& mt, double x)
{
    const std::size_t from = expected_index(mt, x);
    const auto& before = mt.sound_before;
    const auto at = std::upper_bound(before.begin() + static_cast<std::ptrdiff_t>(from), before.end(), before[from]);
    if (at == before.end()) return std::nullopt;
    return static_cast<double>(at - before.begin() - 1);
}

// The end of the expected sound's last sound.
double last_sound_end(const matcher& mt)
{
    const auto& before = mt.sound_before;
    const auto at = std::lower_bound(before.begin(), before.end(), before.back());
    return static_cast<double>(at - before.begin());
}

// ---- Telling what is wrong ------------------------------------------------------------------

std::string fixed(double value, int digits)
{
    std::ostringstream text;
    text << std::fixed << std::setprecision(digits) << value;
    return text.str();
}

void tell(matcher& mt, const std::string& problem)
{
    mt.problems.push_back(problem);
    if (mt.problems.size() >= most_problems) mt.stopped = true;
}

// An amount of the expected sound, in milliseconds and samples.
std::string amount(const matcher& mt, double samples)
{
    return fixed(samples * 1000 / mt.expected_rate, 2) + " ms (" + fixed(samples, 1) + " samples)";
}

// A place in the expected sound.
std::string place(const matcher& mt, double x)
{
    return fixed(x / mt.expected_rate, 3) + " s of it";
}

void tell_missing(matcher& mt, double samples, double at)
{
    mt.lost.emplace_back(at, at + samples);
    tell(mt, amount(mt, samples) + " of the sound missing at " + place(mt, at));
}

// The sound from `at` on heard again: twice, or out of order where it was missing before.
void tell_twice(matcher& mt, double samples, double at)
{
    const bool was_lost = std::any_of(mt.lost.begin(), mt.lost.end(), [&](const std::pair<double, double>& part) {
        return at >= part.first - pause_samples && at < part.second;
    });
    if (was_lost) {
        tell(mt, "the sound from " + place(mt, at) + " heard out of order, after " + place(mt, at + samples));
    } else {
        tell(mt, amount(mt, samples) + " heard twice at " + place(mt, at));
    }
}

void tell_differs(matcher& mt, std::size_t from, std::size_t to, double at)
{
    const double ms = static_cast<double>(std::max(to, from + 1) - from) * 1000 / mt.recorded_rate;
    tell(mt, fixed(ms, 2) + " ms of the recording not as the sound at " + place(mt, at));
}

void tell_foreign(matcher& mt, std::size_t m)
{
    tell(mt, "sound at " + fixed(static_cast<double>(m) / mt.recorded_rate, 3) +
                 " s of the recording that is none of the expected sound");
    mt.stopped = true;
}

// ---- Fitting a part's delay and gain --------------------------------------------------------

// Sums over recorded samples against the expected sound at a delay: r the recording, v the
// expected sound's value there and s its slope.
struct sums {
    double rv = 0, vv = 0, rr = 0, rs = 0, vs = 0, ss = 0;
};

// Recorded samples [from, to).
struct span {
    std::size_t from = 0, to = 0;
};

sums sums_at(const matcher& mt, double delay, span w)
{
    const alignment a {delay};
    sums s;
    for (std::size_t m = w.from; m < w.to; ++m) {
        const point p = expected_at(mt, a, m);
        const double r = mt.recording[m];
        s.rv += r * p.value;
        s.vv += p.value * p.value;
        s.rr += r * r;
        s.rs += r * p.slope;
        s.vs += p.value * p.slope;
        s.ss += p.slope * p.slope;
    }
    return s;
}

struct fit_result {
    alignment a;
    double misfit = 1;  // what the fit leaves, against the sound's energy; 1 where nothing fits
};

fit_result fit_of(const sums& s, double delay, span w)
{
    if (s.vv <= 0 || s.rv <= 0) return {{delay}, 1};
    const double gain = s.rv / s.vv;
    const double left = std::max(0.0, s.rr - s.rv * gain);
    const double misfit = left / (gain * s.rv);
    return {{delay, gain, std::sqrt(left / static_cast<double>(w.to - w.from)), misfit}, misfit};
}

// Gauss-Newton from `delay`: the delay and gain that fit the recording on the window best.
fit_result refined(const matcher& mt, double delay, span w)
{
    for (int k = 0; k < 8; ++k) {
        const sums s = sums_at(mt, delay, w);
        if (s.vv <= 0 || s.rv <= 0 || s.ss <= 0) return fit_of(s, delay, w);
        const double gain = s.rv / s.vv;
        const double step = std::clamp(-(s.rs - gain * s.vs) / (gain * s.ss), -1.0, 1.0);
        delay += step;
        if (std::abs(step) < 1e-5) break;
    }
    return fit_of(sums_at(mt, delay, w), delay, w);
}

// The delays, every half sample within `samples` of `around`, where the correlation with the
// window peaks, each refined.
std::vector<fit_result> fits_near(const matcher& mt, double around, double samples, span w)
{
    const int steps = static_cast<int>(samples * 2);
    std::vector<double> score;
    for (int k = -steps; k <= steps; ++k) {
        const sums s = sums_at(mt, around + k / 2.0, w);
        score.push_back(s.vv > 0 ? s.rv / std::sqrt(s.vv) : 0);
    }
    std::vector<fit_result> fits;
    for (std::size_t k = 0; k < score.size(); ++k) {
        const bool peak = score[k] > 0 && (k == 0 || score[k] >= score[k - 1]) &&
                          (k + 1 == score.size() || score[k] >= score[k + 1]);
        if (peak) fits.push_back(refined(mt, around + (static_cast<double>(k) - steps) / 2, w));
    }
    return fits;
}

// ---- Searching the whole expected sound -----------------------------------------------------

void fft(std::vector<std::complex<double>>& a, bool inverse)
{
    const std::size_t n = a.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    std::vector<std::complex<double>> turn(n / 2);
    const double sign = inverse ? 1 : -1;
    for (std::size_t k = 0; k < turn.size(); ++k) {
        turn[k] = std::polar(1.0, sign * 2 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n));
    }
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const std::size_t stride = n / len;
        for (std::size_t i = 0; i < n; i += len) {
            for (std::size_t j = 0; j < len / 2; ++j) {
                const std::complex<double> u = a[i + j], v = a[i + j + len / 2] * turn[j * stride];
                a[i + j] = u + v;
                a[i + j + len / 2] = u - v;
            }
        }
    }
    if (inverse) {
        for (std::complex<double>& x : a) x /= static_cast<double>(n);
    }
}

// The expected sound at the recorded rate, with no delay: element j is the sound at j * ratio.
const std::vector<double>& resampled(matcher& mt)
{
    if (mt.resampled.empty()) {
        const double length = (mt.expected.length + mt.expected.k.taps) / mt.ratio;
        mt.resampled.resize(static_cast<std::size_t>(std::ceil(length)) + 1);
        for (std::size_t j = 0; j < mt.resampled.size(); ++j) mt.resampled[j] = expected_at(mt, {}, j).value;
    }
    return mt.resampled;
}

// The correlation of the recording's window with the resampled sound at each offset from lo to hi.
std::vector<double> correlation(const matcher& mt, span w, std::size_t lo, std::size_t hi)
{
    const std::size_t width = w.to - w.from, length = hi - lo + width;
    std::size_t n = 1;
    while (n < length) n <<= 1;
    std::vector<std::complex<double>> sound(n), window(n);
    for (std::size_t j = 0; j < length && lo + j < mt.resampled.size(); ++j) sound[j] = mt.resampled[lo + j];
    for (std::size_t j = 0; j < width; ++j) window[j] = mt.recording[w.from + j];
    fft(sound, false);
    fft(window, false);
    for (std::size_t k = 0; k < n; ++k) sound[k] *= std::conj(window[k]);
    fft(sound, true);
    std::vector<double> c(hi - lo + 1);
    for (std::size_t k = 0; k < c.size(); ++k) c[k] = sound[k].real();
    return c;
}

// The normalised correlation of the window with the resampled sound at each offset from lo.
std::vector<double> normalised(const matcher& mt, span w, std::size_t lo, std::vector<double> c)
{
    std::vector<double> energy_before(mt.resampled.size() + 1, 0);
    for (std::size_t j = 0; j < mt.resampled.size(); ++j) {
        energy_before[j + 1] = energy_before[j] + mt.resampled[j] * mt.resampled[j];
    }
    double window_energy = 0;
    for (std::size_t m = w.from; m < w.to; ++m) window_energy += mt.recording[m] * mt.recording[m];
    for (std::size_t k = 0; k < c.size(); ++k) {
        const std::size_t a = std::min(lo + k, mt.resampled.size());
        const std::size_t b = std::min(lo + k + w.to - w.from, mt.resampled.size());
        const double e = (energy_before[b] - energy_before[a]) * window_energy;
        c[k] = e > 0 ? c[k] / std::sqrt(e) : 0;
    }
    return c;
}

struct peak {
    double offset = 0, score = 0;
};

// The local maxima of a normalised correlation, each placed between its neighbours by a parabola.
std::vector<peak> peaks_of(const std::vector<double>& c)
{
    std::vector<peak> peaks;
    for (std::size_t k = 1; k + 1 < c.size(); ++k) {
        if (c[k] < 0.5 || c[k] < c[k - 1] || c[k] < c[k + 1]) continue;
        const double bend = c[k - 1] - 2 * c[k] + c[k + 1];
        const double shift = bend < 0 ? std::clamp(0.5 * (c[k - 1] - c[k + 1]) / bend, -0.5, 0.5) : 0;
        peaks.push_back({static_cast<double>(k) + shift, c[k] - 0.25 * (c[k - 1] - c[k + 1]) * shift});
    }
    return peaks;
}

// The peaks worth refining: the best few, and the few nearest the offset foreseen.
std::vector<peak> worth_refining(std::vector<peak> peaks, double foreseen)
{
    constexpr std::size_t few = 6;
    std::vector<peak> chosen;
    std::sort(peaks.begin(), peaks.end(), [](const peak& a, const peak& b) { return a.score > b.score; });
    const double best = peaks.empty() ? 0 : peaks.front().score;
    chosen.insert(chosen.end(), peaks.begin(),
                  peaks.begin() + static_cast<std::ptrdiff_t>(std::min(few, peaks.size())));
    std::erase_if(peaks, [&](const peak& p) { return p.score < best - 0.1; });
    std::sort(peaks.begin(), peaks.end(), [&](const peak& a, const peak& b) {
        return std::abs(a.offset - foreseen) < std::abs(b.offset - foreseen);
    });
    chosen.insert(chosen.end(), peaks.begin(),
                  peaks.begin() + static_cast<std::ptrdiff_t>(std::min(few, peaks.size())));
    return chosen;
}

// The delays within `samples` of `around` (anywhere in the expected sound where it is
// nullopt) where the window's correlation with the resampled sound peaks, each refined.
std::vector<fit_result> fits_far(matcher& mt, double around, std::optional<double> samples, span w)
{
    const std::vector<double>& sound = resampled(mt);
    const double width = static_cast<double>(w.to - w.from);
    const double foreseen = (static_cast<double>(w.from) * mt.ratio - around) / mt.ratio;
    const double last = static_cast<double>(sound.size()) - 1;
    const double lo = samples ? std::clamp(foreseen - *samples / mt.ratio, 0.0, last) : 0;
    const double hi = samples ? std::clamp(foreseen + *samples / mt.ratio, lo, last) : std::max(0.0, last - width / 2);
    const std::size_t first = static_cast<std::size_t>(lo);
    const std::vector<double> c = normalised(mt, w, first, correlation(mt, w, first, static_cast<std::size_t>(hi)));
    std::vector<fit_result> fits;
    for (const peak& p : worth_refining(peaks_of(c), foreseen - lo)) {
        const double offset = static_cast<double>(first) + p.offset;
        fits.push_back(refined(mt, (static_cast<double>(w.from) - offset) * mt.ratio, w));
    }
    return fits;
}

// ---- Choosing among fits --------------------------------------------------------------------

// The most a settled fit leaves, after a part whose fit left `floor`.
double settled(double floor)
{
    return std::max(settled_factor * floor, settled_floor);
}

bool fits_at(const matcher& mt, const fit_result& f, span w, double floor)
{
    return fit_of(sums_at(mt, f.a.delay, w), f.a.delay, w).misfit <= settled(floor);
}

// The fit to go on with, where any is good: of those as good as the best (a steady tone shifted
// by whole periods fits as well), the one nearest the delay foreseen; where the window is not
// the whole of the sound that goes on, only one that also fits the end of that sound.
std::optional<fit_result> chosen(const matcher& mt, std::vector<fit_result> fits, double around,
                                 std::optional<span> end, double floor)
{
    std::erase_if(fits, [](const fit_result& f) { return f.misfit > good_fit; });
    if (fits.empty()) return std::nullopt;
    const double best = std::min_element(fits.begin(), fits.end(), [](const fit_result& a, const fit_result& b) {
                            return a.misfit < b.misfit;
                        })->misfit;
    std::erase_if(fits, [&](const fit_result& f) {
        return f.misfit > equal_fit * best + 1e-7 || (end && !fits_at(mt, f, *end, floor));
    });
    if (fits.empty()) return std::nullopt;
    return *std::min_element(fits.begin(), fits.end(), [&](const fit_result& a, const fit_result& b) {
        return std::abs(a.a.delay - around) < std::abs(b.a.delay - around);
    });
}

// Where to look for the part the window is of: near the delay foreseen, then around it, then
// (where wide) in the whole expected sound; where the end of the sound is given, one that
// fits it too is preferred, and one that fits the window alone taken where there is none.
struct search {
    double around = 0;
    std::optional<span> end;
    double floor = 0;  // what the previous part's fit left
    bool wide = false;
};

std::optional<fit_result> found(matcher& mt, const search& s, span w)
{
    std::vector<fit_result> fits = fits_near(mt, s.around, near_samples, w);
    std::optional<fit_result> near = chosen(mt, fits, s.around, s.end, s.floor);
    if (near && near->misfit <= settled(s.floor)) return near;
    const std::vector<fit_result> far = fits_far(mt, s.around, around_ms * mt.expected_rate / 1000, w);
    fits.insert(fits.end(), far.begin(), far.end());
    if (std::optional<fit_result> f = chosen(mt, fits, s.around, s.end, s.floor)) return f;
    if (std::optional<fit_result> f = chosen(mt, fits, s.around, std::nullopt, s.floor)) return f;
    if (!s.wide) return std::nullopt;
    fits = fits_far(mt, s.around, std::nullopt, w);
    if (std::optional<fit_result> f = chosen(mt, fits, s.around, s.end, s.floor)) return f;
    return chosen(mt, fits, s.around, std::nullopt, s.floor);
}

// ---- The recording's silences ---------------------------------------------------------------

constexpr std::size_t none = std::numeric_limits<std::size_t>::max();

// Where a silence (no sample above `level`) of shortest_pause or more, or one that lasts to the
// end of the recording, begins from `from` on, at `limit` at the latest; none where none does.
std::size_t silence_from(const matcher& mt, std::size_t from, std::size_t limit, double level)
{
    const std::size_t n = mt.recording.size();
    std::size_t run = 0;
    for (std::size_t m = from; m < n; ++m) {
        run = std::abs(mt.recording[m]) <= level ? run + 1 : 0;
        if (run >= mt.shortest_pause) return m + 1 - run;
        if (run == 0 && m >= limit) return none;
    }
    return n - run <= limit ? n - run : none;
}

// The first recorded sample from `from` on above `level`; the recording's size where none is.
std::size_t sound_from(const matcher& mt, std::size_t from, double level)
{
    const auto at = std::find_if(mt.recording.begin() + static_cast<std::ptrdiff_t>(from), mt.recording.end(),
                                 [&](double r) { return std::abs(r) > level; });
    return static_cast<std::size_t>(at - mt.recording.begin());
}

// The end of the sound that goes on at `from`: where the next silence begins, `most` on at most.
std::size_t sound_end(const matcher& mt, std::size_t from, double level, std::size_t most)
{
    const std::size_t limit = std::min(mt.recording.size(), from + most);
    const std::size_t z = silence_from(mt, from, limit, level);
    return z == none ? limit : std::min(z, limit);
}

// How far a recorded sample may be from the part.
double departure_level(const matcher& mt, const alignment& a)
{
    return std::max({sound_level * mt.peak * a.gain, noise_departure * a.noise, least_departure});
}

// The window a part is fitted on from `from`: up to the next silence, `most` samples at most,
// an eighth of fit_ms at least.
span fit_window(const matcher& mt, std::size_t from, double level, std::size_t most)
{
    const std::size_t end = sound_end(mt, from, level, most);
    return {from, std::max(end, std::min(mt.recording.size(), from + mt.fit / 8))};
}

// The end of the sound that goes on after the window, before its ramp down if it pauses: where
// a steady tone shifted by whole periods no longer fits. None where the window reaches it.
std::optional<span> end_window(const matcher& mt, span w, double level)
{
    const std::size_t end = sound_end(mt, w.from, level, mt.recording.size());
    if (end < w.to + 2 * mt.fit + mt.ramp + mt.spread) return std::nullopt;
    return span {end - mt.fit - mt.ramp - mt.spread, end - mt.ramp - mt.spread};
}

// ---- Finding the part that goes on ----------------------------------------------------------

struct found_part {
    fit_result fit;
    std::size_t from = 0;  // where its window begins
};

// The part that goes on from `from`: fitted on windows from fit_ms down to an eighth of it,
// so that one ends before whatever comes next; where none settles, on windows that begin
// later (past what a resampler spread of a change, or a ramp longer than a pause's, where
// may_wait). Of fits that do not settle, the one that left the least. Where nothing fits
// around the delay foreseen, the whole expected sound is searched.
std::optional<found_part> part_from(matcher& mt, search s, std::size_t from, double level, bool may_wait)
{
    std::optional<found_part> best;
    for (const double wait_ms : {0.0, 1.0, 2.0, 4.0, 8.0, 16.0}) {
        const std::size_t start = from + recorded_samples(wait_ms, mt.recorded_rate);
        if (start >= mt.recording.size() || (wait_ms > 0 && !may_wait)) break;
        for (const std::size_t part : {1, 2, 4, 8}) {
            const span w = fit_window(mt, start, level, mt.fit / part);
            s.end = end_window(mt, w, level);
            const std::optional<fit_result> fit = found(mt, s, w);
            if (fit && fit->misfit <= settled(s.floor)) return found_part {*fit, start};
            if (fit && (!best || fit->misfit < best->fit.misfit)) best = found_part {*fit, start};
        }
    }
    if (best || from >= mt.recording.size()) return best;
    s.wide = true;
    const span w = fit_window(mt, from, level, mt.fit);
    s.end = end_window(mt, w, level);
    if (std::optional<fit_result> fit = found(mt, s, w)) return found_part {*fit, from};
    return std::nullopt;
}

// ---- Following a part -----------------------------------------------------------------------

// What a block of the recording says of the part: where a sample departs from it (the block's
// end where none does, its start where the block as a whole departs), the change of delay it
// measures with its standard error, and its sums for the level.
struct block_check {
    std::size_t departs = 0;
    double step = 0, step_error = std::numeric_limits<double>::infinity();
    double rv = 0, vv = 0;
};

block_check checked_block(const matcher& mt, const alignment& a, span b)
{
    const double level = departure_level(mt, a);
    block_check c {b.to};
    double left = 0, sound = 0, along = 0, slope = 0;
    for (std::size_t m = b.from; m < b.to; ++m) {
        const point p = expected_at(mt, a, m);
        const double r = mt.recording[m] - a.gain * p.value;
        if (std::abs(r) > level) {
            c.departs = m;
            return c;
        }
        left += r * r;
        sound += a.gain * a.gain * p.value * p.value;
        along += r * a.gain * p.slope;
        slope += a.gain * a.gain * p.slope * p.slope;
        c.rv += mt.recording[m] * p.value;
        c.vv += p.value * p.value;
    }
    const double count = static_cast<double>(b.to - b.from);
    if (sound < count * 16 || slope <= 0) return c;  // too little sound to measure: 4 steps RMS
    if (left > good_fit * sound + count * 4) c.departs = b.from;
    c.step = -along / slope;
    c.step_error = std::sqrt(left / count / slope);
    if (std::abs(c.step) > std::max(slip_samples, 6 * c.step_error)) c.departs = b.from;
    return c;
}

// The part's delay and gain follow what a block measured well.
void follow(matcher& mt, alignment& a, const block_check& c)
{
    if (c.step_error < 0.02) {
        a.delay += c.step / 2;
        a.gain += (c.rv / c.vv - a.gain) / 2;
    }
    mt.cross += c.rv;
    mt.energy += c.vv;
}

// Follows the part from `from` on, its delay and gain with it; returns where the recording
// departs from it (the recording's size where it never does).
std::size_t departure(matcher& mt, alignment& a, std::size_t from)
{
    const std::size_t n = mt.recording.size();
    for (std::size_t at = from; at < n; at += mt.block) {
        const span b {at, std::min(n, at + mt.block)};
        const block_check c = checked_block(mt, a, b);
        if (c.departs < b.to) return c.departs;
        follow(mt, a, c);
    }
    return n;
}

// Going back from `from` to `to`, where the recording departs from the part: the sample after
// the last one that does; `to` where none does.
std::size_t departure_back(const matcher& mt, const alignment& a, std::size_t from, std::size_t to)
{
    const double level = departure_level(mt, a);
    for (std::size_t m = from; m > to; --m) {
        if (std::abs(mt.recording[m - 1] - a.gain * expected_at(mt, a, m - 1).value) > level) return m;
    }
    return to;
}

// Where, between lo and hi, the recording goes over from one part to the next: the place
// that leaves the least of both.
std::size_t change_point(const matcher& mt, const alignment& a, const alignment& b, span s)
{
    std::vector<double> after(s.to - s.from + 1, 0);
    for (std::size_t m = s.to; m > s.from; --m) {
        const double r = mt.recording[m - 1] - b.gain * expected_at(mt, b, m - 1).value;
        after[m - 1 - s.from] = after[m - s.from] + r * r;
    }
    double before = 0, least = after[0];
    std::size_t at = s.from;
    for (std::size_t m = s.from; m < s.to; ++m) {
        const double r = mt.recording[m] - a.gain * expected_at(mt, a, m).value;
        before += r * r;
        if (before + after[m + 1 - s.from] < least) {
            least = before + after[m + 1 - s.from];
            at = m + 1;
        }
    }
    return at;
}

// ---- What lies between two parts ------------------------------------------------------------

// Where the recording (or what it leaves of a part) first comes above `level` within s, placed
// between samples: smoothed by a binomial filter of five taps, −58 dB at 21 kHz and −0.01 dB
// at 600 Hz, so that the ringing of a resampler's filter near its cutoff, beating with the
// recorded rate, does not move the place by samples; s.to where it never does.
double smoothed_crossing(const matcher& mt, const alignment* a, span s, double level)
{
    constexpr std::array<double, 5> taps {1.0 / 16, 4.0 / 16, 6.0 / 16, 4.0 / 16, 1.0 / 16};
    const auto left = [&](std::size_t m) {
        if (m >= mt.recording.size()) return 0.0;
        return mt.recording[m] - (a != nullptr ? a->gain * expected_at(mt, *a, m).value : 0);
    };
    double previous = 0;
    for (std::size_t m = std::max(s.from, std::size_t {2}); m < s.to; ++m) {
        double v = 0;
        for (std::size_t k = 0; k < taps.size(); ++k) v += taps[k] * left(m + k - 2);
        if (std::abs(v) > level) {
            const double below = std::min(previous, level);
            return static_cast<double>(m) - (std::abs(v) - level) / (std::abs(v) - below);
        }
        previous = std::abs(v);
    }
    return static_cast<double>(s.to);
}

struct part_start {
    alignment a;
    std::size_t from = 0;  // where following it begins
    bool found = false;
};

// The recording departs from `a` at f and is silent from then on: what is left of the expected
// sound must have been heard already, or be silence that the recording's own covers.
void judge_end(matcher& mt, const alignment& a, std::size_t f, double heard_to)
{
    const double x0 = position(mt, a, f);
    if (heard_to > x0 + pause_samples) return;  // heard already, out of order
    if (sound_between(mt, x0, mt.expected.length) > pause_samples) {
        tell(mt, "the end missing: " + amount(mt, last_sound_end(mt) - x0));
        return;
    }
    const double short_by = mt.expected.length - x0 - static_cast<double>(mt.recording.size() - f) * mt.ratio;
    if (short_by > slip_samples) tell(mt, "the end missing: " + amount(mt, short_by) + " of silence");
}

// Part a departed at f, and after a silence part b sounds from m0 on. Whatever sound lay between
// where a departed and where b begins is missing, and so is silence that the recording did not
// cover (b's delay then less than a's); sound that b begins before where a departed is heard twice.
void judge_pause(matcher& mt, const alignment& a, std::size_t f, std::size_t m0, const alignment& b)
{
    // Where the sound paused and where it came back, measured alike (at the start, the
    // expected sound's own start).
    const double level = departure_level(mt, a);
    const double paused = f == 0 ? 0
                                 : smoothed_crossing(mt, &a, {f > 2 * mt.spread ? f - 2 * mt.spread : 0, f + mt.spread},
                                                     level);
    const double resumed = smoothed_crossing(mt, nullptr, {m0 > mt.spread ? m0 - mt.spread : 0, m0 + mt.spread}, level);
    const double x0 = position(mt, a, paused), x1 = position(mt, b, resumed);
    const double covered = (resumed - paused) * mt.ratio;
    const double skipped = x1 - x0;
    if (skipped < 0) {
        if (sound_between(mt, x1, x0) > pause_samples) tell_twice(mt, -skipped, x1);
        return;
    }
    const double sound = sound_between(mt, x0, x1);
    if (sound > pause_samples) {
        const double missing = skipped - std::min(covered, skipped - sound);
        if (missing > pause_samples) tell_missing(mt, missing, x0);
        return;
    }
    if (a.delay - b.delay > slip_samples) tell_missing(mt, a.delay - b.delay, x0);
}

// How many more recorded samples within s are at or below `level` than part a's sound has.
double added_quiet(const matcher& mt, const alignment& a, span s, double level)
{
    double added = 0;
    for (std::size_t m = s.from; m < s.to && m < mt.recording.size(); ++m) {
        if (std::abs(mt.recording[m]) <= level) ++added;
        if (std::abs(a.gain * expected_at(mt, a, m).value) <= level) --added;
    }
    return added;
}

// Silence put in the sound, too short to leave a shortest_pause after resampling, where part b
// comes `late` after a and takes over at `at`: as many quiet samples near where a departed that
// a's sound does not have (in a quiet place), or a dip in a loud one, from where a departed to
// where b begins, to less than half what a and b, split at `at`, say it holds.
bool short_pause(const matcher& mt, const alignment& a, const alignment& b, span dip, std::size_t at, double late)
{
    const double level = departure_level(mt, a);
    const double taken = (late - slip_samples) / mt.ratio;  // recorded samples
    const std::size_t reach = static_cast<std::size_t>(taken) + 2 * mt.spread + mt.ramp;
    const span near {dip.from > reach ? dip.from - reach : 0, dip.to + reach};
    if (added_quiet(mt, a, near, level) >= (late - pause_samples) / mt.ratio) return true;
    if (static_cast<double>(dip.to - dip.from) < taken) return false;
    double heard = 0, said = 0;
    for (std::size_t m = dip.from; m < dip.to; ++m) {
        const alignment& part = m < at ? a : b;
        heard += mt.recording[m] * mt.recording[m];
        said += std::pow(part.gain * expected_at(mt, part, m).value, 2);
    }
    return heard < 0.5 * said;
}

// Part a departed at f in the middle of the sound, and part b goes on from `from`: by their
// delays, sound was lost there (b early), heard twice (b late, with no dip a pause would
// leave), or the recording differs from the sound in between (the same delay).
void judge_slip(matcher& mt, const alignment& a, std::size_t f, std::size_t from, const alignment& b)
{
    const double late = b.delay - a.delay;
    const std::size_t at = change_point(mt, a, b, {f > mt.block ? f - mt.block : 0, from});
    if (late < -slip_samples) {
        tell_missing(mt, -late, position(mt, a, at));
        return;
    }
    const std::size_t back = departure_back(mt, b, from, f);
    if (late <= slip_samples) {
        tell_differs(mt, f, back, position(mt, a, f));
    } else if (!short_pause(mt, a, b, {f, back}, at, late)) {
        tell_twice(mt, late, position(mt, b, at));
    }
}

// After a silence that begins at z: the sound that comes next, found and judged against part a,
// which departed at f (at the start, the recording's first sound against the expected sound's).
part_start after_silence(matcher& mt, const alignment& a, std::size_t f, std::size_t z, double heard_to)
{
    const double level = departure_level(mt, a);
    const std::size_t m0 = sound_from(mt, z, level);
    if (m0 == mt.recording.size()) {
        judge_end(mt, a, f, heard_to);
        return {};
    }
    const double x0 = position(mt, a, f);
    const bool in_sound = sound_between(mt, x0 - 1, x0 + pause_samples) > 0;
    const double resumed = in_sound ? x0 : next_onset(mt, x0).value_or(x0);
    const std::size_t skip = mt.ramp + mt.spread;
    const bool long_enough = sound_end(mt, m0, level, skip + mt.block) >= m0 + skip + mt.block;
    const search s {static_cast<double>(m0) * mt.ratio - resumed, std::nullopt, a.misfit, false};
    const std::optional<found_part> p = part_from(mt, s, long_enough ? m0 + skip : m0, level, true);
    if (!p) {
        tell_foreign(mt, m0);
        return {};
    }
    judge_pause(mt, a, f, m0, p->fit.a);
    // What is judged of the sound that comes back: what follows its ramp up and what a resampler
    // spreads of a sound that starts at once (a stream paused without a ramp comes back so, and
    // the server's resampler rings at its start); of a sound too short for both, nothing.
    const std::size_t ramped = long_enough ? m0 + skip : sound_end(mt, m0, level, skip);
    const std::size_t back = departure_back(mt, p->fit.a, p->from, ramped);
    if (back > ramped) tell_differs(mt, ramped, back, position(mt, p->fit.a, ramped));
    return {p->fit.a, p->from, true};
}

// After a departure at f with the sound going on: where it settles into a part again, found
// and judged against part a.
part_start after_departure(matcher& mt, const alignment& a, std::size_t f)
{
    const double level = departure_level(mt, a);
    const search s {a.delay, std::nullopt, a.misfit, false};
    const std::optional<found_part> p = part_from(mt, s, f + mt.spread, level, true);
    if (!p) {
        tell_foreign(mt, f);
        return {};
    }
    judge_slip(mt, a, f, p->from, p->fit.a);
    return {p->fit.a, p->from, true};
}

// Part a departed at f: a pause where the recording falls silent within a ramp's length,
// anything else where it goes on sounding.
part_start after(matcher& mt, const alignment& a, std::size_t f, double heard_to)
{
    const double level = departure_level(mt, a);
    const std::size_t z = silence_from(mt, f, f + mt.ramp + mt.spread, level);
    if (z != none) return after_silence(mt, a, f, z, heard_to);
    if (f + mt.spread >= mt.recording.size()) {
        judge_end(mt, a, f, heard_to);
        return {};
    }
    return after_departure(mt, a, f);
}

// ---- The comparison -------------------------------------------------------------------------

std::string verdict_text(const matcher& mt)
{
    std::string text;
    for (const std::string& p : mt.problems) text += (text.empty() ? "" : "; ") + p;
    if (mt.stopped && mt.problems.size() >= most_problems) text += "; ...";
    return text;
}

double level_of(const matcher& mt)
{
    if (mt.energy <= 0 || mt.cross <= 0) return std::numeric_limits<double>::quiet_NaN();
    return 20 * std::log10(mt.cross / mt.energy);
}

// What a fit of the recording's first sound leaves, on the shortest window after its ramp: the
// floor of the resampler for the first part, where no part before it tells one.
double first_floor(matcher& mt, double gain)
{
    const double level = std::max(sound_level * mt.peak * gain, least_departure);
    const std::size_t m0 = sound_from(mt, 0, level);
    const std::optional<double> onset = next_onset(mt, 0);
    if (m0 >= mt.recording.size() || !onset) return 0;
    const span w = fit_window(mt, m0 + mt.ramp + mt.spread, level, mt.fit / 8);
    const search s {static_cast<double>(m0) * mt.ratio - *onset, std::nullopt, good_fit, false};
    const std::optional<fit_result> fit = found(mt, s, w);
    return fit ? fit->misfit : 0;
}

// The recording's parts one after another, from its first sound on.
void follow_parts(matcher& mt)
{
    double recorded_peak = 0;
    for (const double r : mt.recording) recorded_peak = std::max(recorded_peak, std::abs(r));
    alignment a {0, recorded_peak / mt.peak, 0, first_floor(mt, recorded_peak / mt.peak)};
    double heard_to = 0;
    part_start next = after_silence(mt, a, 0, 0, heard_to);
    for (int k = 0; next.found && !mt.stopped; ++k) {
        if (k == most_parts) {
            tell(mt, "more than " + std::to_string(most_parts) + " parts");
            return;
        }
        a = next.a;
        const std::size_t f = departure(mt, a, next.from);
        if (f == mt.recording.size()) {
            judge_end(mt, a, f, heard_to);
            return;
        }
        const double x = position(mt, a, f);
        next = after(mt, a, f, heard_to);
        heard_to = std::max(heard_to, x);
    }
}

// Whether the recording's first sound is the expected sound's, sample for sample.
bool starts_exactly(const std::vector<std::int16_t>& recorded, const std::vector<std::int16_t>& expected)
{
    const std::size_t r = first_sound(recorded), e = first_sound(expected);
    for (std::size_t k = 0; k < 32; ++k) {
        if (r + k >= recorded.size() || e + k >= expected.size() || recorded[r + k] != expected[e + k]) return false;
    }
    return true;
}

rate_comparison silence_compared(const std::vector<std::int16_t>& recorded, std::size_t expected_length)
{
    const std::size_t sound = first_sound(recorded);
    if (sound < recorded.size()) {
        return {testing::AssertionFailure()
                    << "sound at recorded sample " << sound << " where only silence was expected",
                std::numeric_limits<double>::quiet_NaN()};
    }
    if (recorded.size() < expected_length) {
        return {testing::AssertionFailure() << "the end missing: the recording is shorter than the silence expected",
                std::numeric_limits<double>::quiet_NaN()};
    }
    return {testing::AssertionSuccess(), std::numeric_limits<double>::quiet_NaN()};
}

// ---- A tone's distortion --------------------------------------------------------------------

// A sine a cos(omega t) + b sin(omega t) + c, t counted from the middle of the samples fitted.
struct sine {
    double a = 0, b = 0, c = 0, omega = 0;
};

// Solves the 4 × 4 system m x = v in place (Gaussian elimination with partial pivoting); false
// where it is singular.
bool solved(std::array<std::array<double, 5>, 4>& m)
{
    for (std::size_t col = 0; col < 4; ++col) {
        std::size_t pivot = col;
        for (std::size_t row = col + 1; row < 4; ++row) {
            if (std::abs(m[row][col]) > std::abs(m[pivot][col])) pivot = row;
        }
        if (m[pivot][col] == 0) return false;
        std::swap(m[col], m[pivot]);
        for (std::size_t row = 0; row < 4; ++row) {
            if (row == col) continue;
            const double factor = m[row][col] / m[col][col];
            for (std::size_t k = col; k < 5; ++k) m[row][k] -= factor * m[col][k];
        }
    }
    for (std::size_t row = 0; row < 4; ++row) m[row][4] /= m[row][row];
    return true;
}

// One Gauss-Newton step of the four-parameter sine fit over samples[from, to).
bool sine_step(const std::vector<std::int16_t>& samples, span w, sine& s)
{
    const double middle = static_cast<double>(w.from + w.to) / 2;
    std::array<std::array<double, 5>, 4> m {};
    for (std::size_t n = w.from; n < w.to; ++n) {
        const double t = static_cast<double>(n) - middle;
        const double co = std::cos(s.omega * t), si = std::sin(s.omega * t);
        const std::array<double, 4> column {co, si, 1, t * (s.b * co - s.a * si)};
        for (std::size_t i = 0; i < 4; ++i) {
            for (std::size_t j = 0; j < 4; ++j) m[i][j] += column[i] * column[j];
            m[i][4] += column[i] * samples[n];
        }
    }
    if (s.a == 0 && s.b == 0) m[3][3] = 1;  // the first step fits the amplitude and phase alone
    if (!solved(m)) return false;
    s.omega += m[3][4];
    s.a = m[0][4];
    s.b = m[1][4];
    s.c = m[2][4];
    return true;
}

// What the sine leaves of the samples, against the sine's own energy.
double left_by(const std::vector<std::int16_t>& samples, span w, const sine& s)
{
    const double middle = static_cast<double>(w.from + w.to) / 2;
    double left = 0;
    for (std::size_t n = w.from; n < w.to; ++n) {
        const double t = static_cast<double>(n) - middle;
        const double r = samples[n] - (s.a * std::cos(s.omega * t) + s.b * std::sin(s.omega * t) + s.c);
        left += r * r;
    }
    return left / (static_cast<double>(w.to - w.from) * (s.a * s.a + s.b * s.b) / 2);
}

// The steady middle of the one tone in the samples: without its fades and 2 ms more at each end.
std::optional<span> steady_middle(const std::vector<std::int16_t>& samples, unsigned rate)
{
    double peak = 0;
    for (const std::int16_t s : samples) peak = std::max(peak, std::abs(static_cast<double>(s)));
    const auto sounds = [&](std::int16_t s) { return std::abs(static_cast<double>(s)) > sound_level * peak; };
    const auto first = std::find_if(samples.begin(), samples.end(), sounds);
    const auto last = std::find_if(samples.rbegin(), samples.rend(), sounds);
    if (peak == 0) return std::nullopt;
    const double from = static_cast<double>(first - samples.begin());
    const double to = static_cast<double>(samples.rend() - last);
    const double trim = std::min(0.3 * (to - from), 0.02 * rate) + 0.002 * rate;
    if (to - from - 2 * trim < 0.01 * rate) return std::nullopt;
    return span {static_cast<std::size_t>(from + trim), static_cast<std::size_t>(to - trim)};
}

}  // namespace

rate_comparison compare_at_rate(const std::vector<std::int16_t>& recorded, unsigned recorded_rate,
                                const std::vector<std::int16_t>& expected, unsigned expected_rate)
{
    if (recorded_rate == 0 || expected_rate == 0) {
        return {testing::AssertionFailure() << "no sample rate", std::numeric_limits<double>::quiet_NaN()};
    }
    if (first_sound(expected) == expected.size()) return silence_compared(recorded, expected.size());
    matcher mt = matcher_for(recorded, recorded_rate, expected, expected_rate);
    follow_parts(mt);
    rate_comparison result {testing::AssertionSuccess(), level_of(mt)};
    if (!mt.problems.empty()) {
        result.whole = testing::AssertionFailure()
                       << verdict_text(mt) << " (level " << fixed(result.level_db, 2) << " dB)";
    }
    if (recorded_rate == expected_rate && starts_exactly(recorded, expected)) {
        result.whole = played_with_pauses(recorded, expected);
    }
    return result;
}

testing::AssertionResult heard_whole_at_rate(const std::vector<std::int16_t>& recorded, unsigned recorded_rate,
                                             const std::vector<std::int16_t>& expected, unsigned expected_rate)
{
    return compare_at_rate(recorded, recorded_rate, expected, expected_rate).whole;
}

double level_difference_db(const std::vector<std::int16_t>& recorded, unsigned recorded_rate,
                           const std::vector<std::int16_t>& expected, unsigned expected_rate)
{
    return compare_at_rate(recorded, recorded_rate, expected, expected_rate).level_db;
}

double thd_n_db(const std::vector<std::int16_t>& samples, unsigned rate, double tone_hz)
{
    const std::optional<span> middle = steady_middle(samples, rate);
    if (!middle || rate == 0) return std::numeric_limits<double>::quiet_NaN();
    sine s {0, 0, 0, 2 * std::numbers::pi * tone_hz / rate};
    for (int k = 0; k < 12; ++k) {
        const double omega = s.omega;
        if (!sine_step(samples, *middle, s)) return std::numeric_limits<double>::quiet_NaN();
        if (k > 0 && std::abs(s.omega - omega) < 1e-12) break;
    }
    return 10 * std::log10(left_by(samples, *middle, s));
}

std::vector<std::int16_t> channel_of(const std::vector<std::int16_t>& frames, unsigned channels, unsigned channel)
{
    std::vector<std::int16_t> samples;
    if (channels == 0 || channel >= channels) return samples;
    for (std::size_t k = channel; k < frames.size(); k += channels) samples.push_back(frames[k]);
    return samples;
}
