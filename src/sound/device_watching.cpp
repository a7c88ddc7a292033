#include "sound/device_watching.h"

#include <al.h>
#include <alc.h>
#include <alext.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <thread>
#include <utility>

#include "process/interruption.h"
#include "process/interruption_internal.h"
#include "process/status.h"
#include "sound/device_opening.h"
#include "sound/device_traits.h"
#include "sound/loss_watch.h"
#include "sound/server_events.h"
#include "sound/watch_trace.h"

namespace {

using clock_type = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// How long, at the most, the device is given to show its first cycle after it opened, and to
// catch up with the steady clock after the process was stopped while nothing played; and how
// often it is looked at meanwhile.
constexpr milliseconds first_cycle_within {400};
constexpr milliseconds catching_up_within {300};
constexpr milliseconds catch_up_interval {5};

// A server that found the stream empty while the process was stopped, and plays on without it,
// drops what it is sent late: the device catches up with the steady clock in a burst, and what
// the first cycles of that burst carry may still be dropped (OpenAL Soft 1.19's pulse backend
// with its own periods lost one of them so). The source plays on once the device has kept up
// with the steady clock for this many of its cycles.
constexpr int cycles_kept_up = 2;

// A reading of the device's clock takes microseconds; one that took this long was stopped.
constexpr milliseconds one_reading {2};

void feed(device_watching& w, const watch_event& event)
{
    if (w.record != nullptr) write_watch_event(w.record, event);
    watch_on(w.watch, event);
}

watch_event event_of(watch_event_kind kind, const device_reading& reading)
{
    watch_event e;
    e.kind = kind;
    e.reading = reading;
    return e;
}

bool source_playing(const device_watching& w)
{
    ALint state = 0;
    alGetSourcei(w.source, AL_SOURCE_STATE, &state);
    return alGetError() == AL_NO_ERROR && state == AL_PLAYING;
}

// Where the playing source is, on the device's clock. A source that has stopped meanwhile tells
// no place (its offset is back at 0).
std::optional<stream_anchor> source_anchor(const device_watching& w, std::uint64_t unqueued, std::uint32_t rate)
{
    if (w.al.get_source_integer64 == nullptr) return std::nullopt;
    std::array<ALint64SOFT, 2> offset_and_clock {};
    w.al.get_source_integer64(w.source, AL_SAMPLE_OFFSET_CLOCK_SOFT, offset_and_clock.data());
    if (alGetError() != AL_NO_ERROR || !source_playing(w)) return std::nullopt;
    const std::uint64_t offset = std::uint64_t(std::max<ALint64SOFT>(offset_and_clock[0], 0)) >> 32;
    return stream_anchor {unqueued + offset, nanoseconds(offset_and_clock[1]), rate};
}

// A continuation that came since the last look is told to the watch before the look.
void feed_continuations(device_watching& w)
{
    if (continued_count() == w.continuations_seen) return;
    w.continuations_seen = continued_count();
    watch_event e = event_of(watch_event_kind::continued, {});
    e.continued_at = continued_at().time_since_epoch();
    feed(w, e);
}

// What the server said it did to the stream since the last look, told to the watch before the
// look.
void feed_server_disturbances(device_watching& w)
{
    const unsigned told = server_disturbances(w.server);
    if (told == w.disturbances_seen) return;
    w.disturbances_seen = told;
    feed(w, event_of(watch_event_kind::disturbed, {}));
}

// The device's traits as they stand, told to the watch: as it opened, or as learned.
void feed_traits(device_watching& w, watch_event_kind kind)
{
    watch_event e = event_of(kind, {});
    e.traits = w.traits;
    feed(w, e);
}

// The first cycle of a device whose source started before it: the traits it shows, told to the
// watch before the look that shows it.
void learn_first_cycle(device_watching& w, const device_reading& now)
{
    if (!w.first_cycle_due || now.clock <= w.first_cycle_due->clock) return;
    w.traits = traits_from_first_cycle(w.traits, *w.first_cycle_due, now);
    if (w.held_paused) w.traits.buffers_ahead = true;
    feed_traits(w, watch_event_kind::learned);
    w.first_cycle_due.reset();
}

// The device has mixed nothing since it opened: a source started now is in its first cycle, and
// the wait for that cycle would only put the sound later. So with a device held paused until its
// first source plays (its clock reads 0; its latency is its server stream's), and with one whose
// clock and latency read 0 (OpenAL Soft's PipeWire backend, which mixes each cycle as the server
// asks for it). A device that mixed ahead as it opened holds silence before anything played now.
bool mixed_nothing_yet(const device_watching& w, const device_reading& opened, const device_reading& now)
{
    return opened.clock == nanoseconds::zero() && now.clock == nanoseconds::zero() &&
           (w.held_paused || opened.latency == nanoseconds::zero());
}

}  // namespace

void begin_watching(device_watching& w, const opened_device& opened, ALuint source, std::FILE* record)
{
    w = {};
    w.device = opened.device;
    w.source = source;
    w.record = record;
    w.server = opened.server;
    w.held_paused = opened.held_paused;
    w.traits = reported_traits(opened.device, w.al);
    w.continuations_seen = continued_count();
    w.disturbances_seen = server_disturbances(w.server);
    if (w.traits.has_clock) w.opened = read_device(w);
}

device_reading read_device(const device_watching& w)
{
    device_reading r;
    if (w.traits.reports_disconnect) {
        ALCint connected = ALC_TRUE;
        alcGetIntegerv(w.device, ALC_CONNECTED, 1, &connected);
        r.connected = connected != ALC_FALSE;
    }
    // The steady clock is read on both sides of the device's: a reading that the process was
    // stopped in the middle of is taken again, so that the two clocks tell the same moment.
    for (int tries = 0; tries < 3; ++tries) {
        const auto before = clock_type::now();
        if (w.traits.has_clock) {
            std::array<ALCint64SOFT, 2> clock_and_latency {};
            w.al.get_device_integer64(w.device, ALC_DEVICE_CLOCK_LATENCY_SOFT, 2, clock_and_latency.data());
            r.clock = nanoseconds(clock_and_latency[0]);
            r.latency = nanoseconds(std::max<ALCint64SOFT>(clock_and_latency[1], 0));
        }
        const auto after = clock_type::now();
        r.wall = after.time_since_epoch();
        if (after - before < one_reading) break;
    }
    return r;
}

device_reading look(device_watching& w, bool playing, std::uint64_t until, std::uint64_t unqueued, std::uint32_t rate)
{
    watch_event e = event_of(watch_event_kind::looked, read_device(w));
    w.last_look = e.reading;
    if (!w.traits.has_clock) return e.reading;
    learn_first_cycle(w, e.reading);
    feed_continuations(w);
    feed_server_disturbances(w);
    e.source_playing = playing;
    e.handed = until;
    if (playing) e.anchor = source_anchor(w, unqueued, rate);
    feed(w, e);
    return e.reading;
}

void watch_started(device_watching& w, std::uint64_t handed, std::uint64_t unqueued, std::uint32_t rate)
{
    if (!w.traits.has_clock) return;
    feed_continuations(w);
    feed_server_disturbances(w);  // while nothing was on its way: nothing lost
    watch_event e = event_of(watch_event_kind::started, read_device(w));
    learn_first_cycle(w, e.reading);
    e.source_playing = true;
    e.handed = handed;
    e.anchor = source_anchor(w, unqueued, rate);
    w.last_look = e.reading;
    feed(w, e);
}

void watch_stopping(device_watching& w, const device_reading& at)
{
    if (w.traits.has_clock) feed(w, event_of(watch_event_kind::stopping, at));
}

void judge_what_is_left(device_watching& w)
{
    if (w.traits.has_clock && w.watch.last && w.watch.pending) watch_stopping(w, *w.watch.last);
}

sound_error catch_up(device_watching& w, const std::optional<device_reading>& stopped_at)
{
    if (!w.traits.has_clock) return SE_NO_ERROR;
    const bool fresh = w.opened.has_value();
    const std::optional<device_reading> before = fresh                                       ? w.opened
                                                 : stopped_at                                ? stopped_at
                                                 : continued_count() != w.continuations_seen ? w.last_look
                                                                                             : std::nullopt;
    if (!before) return SE_NO_ERROR;
    const auto given_up = clock_type::now() + (fresh ? first_cycle_within : catching_up_within);
    device_reading now = read_device(w);
    if (fresh && mixed_nothing_yet(w, *before, now)) {
        feed_traits(w, watch_event_kind::opened);
        feed(w, event_of(watch_event_kind::looked, now));
        w.first_cycle_due = w.opened;
        w.opened.reset();
        w.last_look = now;
        return SE_NO_ERROR;
    }
    int kept_up = 0;
    const auto done = [&](const device_reading& last) {
        if (fresh) return now.clock > before->clock;
        if (!caught_up(*before, now)) kept_up = 0;
        else if (now.clock != last.clock) ++kept_up;
        return kept_up >= cycles_kept_up;
    };
    for (device_reading last = now; !done(last) && clock_type::now() < given_up;) {
        std::this_thread::sleep_for(catch_up_interval);
        if (interruption() != 0) return SE_EXIT;
        last = std::exchange(now, read_device(w));
    }
    w.continuations_seen = continued_count();
    w.last_look = now;
    if (fresh) {
        // The device's traits, and its first cycle for the watch.
        w.traits = traits_from_first_cycle(w.traits, *before, now);
        feed_traits(w, watch_event_kind::opened);
        feed(w, event_of(watch_event_kind::looked, *before));
        feed(w, event_of(watch_event_kind::looked, now));
        w.opened.reset();
    }
    return SE_NO_ERROR;
}
