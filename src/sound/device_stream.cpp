#include "sound/device_stream.h"

#include <al.h>
#include <alc.h>
#include <alext.h>

#include <signal.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <thread>

#include "sound/interruption.h"
#include "sound/status.h"
#include "sound/synthesis.h"

namespace {

constexpr int slot_count = 3;
constexpr std::uint64_t area_samples = sample_rate;  // one second

// The steady clock and the device's clock (the samples its mixer has taken, as time) at one
// moment.
struct clock_look {
    std::chrono::steady_clock::time_point wall;
    std::chrono::nanoseconds device;
};

// Everything the stream holds between two calls; init_sound fills it, close_sound empties it.
struct device_stream {
    ALCdevice* device = nullptr;
    ALCcontext* context = nullptr;
    // Three slots, each an OpenAL buffer, queued on the one source in turn.
    std::array<ALuint, slot_count> buffers {};
    bool buffers_OK = false;
    ALuint source = 0;
    bool source_OK = false;
    std::array<bool, slot_count> buffer_queued {};
    // The sample area of one second: the samples not yet handed to the slot current_buffer.
    std::int16_t* data = nullptr;
    std::int32_t current_buffer = 0;
    std::uint64_t data_offset = 0;
    // Samples were handed to the device that it may not have played out yet.
    bool device_holds_sound = false;

    // What the device can tell and do beyond OpenAL 1.1: whether it is still there
    // (ALC_EXT_disconnect), its clock and how long a sample mixed now takes to be heard
    // (ALC_SOFT_device_clock), and pausing and resuming it as a whole (ALC_SOFT_pause_device).
    // Looked up once by init_sound.
    bool disconnect_reported = false;
    LPALCGETINTEGER64VSOFT get_device_integer64 = nullptr;
    LPALCDEVICEPAUSESOFT pause_device = nullptr;
    LPALCDEVICERESUMESOFT resume_device = nullptr;

    // The looks at the clocks that tell sound lost on its way (see below).
    std::optional<clock_look> last_look;    // the last look while the source played; none: start afresh
    std::optional<clock_look> latest_look;  // the last look of all, the source playing or not
    std::optional<clock_look> before_stop;  // the last look before a stop being judged
    std::chrono::steady_clock::time_point continued_at;
    std::chrono::steady_clock::time_point last_advance;  // when the mixer's clock last moved on
    std::chrono::steady_clock::time_point stall_ended;   // when it last moved on after a stall
    int continuations_seen = 0;
    // The stops acted on, so that a wait for the end of the sound can start again.
    int stops_acted_on = 0;
};

device_stream stream;
// What became of the sound of the whole run: kept when the stream closes.
sound_loss loss = sound_loss::none;

sound_error al_check()
{
    return al_to_se_error(alGetError());
}

// Where the device cannot say its latency, the end of the sound is given this long.
constexpr std::chrono::milliseconds assumed_latency {200};

// A sound server's latency, as its client library reports it, can run ahead of the server when
// the server gets the processor late (PipeWire's pulse server on a busy machine). Waiting this
// much longer than the reported latency keeps the last samples from being cut off, and is not
// heard.
constexpr std::chrono::milliseconds latency_margin {20};

// The longest sleep between two queries of a wait. Each wake-up costs processor time; a wait
// that ends this much late is not heard, as up to three seconds stay queued while the stream
// plays; and a requested stop pauses the sound within this time.
constexpr std::chrono::milliseconds query_interval {20};

// Whether the device still plays. A sound server that goes away (it was stopped, or it
// crashed) leaves the device disconnected, and its sources stop as if they had finished.
bool device_connected()
{
    if (!stream.disconnect_reported) return true;
    ALCint connected = ALC_TRUE;
    alcGetIntegerv(stream.device, ALC_CONNECTED, 1, &connected);
    return connected != ALC_FALSE;
}

// How long the device takes to play out what its mixer has taken: the sound server's own
// buffer and the mixer's, with the margin above.
std::chrono::nanoseconds device_latency()
{
    if (stream.get_device_integer64 == nullptr) return assumed_latency;
    ALCint64SOFT latency = 0;
    stream.get_device_integer64(stream.device, ALC_DEVICE_LATENCY_SOFT, 1, &latency);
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
// How far the mixer's clock may run ahead of the steady clock without sound being dropped:
// a mixer that got the processor late fills the server's buffer (a few periods) at once.
constexpr std::chrono::milliseconds mixer_catch_up {300};
// How long the mixer's clock may stand still while the source plays: far longer than any
// server holds.
constexpr std::chrono::milliseconds longest_stall {1000};
// After the process continues, how long the mixer is given to catch up before a stop is
// judged, and before a source that did not play during the stop starts.
constexpr std::chrono::milliseconds settling_after_stop {200};
// How far an idle mixer's clock may lag behind the steady clock: a period or two.
constexpr std::chrono::milliseconds idle_mixer_lag {100};

void note_loss(sound_loss kind)
{
    loss = std::max(loss, kind);
}

clock_look look_at_clocks()
{
    ALCint64SOFT clock = 0;
    stream.get_device_integer64(stream.device, ALC_DEVICE_CLOCK_SOFT, 1, &clock);
    return {std::chrono::steady_clock::now(), std::chrono::nanoseconds(clock)};
}

// A stop of the process (continued_count() has moved on) while the source played is judged
// once the mixer has had time to catch up, or once the source has finished: in that time, and
// in the looks around the stop, the mixer's clock may have moved on by what played meanwhile,
// not by the stop. (A stop while it did not play is left to catch_up_after_stop.)
void judge_stop(const clock_look& now, bool finished)
{
    if (continued_count() != stream.continuations_seen && stream.last_look) {
        stream.continuations_seen = continued_count();
        if (!stream.before_stop) stream.before_stop = stream.last_look;
        stream.continued_at = now.wall;
        stream.last_advance = now.wall;
    }
    if (!stream.before_stop || (!finished && now.wall < stream.continued_at + settling_after_stop)) return;
    const auto could_play = (now.wall - stream.continued_at) + 2 * query_interval;
    if (now.device - stream.before_stop->device > could_play + mixer_catch_up) note_loss(sound_loss::dropped);
    stream.before_stop.reset();
}

// A look while the source plays, or the last one once it has finished.
void look_for_lost_sound(bool finished)
{
    if (stream.get_device_integer64 == nullptr || (finished && !stream.last_look)) return;
    const clock_look now = look_at_clocks();
    judge_stop(now, finished);
    if (stream.last_look) {
        const auto mixed = now.device - stream.last_look->device;
        const bool moves = mixed > std::chrono::nanoseconds::zero();
        if (moves && now.wall - stream.last_advance > longest_stall) stream.stall_ended = now.wall;
        // A server that stalled asks for what it missed once it goes on: that is the stall's,
        // and whether it is lost depends on the server.
        const bool after_stall = now.wall - stream.stall_ended < settling_after_stop;
        if (mixed - (now.wall - stream.last_look->wall) > mixer_catch_up) {
            note_loss(after_stall ? sound_loss::stalled : sound_loss::dropped);
        }
        if (moves) {
            stream.last_advance = now.wall;
        } else if (now.wall - stream.last_advance > longest_stall) {
            note_loss(sound_loss::stalled);
        }
    } else {
        stream.last_advance = now.wall;
    }
    stream.last_look = finished ? std::nullopt : std::optional<clock_look>(now);
    stream.latest_look = now;
}

// The source starts afresh (or continues after a pause): what the mixer did while it did not
// play is no loss.
void forget_clock_looks()
{
    stream.last_look.reset();
    stream.before_stop.reset();
    stream.continuations_seen = continued_count();
    if (stream.get_device_integer64 != nullptr) stream.latest_look = look_at_clocks();
}

// ---- Stopped by the terminal's job control

// The device calls that start threads of the device's own (opening the device, resuming it)
// run in a thread of their own that has every handled signal blocked: the device's threads
// inherit that mask, so that each such signal reaches the main thread. The main thread waits
// for it in a device call, where an interrupting signal ends the process at once.
enum class device_step { open, resume };

void run_device_step(device_step step)
{
    switch (step) {
    case device_step::open:
        stream.device = alcOpenDevice(nullptr);
        if (stream.device != nullptr) stream.context = alcCreateContext(stream.device, nullptr);
        break;
    case device_step::resume: stream.resume_device(stream.device); break;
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
    ++stream.stops_acted_on;
    const bool was_playing = sound_playing();
    sound_error status = SE_NO_ERROR;
    if (was_playing) {
        alSourcePause(stream.source);
        status = al_check();
    }
    begin_device_call();
    if (stream.pause_device != nullptr) stream.pause_device(stream.device);
    end_device_call();
    stop_by(signo);
    if (stream.pause_device != nullptr) run_in_device_thread(device_step::resume);
    // A stop signal that came during the pause was for this stop.
    take_requested_stop();
    if (was_playing && status == SE_NO_ERROR) {
        alSourcePlay(stream.source);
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
    if (interruption() != 0) return SE_EXIT;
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
    if (continued_count() == stream.continuations_seen || stream.get_device_integer64 == nullptr ||
        !stream.latest_look) {
        return SE_NO_ERROR;
    }
    const clock_look before = *stream.latest_look;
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
    alSourceUnqueueBuffers(stream.source, 1, &stream.buffers[k]);
    const sound_error status = al_check();
    if (status == SE_NO_ERROR) stream.buffer_queued[k] = false;
    return status;
}

// Waits until the oldest queued buffer, the one of slot current_buffer, has been played,
// and takes it off the queue.
sound_error wait_for_slot()
{
    sound_error status = SE_NO_ERROR;
    ALint processed = 0;
    for (;;) {
        alGetSourcei(stream.source, AL_BUFFERS_PROCESSED, &processed);
        status = al_check();
        if (processed != 0 || status != SE_NO_ERROR) break;
        status = pause_between_queries(true);
        if (status != SE_NO_ERROR) break;
    }
    if (status == SE_NO_ERROR) status = unqueue_slot(stream.current_buffer);
    return status;
}

bool any_slot_queued()
{
    return std::find(stream.buffer_queued.begin(), stream.buffer_queued.end(), true) != stream.buffer_queued.end();
}

template <class Function>
Function device_function(const char* extension, const char* name)
{
    if (alcIsExtensionPresent(stream.device, extension) != ALC_TRUE) return nullptr;
    return reinterpret_cast<Function>(alcGetProcAddress(stream.device, name));
}

// The device extensions that the waits use, where the device has them.
void look_up_device_extensions()
{
    stream.disconnect_reported = alcIsExtensionPresent(stream.device, "ALC_EXT_disconnect") == ALC_TRUE;
    stream.get_device_integer64 = device_function<LPALCGETINTEGER64VSOFT>("ALC_SOFT_device_clock",
                                                                          "alcGetInteger64vSOFT");
    stream.pause_device = device_function<LPALCDEVICEPAUSESOFT>("ALC_SOFT_pause_device", "alcDevicePauseSOFT");
    stream.resume_device = device_function<LPALCDEVICERESUMESOFT>("ALC_SOFT_pause_device", "alcDeviceResumeSOFT");
    if (stream.resume_device == nullptr) stream.pause_device = nullptr;
}

sound_error wait_until_stopped()
{
    sound_error status = SE_NO_ERROR;
    for (;;) {
        ALint state = 0;
        alGetSourcei(stream.source, AL_SOURCE_STATE, &state);
        status = al_check();
        if (state != AL_PLAYING || status != SE_NO_ERROR) break;
        status = pause_between_queries(true);
        if (status != SE_NO_ERROR) break;
    }
    look_for_lost_sound(true);
    // A source also stops when its device is lost: then what was queued was not heard.
    if (status == SE_NO_ERROR && any_slot_queued() && !device_connected()) status = SE_NO_DEVICE;
    for (int k = 0; k < slot_count && status == SE_NO_ERROR; ++k) {
        if (stream.buffer_queued[k]) status = unqueue_slot(k);
    }
    return status;
}

sound_error queue_step(const std::int16_t* block, std::int32_t size_bytes, std::int32_t rate)
{
    alBufferData(stream.buffers[stream.current_buffer], AL_FORMAT_MONO16, block, size_bytes, rate);
    sound_error status = al_check();
    if (status == SE_NO_ERROR) {
        alSourceQueueBuffers(stream.source, 1, &stream.buffers[stream.current_buffer]);
        stream.buffer_queued[stream.current_buffer] = true;
        status = al_check();
    }
    if (status == SE_NO_ERROR) stream.device_holds_sound = true;
    if (status == SE_NO_ERROR && !sound_playing()) {
        // The source has not started, or has played everything and stopped: take the
        // played buffers off and start again with the one just queued. A source that
        // stopped because the device was lost is not started again.
        if (!device_connected()) status = SE_NO_DEVICE;
        look_for_lost_sound(true);
        for (int k = 0; k < slot_count && status == SE_NO_ERROR; ++k) {
            if (k != stream.current_buffer && stream.buffer_queued[k]) status = unqueue_slot(k);
        }
        if (status == SE_NO_ERROR) status = catch_up_after_stop();
        if (status == SE_NO_ERROR) {
            alSourcePlay(stream.source);
            status = al_check();
            forget_clock_looks();
        }
    }
    stream.current_buffer = (stream.current_buffer + 1) % slot_count;
    stream.data_offset = 0;
    return status;
}

sound_error fill_segment(double freq, double msec)
{
    const segment_size size = segment_samples(msec);
    std::uint64_t remaining = size.total_samples;
    std::uint64_t index = 0;
    sound_error status = SE_NO_ERROR;
    while (remaining > 0 && status == SE_NO_ERROR) {
        if (stream.buffer_queued[stream.current_buffer]) status = wait_for_slot();
        if (interruption() != 0) status = SE_EXIT;
        if (status == SE_NO_ERROR) status = act_on_requested_stop();
        if (status != SE_NO_ERROR) return status;
        const std::uint64_t n = std::min(remaining, area_samples - stream.data_offset);
        write_data(stream.data + stream.data_offset, freq, size.ramp_samples, size.total_samples, index, n);
        remaining -= n;
        index += n;
        stream.data_offset += n;
        if (stream.data_offset == area_samples) {
            status = queue_step(stream.data, static_cast<std::int32_t>(area_samples * bytes_per_sample),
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
    for (int stops = -1; status == SE_NO_ERROR && stops != stream.stops_acted_on;) {
        stops = stream.stops_acted_on;
        const auto heard = std::chrono::steady_clock::now() + device_latency();
        while (status == SE_NO_ERROR && stops == stream.stops_acted_on && std::chrono::steady_clock::now() < heard) {
            status = pause_between_queries(false, heard - std::chrono::steady_clock::now());
        }
    }
    return status;
}

}  // namespace

sound_error init_sound()
{
    stream.buffer_queued = {};
    run_in_device_thread(device_step::open);
    sound_error status = SE_NO_ERROR;
    if (stream.device == nullptr) status = SE_NO_DEVICE;
    if (status == SE_NO_ERROR && stream.context == nullptr) status = SE_NO_CONTEXT;
    if (status == SE_NO_ERROR) {
        alcMakeContextCurrent(stream.context);
        status = al_check();
        look_up_device_extensions();
    }
    if (status == SE_NO_ERROR) {
        alGetError();
        alGenBuffers(slot_count, stream.buffers.data());
        status = al_check();
        stream.buffers_OK = status == SE_NO_ERROR;
    }
    if (stream.buffers_OK) {
        stream.data = static_cast<std::int16_t*>(std::calloc(area_samples, sizeof(std::int16_t)));
        if (stream.data == nullptr) status = SE_OUT_OF_MEMORY;
    }
    if (status == SE_NO_ERROR) {
        alGenSources(1, &stream.source);
        status = al_check();
        stream.source_OK = status == SE_NO_ERROR;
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
    if (stream.data_offset == 0) return SE_NO_ERROR;
    return queue_buffer(stream.data, static_cast<std::int32_t>(stream.data_offset * bytes_per_sample),
                        static_cast<std::int32_t>(sample_rate));
}

sound_error wait_for_buffers()
{
    enter_stream();
    return leave_stream(wait_until_stopped());
}

sound_error play_out_sound()
{
    if (!stream.device_holds_sound) return SE_NO_ERROR;
    stream.device_holds_sound = false;
    enter_stream();
    return leave_stream(wait_for_play_out());
}

bool sound_playing()
{
    ALint state = 0;
    alGetSourcei(stream.source, AL_SOURCE_STATE, &state);
    return al_check() == SE_NO_ERROR && state == AL_PLAYING;
}

sound_loss lost_sound()
{
    return loss;
}

void close_sound()
{
    begin_device_call();
    if (stream.data != nullptr) {
        std::free(stream.data);
        stream.data = nullptr;
    }
    if (stream.source_OK) {
        alDeleteSources(1, &stream.source);
        stream.source_OK = false;
    }
    if (stream.buffers_OK) {
        alDeleteBuffers(slot_count, stream.buffers.data());
        stream.buffers_OK = false;
    }
    if (stream.context != nullptr) {
        alcMakeContextCurrent(nullptr);
        alcDestroyContext(stream.context);
        stream.context = nullptr;
    }
    if (stream.device != nullptr) {
        alcCloseDevice(stream.device);
        stream.device = nullptr;
    }
    end_device_call();
    stream = {};
    forget_clock_looks();
}
