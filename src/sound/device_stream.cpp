#include "sound/device_stream.h"

#include <al.h>
#include <alc.h>
#include <alext.h>

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

#include "process/interruption.h"
#include "process/interruption_internal.h"
#include "process/status.h"
#include "sound/device_opening.h"
#include "sound/device_watching.h"
#include "sound/headroom.h"
#include "sound/heard_texts.h"
#include "sound/loss_watch.h"
#include "sound/output_layout.h"
#include "sound/server_events.h"
#include "sound/synthesis.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

constexpr int slot_count = 3;
constexpr std::uint64_t area_samples = sample_rate;  // one second

// Everything the stream holds between two calls; init_sound fills it, close_sound empties it.
struct device_stream {
    // The device, its context, the listener to its server; whether it is held paused.
    opened_device opened;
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
    // How the samples go out on the device's channels, and the frames of a block handed to a
    // slot where a frame has more than one (room for frame_room samples of the block).
    output_layout layout;
    std::int16_t* frames = nullptr;
    std::uint64_t frame_room = 0;

    // The stream's position: samples handed to the device, those of the buffers taken off the
    // queue again, and those of each slot's buffer; the last sample handed.
    std::uint64_t handed_samples = 0;
    std::uint64_t unqueued_samples = 0;
    std::array<std::uint64_t, slot_count> slot_samples {};
    std::int16_t last_sample = 0;
    // Samples were handed to the device that it may not have played out yet.
    bool device_holds_sound = false;

    // Where the device was held paused until its first source plays: the silence that goes out
    // ahead of the first sound (see lead_samples), still to be handed with the first block.
    bool lead_due = false;
    // The looks at the device for the watch of its sound, and what the server says of it.
    device_watching watching;
    // The texts waiting for their sound.
    heard_texts texts;
};

device_stream stream;
// What became of the sound of the whole run: kept when the stream closes.
sound_loss loss = sound_loss::none;
// Where the events fed to the watch are recorded, if anywhere (record_watch_events).
std::FILE* watch_record = nullptr;

sound_error al_check()
{
    return al_to_se_error(alGetError());
}

// The silence that goes out ahead of the first sound where the device was held paused until
// its first source played. A PulseAudio sink that rewinds (as PulseAudio makes them by default)
// mixes a stream that starts into what it had mixed ahead, and its monitor (what a recording of
// the desktop takes), which passed that on already, lacks the stream's first milliseconds:
// measured, up to 10.4 ms by the pulse backend, 18.4 ms through ALSA's pulse plugin (paplay's
// 10 to 13 ms). 20 ms of the device's own silence go there instead; on such a sink they cost
// little time, as the sound starts where the sink rewound to.
std::uint64_t lead_samples(std::uint32_t rate)
{
    return std::uint64_t(rate) * 20 / 1000;
}

// Where the device cannot say its latency, the end of the sound is given this long.
constexpr milliseconds assumed_latency {200};

// The time between two looks while sound is on its way: at the clocks, at a requested stop and
// at the texts waiting for their sound. The shorter, the closer to when it came the watch sees
// what the device did (a stop of the process, a stalled server taking up again); a wake-up
// costs a few microseconds, and the device's own mixer wakes as often.
constexpr milliseconds look_interval {5};

// Once the end of the sound is due, the looks that wait for it to be heard come this often.
constexpr milliseconds end_look_interval {1};

bool device_has_clock()
{
    return stream.watching.traits.has_clock;
}

loss_watch& watch()
{
    return stream.watching.watch;
}

// A look while sound is on its way (see device_watching).
device_reading look(bool playing, std::uint64_t until)
{
    return ::look(stream.watching, playing, until, stream.unqueued_samples, sample_rate);
}

// ---- Texts written when their sound is heard ------------------------------------------------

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

sound_error act_on_requested_stop();

// The texts whose sound is heard by now, written in order; with `all`, every text waiting.
// Each is written only once the stream has acted on a stop that writing it would cause.
sound_error write_heard_texts(bool all)
{
    const std::optional<std::int64_t> heard = heard_position(watch());
    const bool every = all || !heard;
    for (const char* text; (text = next_heard_text(stream.texts, every ? nullptr : &*heard)) != nullptr;) {
        if (writing_would_stop()) {
            request_stop(SIGTTOU);
            const sound_error status = act_on_requested_stop();
            if (status != SE_NO_ERROR) return status;
            continue;
        }
        write_text(text);
        drop_oldest_text(stream.texts);
    }
    return SE_NO_ERROR;
}

// ---- Waiting ----------------------------------------------------------------------------------

// Gives the processor back until the next look: a look interval on, or sooner where the end of
// the sound may be heard sooner, so that a wait for the end ends as it is heard.
void wait_for_next_look()
{
    nanoseconds wait = look_interval;
    if (const std::optional<nanoseconds> end = end_may_be_heard(watch())) {
        const nanoseconds now = std::chrono::steady_clock::now().time_since_epoch();
        wait = std::clamp<nanoseconds>(*end - now, end_look_interval, look_interval);
    }
    std::this_thread::sleep_for(wait);
}

// The device plays on its own; between two queries of a wait, give the processor back for a
// look interval. A wait ends with
// SE_NO_DEVICE as soon as the device is lost, and with SE_EXIT when the run is interrupted; a
// requested stop pauses the sound. `playing`: the source plays, `until`: see look.
sound_error pause_between_queries(bool playing, std::uint64_t until)
{
    wait_for_next_look();
    if (interruption() != 0) return SE_EXIT;
    if (!look(playing, until).connected || watch().gone) return SE_NO_DEVICE;
    const sound_error status = write_heard_texts(!device_has_clock());
    return status != SE_NO_ERROR ? status : act_on_requested_stop();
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
        status = pause_between_queries(true, stream.handed_samples);
        if (status != SE_NO_ERROR) break;
    }
    if (status == SE_NO_ERROR) status = unqueue_slot(stream.current_buffer);
    return status;
}

bool any_slot_queued()
{
    return std::find(stream.buffer_queued.begin(), stream.buffer_queued.end(), true) != stream.buffer_queued.end();
}

// Everything queued has been played, and every text whose sound it was has been written once its
// sound was heard.
sound_error wait_until_stopped()
{
    sound_error status = SE_NO_ERROR;
    for (bool playing = true; status == SE_NO_ERROR;) {
        ALint state = 0;
        alGetSourcei(stream.source, AL_SOURCE_STATE, &state);
        status = al_check();
        playing = playing && state == AL_PLAYING;
        if (status != SE_NO_ERROR || (!playing && stream.texts.count == 0)) break;
        // Once the source has stopped, its texts are due when the end of its sound is heard.
        if (!playing && (end_heard(watch()) || !watch().on_its_way)) status = write_heard_texts(true);
        if (status == SE_NO_ERROR) status = pause_between_queries(playing, stream.handed_samples);
    }
    // A source also stops when its device is lost: then what was queued was not heard.
    if (status == SE_NO_ERROR && any_slot_queued() && !read_device(stream.watching).connected) status = SE_NO_DEVICE;
    for (int k = 0; k < slot_count && status == SE_NO_ERROR; ++k) {
        if (stream.buffer_queued[k]) status = unqueue_slot(k);
    }
    return status;
}

// The source (re)starts: the watch follows its sound from here.
sound_error start_source(std::uint32_t rate)
{
    alSourcePlay(stream.source);
    const sound_error status = al_check();
    if (status == SE_NO_ERROR) resume_held_device(stream.opened);
    if (status == SE_NO_ERROR) watch_started(stream.watching, stream.handed_samples, stream.unqueued_samples, rate);
    return status;
}

// The block in the device's layout: itself where a frame is one sample, else spread into frames.
// SE_OUT_OF_MEMORY where there is no room for them.
sound_error frames_of(const std::int16_t*& block, std::int32_t& size_bytes)
{
    if (stream.layout.channels == 1) return SE_NO_ERROR;
    const std::uint64_t samples = std::uint64_t(size_bytes) / bytes_per_sample;
    const auto channels = std::uint64_t(stream.layout.channels);
    if (samples > stream.frame_room) {
        void* more = std::realloc(stream.frames, samples * channels * sizeof(std::int16_t));
        if (more == nullptr) return SE_OUT_OF_MEMORY;
        stream.frames = static_cast<std::int16_t*>(more);
        stream.frame_room = samples;
    }
    spread(stream.layout, block, samples, stream.frames);
    block = stream.frames;
    size_bytes = static_cast<std::int32_t>(samples * channels * bytes_per_sample);
    return SE_NO_ERROR;
}

sound_error hand_to_slot(const std::int16_t* block, std::int32_t size_bytes, std::int32_t rate)
{
    const std::int16_t* frames = block;
    std::int32_t frame_bytes = size_bytes;
    sound_error status = frames_of(frames, frame_bytes);
    if (status != SE_NO_ERROR) return status;
    alBufferData(stream.buffers[stream.current_buffer], stream.layout.format, frames, frame_bytes, rate);
    status = al_check();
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
        if (!read_device(stream.watching).connected) status = SE_NO_DEVICE;
        for (int k = 0; k < slot_count && status == SE_NO_ERROR; ++k) {
            if (k != stream.current_buffer && stream.buffer_queued[k]) status = unqueue_slot(k);
        }
        if (status == SE_NO_ERROR) status = catch_up(stream.watching, std::nullopt);
        if (status == SE_NO_ERROR) status = start_source(std::uint32_t(rate));
    }
    stream.current_buffer = (stream.current_buffer + 1) % slot_count;
    stream.data_offset = 0;
    return status;
}

// Hands a block to the current slot; the first one, where the device was held paused, behind
// the lead of silence.
sound_error queue_step(const std::int16_t* block, std::int32_t size_bytes, std::int32_t rate)
{
    if (!stream.lead_due) return hand_to_slot(block, size_bytes, rate);
    const std::uint64_t lead = lead_samples(std::uint32_t(rate));
    const std::uint64_t samples = std::uint64_t(size_bytes) / bytes_per_sample;
    auto* led = static_cast<std::int16_t*>(std::calloc(lead + samples, sizeof(std::int16_t)));
    if (led == nullptr) return SE_OUT_OF_MEMORY;
    std::copy_n(block, samples, led + lead);
    stream.lead_due = false;
    stream.handed_samples = 0;  // the lead is counted with the block, at the block's rate
    const sound_error status = hand_to_slot(led, static_cast<std::int32_t>((lead + samples) * bytes_per_sample), rate);
    std::free(led);
    return status;
}

// ---- Stopped by the terminal's job control --------------------------------------------------

// Until the sound on its way has been heard: to the end of what was handed, or to where the
// source was paused. Without a clock, a fixed time.
sound_error wait_until_heard_up_to(std::uint64_t until)
{
    if (!device_has_clock()) {
        std::this_thread::sleep_for(assumed_latency);
        return interruption() != 0 ? SE_EXIT : SE_NO_ERROR;
    }
    sound_error status = SE_NO_ERROR;
    while (status == SE_NO_ERROR && watch().on_its_way) {
        wait_for_next_look();
        if (interruption() != 0) return SE_EXIT;
        if (!look(false, until).connected || watch().gone) status = SE_NO_DEVICE;
    }
    return status;
}

// A stop signal came while sound plays (see note_stop). A sound server that finds the tool
// stopped either waits or plays on without it and drops what comes late, and one that rewinds
// what it mixed ahead when it is paused loses or doubles some of it: so the source is paused,
// what was handed up to there is heard, and only then does the process stop. Once it continues,
// the device catches up with what it missed and the source plays on from where it was paused.
// A SIGCONT that comes before the process has stopped (sent right after the stop signal) voids
// the stop, as it voids a stop signal still pending: the sound plays on.
sound_error act_on_requested_stop()
{
    const int continuations = continued_count();
    const int signo = take_requested_stop();
    if (signo == 0) return SE_NO_ERROR;
    const bool pause_source = sound_playing();
    std::uint64_t paused_at = stream.handed_samples;
    sound_error status = SE_NO_ERROR;
    if (pause_source) {
        alSourcePause(stream.source);
        status = al_check();
        ALint offset = 0;
        alGetSourcei(stream.source, AL_SAMPLE_OFFSET, &offset);
        if (al_check() == SE_NO_ERROR) paused_at = stream.unqueued_samples + std::uint64_t(std::max(offset, 0));
    }
    if (status == SE_NO_ERROR) status = wait_until_heard_up_to(paused_at);
    if (status != SE_NO_ERROR) return status;
    // The device is read before the last look at the continuations, so that a SIGCONT can come
    // unseen only in the few instructions before the stop (a device call may wait on the mixer).
    const device_reading before_the_stop = read_device(stream.watching);
    std::optional<device_reading> stopped_at;
    if (continued_count() == continuations) {
        stopped_at = before_the_stop;
        watch_stopping(stream.watching, before_the_stop);
        if (continued_count() == continuations) stop_by(signo);
    }
    // Interrupted while stopped ("kill %1" continues the job it signals): the run ends.
    if (interruption() != 0) return SE_EXIT;
    // A stop signal that came while the sound was paused was for this stop.
    take_requested_stop();
    if (pause_source) status = catch_up(stream.watching, stopped_at);
    if (pause_source && status == SE_NO_ERROR) status = start_source(sample_rate);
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

// ---- Filling and flushing -------------------------------------------------------------------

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

// The layout of the device's output, and the source that plays its frames straight to the
// output's channels where a frame has more than one.
sound_error lay_out_output()
{
    stream.layout = layout_for(stream.opened.device);
    if (!stream.layout.direct) return SE_NO_ERROR;
    alSourcei(stream.source, AL_DIRECT_CHANNELS_SOFT, AL_TRUE);
    return al_check();
}

}  // namespace

void record_watch_events(std::FILE* record)
{
    watch_record = record;
}

sound_error init_sound()
{
    stream = {};
    loss = sound_loss::none;
    sound_error status = make_room_for_device();
    if (status == SE_NO_ERROR) status = open_default_device(stream.opened);
    if (status == SE_NO_ERROR) {
        alcMakeContextCurrent(stream.opened.context);
        status = al_check();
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
    if (status == SE_NO_ERROR) status = lay_out_output();
    if (status == SE_NO_ERROR) {
        begin_watching(stream.watching, stream.opened, stream.source, watch_record);
        // The stream's positions count the silence ahead of the first sound.
        stream.lead_due = stream.opened.held_paused;
        if (stream.lead_due) stream.handed_samples = lead_samples(sample_rate);
    }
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
    return leave_stream(wait_until_heard_up_to(stream.handed_samples));
}

bool sound_playing()
{
    ALint state = 0;
    alGetSourcei(stream.source, AL_SOURCE_STATE, &state);
    return al_check() == SE_NO_ERROR && state == AL_PLAYING;
}

sound_loss lost_sound()
{
    judge_what_is_left(stream.watching);
    return std::max(loss, watch().verdict);
}

void echo_when_heard(const char* text)
{
    const bool tells_place = device_has_clock() && stream.watching.traits.tells_source_place;
    if (tells_place && texts_full(stream.texts)) {
        write_text(next_heard_text(stream.texts, nullptr));
        drop_oldest_text(stream.texts);
    }
    if (!tells_place || !keep_until_heard(stream.texts, stream.handed_samples + stream.data_offset, text)) {
        write_waiting_echoes();
        write_text(text);
    }
}

void write_waiting_echoes()
{
    (void)write_heard_texts(true);  // a stop it acts on cannot fail the run
}

void close_sound()
{
    write_waiting_echoes();
    judge_what_is_left(stream.watching);
    loss = std::max(loss, watch().verdict);
    begin_device_call();
    if (stream.data != nullptr) {
        std::free(stream.data);
        stream.data = nullptr;
    }
    std::free(stream.frames);
    stream.frames = nullptr;
    stream.frame_room = 0;
    if (stream.source_OK) {
        alDeleteSources(1, &stream.source);
        stream.source_OK = false;
    }
    if (stream.buffers_OK) {
        alDeleteBuffers(slot_count, stream.buffers.data());
        stream.buffers_OK = false;
    }
    if (stream.opened.context != nullptr) {
        alcMakeContextCurrent(nullptr);
        alcDestroyContext(stream.opened.context);
        stream.opened.context = nullptr;
    }
    if (stream.opened.device != nullptr) {
        alcCloseDevice(stream.opened.device);
        stream.opened.device = nullptr;
    }
    stop_listening(stream.opened.server);
    end_device_call();
    while (stream.texts.count > 0) drop_oldest_text(stream.texts);
    stream = {};
}
