// The first sound and the end of a half-second tone, from the tool and from the sound servers' own
// players, through private servers (tests/servers.h), on the sink's own clock. bench/first_sound_bench.sh
// builds and runs it, and says in its header how each figure is measured.
//
// Usage: first_sound_bench TWEEQ BARE_OPENAL RUNS RAW_DIR SERVER...
//   SERVER: pulseaudio (PulseAudio's null sink as it makes one by default, rewinding),
//           pulseaudio-tuned (the tests' sink, without rewinds), pipewire (PipeWire as by default:
//           its graph at 48000 Hz, its default quanta, float stereo sink).
// Prints a Markdown table a server and the clock's figures; writes every run and every timing
// point of the recorder into RAW_DIR. Exits 1 where a player failed or made no sound.
#include <fcntl.h>
#include <pipewire/pipewire.h>
#include <pulse/pulseaudio.h>
#include <signal.h>
#include <spa/param/audio/format-utils.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "servers.h"
#include "support.h"

namespace {

using clock_type = std::chrono::steady_clock;

// Seconds on the monotonic clock (steady_clock is CLOCK_MONOTONIC on Linux, as PulseAudio's and
// PipeWire's own clocks are).
double now()
{
    return std::chrono::duration<double>(clock_type::now().time_since_epoch()).count();
}

// The fixed threshold of sound for every player: 1 % of full scale.
constexpr int threshold = 328;
// The tone: 1000 Hz for half a second, at the tool's rate.
constexpr double tone_seconds = 0.5;
constexpr double file_rate = 44100;

// ---- The recorders --------------------------------------------------------------------------

// One reading of the sink's clock by a recorder: when it was read (at), the monotonic time at
// which the sink played the recording's sample 0 by that reading (zero), and how uncertain the
// moment of the reading was (half the request's round trip; 0 where the server stamped it).
struct clock_estimate {
    double at;
    double zero;
    double half_trip;
};

// What the server told of the recording stream at one moment: the request's send and the
// reply's arrival on the monotonic clock, and the stream's timing info (pa_timing_info).
struct timing_point {
    double asked, answered;
    std::int64_t write_index;  // bytes the server has put into the stream's queue
    std::int64_t read_index;   // bytes it has sent to the client
    pa_usec_t sink_usec;       // the latency of the sink that the monitor belongs to
    pa_usec_t source_usec;     // the latency of the source, and of the stream in the server
    pa_usec_t transport_usec;
    int playing;
};

// Where a read of the recording came in: its arrival and the samples held after it.
struct arrival {
    double at;
    std::size_t samples;
};

// Records the monitor of the sink, mono 16-bit at the sink's rate, through libpulse's
// asynchronous API, and after every fragment asks the server for the stream's timing info.
class recorder {
public:
    recorder(const std::string& server, const std::string& source, unsigned rate, double fragment_ms)
        : rate_(rate), loop_(pa_threaded_mainloop_new())
    {
        pa_threaded_mainloop_start(loop_);
        pa_threaded_mainloop_lock(loop_);
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "first_sound_bench");
        pa_context_set_state_callback(context_, on_signal, this);
        pa_context_connect(context_, server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr);
        while (pa_context_get_state(context_) != PA_CONTEXT_READY) {
            if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) {
                failure_ = std::string("no connection: ") + pa_strerror(pa_context_errno(context_));
                pa_threaded_mainloop_unlock(loop_);
                return;
            }
            pa_threaded_mainloop_wait(loop_);
        }
        const pa_sample_spec sample_format {PA_SAMPLE_S16LE, rate, 1};
        stream_ = pa_stream_new(context_, "monitor", &sample_format, nullptr);
        pa_stream_set_state_callback(stream_, on_signal, this);
        pa_stream_set_read_callback(stream_, on_read, this);
        pa_buffer_attr attr {};
        attr.maxlength = std::uint32_t(-1);
        attr.fragsize = std::uint32_t(rate * fragment_ms / 1000) * 2;
        pa_stream_connect_record(stream_, source.c_str(), &attr, PA_STREAM_ADJUST_LATENCY);
        while (pa_stream_get_state(stream_) != PA_STREAM_READY) {
            if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) {
                failure_ = std::string("no recording: ") + pa_strerror(pa_context_errno(context_));
                break;
            }
            pa_threaded_mainloop_wait(loop_);
        }
        pa_threaded_mainloop_unlock(loop_);
    }
    ~recorder()
    {
        pa_threaded_mainloop_stop(loop_);
        if (stream_ != nullptr) pa_stream_unref(stream_);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        pa_threaded_mainloop_free(loop_);
    }
    recorder(const recorder&) = delete;
    recorder& operator=(const recorder&) = delete;

    const std::string& failure() const { return failure_; }

    std::vector<std::int16_t> samples() const
    {
        const std::scoped_lock hold(mutex_);
        return samples_;
    }
    std::vector<timing_point> points() const
    {
        const std::scoped_lock hold(mutex_);
        return points_;
    }
    // Each timing point says that the sample at the queue's write index was captured by the
    // monitor source_usec before the server answered, and that the monitor captures what the sink
    // renders sink_usec before the sink plays it; the answer is taken halfway between the request
    // and the reply.
    std::vector<clock_estimate> estimates() const
    {
        std::vector<clock_estimate> all;
        for (const timing_point& p : points()) {
            if (p.playing == 0) continue;
            const double answer = (p.asked + p.answered) / 2;
            all.push_back(
                {answer,
                 answer - double(p.source_usec) / 1e6 + double(p.sink_usec) / 1e6 - double(p.write_index) / 2 / rate_,
                 (p.answered - p.asked) / 2});
        }
        return all;
    }
    std::vector<arrival> arrivals() const
    {
        const std::scoped_lock hold(mutex_);
        return arrivals_;
    }
    std::size_t holes() const
    {
        const std::scoped_lock hold(mutex_);
        return holes_;
    }

private:
    static void on_signal(pa_context*, void* self)
    {
        pa_threaded_mainloop_signal(static_cast<recorder*>(self)->loop_, 0);
    }
    static void on_signal(pa_stream*, void* self)
    {
        pa_threaded_mainloop_signal(static_cast<recorder*>(self)->loop_, 0);
    }

    static void on_read(pa_stream* stream, std::size_t, void* data)
    {
        auto* self = static_cast<recorder*>(data);
        const void* bytes = nullptr;
        std::size_t size = 0;
        const std::scoped_lock hold(self->mutex_);
        while (pa_stream_readable_size(stream) > 0 && pa_stream_peek(stream, &bytes, &size) == 0 && size > 0) {
            const std::size_t count = size / 2;
            if (bytes == nullptr) {
                // A hole in the server's queue: silence of its length, so that indices stay true.
                self->samples_.insert(self->samples_.end(), count, 0);
                ++self->holes_;
            } else {
                const auto* from = static_cast<const std::int16_t*>(bytes);
                self->samples_.insert(self->samples_.end(), from, from + count);
            }
            pa_stream_drop(stream);
        }
        self->arrivals_.push_back({now(), self->samples_.size()});
        if (!self->asking_) {
            self->asking_ = true;
            self->asked_ = now();
            pa_operation* o = pa_stream_update_timing_info(stream, on_timing, self);
            if (o != nullptr) pa_operation_unref(o);
        }
    }

    static void on_timing(pa_stream* stream, int success, void* data)
    {
        auto* self = static_cast<recorder*>(data);
        const double answered = now();
        const std::scoped_lock hold(self->mutex_);
        self->asking_ = false;
        const pa_timing_info* info = success != 0 ? pa_stream_get_timing_info(stream) : nullptr;
        if (info == nullptr) return;
        self->points_.push_back({self->asked_, answered, info->write_index, info->read_index, info->sink_usec,
                                 info->source_usec, info->transport_usec, info->playing});
    }

    unsigned rate_;
    pa_threaded_mainloop* loop_;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    std::string failure_;
    mutable std::mutex mutex_;
    std::vector<std::int16_t> samples_;
    std::vector<timing_point> points_;
    std::vector<arrival> arrivals_;
    std::size_t holes_ = 0;
    bool asking_ = false;
    double asked_ = 0;
};

// ---- The recording's clock ------------------------------------------------------------------

// The sink's clock over the whole recording: the time at which it played sample k is
// zero + slope · (that time − middle) + k / rate, a line fitted by least squares to the readings
// within half a millisecond of it (first of their median): a reading whose data the server held
// back for a while (PulseAudio's monitor on a sink that rewinds, now and then) is left out.
struct recording_clock {
    double zero = NAN, slope = 0, middle = 0;
    std::size_t readings = 0, fitted = 0;
    double spread_ms = 0;     // p5 to p95 of the fitted readings' distance from the line
    double worst_ms = 0;      // the farthest fitted reading from it
    double outlier_ms = 0;    // the farthest reading left out (positive: the data came late)
    double half_trip_ms = 0;  // the largest half round trip of a reading's request
    double arrival_ms = NAN;  // how much earlier the reads' arrivals would put the clock

    double time_of(double k, unsigned rate) const
    {
        const double t = zero + k / rate;
        return t + slope * (t - middle);
    }
};

double quantile(std::vector<double> values, double q)
{
    if (values.empty()) return NAN;
    std::sort(values.begin(), values.end());
    const double at = q * double(values.size() - 1);
    const std::size_t low = std::size_t(at);
    const std::size_t high = std::min(low + 1, values.size() - 1);
    return values[low] + (values[high] - values[low]) * (at - double(low));
}

recording_clock fit_clock(const std::vector<clock_estimate>& readings)
{
    recording_clock clock;
    clock.readings = readings.size();
    if (readings.empty()) return clock;
    std::vector<double> zeros;
    for (const clock_estimate& r : readings) zeros.push_back(r.zero);
    clock.zero = quantile(zeros, 0.5);
    clock.middle = (readings.front().at + readings.back().at) / 2;
    auto residual = [&](const clock_estimate& r) {
        return r.zero - (clock.zero + clock.slope * (r.at - clock.middle));
    };
    for (double within : {0.001, 0.0005, 0.0005}) {
        double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
        for (const clock_estimate& r : readings) {
            if (std::abs(residual(r)) > within) continue;
            const double x = r.at - clock.middle;
            n += 1, sx += x, sy += r.zero, sxx += x * x, sxy += x * r.zero;
        }
        if (n < 3 || n * sxx - sx * sx <= 0) break;
        clock.slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
        clock.zero = (sy - clock.slope * sx) / n;
    }
    std::vector<double> distances;
    for (const clock_estimate& r : readings) {
        const double d = residual(r) * 1000;
        if (std::abs(d) <= 0.5) {
            distances.push_back(d);
            clock.worst_ms = std::max(clock.worst_ms, std::abs(d));
            clock.half_trip_ms = std::max(clock.half_trip_ms, r.half_trip * 1000);
        } else if (std::abs(d) > std::abs(clock.outlier_ms)) {
            clock.outlier_ms = d;
        }
    }
    clock.fitted = distances.size();
    clock.spread_ms = quantile(distances, 0.95) - quantile(distances, 0.05);
    return clock;
}

// Records the monitor of the sink, mono 16-bit at the sink's rate, as a PipeWire stream of its
// own (pipewire-pulse tells a recording stream no latency at all). Every cycle of the graph
// hands it the quantum with the graph's clock: the time at which the cycle began (pw_time's
// now), when the sink takes the same quantum to play, and the graph's position (ticks). The
// position is the quantum's first sample in PipeWire 1.4, and the sample after its last one in
// 0.3 (the driver moves it on as the cycle begins): each cycle's reading is kept, and the
// recording is laid out by the one of the two that places the cycles consistently (the other
// is a quantum off wherever the quantum changes).
class pipewire_recorder {
public:
    pipewire_recorder(const std::string& runtime_dir, const std::string& sink, unsigned rate, int quantum) : rate_(rate)
    {
        setenv("PIPEWIRE_RUNTIME_DIR", runtime_dir.c_str(), 1);
        pw_init(nullptr, nullptr);
        loop_ = pw_thread_loop_new("recorder", nullptr);
        const std::string latency = std::to_string(quantum) + "/" + std::to_string(rate);
        pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture",
                                                 PW_KEY_MEDIA_ROLE, "Production", PW_KEY_STREAM_CAPTURE_SINK, "true",
                                                 PW_KEY_TARGET_OBJECT, sink.c_str(), PW_KEY_NODE_LATENCY,
                                                 latency.c_str(), nullptr);
        events_.version = PW_VERSION_STREAM_EVENTS;
        events_.process = on_process;
        events_.state_changed = on_state;
        pw_thread_loop_lock(loop_);
        stream_ = pw_stream_new_simple(pw_thread_loop_get_loop(loop_), "monitor", props, &events_, this);
        std::uint8_t buffer[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        spa_audio_info_raw info {};
        info.format = SPA_AUDIO_FORMAT_S16_LE;
        info.rate = rate;
        info.channels = 1;
        info.position[0] = SPA_AUDIO_CHANNEL_MONO;
        const spa_pod* params[] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
        pw_stream_connect(stream_, PW_DIRECTION_INPUT, PW_ID_ANY,
                          pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
        pw_thread_loop_start(loop_);
        pw_thread_loop_unlock(loop_);
        // Ready once the first quantum came.
        for (const double guard = now() + 10; now() < guard;) {
            {
                const std::scoped_lock hold(mutex_);
                if (!cycles_.empty() || !failure_.empty()) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const std::scoped_lock hold(mutex_);
        if (cycles_.empty() && failure_.empty()) failure_ = "no sound from PipeWire's recorder";
    }
    ~pipewire_recorder()
    {
        pw_thread_loop_stop(loop_);
        pw_stream_destroy(stream_);
        pw_thread_loop_destroy(loop_);
    }
    pipewire_recorder(const pipewire_recorder&) = delete;
    pipewire_recorder& operator=(const pipewire_recorder&) = delete;

    std::string failure() const
    {
        const std::scoped_lock hold(mutex_);
        return failure_;
    }

    // The recording laid out by the graph's position, read either way, and the clock's
    // readings: each cycle's quantum begins at its place in the recording; a cycle that the
    // recorder missed leaves silence there (a hole), one it got twice is put in its place.
    struct layout {
        std::vector<std::int16_t> samples;
        std::vector<clock_estimate> estimates;
        std::size_t holes = 0;
        bool position_after_quantum = false;
    };
    layout laid_out(bool position_after_quantum) const
    {
        const std::scoped_lock hold(mutex_);
        layout out;
        out.position_after_quantum = position_after_quantum;
        if (cycles_.empty()) return out;
        auto first_of = [&](const cycle& c) { return c.ticks - (position_after_quantum ? c.frames : 0); };
        const std::uint64_t base = first_of(cycles_.front());
        for (const cycle& c : cycles_) {
            const std::size_t index = std::size_t(first_of(c) - base);
            if (index > out.samples.size()) ++out.holes;
            out.samples.resize(index, 0);
            out.samples.insert(out.samples.end(), data_.begin() + std::ptrdiff_t(c.from),
                               data_.begin() + std::ptrdiff_t(c.from + c.frames));
            out.estimates.push_back({c.now, c.now - c.delay - double(index) / rate_, 0});
        }
        return out;
    }
    // The layout whose readings agree best with one line.
    layout best() const
    {
        layout before = laid_out(false), after = laid_out(true);
        return fit_clock(after.estimates).fitted >= fit_clock(before.estimates).fitted ? after : before;
    }

private:
    struct cycle {
        double now;    // the cycle's start, in seconds of the monotonic clock
        double delay;  // how late the data is, in seconds
        std::uint64_t ticks;
        std::size_t frames;
        std::size_t from;  // its first sample in data_
    };

    static void on_state(void* data, pw_stream_state, pw_stream_state state, const char* error)
    {
        auto* self = static_cast<pipewire_recorder*>(data);
        if (state == PW_STREAM_STATE_ERROR) {
            const std::scoped_lock hold(self->mutex_);
            self->failure_ = std::string("PipeWire's recorder: ") + (error != nullptr ? error : "error");
        }
    }
    static void on_process(void* data)
    {
        auto* self = static_cast<pipewire_recorder*>(data);
        pw_buffer* b = pw_stream_dequeue_buffer(self->stream_);
        if (b == nullptr) return;
        pw_time time {};
        pw_stream_get_time_n(self->stream_, &time, sizeof time);
        const spa_data& d = b->buffer->datas[0];
        const std::size_t frames = d.data != nullptr && d.chunk != nullptr ? d.chunk->size / 2 : 0;
        if (frames > 0 && time.now != 0 && time.rate.denom != 0) {
            const std::scoped_lock hold(self->mutex_);
            const auto* from = reinterpret_cast<const std::int16_t*>(static_cast<const std::uint8_t*>(d.data) +
                                                                     d.chunk->offset % d.maxsize);
            self->cycles_.push_back({double(time.now) / 1e9, double(time.delay) * time.rate.num / time.rate.denom,
                                     time.ticks, frames, self->data_.size()});
            self->data_.insert(self->data_.end(), from, from + frames);
        }
        pw_stream_queue_buffer(self->stream_, b);
    }

    unsigned rate_;
    pw_thread_loop* loop_ = nullptr;
    pw_stream* stream_ = nullptr;
    pw_stream_events events_ {};
    mutable std::mutex mutex_;
    std::string failure_;
    std::vector<cycle> cycles_;
    std::vector<std::int16_t> data_;
};

// ---- The players ----------------------------------------------------------------------------

struct row {
    std::string player;
    std::string route;
    std::vector<std::string> argv;
    std::vector<std::string> env;        // NAME=VALUE set for it, beside the server's client files
    std::vector<std::int16_t> expected;  // what it plays, at the tool's rate
};

struct run_result {
    std::size_t row;
    double started, exited;
    int status;
    double first_ms = NAN, end_ms = NAN, cut_samples = NAN, unseen = NAN;
    std::size_t gaps = 0;  // silences of 2 ms or more within its sound
};

// The environment of this process less what would choose a backend or a server of its own.
std::vector<std::string> clean_environment()
{
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (name == "ALSOFT_DRIVERS" || name == "AUDIODRIVER" || name == "AUDIODEV" || name == "ALSOFT_LOGLEVEL" ||
            name.starts_with("PULSE_") || name.starts_with("PIPEWIRE_")) {
            continue;
        }
        env.push_back(entry);
    }
    return env;
}

// Starts the row's player and waits for it; the monotonic clock just before the fork and just
// after wait4 returned.
run_result run_player(const sound_server& server, const row& r, std::size_t index, const std::string& log)
{
    std::vector<std::string> env = server.client(client_route::pulse).env;
    std::vector<std::string> rest = clean_environment();
    env.insert(env.end(), rest.begin(), rest.end());
    // Ahead of everything else: the first of a name is the one a program's getenv finds.
    env.insert(env.begin(), r.env.begin(), r.env.end());
    std::vector<std::string> argv = r.argv;
    std::vector<char*> envp = pointers_to(env), argp = pointers_to(argv);
    run_result result {index, 0, 0, -1};
    result.started = now();
    const int pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        close_range(3, ~0U, 0);
        execvpe(argp[0], argp.data(), envp.data());
        _exit(127);
    }
    int status = 0;
    rusage usage {};
    wait4(pid, &status, 0, &usage);
    result.exited = now();
    result.status = exit_status_of(status);
    return result;
}

// The span of sound above the threshold in samples [from, to): its first and last sample.
std::optional<std::pair<std::size_t, std::size_t>> sound_span(const std::vector<std::int16_t>& samples,
                                                              std::size_t from, std::size_t to)
{
    to = std::min(to, samples.size());
    std::optional<std::pair<std::size_t, std::size_t>> span;
    for (std::size_t k = from; k < to; ++k) {
        if (std::abs(int(samples[k])) > threshold) {
            if (!span) span = {k, k};
            span->second = k;
        }
    }
    return span;
}

struct spread {
    double median, low, high;
};

spread spread_of(const std::vector<double>& values)
{
    return {quantile(values, 0.5), quantile(values, 0), quantile(values, 1)};
}

// The median and the range: "median (min – max)", to so many decimals.
std::string figure(const std::vector<double>& values, int decimals)
{
    if (values.empty()) return "–";
    const spread s = spread_of(values);
    char text[96];
    std::snprintf(text, sizeof text, "%.*f (%.*f – %.*f)", decimals, s.median, decimals, s.low, decimals, s.high);
    return text;
}

struct server_choice {
    std::string name;
    std::string title;
    server_kind kind;
    server_settings settings;
    double fragment_ms;
};

std::optional<server_choice> server_named(const std::string& name)
{
    server_settings settings;
    // OpenAL Soft with no configuration of the user's, its pulse backend kept from starting a
    // server by the client files.
    settings.openal_unconfigured = true;
    if (name == "pulseaudio") {
        settings.rewinds = true;
        return server_choice {name, "PulseAudio, null sink as by default (rewinds), 44100 Hz mono",
                              server_kind::pulseaudio, settings, 20};
    }
    if (name == "pulseaudio-tuned") {
        return server_choice {name, "PulseAudio, the tests' null sink (no rewinds), 44100 Hz mono",
                              server_kind::pulseaudio, settings, 20};
    }
    if (name == "pipewire-4096") {
        // PipeWire clocked in fixed cycles of 4096 frames, longer than the 3072 samples that
        // OpenAL Soft's pulse backend writes first: where a stream's first write is its sound,
        // the first cycle plays it and then silence for the rest of the cycle.
        settings.quantum = 4096;
        return server_choice {name, "PipeWire in fixed cycles of 4096 frames, 44100 Hz mono", server_kind::pipewire,
                              settings, 4096.0 / 44.1};
    }
    if (name == "pipewire") {
        settings.pipewire_defaults = true;
        settings.channels = 2;
        settings.rate = 48000;
        // The recorder asks for PipeWire's default quantum (1024 frames at 48000 Hz), so that the
        // graph idles at its default cycle and the players set it as they do alone.
        return server_choice {name, "PipeWire as by default (48000 Hz, default quanta, float stereo sink)",
                              server_kind::pipewire, settings, 1024.0 / 48};
    }
    return std::nullopt;
}

// Which of OpenAL Soft's backends a player that chooses its own takes: one run, not measured,
// with OpenAL Soft's log; "" where the log does not tell.
std::string chosen_backend(const sound_server& server, row r, const std::string& log)
{
    r.env.push_back("ALSOFT_LOGLEVEL=3");
    std::filesystem::remove(log);
    run_player(server, r, 0, log);
    const std::string text = read_file(log);
    // OpenAL Soft logs each backend it takes for playback as: Added "NAME" for playback
    const std::string key = "Added \"";
    const std::size_t at = text.find(key);
    if (at == std::string::npos) return "";
    const std::size_t from = at + key.size();
    return text.substr(from, text.find('"', from) - from);
}

// A snapshot of whichever recorder the server has.
struct recording {
    std::vector<std::int16_t> samples;
    std::vector<clock_estimate> estimates;
    std::vector<arrival> arrivals;  // PulseAudio's recorder only
    std::size_t holes = 0;
    bool position_after_quantum = false;  // PipeWire's: how its position was read
};

// How many of the expected samples' first ones the recording lacks where its sound begins: the
// fewest whose skipping lines the recorded start up, sample for sample, with the expected
// samples (on average within 0.1 % of full scale: lined up a period of the tone, 44.1 samples,
// off, it misses by more). A steady tone repeats every 441 samples at 44100 Hz, so this is a
// lower bound. Only where the sink plays at the samples' own rate.
std::size_t unseen_start(const std::vector<std::int16_t>& recorded, std::size_t onset,
                         const std::vector<std::int16_t>& expected, std::size_t expected_onset)
{
    constexpr std::size_t window = 256;
    if (onset + window > recorded.size()) return 0;
    for (std::size_t skip = 0; expected_onset + skip + window <= expected.size() && skip < 8820; ++skip) {
        long difference = 0;
        for (std::size_t k = 0; k < window; ++k) {
            difference += std::abs(int(recorded[onset + k]) - int(expected[expected_onset + skip + k]));
        }
        if (difference / long(window) < 33) return skip;
    }
    return 0;
}

bool measure(const server_choice& choice, const std::string& tweeq, const std::string& bare, int runs,
             const std::string& raw_dir, const std::string& wav, const std::vector<std::int16_t>& tone)
{
    sound_server server(choice.kind, choice.settings);
    if (!server.ready()) {
        std::printf("\n**%s: the server did not start:** %s\n", choice.title.c_str(), server.failure().c_str());
        return false;
    }
    const unsigned rate = server.rate();
    std::unique_ptr<recorder> pulse;
    std::unique_ptr<pipewire_recorder> native;
    std::string failure;
    if (choice.kind == server_kind::pulseaudio) {
        pulse = std::make_unique<recorder>("unix:" + server.dir() + "/native", first_sink + ".monitor", rate,
                                           choice.fragment_ms);
        failure = pulse->failure();
    } else {
        native = std::make_unique<pipewire_recorder>(server.dir() + "/run", first_sink, rate, 1024);
        failure = native->failure();
    }
    if (!failure.empty()) {
        std::printf("\n**%s: the recorder did not start:** %s\n", choice.title.c_str(), failure.c_str());
        return false;
    }
    auto snapshot = [&] {
        recording r;
        if (pulse) {
            r.samples = pulse->samples();
            r.estimates = pulse->estimates();
            r.arrivals = pulse->arrivals();
            r.holes = pulse->holes();
        } else {
            pipewire_recorder::layout l = native->best();
            r.samples = std::move(l.samples);
            r.estimates = std::move(l.estimates);
            r.holes = l.holes;
            r.position_after_quantum = l.position_after_quantum;
        }
        return r;
    };

    std::vector<std::int16_t> sine(std::size_t(tone_seconds * file_rate));
    for (std::size_t k = 0; k < sine.size(); ++k) {
        sine[k] = std::int16_t(32767 * std::sin(2 * std::numbers::pi * 1000 * double(k) / file_rate));
    }
    const bool alsa = missing_server_packages(choice.kind, client_route::alsa).empty();
    const std::vector<std::string> tool_args {tweeq, "-f", "1000", "-t", "500", "-g", "0"};
    const std::vector<std::string> bare_args {bare, "1000", "0.5"};
    const std::vector<std::string> bare_paused {bare, "1000", "0.5", "paused"};
    const std::string alsa_route = "alsa (ALSA's pulse plugin)";
    std::vector<row> rows {
        {"tweeq", "default", tool_args, {}, tone},
        {"tweeq", "pulse", tool_args, {"ALSOFT_DRIVERS=pulse"}, tone},
        {"bare OpenAL", "default", bare_args, {}, sine},
        {"bare OpenAL", "pulse", bare_args, {"ALSOFT_DRIVERS=pulse"}, sine},
        // The device paused until its source plays: no silence queued ahead of the tone.
        {"bare OpenAL, paused until it plays", "default", bare_paused, {}, sine},
        {"bare OpenAL, paused until it plays", "pulse", bare_paused, {"ALSOFT_DRIVERS=pulse"}, sine},
        {"paplay", "pulse", {"paplay", wav}, {}, tone},
        {"sox play", "default", {"play", "-q", wav}, {}, tone},
    };
    if (alsa) {
        rows.push_back({"tweeq", alsa_route, tool_args, {"ALSOFT_DRIVERS=alsa"}, tone});
        rows.push_back({"bare OpenAL", alsa_route, bare_args, {"ALSOFT_DRIVERS=alsa"}, sine});
        rows.push_back({"sox play", alsa_route, {"play", "-q", wav}, {"AUDIODRIVER=alsa"}, tone});
    } else {
        std::printf("\n**ALSA's pulse plugin is missing (libasound2-plugins): no alsa rows.**\n");
    }
    if (choice.kind == server_kind::pipewire) rows.push_back({"pw-cat", "pipewire", {"pw-play", wav}, {}, tone});

    // The backends that the players which choose their own take, as told by one unmeasured run.
    for (row& r : rows) {
        if (r.route != "default") continue;
        if (r.player == "sox play") {
            r.route = "default (pulseaudio)";
            continue;
        }
        const std::string backend = chosen_backend(server, r, raw_dir + "/" + choice.name + "-probe.log");
        r.route = "default (" + (backend.empty() ? std::string("backend untold") : backend) + ")";
    }

    std::vector<run_result> results;
    const std::string log = raw_dir + "/" + choice.name + "-players.log";
    std::filesystem::remove(log);
    for (int k = 0; k < runs; ++k) {
        for (std::size_t i = 0; i < rows.size(); ++i) {
            // Rotated from run to run: each player follows each other one in turn.
            const std::size_t which = (i + std::size_t(k)) % rows.size();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            results.push_back(run_player(server, rows[which], which, log));
        }
    }
    // The recording goes on until the sink has played a while past the last exit.
    const double until = results.back().exited + 0.3;
    recording rec;
    recording_clock clock;
    for (const double guard = now() + 10; now() < guard;) {
        rec = snapshot();
        clock = fit_clock(rec.estimates);
        if (clock.fitted > 0 && clock.time_of(double(rec.samples.size()), rate) > until) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const char* clock_source = pulse                        ? "libpulse's timing info"
                               : rec.position_after_quantum ? "PipeWire's graph clock, its position after the quantum"
                                                            : "PipeWire's graph clock, its position at the quantum";
    pulse.reset();
    native.reset();
    if (!rec.arrivals.empty()) {
        double earliest = INFINITY;
        for (const arrival& a : rec.arrivals) earliest = std::min(earliest, a.at - double(a.samples) / rate);
        clock.arrival_ms = (clock.zero - earliest) * 1000;
    }
    if (std::getenv("KEEP_RECORDING") != nullptr) {
        write_file(raw_dir + "/" + choice.name + "-recording.raw",
                   std::string(reinterpret_cast<const char*>(rec.samples.data()), rec.samples.size() * 2));
    }
    {
        std::ofstream out(raw_dir + "/" + choice.name + "-clock.tsv");
        out << "at\tzero_less_fit_ms\thalf_trip_ms\n";
        for (const clock_estimate& e : rec.estimates) {
            char line[128];
            std::snprintf(line, sizeof line, "%.6f\t%.3f\t%.3f\n", e.at,
                          (e.zero - (clock.zero + clock.slope * (e.at - clock.middle))) * 1000, e.half_trip * 1000);
            out << line;
        }
    }

    auto index_of = [&](double t) { return std::size_t(std::max(0.0, (t - clock.time_of(0, rate)) * rate)); };
    bool all_heard = true;
    std::ofstream raw(raw_dir + "/" + choice.name + "-runs.tsv");
    raw << "player\troute\tstarted\texited\tstatus\tfirst_sound_ms\tend_ms\tcut_samples\tstart_unseen_samples\tgaps\n";
    for (std::size_t j = 0; j < results.size(); ++j) {
        run_result& r = results[j];
        const row& w = rows[r.row];
        // Its sound lies from a little before its start (an early clock would show there) to a
        // little before the next player's start.
        const double next = j + 1 < results.size() ? results[j + 1].started : r.exited + 0.3;
        const auto span = sound_span(rec.samples, index_of(r.started - 0.05), index_of(next - 0.05));
        const auto own = sound_span(w.expected, 0, w.expected.size());
        if (r.status == 0 && span && own) {
            r.first_ms = (clock.time_of(double(span->first), rate) - r.started) * 1000;
            r.end_ms = (r.exited - clock.time_of(double(span->second), rate)) * 1000;
            r.unseen = rate == unsigned(file_rate)
                           ? double(unseen_start(rec.samples, span->first, w.expected, own->first))
                           : 0;
            const double heard = double(span->second - span->first) / rate;
            const double whole = double(own->second - own->first) / file_rate;
            r.cut_samples = std::max(0.0, std::round((whole - heard) * file_rate) - r.unseen);
            // A 1000 Hz tone is never within 1 % of full scale for 2 ms: such a stretch is a
            // gap (sound lost on its way, or a cycle that the recorder missed).
            std::size_t quiet = 0;
            for (std::size_t k = span->first; k <= span->second; ++k) {
                quiet = std::abs(int(rec.samples[k])) <= threshold ? quiet + 1 : 0;
                if (quiet == std::size_t(rate / 500)) ++r.gaps;
            }
        } else {
            all_heard = false;
        }
        char line[512];
        std::snprintf(line, sizeof line, "%s\t%s\t%.6f\t%.6f\t%d\t%.2f\t%.2f\t%.0f\t%.0f\t%zu\n", w.player.c_str(),
                      w.route.c_str(), r.started, r.exited, r.status, r.first_ms, r.end_ms, r.cut_samples, r.unseen,
                      r.gaps);
        raw << line;
    }

    std::printf("\n### %s\n\n", choice.title.c_str());
    std::printf("| player | route | first sound, ms | end, ms | end cut, samples | start unseen, samples | runs |\n");
    std::printf("| --- | --- | --- | --- | --- | --- | --- |\n");
    for (std::size_t i = 0; i < rows.size(); ++i) {
        std::vector<double> first, end, cut, unseen;
        int failed = 0;
        for (const run_result& r : results) {
            if (r.row != i) continue;
            if (std::isnan(r.first_ms)) {
                ++failed;
                continue;
            }
            first.push_back(r.first_ms);
            end.push_back(r.end_ms);
            cut.push_back(r.cut_samples);
            unseen.push_back(r.unseen);
        }
        std::printf("| %s | %s | %s | %s | %s | %s | %zu%s |\n", rows[i].player.c_str(), rows[i].route.c_str(),
                    figure(first, 1).c_str(), figure(end, 1).c_str(), figure(cut, 0).c_str(),
                    rate == unsigned(file_rate) ? figure(unseen, 0).c_str() : "–", first.size(),
                    failed > 0 ? (" **" + std::to_string(failed) + " failed or silent**").c_str() : "");
    }
    std::printf(
        "\nThe recording's clock (%s): %zu of %zu readings over %.0f s within 0.5 ms of the fitted line "
        "(drift %+.1f ppm); they spread %.3f ms (p5–p95), the farthest %.3f ms from it; the farthest "
        "left out %+.2f ms; a reading's half round trip at most %.3f ms; %zu holes.",
        clock_source, clock.fitted, clock.readings, double(rec.samples.size()) / rate, clock.slope * 1e6,
        clock.spread_ms, clock.worst_ms, clock.outlier_ms, clock.half_trip_ms, rec.holes);
    if (!std::isnan(clock.arrival_ms)) {
        std::printf(" Stamping the reads at their arrival would put it %.1f ms earlier.", clock.arrival_ms);
    }
    std::size_t gaps = 0, gapped = 0;
    for (const run_result& r : results) gaps += r.gaps, gapped += r.gaps > 0;
    std::printf(" Gaps of 2 ms or more within the sounds: %zu, in %zu of %zu runs.\n", gaps, gapped, results.size());
    std::fflush(stdout);
    return all_heard;
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc < 6) {
        std::fputs("usage: first_sound_bench TWEEQ BARE_OPENAL RUNS RAW_DIR SERVER...\n", stderr);
        return 2;
    }
    const std::string tweeq = argv[1], bare = argv[2], raw_dir = argv[4];
    const int runs = std::atoi(argv[3]);
    std::filesystem::create_directories(raw_dir);
    const std::string wav = temp_dir() + "/tone.wav";
    tool_options null_device;
    null_device.program = {tweeq};
    if (run_tool({"-o", wav, "-f", "1000", "-t", "500", "-g", "0"}, null_device).exit_status != 0) {
        std::fprintf(stderr, "first_sound_bench: %s -o %s -f 1000 -t 500 -g 0 failed\n", tweeq.c_str(), wav.c_str());
        return 1;
    }
    const std::vector<std::int16_t> tone = wav_samples(wav);
    bool all = true;
    for (int k = 5; k < argc; ++k) {
        const auto choice = server_named(argv[k]);
        if (!choice) {
            std::fprintf(stderr, "first_sound_bench: no server %s\n", argv[k]);
            return 2;
        }
        all = measure(*choice, tweeq, bare, runs, raw_dir, wav, tone) && all;
    }
    return all ? 0 : 1;
}
