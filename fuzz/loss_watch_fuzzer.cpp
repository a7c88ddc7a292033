// The loss watch fed arbitrary sequences of readings: looks at a device whose clock moves on or
// stands, whose latency reads anything from nothing to seconds, a source that runs out, the
// tool's own stops, continuations. What must always hold of what it says:
// - the same sequence gives the same verdict (the watch keeps nothing but what it is fed);
// - it never waits for the end of the sound longer than the readings give reason to: the end
//   is due by the last look, the largest latency and two cycles (of a second at most) at the
//   latest;
// - it never says "heard whole" of a sequence in which the device's clock stood still, the
//   process running, for longer than the device held while the source had sound to take;
// - none of it overflows or reads out of bounds (the sanitizers).
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "sound/loss_watch.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// The bytes as a sequence of events: one byte of traits, then three bytes a step.
std::vector<watch_event> events_of(const std::uint8_t* data, std::size_t size)
{
    std::vector<watch_event> events;
    watch_event opened;
    opened.kind = watch_event_kind::opened;
    opened.traits = {true, (data[0] & 1) != 0, (data[0] & 2) != 0, (data[0] & 4) != 0, (data[0] & 8) == 0};
    events.push_back(opened);
    nanoseconds wall {milliseconds(1000)}, clock {milliseconds(500)};
    const nanoseconds cycle = milliseconds(5 + data[0] / 4);
    std::uint64_t handed = 44100;
    bool playing = false;
    for (std::size_t at = 1; at + 3 <= size; at += 3) {
        const std::uint8_t op = data[at], a = data[at + 1], b = data[at + 2];
        watch_event e;
        switch (op % 8) {
        case 5:
            e.kind = watch_event_kind::continued;
            e.continued_at = wall + milliseconds(a % 30);
            break;
        case 6: e.kind = watch_event_kind::stopping; break;
        case 7:
            e.kind = watch_event_kind::started;
            playing = true;
            handed += std::uint64_t(b) * 441;
            break;
        case 4:
            if ((a & 0x0f) == 0) {
                // The traits the device's first cycle shows, once its source has started.
                e.kind = watch_event_kind::learned;
                e.traits = {true, (b & 1) != 0, (b & 2) != 0, (b & 4) != 0, (b & 8) == 0};
                break;
            }
            [[fallthrough]];
        default:
            e.kind = watch_event_kind::looked;
            if ((op & 0x80) != 0) playing = false;
            break;
        }
        if (e.kind != watch_event_kind::continued && e.kind != watch_event_kind::learned) {
            // The wall moves on 0.1 to 64 ms; the clock by nothing, a cycle or two, or as much
            // as b says (up to a second), now and then far more (a clock that outruns the wall).
            wall += nanoseconds(100000 + std::int64_t(a % 64) * 1000000);
            switch ((op / 8) % 4) {
            case 0: break;
            case 1: clock += cycle; break;
            case 2: clock += 2 * cycle; break;
            default: clock += (op & 0x40) != 0 ? milliseconds(b) * 40 : milliseconds(b) * 4; break;
            }
            e.reading = {wall, clock, (op & 0x20) != 0 ? nanoseconds::zero() : milliseconds(b % 251) * 8,
                         (op & 0x10) == 0 || a != 0};
            e.source_playing = playing;
            e.handed = handed;
            if (playing && (a & 1) != 0) e.anchor = stream_anchor {handed / 2, clock, 44100};
        }
        events.push_back(e);
    }
    return events;
}

struct outcome {
    sound_loss verdict;
    bool gone;
    bool on_its_way;
    bool heard;
};

// The watch after the events, and with what it saw last judged as the device stream does at the
// end of a run (what it said of the end, before that).
outcome fed(loss_watch& watch, const std::vector<watch_event>& events)
{
    for (const watch_event& e : events) watch_on(watch, e);
    const bool heard = end_heard(watch);
    const bool on_its_way = watch.on_its_way;
    watch_event end;
    end.kind = watch_event_kind::stopping;
    end.reading = watch.last.value_or(device_reading {});
    loss_watch judged = watch;
    watch_on(judged, end);
    return {judged.verdict, judged.gone, on_its_way, heard};
}

// Whether the sequence holds a stand of the device's clock, the process running and the source
// having sound to take throughout, longer (from the first look at it to the last) than the most
// the device said it held: the latency it read as its clock moved there, or the largest it read
// before; ended (the clock moved on again) or still going on at the end of the sequence. Only on
// a device that told more than one latency before: a server's stream (OpenAL Soft's own devices
// tell one that never changes, and their clock stands while their mixer waits).
struct stands {
    bool ended = false;
    bool going_on = false;
};

stands long_stands(const std::vector<watch_event>& events)
{
    stands found;
    loss_watch shadow;
    std::optional<device_reading> from, last;
    nanoseconds held {};        // the most the device said it held at `from`
    nanoseconds largest {};     // the largest latency read so far
    bool undisturbed = false;   // since `from`: the source playing, the process running
    bool judged = false;        // at `from`, the device kept a buffer ahead, its clock in real time
    nanoseconds first_told {};  // the first latency read, and whether another one was read since
    bool varies = false;
    for (const watch_event& e : events) {
        const bool on_its_way = shadow.on_its_way;
        watch_on(shadow, e);
        if (e.kind == watch_event_kind::continued) undisturbed = false;
        if (e.kind == watch_event_kind::stopping) {
            largest = std::max(largest, e.reading.latency);
            from.reset();
        }
        if (e.kind != watch_event_kind::looked && e.kind != watch_event_kind::started) continue;
        const device_reading& r = e.reading;
        if (r.latency > nanoseconds::zero()) {
            if (first_told == nanoseconds::zero()) first_told = r.latency;
            varies = varies || r.latency != first_told;
        }
        if (from && r.clock == from->clock) {
            undisturbed = undisturbed && on_its_way && e.source_playing;
        } else {
            if (from && last && undisturbed && on_its_way && e.source_playing && judged && r.clock > from->clock &&
                from->latency > nanoseconds::zero() && last->wall - from->wall > held) {
                found.ended = true;
            }
            from = r;
            held = std::max(r.latency, largest);
            undisturbed = on_its_way && e.source_playing;
            judged = shadow.traits.buffers_ahead && shadow.traits.clock_follows_wall && varies;
        }
        largest = std::max(largest, r.latency);
        last = r;
    }
    found.going_on = from && last && undisturbed && judged && from->latency > nanoseconds::zero() &&
                     last->wall - from->wall > held;
    return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) return 0;
    const std::vector<watch_event> events = events_of(data, size);
    loss_watch watch, again;
    const outcome first = fed(watch, events);
    const outcome second = fed(again, events);
    if (first.verdict != second.verdict || first.gone != second.gone || first.on_its_way != second.on_its_way ||
        first.heard != second.heard) {
        std::abort();
    }
    // The end is never due later than the last look, the largest latency and two cycles allow.
    if (watch.end_heard_at && watch.last &&
        *watch.end_heard_at > watch.last->wall + watch.largest_latency + std::chrono::seconds(2)) {
        std::abort();
    }
    // A stand longer than what the device held is never heard whole.
    const stands found = long_stands(events);
    const bool reported = first.verdict != sound_loss::none || first.gone;
    if (found.ended && !reported) std::abort();
    if (found.going_on && first.heard && !reported) std::abort();
    return 0;
}
