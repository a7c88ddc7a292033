#include "sound/device_stream.h"

#include <al.h>
#include <alc.h>
#include <alext.h>

#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include "sound/headroom.h"
#include "sound/interruption.h"
#include "sound/interruption_internal.h"
#include "sound/status.h"
#include "sound/synthesis.h"

namespace {

using clock_type = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

constexpr int slot_count = 3;
constexpr std::uint64_t area_samples = sample_rate;  // one second

// One look at the device: the steady clock; the device's clock, the samples its mixer has taken
// (as time); and its latency, how long the last of them takes to be heard. The point of the
// device's clock that is heard now is the clock less the latency.
struct device_look {
    clock_type::time_point wall;
    nanoseconds device;
    nanoseconds latency;

    nanoseconds heard() const { return device - latency; }
    // How far the heard point leads the steady clock: it stays the same while the server plays
    // in time, and falls behind by the time the server waits with nothing to play.
    nanoseconds heard_lead() const { return heard() - wall.time_since_epoch(); }
};

// Where the source's sound meets the device's clock: the sample of the stream (counted from the
// device's opening, at the queue's rate) that the mixer took at that point of the clock.
struct stream_anchor {
    std::uint64_t position;
    nanoseconds device;
    std::uint32_t rate;
};

// A text to write when the stream's sound from `position` on begins to be heard.
struct heard_mark {
    std::uint64_t position;
    char* text;  // its own copy
};

// The texts waiting for their sound, oldest first. A text that finds them full, or no memory for
// its copy, pushes out the oldest, or is written at once.
struct waiting_marks {
    static constexpr std::size_t capacity = 1024;
    std::array<heard_mark, capacity> ring {};
    std::size_t first = 0;
    std::size_t count = 0;

    bool empty() const { return count == 0; }
    bool full() const { return count == capacity; }
    heard_mark& front() { return ring[first]; }
    void push_back(const heard_mark& mark) { ring[(first + count++) % capacity] = mark; }
    void pop_front()
    {
        std::free(ring[first].text);
        first = (first + 1) % capacity;
        --count;
    }
};

// The device ran dry (see note_dry_spell): its clock stood still for `outlasted` longer than the
// sound it held, and the heard point led the steady clock by `heard_lead` before that.
struct dry_spell {
    nanoseconds outlasted;
    nanoseconds heard_lead;
    bool tool_stopped;
    clock_type::time_point moved_on;
    // The heard point's lowest and highest lead since: it stays the same while the server plays
    // in time; a latency that reads too little (PipeWire's may read 0 after a stop) only raises
    // it, and one that wanders (PipeWire's pulse server after a stall) either way.
    nanoseconds lowest_lead = nanoseconds::max();
    nanoseconds highest_lead = nanoseconds::min();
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

    // The stream's position: samples handed to the device, those of the buffers taken off the
    // queue again, and those of each slot's buffer; the last sample handed.
    std::uint64_t handed_samples = 0;
    std::uint64_t unqueued_samples = 0;
    std::array<std::uint64_t, slot_count> slot_samples {};
    std::int16_t last_sample = 0;
    // Samples were handed to the device that it may not have played out yet.
    bool device_holds_sound = false;

    // What the device can tell and do beyond OpenAL 1.1: whether it is still there
    // (ALC_EXT_disconnect), its clock and latency (ALC_SOFT_device_clock) and the source's place
    // on it (AL_SOFT_source_latency), and pausing and resuming it as a whole
    // (ALC_SOFT_pause_device), which keeps what it holds but on OpenAL Soft's ALSA backend.
    // Looked up once by init_sound.
    bool disconnect_reported = false;
    LPALCGETINTEGER64VSOFT get_device_integer64 = nullptr;
    LPALGETSOURCEI64VSOFT get_source_integer64 = nullptr;
    LPALCDEVICEPAUSESOFT pause_device = nullptr;
    LPALCDEVICERESUMESOFT resume_device = nullptr;
    bool pause_keeps_sound = false;

    // The looks at the device while sound is on its way (see below).
    std::optional<device_look> last_look;
    std::optional<device_look> moved;         // the last look at which the device's clock had moved on
    std::optional<device_look> stopped_here;  // taken as the tool stopped itself, unpaused
    std::optional<dry_spell> dry;
    bool latency_told = false;  // the device has told a latency other than 0
    nanoseconds last_step {};   // how far its clock moved on when it last did
    // Right after it took sound, the device has held more than it took: it keeps a buffer
    // ahead of what it plays (PulseAudio's streams, ALSA), where PipeWire's own streams take
    // only the cycle they play next.
    bool buffers_ahead = false;
    nanoseconds largest_step {};  // the most its clock has moved on between two looks
    int continuations_seen = 0;
    // The process was stopped and continued since the clock last moved: a device that takes a
    // while to take up again (OpenAL Soft's ALSA backend, recovering) moves on looks later.
    bool continued_unmoved = false;
    // Until when what the device holds takes to be heard: after the device (or the process) was
    // stopped and continued, and once the source has played its last sample (playing_out).
    clock_type::time_point held_until;
    bool playing_out = false;
    // Right after the device opened: the look then, until a source first starts (see catch_up).
    std::optional<device_look> opened;

    // The texts waiting for their sound, and where the source's sound meets the device's clock.
    waiting_marks marks;
    std::optional<stream_anchor> anchor;
};

device_stream stream;
// What became of the sound of the whole run: kept when the stream closes.
sound_loss loss = sound_loss::none;

sound_error al_check()
{
    return al_to_se_error(alGetError());
}

// Where the device cannot say its latency, the end of the sound is given this long.
constexpr milliseconds assumed_latency {200};

// A sound server's latency, as its client library reports it, can run ahead of the server when
// the server gets the processor late (PipeWire's pulse server on a busy machine). Waiting this
// much longer than the reported latency keeps the last samples from being cut off, and is not
// heard.
constexpr milliseconds latency_margin {20};

// The longest sleep between two queries of a wait. Each wake-up costs processor time; a wait
// that ends this much late is not heard, as up to three seconds stay queued while the stream
// plays; and a requested stop pauses the sound within this time.
constexpr milliseconds query_interval {20};

// How long the device is given to settle after it ran dry or was continued, before it is judged
// (see note_dry_spell) or a source starts.
constexpr milliseconds settling {200};

// What a look at the device's clock may be late by, beyond the time between two looks.
constexpr milliseconds dry_slack {2};

// How far the heard point (the clock less the latency) wanders while a server plays in time.
constexpr milliseconds heard_noise {5};

// How much less a server may hold than the latency it told: PulseAudio's null sink ran dry
// 7 ms before the latency read before a stop of the tool was over (about 100 samples lost),
// and a stop that ends so close to the end of what the device held cannot be told from one
// that lost nothing. A stop that ends this close counts as one that outlasted it by this much.
// Where the device holds only the cycle it took (PipeWire's own streams), what it holds is that
// cycle, not a latency read.
constexpr milliseconds held_overstated {20};

// A device whose clock stands still this long while it has sound to play is gone: OpenAL Soft's
// PipeWire backend does not report a server that went away (ALC_EXT_disconnect), it only stops
// taking sound. A stalled server that comes back after that is taken for gone too.
constexpr std::chrono::seconds gone_after {4};

// Whether the device still plays. A sound server that goes away (it was stopped, or it
// crashed) leaves the device disconnected, and its sources stop as if they had finished.
bool device_connected()
{
    if (!stream.disconnect_reported) return true;
    ALCint connected = ALC_TRUE;
    alcGetIntegerv(stream.device, ALC_CONNECTED, 1, &connected);
    return connected != ALC_FALSE;
}

device_look look_at_device()
{
    std::array<ALCint64SOFT, 2> clock_and_latency {};
    stream.get_device_integer64(stream.device, ALC_DEVICE_CLOCK_LATENCY_SOFT, 2, clock_and_latency.data());
    return {clock_type::now(), nanoseconds(clock_and_latency[0]),
            nanoseconds(std::max<ALCint64SOFT>(clock_and_latency[1], 0))};
}

bool device_has_clock()
{
    return stream.get_device_integer64 != nullptr;
}

// ---- Texts written when their sound is heard ------------------------------------------------

// The stream's position of the sample that the device's clock meets at `device`, by the anchor.
std::uint64_t position_at(const stream_anchor& anchor, nanoseconds device)
{
    if (device <= anchor.device) return anchor.position;
    return anchor.position + std::uint64_t((device - anchor.device).count()) * anchor.rate / 1000000000;
}

// Where the playing source is, on the device's clock. A source that has stopped meanwhile tells
// no place (its offset is back at 0).
void anchor_source(std::uint32_t rate)
{
    if (stream.get_source_integer64 == nullptr) return;
    std::array<ALint64SOFT, 2> offset_and_clock {};
    stream.get_source_integer64(stream.source, AL_SAMPLE_OFFSET_CLOCK_SOFT, offset_and_clock.data());
    if (al_check() != SE_NO_ERROR || !sound_playing()) return;
    const std::uint64_t offset = std::uint64_t(std::max<ALint64SOFT>(offset_and_clock[0], 0)) >> 32;
    stream.anchor = stream_anchor {stream.unqueued_samples + offset, nanoseconds(offset_and_clock[1]), rate};
}

// A background job that writes to its terminal with "stty tostop" set is stopped by SIGTTOU.
// The stream stops it itself first, so that the sound is paused (see act_on_requested_stop).
bool writing_would_stop()
{
    const auto foreground = tcgetpgrp(STDOUT_FILENO);
    termios modes {};
    return foreground != -1 && foreground != getpgrp() && tcgetattr(STDOUT_FILENO, &modes) == 0 &&
           (modes.c_lflag & TOSTOP) != 0;
}

void write_text(const char* text)
{
    // Text for standard output is checked once, by ferror at the end of the run.
    (void)std::fputs(text, stdout);
    (void)std::fflush(stdout);
}

// ---- Sound lost on its way ------------------------------------------------------------------

// The device runs dry when its clock stands still (it takes no sound: the tool was stopped, or
// the sound server stalled) for longer than the sound it held when it last took some: then the
// server had nothing left to play. A server that stalled loses what it held, or skips the time
// it missed, when it goes on (PulseAudio, and PipeWire, which drops the cycle it was playing):
// that is reported as sound stalled. While the tool was stopped, a server either waits for more
// (ALSA's pulse plugin; PipeWire's own streams, which take only the cycle they play next), or
// plays on without it and skips what it missed (PulseAudio's streams, PipeWire's pulse server):
// the sound that comes later is then dropped. Which one shows in the heard point: a server that
// waited has fallen behind the steady clock by the time it had nothing to play, one that played
// on has not. So, once the device has settled after such a stop, sound counts as dropped unless
// the heard point fell behind by more than half of that time. A stop of the tool about as long
// as the server's buffer may be counted so although the server lost nothing; never the other
// way.

void note_loss(sound_loss kind)
{
    loss = std::max(loss, kind);
}

void judge_dry_spell()
{
    if (!stream.dry) return;
    const nanoseconds fell_behind = stream.dry->heard_lead - stream.dry->lowest_lead;
    if (!stream.dry->tool_stopped) {
        // A server that waited through its stall has fallen behind by the time it had nothing to
        // play; one that dropped what it was playing (PipeWire drops the cycle it plays), by what
        // it dropped less. Only a long wait, steadily behind, tells them apart, and only where
        // the device keeps a buffer ahead: a device that takes a cycle at a time (PipeWire's own
        // streams) shows no cycle it lost.
        const nanoseconds fell_at_least = stream.dry->heard_lead - stream.dry->highest_lead;
        const bool waited = stream.buffers_ahead && stream.dry->outlasted >= 2 * stream.last_step &&
                            fell_at_least >= stream.dry->outlasted - heard_noise;
        if (!waited) note_loss(sound_loss::stalled);
    } else if (fell_behind < stream.dry->outlasted / 2) {
        note_loss(sound_loss::dropped);
    }
    stream.dry.reset();
}

// The device's clock moved on between the last look and now. `continued`: the process was
// stopped and continued meanwhile, and its clock stood still from then until the process
// continued at the latest.
void note_clock_moved(const device_look& now, bool continued)
{
    if (!stream.moved) return;
    const device_look from = stream.stopped_here.value_or(*stream.moved);
    const clock_type::time_point until = continued ? std::min(now.wall, continued_at()) : now.wall;
    // The clock's move was seen at the first look after it; the time of a continuation is known.
    const nanoseconds stood = (until - from.wall) - (continued ? dry_slack : query_interval + dry_slack);
    // A server that pulls its sound a cycle at a time (PipeWire's own streams) takes the next
    // cycle once the one before is being played: until then the device holds a cycle, whatever
    // its latency says.
    const nanoseconds held = std::max(from.latency, stream.last_step);
    // A server that stalls loses what it was playing (PipeWire drops its cycle) before its buffer
    // runs out: it takes what it plays, so it is late after twice the time of what it last took,
    // and stalled once that is half of what it holds too, or a cycle more than it holds.
    const nanoseconds stall = std::max(2 * stream.last_step,
                                       stream.buffers_ahead ? from.latency / 2 : held + stream.last_step);
    // A stop of the tool that ended just before what the device held by its latency ran out
    // counts as one that outlasted it.
    const nanoseconds overstated = continued && from.latency > stream.last_step ? nanoseconds(held_overstated)
                                                                                : nanoseconds::zero();
    const nanoseconds outlasted = stood - held + overstated;
    // A stall is told from how the device takes its sound, once it has taken some.
    const bool dry = continued ? outlasted > nanoseconds::zero()
                               : stream.last_step > nanoseconds::zero() && stood > stall;
    if (stream.latency_told && !stream.dry && dry) {
        // A stall that began once the end of the sound had been heard takes nothing of it; the
        // latency that the end is heard by can run a cycle short (PipeWire's pulse server).
        const bool after_the_end = stream.playing_out &&
                                   from.wall >= stream.held_until + latency_margin + stream.last_step;
        if (!after_the_end) stream.dry = dry_spell {outlasted, from.heard_lead(), continued, now.wall};
    }
    stream.last_step = now.device - stream.moved->device;
    stream.largest_step = std::max(stream.largest_step, stream.last_step);
    if (now.latency > stream.last_step) stream.buffers_ahead = true;
    stream.moved = now;
    stream.stopped_here.reset();
}

// The device was stopped (or the process, while the device played on) from `stopped`, when it
// held `latency` of sound, until `continued`: what it still had to play is heard after that.
void hold_over_stop(clock_type::time_point stopped, nanoseconds latency, clock_type::time_point continued)
{
    const nanoseconds still_held = std::max(latency, stream.held_until - stopped);
    stream.held_until = std::max(stream.held_until, continued + still_held);
}

// A look while sound is on its way: while the source plays, and until the end has been heard.
void watch_device(const device_look& now)
{
    if (now.latency > nanoseconds::zero()) stream.latency_told = true;
    // A SIGCONT without a stop (a shell's "bg" of a running job) comes between two looks.
    const std::optional<device_look> before = stream.stopped_here ? stream.stopped_here : stream.last_look;
    if (continued_count() != stream.continuations_seen) {
        stream.continuations_seen = continued_count();
        if (!before || continued_at() - before->wall > query_interval + dry_slack || stream.stopped_here) {
            if (before) hold_over_stop(before->wall, before->latency, std::min(now.wall, continued_at()));
            stream.continued_unmoved = true;
        }
    }
    if (!stream.moved) {
        stream.moved = now;
    } else if (now.device > stream.moved->device) {
        note_clock_moved(now, stream.continued_unmoved);
        stream.continued_unmoved = false;
    }
    // The device settles in the first half of the time it is given (a server catches up on what
    // it missed in more than one step); the second half is looked at.
    if (stream.dry && now.wall - stream.dry->moved_on >= settling / 2) {
        stream.dry->lowest_lead = std::min(stream.dry->lowest_lead, now.heard_lead());
        stream.dry->highest_lead = std::max(stream.dry->highest_lead, now.heard_lead());
        if (now.wall - stream.dry->moved_on >= settling) judge_dry_spell();
    }
    stream.last_look = now;
}

// A dry spell not yet judged when the looks end is judged by the last look.
void judge_what_is_left()
{
    if (!stream.dry) return;
    if (stream.last_look && stream.dry->lowest_lead == nanoseconds::max()) {
        stream.dry->lowest_lead = stream.dry->highest_lead = stream.last_look->heard_lead();
    }
    judge_dry_spell();
}

// The source starts afresh, or the device continues after a pause: what the device did while
// nothing was on its way, or while it was paused, is no loss.
void forget_looks()
{
    judge_what_is_left();
    stream.last_look.reset();
    stream.moved.reset();
    stream.stopped_here.reset();
    stream.dry.reset();
    stream.continuations_seen = continued_count();
    stream.continued_unmoved = false;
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
        if (stream.device != nullptr && room_for_context()) stream.context = alcCreateContext(stream.device, nullptr);
        break;
    case device_step::resume: stream.resume_device(stream.device); break;
    }
}

// SE_OUT_OF_MEMORY where the thread cannot start (no memory for its stack, or no more threads).
sound_error run_in_device_thread(device_step step)
{
    const sigset_t unblocked = block_handled_signals();
    pthread_t stepping {};
    auto run = [](void* step_to_run) -> void* {
        run_device_step(*static_cast<device_step*>(step_to_run));
        return nullptr;
    };
    const bool started = pthread_create(&stepping, nullptr, run, &step) == 0;
    begin_device_call();
    pthread_sigmask(SIG_SETMASK, &unblocked, nullptr);
    if (started) pthread_join(stepping, nullptr);
    end_device_call();
    return started ? SE_NO_ERROR : SE_OUT_OF_MEMORY;
}

// Whether the device is paused at a stop: where it keeps a buffer ahead of what it plays, the
// server plays that out while the tool is stopped and then skips what it missed, unless the
// device is paused. A server that takes only the cycle it plays next (PipeWire's own streams)
// loses nothing while the tool is stopped, and loses that cycle when the device is paused.
// OpenAL Soft's ALSA backend throws away what ALSA holds when it pauses (and may not start
// again), and ALSA plays out what it has and waits. Until the device has told, it is paused.
bool pause_device_at_stop()
{
    return stream.pause_keeps_sound &&
           (stream.buffers_ahead || !stream.moved || stream.last_step == nanoseconds::zero());
}

// A stop signal came while sound plays (see note_stop). Where that keeps the sound (see
// pause_device_at_stop), the device is paused first, so that the sound server holds the sound
// instead of playing on without it, and continues once the process does. Elsewhere the process
// stops as it is. Where the device cannot be paused at all, the source is.
sound_error act_on_requested_stop()
{
    const int signo = take_requested_stop();
    if (signo == 0) return SE_NO_ERROR;
    const bool pause_device = pause_device_at_stop();
    const bool pause_source = stream.pause_device == nullptr && sound_playing();
    std::optional<device_look> before;
    if (device_has_clock()) before = look_at_device();
    sound_error status = SE_NO_ERROR;
    if (pause_source) {
        alSourcePause(stream.source);
        status = al_check();
    }
    if (pause_device) {
        begin_device_call();
        stream.pause_device(stream.device);
        end_device_call();
    } else if (before && !pause_source) {
        // The device plays on while the process is stopped: what it does meanwhile is judged.
        watch_device(*before);
        stream.stopped_here = before;
    }
    stop_by(signo);
    // Interrupted while stopped ("kill %1" continues the job it signals): the run ends, and
    // resuming the device, a call that may wait, would end it at once, before its texts are out.
    if (interruption() != 0) return SE_EXIT;
    if (pause_device) {
        const sound_error resumed = run_in_device_thread(device_step::resume);
        if (status == SE_NO_ERROR) status = resumed;
        // What the device held is heard once it has played it after the pause.
        if (before) hold_over_stop(before->wall, before->latency, clock_type::now());
        forget_looks();
    }
    // A stop signal that came during the pause was for this stop.
    take_requested_stop();
    if (pause_source && status == SE_NO_ERROR) {
        alSourcePlay(stream.source);
        status = al_check();
        forget_looks();
    }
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

// The texts whose sound is heard by now, written in order; with `all`, every text waiting.
// Each is written only once the stream has acted on a stop that writing it would cause.
sound_error write_heard_marks(const std::optional<device_look>& now, bool all)
{
    while (!stream.marks.empty()) {
        const heard_mark& mark = stream.marks.front();
        if (!all && !(now && stream.anchor && position_at(*stream.anchor, now->heard()) >= mark.position)) break;
        if (writing_would_stop()) {
            request_stop(SIGTTOU);
            const sound_error status = act_on_requested_stop();
            if (status != SE_NO_ERROR) return status;
            continue;
        }
        write_text(mark.text);
        stream.marks.pop_front();
    }
    return SE_NO_ERROR;
}

// The device plays on its own; between two queries of a wait, give the processor back, for
// `most` at the longest. A wait ends with SE_NO_DEVICE as soon as the device is lost, and with
// SE_EXIT when the run is interrupted; a requested stop pauses it. `playing`: the source plays
// (its place on the device is looked at), `watching`: sound is on its way.
sound_error pause_between_queries(bool playing, bool watching, nanoseconds most = query_interval)
{
    std::this_thread::sleep_for(std::min<nanoseconds>(most, query_interval));
    if (interruption() != 0) return SE_EXIT;
    if (!device_connected()) return SE_NO_DEVICE;
    std::optional<device_look> now;
    if (device_has_clock()) {
        now = look_at_device();
        if (playing) anchor_source(stream.anchor ? stream.anchor->rate : std::uint32_t(sample_rate));
        if (watching) watch_device(*now);
        if (watching && stream.moved && now->wall - stream.moved->wall > gone_after) return SE_NO_DEVICE;
    }
    const sound_error status = write_heard_marks(now, !device_has_clock());
    return status != SE_NO_ERROR ? status : act_on_requested_stop();
}

// Before a source starts from idle, the device must be in step: a source started before the
// mixer has caught up loses its start. Right after the device opened, its server may not yet
// have asked for sound (PipeWire's pulse server, in cycles longer than what OpenAL Soft holds,
// skips what it did not get in its first cycle): wait until the device's clock has moved on.
// After the process was stopped while nothing played (it waited for a line, say), the server
// asks for what it missed, and drops it: wait until the device's clock is back in step with the
// steady clock. Either for `settling` at the longest (a server that missed nothing asks for
// nothing), or a little longer after the opening.
sound_error catch_up()
{
    if (!device_has_clock()) return SE_NO_ERROR;
    const bool fresh = stream.opened.has_value();
    const bool after_stop = continued_count() != stream.continuations_seen && stream.last_look;
    if (!fresh && !after_stop) return SE_NO_ERROR;
    const device_look before = fresh ? *stream.opened : *stream.last_look;
    const auto given_up = clock_type::now() + (fresh ? 2 * settling : settling);
    sound_error status = SE_NO_ERROR;
    for (;;) {
        const device_look now = look_at_device();
        const bool in_step = fresh ? now.device > before.device
                                   : (now.wall - before.wall) - (now.device - before.device) < settling / 2;
        if (in_step || now.wall >= given_up || status != SE_NO_ERROR) break;
        status = pause_between_queries(false, false, milliseconds(5));
    }
    stream.opened.reset();
    return status;
}

// Removes the oldest buffer from the source's queue into slot k's entry, and unmarks the slot.
sound_error unqueue_slot(int k)
{
    alSourceUnqueueBuffers(stream.source, 1, &stream.buffers[k]);
    const sound_error status = al_check();
    if (status == SE_NO_ERROR) {
        stream.buffer_queued[k] = false;
        stream.unqueued_samples += stream.slot_samples[k];
        stream.slot_samples[k] = 0;
    }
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
        status = pause_between_queries(true, true);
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

// OpenAL Soft's ALSA backend names the default device so, in 1.19 and in 1.24. The device's
// own name is its ALC_ALL_DEVICES_SPECIFIER where it has one (1.24 answers ALC_DEVICE_SPECIFIER
// with its own name, "OpenAL Soft").
bool is_alsa_device()
{
    const bool enumerates_all = alcIsExtensionPresent(nullptr, "ALC_ENUMERATE_ALL_EXT") == ALC_TRUE;
    const char* name = alcGetString(stream.device, enumerates_all ? ALC_ALL_DEVICES_SPECIFIER : ALC_DEVICE_SPECIFIER);
    return name != nullptr && std::strcmp(name, "ALSA Default") == 0;
}

// The device extensions that the waits use, where the device has them.
void look_up_device_extensions()
{
    stream.disconnect_reported = alcIsExtensionPresent(stream.device, "ALC_EXT_disconnect") == ALC_TRUE;
    stream.get_device_integer64 = device_function<LPALCGETINTEGER64VSOFT>("ALC_SOFT_device_clock",
                                                                          "alcGetInteger64vSOFT");
    if (stream.get_device_integer64 != nullptr && alIsExtensionPresent("AL_SOFT_source_latency") == AL_TRUE) {
        stream.get_source_integer64 = reinterpret_cast<LPALGETSOURCEI64VSOFT>(alGetProcAddress("alGetSourcei64vSOFT"));
    }
    stream.pause_device = device_function<LPALCDEVICEPAUSESOFT>("ALC_SOFT_pause_device", "alcDevicePauseSOFT");
    stream.resume_device = device_function<LPALCDEVICERESUMESOFT>("ALC_SOFT_pause_device", "alcDeviceResumeSOFT");
    if (stream.resume_device == nullptr) stream.pause_device = nullptr;
    stream.pause_keeps_sound = stream.pause_device != nullptr && !is_alsa_device();
}

// Everything queued has been played, and every text whose sound it was has been written once its
// sound was heard.
sound_error wait_until_stopped()
{
    sound_error status = SE_NO_ERROR;
    std::optional<clock_type::time_point> all_heard;  // by then at the latest, once the source stopped
    for (bool playing = true; status == SE_NO_ERROR;) {
        ALint state = 0;
        alGetSourcei(stream.source, AL_SOURCE_STATE, &state);
        status = al_check();
        playing = playing && state == AL_PLAYING;
        if (status != SE_NO_ERROR || (!playing && stream.marks.empty())) break;
        if (!playing && !all_heard) {
            const nanoseconds held = stream.last_look ? stream.last_look->latency : nanoseconds::zero();
            all_heard = clock_type::now() + held + settling;
        }
        if (all_heard && (clock_type::now() >= *all_heard || !stream.anchor))
            status = write_heard_marks(std::nullopt, true);
        if (status == SE_NO_ERROR) status = pause_between_queries(playing, true);
    }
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
    if (status == SE_NO_ERROR) {
        const std::uint64_t samples = std::uint64_t(size_bytes) / bytes_per_sample;
        stream.slot_samples[stream.current_buffer] = samples;
        stream.handed_samples += samples;
        if (samples > 0) stream.last_sample = block[samples - 1];
        stream.device_holds_sound = true;
    }
    if (status == SE_NO_ERROR && !sound_playing()) {
        // The source has not started, or has played everything and stopped: take the
        // played buffers off and start again with the one just queued. A source that
        // stopped because the device was lost is not started again.
        if (!device_connected()) status = SE_NO_DEVICE;
        for (int k = 0; k < slot_count && status == SE_NO_ERROR; ++k) {
            if (k != stream.current_buffer && stream.buffer_queued[k]) status = unqueue_slot(k);
        }
        if (status == SE_NO_ERROR) status = catch_up();
        if (status == SE_NO_ERROR) {
            alSourcePlay(stream.source);
            status = al_check();
            forget_looks();
            anchor_source(std::uint32_t(rate));
        }
    }
    stream.current_buffer = (stream.current_buffer + 1) % slot_count;
    stream.data_offset = 0;
    return status;
}

// Makes slot current_buffer free for the sample area, waiting for its buffer to be played.
sound_error free_current_slot()
{
    sound_error status = SE_NO_ERROR;
    if (stream.buffer_queued[stream.current_buffer]) status = wait_for_slot();
    if (interruption() != 0) status = SE_EXIT;
    if (status == SE_NO_ERROR) status = act_on_requested_stop();
    return status;
}

sound_error fill_segment(double freq, double msec)
{
    const segment_size size = segment_samples(msec);
    std::uint64_t remaining = size.total_samples;
    std::uint64_t index = 0;
    sound_error status = SE_NO_ERROR;
    while (remaining > 0 && status == SE_NO_ERROR) {
        status = free_current_slot();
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

// When its buffers run out, OpenAL Soft 1.24 holds a voice's last sample for the rest of the
// mixer's update and then fades it out: the device's sound ends on a silent sample, which it
// holds instead, whether it is the last one of the sound or one more.
sound_error end_on_silence()
{
    if (stream.data_offset == 0 && stream.last_sample == 0) return SE_NO_ERROR;
    if (stream.data_offset == 0 || stream.data[stream.data_offset - 1] != 0) {
        if (stream.data_offset == 0) {
            const sound_error status = free_current_slot();
            if (status != SE_NO_ERROR) return status;
        }
        stream.data[stream.data_offset] = 0;
        ++stream.data_offset;
    }
    return queue_step(stream.data, static_cast<std::int32_t>(stream.data_offset * bytes_per_sample),
                      static_cast<std::int32_t>(sample_rate));
}

// A block handed whole (the data of a .wav file) ends on a silent sample of its own rate.
sound_error queue_block(const std::int16_t* block, std::int32_t size_bytes, std::int32_t rate)
{
    sound_error status = queue_step(block, size_bytes, rate);
    if (status == SE_NO_ERROR && stream.last_sample != 0) {
        static constexpr std::array<std::int16_t, 1> silence {};
        status = free_current_slot();
        if (status == SE_NO_ERROR) {
            status = queue_step(silence.data(), static_cast<std::int32_t>(bytes_per_sample), rate);
        }
    }
    return status;
}

// The end of the sound is heard when the device has played what it held when the source had
// played its last sample: its latency then, or at least the cycle it last took (a server that
// pulls a cycle at a time, whose latency may read 0 after a stop), a little margin, and the
// device has gone on taking sound after that (a server that stalls takes nothing, and may drop
// what it was playing when it goes on). After a pause, or a stop of the process, not before
// what the device held then has been heard. Where the device has no clock, after a fixed time.
sound_error wait_for_play_out()
{
    sound_error status = SE_NO_ERROR;
    if (!device_has_clock()) {
        const auto heard = clock_type::now() + assumed_latency;
        while (status == SE_NO_ERROR && clock_type::now() < heard) {
            status = pause_between_queries(false, false, heard - clock_type::now());
        }
        return status;
    }
    const device_look end = look_at_device();
    watch_device(end);
    stream.held_until = std::max(stream.held_until, end.wall + std::max(end.latency, stream.last_step));
    stream.playing_out = true;
    for (;;) {
        const bool heard = stream.moved && stream.moved->wall >= stream.held_until + latency_margin + stream.last_step;
        if (status != SE_NO_ERROR || (heard && !stream.dry)) break;
        status = pause_between_queries(false, true);
    }
    return status;
}

}  // namespace

sound_error init_sound()
{
    stream.buffer_queued = {};
    loss = sound_loss::none;
    sound_error status = make_room_for_device();
    if (status == SE_NO_ERROR) status = run_in_device_thread(device_step::open);
    if (status == SE_NO_ERROR && stream.device == nullptr) status = device_failure(SE_NO_DEVICE);
    if (status == SE_NO_ERROR && stream.context == nullptr) status = device_failure(SE_NO_CONTEXT);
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
    forget_looks();
    if (status == SE_NO_ERROR && device_has_clock()) stream.opened = look_at_device();
    return status;
}

sound_error queue_buffer(const std::int16_t* block, std::int32_t size_bytes, std::int32_t rate)
{
    enter_stream();
    return leave_stream(queue_block(block, size_bytes, rate));
}

sound_error queue_piece(const std::int16_t* block, std::int32_t size_bytes, std::int32_t rate, bool last)
{
    enter_stream();
    sound_error status = free_current_slot();
    if (status == SE_NO_ERROR) {
        status = last ? queue_block(block, size_bytes, rate) : queue_step(block, size_bytes, rate);
    }
    return leave_stream(status);
}

sound_error fill_buffer(double freq, double msec)
{
    enter_stream();
    return leave_stream(fill_segment(freq, msec));
}

sound_error play_buffers()
{
    enter_stream();
    return leave_stream(end_on_silence());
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
    judge_what_is_left();
    return loss;
}

void echo_when_heard(const char* text)
{
    const std::size_t size = std::strlen(text) + 1;
    const bool tells_place = device_has_clock() && stream.get_source_integer64 != nullptr;
    char* copy = tells_place ? static_cast<char*>(std::malloc(size)) : nullptr;
    if (copy == nullptr) {
        write_waiting_echoes();
        write_text(text);
        return;
    }
    std::memcpy(copy, text, size);
    if (stream.marks.full()) {
        write_text(stream.marks.front().text);
        stream.marks.pop_front();
    }
    stream.marks.push_back({stream.handed_samples + stream.data_offset, copy});
}

void write_waiting_echoes()
{
    (void)write_heard_marks(std::nullopt, true);  // a stop it acts on cannot fail the run
}

void close_sound()
{
    write_waiting_echoes();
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
}
