// Sound output: status codes, synthesis, the sink, the device stream and .wav files.
#include "sound.h"

#include <al.h>
#include <alc.h>
#include <alext.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <thread>

// ---- Status codes -------------------------------------------------------------------------

namespace {

// Every status, in the order of its value: its name, and the line the driver prints for it
// at the end of a run (none for success and for an informational option).
struct status_row {
    const char* name;
    const char* exit_message;
};
constexpr std::array<status_row, 25> statuses = {{
    {"SE_NO_ERROR", nullptr},
    {"SE_EXIT", nullptr},
    {"SE_NO_DEVICE", "Error: SE_NO_DEVICE\n"},
    {"SE_NO_CONTEXT", "Error: SE_NO_CONTEXT\n"},
    {"SE_UNKNOWN", "Error: unknown\n"},
    {"SE_INVALID_NAME", "Error: SE_INVALID_NAME\n"},
    {"SE_INVALID_ENUM", "Error: SE_INVALID_ENUM\n"},
    {"SE_INVALID_VALUE", "Error: SE_INVALID_VALUE\n"},
    {"SE_INVALID_OPERATION", "Error: SE_INVALID_OPERATION\n"},
    {"SE_OUT_OF_MEMORY", "Error: SE_OUT_OF_MEMORY\n"},
    {"SE_INVALID_FREQUENCY", "Error: SE_INVALID_FREQUENCY\n"},
    {"SE_INVALID_WPM", "Error: SE_INVALID_WPM\n"},
    {"SE_INVALID_BPM", "Error: SE_INVALID_BPM\n"},
    {"SE_INVALID_MIDI", "Error: SE_INVALID_MIDI\n"},
    {"SE_INVALID_NOTE", "Error: SE_INVALID_NOTE\n"},
    {"SE_INVALID_TIME", "Error: SE_INVALID_TIME\n"},
    {"SE_INVALID_GAP", "Error: SE_INVALID_GAP\n"},
    {"SE_INVALID_OPTION", "Error: SE_INVALID_OPTION\n"},
    {"SE_INVALID_REPEATS", "Error: SE_INVALID_REPEATS\n"},
    {"SE_FILE_READ_ERROR", "Error: SE_FILE_READ_ERROR\n"},
    {"SE_INPUT_FILE_OPEN_ERROR", "Error: SE_INPUT_FILE_OPEN_ERROR\n"},
    {"SE_OUTPUT_FILE_OPEN_ERROR", "Error: SE_OUTPUT_FILE_OPEN_ERROR\n"},
    {"SE_FILE_ALREADY_OPEN_ERROR", "Error: SE_FILE_ALREADY_OPEN_ERROR\n"},
    {"SE_FILE_WRITE_ERROR", "Error: SE_FILE_WRITE_ERROR\n"},
    {"SE_INVALID_FILE_FORMAT", "Error: unknown\n"},
}};
static_assert(statuses.size() == SE_INVALID_FILE_FORMAT + 1, "one row for every status");

}  // namespace

sound_error al_to_se_error(std::int32_t error)
{
    switch (error) {
    case AL_NO_ERROR: return SE_NO_ERROR;
    case AL_INVALID_NAME: return SE_INVALID_NAME;
    case AL_INVALID_ENUM: return SE_INVALID_ENUM;
    case AL_INVALID_VALUE: return SE_INVALID_VALUE;
    case AL_INVALID_OPERATION: return SE_INVALID_OPERATION;
    case AL_OUT_OF_MEMORY: return SE_OUT_OF_MEMORY;
    default: return SE_UNKNOWN;
    }
}

const char* sound_error_text(sound_error code)
{
    return code < statuses.size() ? statuses[code].name : "SE_UNKNOWN";
}

const char* exit_message(sound_error code)
{
    return code < statuses.size() ? statuses[code].exit_message : "Error: unknown\n";
}

// ---- Interruption and job control ----------------------------------------------------------

namespace {

constexpr std::array interrupting_signals = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
// The signals of the terminal's job control (Ctrl-Z, and a background job that reads from or
// writes to the terminal): each stops the process.
constexpr std::array stopping_signals = {SIGTSTP, SIGTTIN, SIGTTOU};

volatile std::sig_atomic_t interrupting_signal = 0;
volatile std::sig_atomic_t read_to_end = -1;
// The read end of a pipe whose write end is closed: it reads as ended at once.
int ended_input = -1;

// The main thread waits in a device call that need not return soon (a sound server that does
// not answer): an interrupting signal then ends the process at once.
volatile std::sig_atomic_t in_device_call = 0;
// The main thread is in the device stream, which looks for a requested stop at least every
// 20 ms; a stop signal is then left to it, so that it pauses the sound first.
volatile std::sig_atomic_t stops_looked_at = 0;
volatile std::sig_atomic_t requested_stop = 0;
// The descriptor of the .wav file being written, for an end at once; -1 for none.
volatile std::sig_atomic_t file_to_finish = -1;

// Times the process continued after a stop (SIGCONT), whoever stopped it.
volatile std::sig_atomic_t continuations = 0;

// Empties the .wav writer's stream buffer into its file (see the writer).
void flush_wave_file();

// The header that describes the .wav file as it is on disk. Called only where the writer has
// nothing left in its stream's buffer: the file's size is then what the writer wrote.
void finish_file_at_once()
{
    const int fd = file_to_finish;
    struct stat file {};
    if (fd < 0 || fstat(fd, &file) != 0 || !S_ISREG(file.st_mode)) return;
    if (file.st_size < static_cast<off_t>(wave_header_size)) return;
    const auto header = encode_wave_header(header_for_length(std::uint64_t(file.st_size)));
    [[maybe_unused]] const ssize_t written = pwrite(fd, header.data(), header.size(), 0);
}

// Raises signo with its default action, which ends or stops the process; returns the action
// that signo had.
struct sigaction raise_by_default(int signo)
{
    struct sigaction by_default {}, previous {};
    by_default.sa_handler = SIG_DFL;
    sigemptyset(&by_default.sa_mask);
    sigaction(signo, &by_default, &previous);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signo);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(signo);
    return previous;
}

// Ends the process by signo's default action.
[[noreturn]] void die_by(int signo)
{
    raise_by_default(signo);
    _exit(128 + signo);
}

// The handler notes the signal; the run stops in its own flow. A read of the text input may
// be waiting (or about to wait) for a line that never comes: its descriptor is replaced by one
// that reads as ended, which also covers a signal that arrives just before the read. Where
// the flow cannot stop soon, inside a device call, the .wav file is finished here and the
// process ends at once; so it does at a second signal (but SIGPIPE, which the run's own last
// writes may raise on its way out).
extern "C" void note_interruption(int signo)
{
    const int saved_errno = errno;
    if (interrupting_signal != 0 && signo != SIGPIPE) die_by(signo);
    if (interrupting_signal == 0) interrupting_signal = signo;
    if (in_device_call != 0) {
        finish_file_at_once();
        die_by(signo);
    }
    if (read_to_end >= 0 && ended_input >= 0) dup2(ended_input, read_to_end);
    errno = saved_errno;
}

// Stops the process by signo's default action, and catches signo again once it continues.
void stop_by(int signo)
{
    const struct sigaction caught = raise_by_default(signo);
    sigaction(signo, &caught, nullptr);
}

// A stop while sound plays is left to the device stream, which pauses the sound first (see
// act_on_requested_stop). Elsewhere nothing plays, and the process stops at once; a read that
// the stop came in restarts when the process continues (SA_RESTART).
extern "C" void note_stop(int signo)
{
    const int saved_errno = errno;
    if (stops_looked_at != 0 && in_device_call == 0) {
        requested_stop = signo;
    } else {
        stop_by(signo);
    }
    errno = saved_errno;
}

extern "C" void note_continuation(int)
{
    continuations = continuations + 1;
}

// The signals handled here blocked in the calling thread; returns the mask before.
sigset_t block_handled_signals()
{
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    for (int signo : interrupting_signals) sigaddset(&blocked, signo);
    for (int signo : stopping_signals) sigaddset(&blocked, signo);
    sigaddset(&blocked, SIGCONT);
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    return previous;
}

// Catches signo with handler, unless whoever started the tool ignores it (nohup, a background
// job): then it stays ignored.
void catch_signal(int signo, void (*handler)(int), int flags)
{
    struct sigaction action {}, previous {};
    action.sa_handler = handler;
    action.sa_flags = flags;
    sigemptyset(&action.sa_mask);
    sigaction(signo, nullptr, &previous);
    if (previous.sa_handler != SIG_IGN) sigaction(signo, &action, nullptr);
}

// Whether the device stream looks at requested stops (see note_stop).
void look_at_stops(bool looking)
{
    stops_looked_at = looking ? 1 : 0;
}

// The stop signal that came while the device stream looked at stops, or 0; taken only once.
int take_requested_stop()
{
    const int signo = requested_stop;
    requested_stop = 0;
    return signo;
}

int continued_count()
{
    return continuations;
}

// A device call that may wait on the sound server. The .wav file is brought up to date
// first, so that an end at once finds it as written. An interrupting signal that came before
// the call ends the process at once too.
void begin_device_call()
{
    flush_wave_file();
    in_device_call = 1;
    if (interrupting_signal != 0) {
        finish_file_at_once();
        die_by(interrupting_signal);
    }
}

void end_device_call()
{
    in_device_call = 0;
}

}  // namespace

void catch_interruptions()
{
    int ends[2];
    if (pipe(ends) == 0) {
        close(ends[1]);
        fcntl(ends[0], F_SETFD, FD_CLOEXEC);
        ended_input = ends[0];
    }
    // Without SA_RESTART, so that a read or write in progress returns.
    for (int signo : interrupting_signals) catch_signal(signo, note_interruption, 0);
    for (int signo : stopping_signals) catch_signal(signo, note_stop, SA_RESTART);
    catch_signal(SIGCONT, note_continuation, SA_RESTART);
    std::signal(SIGXFSZ, SIG_IGN);
}

int interruption()
{
    return interrupting_signal;
}

void end_reads_on_interruption(int fd)
{
    read_to_end = fd;
    if (fd >= 0 && interrupting_signal != 0 && ended_input >= 0) dup2(ended_input, fd);
}

void die_of_interruption()
{
    die_by(interrupting_signal);
}

// ---- Synthesis ----------------------------------------------------------------------------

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
constexpr std::uint64_t longest_fade = 882;  // 20 ms

struct fade_factors {
    std::uint64_t ramp_samples = 0;  // 0: not filled yet
    std::array<double, longest_fade> factor{};
};

std::array<fade_factors, 2> fade_cache;
std::size_t fade_cache_oldest = 0;

// The factors for a fade of 1 to longest_fade samples.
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
    if (fade_msec > 20) fade_msec = 20;
    return {whole_samples((msec * 0.001) * samples_per_second),
            whole_samples((fade_msec * 0.001) * samples_per_second)};
}

void write_data(std::int16_t* destination, double freq, std::uint64_t ramp_samples,
                std::uint64_t total_samples, std::uint64_t first_index, std::uint64_t sample_count)
{
    if (freq == 0) {
        std::memset(destination, 0, sample_count * sizeof *destination);
        return;
    }
    const double* cached = ramp_samples > 0 && ramp_samples <= longest_fade ? cached_fade(ramp_samples) : nullptr;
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

sound_error fill_buffer_or_file(double freq, double msec, std::FILE* wave_file)
{
    if (interrupting_signal != 0) return SE_EXIT;
    return wave_file != nullptr ? fill_file(freq, msec, wave_file) : fill_buffer(freq, msec);
}

// ---- Device stream ------------------------------------------------------------------------

namespace {

constexpr int slot_count = 3;
constexpr std::uint64_t area_samples = sample_rate;  // one second

ALCdevice* device = nullptr;
ALCcontext* context = nullptr;
std::array<ALuint, slot_count> buffers{};
bool buffers_OK = false;
ALuint source = 0;
bool source_OK = false;
std::array<bool, slot_count> buffer_queued{};
std::int16_t* data = nullptr;
std::int32_t current_buffer = 0;
std::uint64_t data_offset = 0;

sound_error al_check()
{
    return al_to_se_error(alGetError());
}

// What the device can tell and do beyond OpenAL 1.1: whether it is still there
// (ALC_EXT_disconnect), its clock and how long a sample mixed now takes to be heard
// (ALC_SOFT_device_clock), and pausing and resuming it as a whole (ALC_SOFT_pause_device).
// Looked up once by init_sound.
bool disconnect_reported = false;
LPALCGETINTEGER64VSOFT get_device_integer64 = nullptr;
LPALCDEVICEPAUSESOFT pause_device = nullptr;
LPALCDEVICERESUMESOFT resume_device = nullptr;

// Samples were handed to the device that it may not have played out yet.
bool device_holds_sound = false;

// Where the device cannot say its latency, the end of the sound is given this long.
constexpr std::chrono::milliseconds assumed_latency{200};

// A sound server's latency, as its client library reports it, runs ahead of the server when
// the server gets the processor late. Waiting this much longer than the reported latency is
// not heard, and keeps the last samples from being cut off on a busy machine.
constexpr std::chrono::milliseconds latency_margin{50};

// The longest sleep between two queries of a wait. Each wake-up costs processor time; a wait
// that ends this much late is not heard, as up to three seconds stay queued while the stream
// plays; and a requested stop pauses the sound within this time.
constexpr std::chrono::milliseconds query_interval{20};

// Whether the device still plays. A sound server that goes away (it was stopped, or it
// crashed) leaves the device disconnected, and its sources stop as if they had finished.
bool device_connected()
{
    if (!disconnect_reported) return true;
    ALCint connected = ALC_TRUE;
    alcGetIntegerv(device, ALC_CONNECTED, 1, &connected);
    return connected != ALC_FALSE;
}

// How long the device takes to play out what its mixer has taken: the sound server's own
// buffer and the mixer's, with the margin above.
std::chrono::nanoseconds device_latency()
{
    if (get_device_integer64 == nullptr) return assumed_latency;
    ALCint64SOFT latency = 0;
    get_device_integer64(device, ALC_DEVICE_LATENCY_SOFT, 1, &latency);
    return std::chrono::nanoseconds(std::max<ALCint64SOFT>(latency, 0)) + latency_margin;
}

// ---- Sound lost on its way

// The mixer hands the sound server what the server asks for. A server that went on while the
// tool was stopped (SIGSTOP), or that was itself stopped and then caught up, asks for all it
// missed at once, and drops it: its read position is already past it. The mixer's clock then
// runs ahead of the steady clock by about the length of the stop. A server that stalls asks
// for nothing: the mixer's clock stands still, and what the server held runs out; some servers
// then drop what they had (PipeWire's pulse server), others play it late. The waits look at the
// two clocks while the source plays, and once more when it has finished.
struct clock_look {
    std::chrono::steady_clock::time_point wall;
    std::chrono::nanoseconds device;
};

// How far the mixer's clock may run ahead of the steady clock without sound being dropped:
// a mixer that got the processor late fills the server's buffer (a few periods) at once.
constexpr std::chrono::milliseconds mixer_catch_up{300};
// How long the mixer's clock may stand still while the source plays: far longer than any
// server holds.
constexpr std::chrono::milliseconds longest_stall{1000};
// After the process continues, how long the mixer is given to catch up before a stop is
// judged, and before a source that did not play during the stop starts.
constexpr std::chrono::milliseconds settling_after_stop{200};
// How far an idle mixer's clock may lag behind the steady clock: a period or two.
constexpr std::chrono::milliseconds idle_mixer_lag{100};

std::optional<clock_look> last_look;    // the last look while the source played; none: start afresh
std::optional<clock_look> latest_look;  // the last look of all, the source playing or not
std::optional<clock_look> before_stop;  // the last look before a stop being judged
std::chrono::steady_clock::time_point continued_at;
std::chrono::steady_clock::time_point last_advance;  // when the mixer's clock last moved on
int continuations_seen = 0;
sound_loss loss = sound_loss::none;

void note_loss(sound_loss kind)
{
    loss = std::max(loss, kind);
}

clock_look look_at_clocks()
{
    ALCint64SOFT clock = 0;
    get_device_integer64(device, ALC_DEVICE_CLOCK_SOFT, 1, &clock);
    return {std::chrono::steady_clock::now(), std::chrono::nanoseconds(clock)};
}

// A stop of the process (continued_count() has moved on) while the source played is judged
// once the mixer has had time to catch up, or once the source has finished: in that time, and
// in the looks around the stop, the mixer's clock may have moved on by what played meanwhile,
// not by the stop. (A stop while it did not play is left to catch_up_after_stop.)
void judge_stop(const clock_look& now, bool finished)
{
    if (continued_count() != continuations_seen && last_look) {
        continuations_seen = continued_count();
        if (!before_stop) before_stop = last_look;
        continued_at = now.wall;
        last_advance = now.wall;
    }
    if (!before_stop || (!finished && now.wall < continued_at + settling_after_stop)) return;
    const auto could_play = (now.wall - continued_at) + 2 * query_interval;
    if (now.device - before_stop->device > could_play + mixer_catch_up) note_loss(sound_loss::dropped);
    before_stop.reset();
}

// A look while the source plays, or the last one once it has finished.
void look_for_lost_sound(bool finished)
{
    if (get_device_integer64 == nullptr || (finished && !last_look)) return;
    const clock_look now = look_at_clocks();
    judge_stop(now, finished);
    if (last_look) {
        const auto mixed = now.device - last_look->device;
        if (mixed - (now.wall - last_look->wall) > mixer_catch_up) note_loss(sound_loss::dropped);
        if (mixed > std::chrono::nanoseconds::zero()) {
            last_advance = now.wall;
        } else if (now.wall - last_advance > longest_stall) {
            note_loss(sound_loss::stalled);
        }
    } else {
        last_advance = now.wall;
    }
    last_look = finished ? std::nullopt : std::optional<clock_look>(now);
    latest_look = now;
}

// The source starts afresh (or continues after a pause): what the mixer did while it did not
// play is no loss.
void forget_clock_looks()
{
    last_look.reset();
    before_stop.reset();
    continuations_seen = continued_count();
    if (get_device_integer64 != nullptr) latest_look = look_at_clocks();
}

// ---- Stopped by the terminal's job control

// Counts the stops acted on, so that a wait for the end of the sound can start again.
int stops_acted_on = 0;

// The device calls that start threads of the device's own (opening the device, resuming it)
// run in a thread of their own that has every handled signal blocked: the device's threads
// inherit that mask, so that each such signal reaches the main thread. The main thread waits
// for it in a device call, where an interrupting signal ends the process at once.
enum class device_step { open, resume };

void run_device_step(device_step step)
{
    switch (step) {
    case device_step::open:
        device = alcOpenDevice(nullptr);
        if (device != nullptr) context = alcCreateContext(device, nullptr);
        break;
    case device_step::resume:
        resume_device(device);
        break;
    }
}

void run_in_device_thread(device_step step)
{
    const sigset_t unblocked = block_handled_signals();
    std::thread stepping(run_device_step, step);
    begin_device_call();
    pthread_sigmask(SIG_SETMASK, &unblocked, nullptr);
    stepping.join();
    end_device_call();
}

// A stop signal came while sound plays (see note_stop): the source and the device are paused
// first, so that the sound server holds what it was handed instead of playing on without it,
// and both continue once the process does. Where the device cannot be paused, the source is.
sound_error act_on_requested_stop()
{
    const int signo = take_requested_stop();
    if (signo == 0) return SE_NO_ERROR;
    ++stops_acted_on;
    const bool was_playing = sound_playing();
    sound_error status = SE_NO_ERROR;
    if (was_playing) {
        alSourcePause(source);
        status = al_check();
    }
    begin_device_call();
    if (pause_device != nullptr) pause_device(device);
    end_device_call();
    stop_by(signo);
    if (pause_device != nullptr) run_in_device_thread(device_step::resume);
    // A stop signal that came during the pause was for this stop.
    take_requested_stop();
    if (was_playing && status == SE_NO_ERROR) {
        alSourcePlay(source);
        status = al_check();
    }
    forget_clock_looks();
    return status;
}

// The public operations of the stream look at a requested stop; one that came in after the
// last look is acted on as they return.
void enter_stream()
{
    look_at_stops(true);
}

sound_error leave_stream(sound_error status)
{
    look_at_stops(false);
    const sound_error stopped = act_on_requested_stop();
    return status != SE_NO_ERROR ? status : stopped;
}

// The device plays on its own; between two queries of a wait, give the processor back, for
// `most` at the longest. A wait ends with SE_NO_DEVICE as soon as the device is lost, and with
// SE_EXIT when the run is interrupted; a requested stop pauses it.
sound_error pause_between_queries(bool playing, std::chrono::nanoseconds most = query_interval)
{
    std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(most, query_interval));
    if (interrupting_signal != 0) return SE_EXIT;
    if (!device_connected()) return SE_NO_DEVICE;
    if (playing) look_for_lost_sound(false);
    return act_on_requested_stop();
}

// The process was stopped and has continued while the source did not play (it waited for a
// line, say): the sound server then asks for what it missed, and drops it. A source started
// before the mixer has caught up with silence would lose its start: wait until the mixer's
// clock is back in step with the steady clock, or settling_after_stop has passed (a server
// that missed nothing asks for nothing).
sound_error catch_up_after_stop()
{
    if (continued_count() == continuations_seen || get_device_integer64 == nullptr || !latest_look) {
        return SE_NO_ERROR;
    }
    const clock_look before = *latest_look;
    const auto given_up = std::chrono::steady_clock::now() + settling_after_stop;
    sound_error status = SE_NO_ERROR;
    for (;;) {
        const clock_look now = look_at_clocks();
        const bool in_step = (now.wall - before.wall) - (now.device - before.device) < idle_mixer_lag;
        if (in_step || now.wall >= given_up || status != SE_NO_ERROR) break;
        status = pause_between_queries(false, std::chrono::milliseconds(5));
    }
    return status;
}

// Removes the oldest buffer from the source's queue into slot k's entry, and unmarks the slot.
sound_error unqueue_slot(int k)
{
    alSourceUnqueueBuffers(source, 1, &buffers[k]);
    const sound_error status = al_check();
    if (status == SE_NO_ERROR) buffer_queued[k] = false;
    return status;
}

// Waits until the oldest queued buffer, the one of slot current_buffer, has been played,
// and takes it off the queue.
sound_error wait_for_slot()
{
    sound_error status = SE_NO_ERROR;
    ALint processed = 0;
    for (;;) {
        alGetSourcei(source, AL_BUFFERS_PROCESSED, &processed);
        status = al_check();
        if (processed != 0 || status != SE_NO_ERROR) break;
        status = pause_between_queries(true);
        if (status != SE_NO_ERROR) break;
    }
    if (status == SE_NO_ERROR) status = unqueue_slot(current_buffer);
    return status;
}

bool any_slot_queued()
{
    return std::find(buffer_queued.begin(), buffer_queued.end(), true) != buffer_queued.end();
}

template <class Function>
Function device_function(const char* extension, const char* name)
{
    if (alcIsExtensionPresent(device, extension) != ALC_TRUE) return nullptr;
    return reinterpret_cast<Function>(alcGetProcAddress(device, name));
}

// The device extensions that the waits use, where the device has them.
void look_up_device_extensions()
{
    disconnect_reported = alcIsExtensionPresent(device, "ALC_EXT_disconnect") == ALC_TRUE;
    get_device_integer64 = device_function<LPALCGETINTEGER64VSOFT>("ALC_SOFT_device_clock", "alcGetInteger64vSOFT");
    pause_device = device_function<LPALCDEVICEPAUSESOFT>("ALC_SOFT_pause_device", "alcDevicePauseSOFT");
    resume_device = device_function<LPALCDEVICERESUMESOFT>("ALC_SOFT_pause_device", "alcDeviceResumeSOFT");
    if (resume_device == nullptr) pause_device = nullptr;
}

sound_error wait_until_stopped()
{
    sound_error status = SE_NO_ERROR;
    for (;;) {
        ALint state = 0;
        alGetSourcei(source, AL_SOURCE_STATE, &state);
        status = al_check();
        if (state != AL_PLAYING || status != SE_NO_ERROR) break;
        status = pause_between_queries(true);
        if (status != SE_NO_ERROR) break;
    }
    look_for_lost_sound(true);
    // A source also stops when its device is lost: then what was queued was not heard.
    if (status == SE_NO_ERROR && any_slot_queued() && !device_connected()) status = SE_NO_DEVICE;
    for (int k = 0; k < slot_count && status == SE_NO_ERROR; ++k) {
        if (buffer_queued[k]) status = unqueue_slot(k);
    }
    return status;
}

sound_error queue_step(const std::int16_t* block, std::int32_t size_bytes, std::int32_t rate)
{
    alBufferData(buffers[current_buffer], AL_FORMAT_MONO16, block, size_bytes, rate);
    sound_error status = al_check();
    if (status == SE_NO_ERROR) {
        alSourceQueueBuffers(source, 1, &buffers[current_buffer]);
        buffer_queued[current_buffer] = true;
        status = al_check();
    }
    if (status == SE_NO_ERROR) device_holds_sound = true;
    if (status == SE_NO_ERROR && !sound_playing()) {
        // The source has not started, or has played everything and stopped: take the
        // played buffers off and start again with the one just queued. A source that
        // stopped because the device was lost is not started again.
        if (!device_connected()) status = SE_NO_DEVICE;
        look_for_lost_sound(true);
        for (int k = 0; k < slot_count && status == SE_NO_ERROR; ++k) {
            if (k != current_buffer && buffer_queued[k]) status = unqueue_slot(k);
        }
        if (status == SE_NO_ERROR) status = catch_up_after_stop();
        if (status == SE_NO_ERROR) {
            alSourcePlay(source);
            status = al_check();
            forget_clock_looks();
        }
    }
    current_buffer = (current_buffer + 1) % slot_count;
    data_offset = 0;
    return status;
}

sound_error fill_segment(double freq, double msec)
{
    const segment_size size = segment_samples(msec);
    std::uint64_t remaining = size.total_samples;
    std::uint64_t index = 0;
    sound_error status = SE_NO_ERROR;
    while (remaining > 0 && status == SE_NO_ERROR) {
        if (buffer_queued[current_buffer]) status = wait_for_slot();
        if (interrupting_signal != 0) status = SE_EXIT;
        if (status == SE_NO_ERROR) status = act_on_requested_stop();
        if (status != SE_NO_ERROR) return status;
        const std::uint64_t n = std::min(remaining, area_samples - data_offset);
        write_data(data + data_offset, freq, size.ramp_samples, size.total_samples, index, n);
        remaining -= n;
        index += n;
        data_offset += n;
        if (data_offset == area_samples) {
            status = queue_step(data, static_cast<std::int32_t>(area_samples * 2),
                                static_cast<std::int32_t>(sample_rate));
        }
    }
    return status;
}

sound_error wait_for_play_out()
{
    // Everything the source played has been taken by the mixer; the last of it is heard once
    // the device's latency has passed. A stop holds it in the server: the wait starts again.
    sound_error status = SE_NO_ERROR;
    for (int stops = -1; status == SE_NO_ERROR && stops != stops_acted_on;) {
        stops = stops_acted_on;
        const auto heard = std::chrono::steady_clock::now() + device_latency();
        while (status == SE_NO_ERROR && stops == stops_acted_on && std::chrono::steady_clock::now() < heard) {
            status = pause_between_queries(false, heard - std::chrono::steady_clock::now());
        }
    }
    return status;
}

}  // namespace

sound_error init_sound()
{
    buffer_queued = {};
    run_in_device_thread(device_step::open);
    sound_error status = SE_NO_ERROR;
    if (device == nullptr) status = SE_NO_DEVICE;
    if (status == SE_NO_ERROR && context == nullptr) status = SE_NO_CONTEXT;
    if (status == SE_NO_ERROR) {
        alcMakeContextCurrent(context);
        status = al_check();
        look_up_device_extensions();
    }
    if (status == SE_NO_ERROR) {
        alGetError();
        alGenBuffers(slot_count, buffers.data());
        status = al_check();
        buffers_OK = status == SE_NO_ERROR;
    }
    if (buffers_OK) {
        data = static_cast<std::int16_t*>(std::calloc(area_samples, sizeof(std::int16_t)));
        if (data == nullptr) status = SE_OUT_OF_MEMORY;
    }
    if (status == SE_NO_ERROR) {
        alGenSources(1, &source);
        status = al_check();
        source_OK = status == SE_NO_ERROR;
    }
    if (status == SE_NO_ERROR) forget_clock_looks();
    return status;
}

sound_error queue_buffer(const std::int16_t* block, std::int32_t size_bytes, std::int32_t rate)
{
    enter_stream();
    return leave_stream(queue_step(block, size_bytes, rate));
}

sound_error fill_buffer(double freq, double msec)
{
    enter_stream();
    return leave_stream(fill_segment(freq, msec));
}

sound_error play_buffers()
{
    if (data_offset == 0) return SE_NO_ERROR;
    return queue_buffer(data, static_cast<std::int32_t>(data_offset * 2), static_cast<std::int32_t>(sample_rate));
}

sound_error wait_for_buffers()
{
    enter_stream();
    return leave_stream(wait_until_stopped());
}

sound_error play_out_sound()
{
    if (!device_holds_sound) return SE_NO_ERROR;
    device_holds_sound = false;
    enter_stream();
    return leave_stream(wait_for_play_out());
}

bool sound_playing()
{
    ALint state = 0;
    alGetSourcei(source, AL_SOURCE_STATE, &state);
    return al_check() == SE_NO_ERROR && state == AL_PLAYING;
}

sound_loss lost_sound()
{
    return loss;
}

void close_sound()
{
    begin_device_call();
    if (data != nullptr) {
        std::free(data);
        data = nullptr;
    }
    if (source_OK) {
        alDeleteSources(1, &source);
        source_OK = false;
    }
    if (buffers_OK) {
        alDeleteBuffers(slot_count, buffers.data());
        buffers_OK = false;
    }
    if (context != nullptr) {
        alcMakeContextCurrent(nullptr);
        alcDestroyContext(context);
        context = nullptr;
    }
    if (device != nullptr) {
        alcCloseDevice(device);
        device = nullptr;
    }
    end_device_call();
    device_holds_sound = false;
    disconnect_reported = false;
    get_device_integer64 = nullptr;
    pause_device = nullptr;
    resume_device = nullptr;
    forget_clock_looks();
}

// ---- .wav writer --------------------------------------------------------------------------

namespace {

void put_le(unsigned char* at, std::uint32_t value, int bytes)
{
    for (int k = 0; k < bytes; ++k) at[k] = static_cast<unsigned char>(value >> (8 * k));
}

std::uint32_t get_le(const unsigned char* at, int bytes)
{
    std::uint32_t value = 0;
    for (int k = bytes - 1; k >= 0; --k) value = value << 8 | at[k];
    return value;
}

void put_id(unsigned char* at, const std::array<char, 4>& id)
{
    std::memcpy(at, id.data(), 4);
}

std::array<char, 4> get_id(const unsigned char* at)
{
    return {char(at[0]), char(at[1]), char(at[2]), char(at[3])};
}

constexpr std::size_t file_chunk_samples = 4096;

// The first n samples of chunk as little-endian bytes: the chunk itself on such a host.
const void* little_endian(const std::array<std::int16_t, file_chunk_samples>& chunk, std::uint64_t n,
                          std::array<unsigned char, file_chunk_samples * 2>& bytes)
{
    if constexpr (std::endian::native == std::endian::little) return chunk.data();
    for (std::uint64_t k = 0; k < n; ++k) put_le(&bytes[2 * k], static_cast<std::uint16_t>(chunk[k]), 2);
    return bytes.data();
}

// The file that begin_wave_file began, and its length so far as the writer counts it, so that
// the position is not asked for at every segment. -1: the length is unknown (a pipe). Any
// other stream handed to fill_file is asked for its position.
std::FILE* begun_file = nullptr;
long long begun_length = -1;

void flush_wave_file()
{
    if (begun_file != nullptr) std::fflush(begun_file);
}

long long length_of(std::FILE* wave_file)
{
    return wave_file == begun_file ? begun_length : ftello(wave_file);
}

void count_written(std::FILE* wave_file, std::uint64_t bytes)
{
    if (wave_file == begun_file && begun_length >= 0) begun_length += static_cast<long long>(bytes);
}

}  // namespace

wave_header header_for_length(std::uint64_t file_length)
{
    // The RIFF size leaves out the chunk's own id and size field: 8 bytes.
    return {
        .riff_id = {'R', 'I', 'F', 'F'},
        .riff_size = static_cast<std::uint32_t>(file_length - 8),
        .wave_id = {'W', 'A', 'V', 'E'},
        .fmt_id = {'f', 'm', 't', ' '},
        .fmt_size = 16,
        .audio_format = 1,  // PCM
        .num_channels = 1,
        .sample_rate = sample_rate,
        .byte_rate = sample_rate * 2,
        .block_align = 2,
        .bits_per_sample = 16,
        .data_id = {'d', 'a', 't', 'a'},
        .data_size = static_cast<std::uint32_t>(file_length - wave_header_size),
    };
}

std::array<unsigned char, wave_header_size> encode_wave_header(const wave_header& h)
{
    std::array<unsigned char, wave_header_size> b{};
    put_id(&b[0], h.riff_id);
    put_le(&b[4], h.riff_size, 4);
    put_id(&b[8], h.wave_id);
    put_id(&b[12], h.fmt_id);
    put_le(&b[16], h.fmt_size, 4);
    put_le(&b[20], h.audio_format, 2);
    put_le(&b[22], h.num_channels, 2);
    put_le(&b[24], h.sample_rate, 4);
    put_le(&b[28], h.byte_rate, 4);
    put_le(&b[32], h.block_align, 2);
    put_le(&b[34], h.bits_per_sample, 2);
    put_id(&b[36], h.data_id);
    put_le(&b[40], h.data_size, 4);
    return b;
}

wave_header decode_wave_header(const std::array<unsigned char, wave_header_size>& b)
{
    return {
        get_id(&b[0]),  get_le(&b[4], 4),
        get_id(&b[8]),
        get_id(&b[12]), get_le(&b[16], 4),
        static_cast<std::uint16_t>(get_le(&b[20], 2)),
        static_cast<std::uint16_t>(get_le(&b[22], 2)),
        get_le(&b[24], 4), get_le(&b[28], 4),
        static_cast<std::uint16_t>(get_le(&b[32], 2)),
        static_cast<std::uint16_t>(get_le(&b[34], 2)),
        get_id(&b[36]), get_le(&b[40], 4),
    };
}

sound_error fill_file(double freq, double msec, std::FILE* wave_file)
{
    const segment_size size = segment_samples(msec);
    std::uint64_t remaining = size.total_samples;
    if (remaining == 0) return SE_NO_ERROR;
    // The header's 32-bit sizes must describe the file: what would make it longer than
    // that is not written. (A stream whose length is unknown cannot be finished anyway.)
    bool too_long = false;
    const long long length = length_of(wave_file);
    if (length >= 0) {
        const std::uint64_t room = (max_wave_file_length - std::min<std::uint64_t>(
                                        std::uint64_t(length), max_wave_file_length)) / 2;
        if (remaining > room) {
            remaining = room;
            too_long = true;
        }
    }
    std::array<std::int16_t, file_chunk_samples> chunk;
    std::array<unsigned char, file_chunk_samples * 2> bytes;
    std::uint64_t index = 0;
    sound_error result = SE_NO_ERROR;
    while (remaining > 0 && result == SE_NO_ERROR) {
        if (interrupting_signal != 0) return SE_EXIT;
        const std::uint64_t n = std::min<std::uint64_t>(remaining, file_chunk_samples);
        write_data(chunk.data(), freq, size.ramp_samples, size.total_samples, index, n);
        const std::size_t written = std::fwrite(little_endian(chunk, n, bytes), 2, n, wave_file);
        count_written(wave_file, 2 * written);
        if (written < n) result = SE_FILE_WRITE_ERROR;
        index += n;
        remaining -= n;
    }
    if (too_long) result = SE_FILE_WRITE_ERROR;
    return result;
}

sound_error begin_wave_file(std::FILE* wave_file)
{
    const auto placeholder = encode_wave_header(header_for_length(std::uint64_t(unknown_riff_size) + 8));
    // On disk at once: a run killed before its first samples leave the stream's buffer still
    // leaves a file that plays.
    const bool written = std::fwrite(placeholder.data(), 1, placeholder.size(), wave_file) == placeholder.size() &&
                         std::fflush(wave_file) == 0;
    begun_file = wave_file;
    begun_length = ftello(wave_file);
    file_to_finish = fileno(wave_file);
    return written ? SE_NO_ERROR : SE_FILE_WRITE_ERROR;
}

sound_error finish_wave_file(std::FILE* wave_file)
{
    // Samples still in the stream's buffer go out first. Where they cannot (the disk is full)
    // the stream drops them, and the header then describes what the file does hold: left in
    // the buffer, they would fail the move to offset 0 and keep the header from being written.
    const bool flushed = std::fflush(wave_file) == 0;
    const long long length = ftello(wave_file);
    if (length < 0) return SE_FILE_WRITE_ERROR;
    const auto bytes = encode_wave_header(header_for_length(std::uint64_t(length)));
    bool written = fseeko(wave_file, 0, SEEK_SET) == 0 &&
                   std::fwrite(bytes.data(), 1, bytes.size(), wave_file) == bytes.size();
    // Return to the end whatever happened, and make sure the bytes left the buffer.
    written = fseeko(wave_file, length, SEEK_SET) == 0 && written;
    written = std::fflush(wave_file) == 0 && written;
    begun_file = nullptr;
    file_to_finish = -1;
    return flushed && written ? SE_NO_ERROR : SE_FILE_WRITE_ERROR;
}

// ---- .wav playback ------------------------------------------------------------------------

namespace {

// Largest data chunk that one OpenAL buffer takes: its size is a signed 32-bit count.
constexpr std::uint32_t max_playable_data_size = 0x7FFFFFFF;

bool acceptable_header(const wave_header& h, long long file_length)
{
    return h.riff_id == std::array<char, 4>{'R', 'I', 'F', 'F'} &&
           h.wave_id == std::array<char, 4>{'W', 'A', 'V', 'E'} &&
           h.fmt_id == std::array<char, 4>{'f', 'm', 't', ' '} && h.audio_format == 1 &&
           h.num_channels == 1 && h.block_align == 2 &&
           h.data_id == std::array<char, 4>{'d', 'a', 't', 'a'} &&
           file_length >= static_cast<long long>(h.data_size + wave_header_size) &&
           h.data_size <= max_playable_data_size;
}

}  // namespace

sound_error read_wav(const char* path, wave_header& header, std::int16_t*& samples)
{
    samples = nullptr;
    std::FILE* file = std::fopen(path, "rb");
    sound_error status = file == nullptr ? SE_INPUT_FILE_OPEN_ERROR : SE_NO_ERROR;
    long long file_length = -1;
    if (status == SE_NO_ERROR) {
        if (fseeko(file, 0, SEEK_END) == 0) file_length = ftello(file);
        if (file_length < static_cast<long long>(wave_header_size) || fseeko(file, 0, SEEK_SET) != 0) {
            status = SE_INVALID_FILE_FORMAT;
        }
    }
    std::array<unsigned char, wave_header_size> bytes{};
    if (status == SE_NO_ERROR && std::fread(bytes.data(), bytes.size(), 1, file) != 1) {
        status = SE_FILE_READ_ERROR;
    }
    if (status == SE_NO_ERROR) {
        header = decode_wave_header(bytes);
        if (header.riff_size == unknown_riff_size) {
            std::fputs("patching file sizes\n", stderr);
            header.riff_size = static_cast<std::uint32_t>(file_length - 8);
            header.data_size = static_cast<std::uint32_t>(file_length - static_cast<long long>(wave_header_size));
        }
        if (!acceptable_header(header, file_length)) status = SE_INVALID_FILE_FORMAT;
    }
    if (status == SE_NO_ERROR) {
        // One byte more than asked for, so that an empty data chunk still has a block.
        samples = static_cast<std::int16_t*>(std::malloc(std::size_t(header.data_size) + 1));
        if (samples == nullptr) status = SE_OUT_OF_MEMORY;
    }
    if (status == SE_NO_ERROR && std::fread(samples, 1, header.data_size, file) < header.data_size) {
        status = SE_FILE_READ_ERROR;
    }
    if (file != nullptr) std::fclose(file);
    return status;
}

sound_error play_wav_data(const wave_header& header, const std::int16_t* samples)
{
    const sound_error status = wait_for_buffers();
    if (status != SE_NO_ERROR) return status;
    const std::uint32_t size = (header.data_size / header.block_align) * 2;
    return queue_buffer(samples, static_cast<std::int32_t>(size), static_cast<std::int32_t>(header.sample_rate));
}

sound_error play_wav(const char* path)
{
    wave_header header{};
    std::int16_t* samples = nullptr;
    sound_error status = read_wav(path, header, samples);
    if (status == SE_NO_ERROR) status = play_wav_data(header, samples);
    if (status == SE_NO_ERROR) status = wait_for_buffers();
    std::free(samples);
    return status;
}
