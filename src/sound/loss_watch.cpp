#include "sound/loss_watch.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>

#include "sound/device_traits.h"

// How the watch judges. While the device plays in time, its clock moves on every cycle (a
// period of OpenAL Soft's mixer, or a cycle of the server's) and the heard point, the clock
// less the latency, keeps its lead on the steady clock. The clock stands still when nothing
// takes sound: the tool was stopped (its mixer with it), or the server stalled. What the device
// held when its clock last moved lasts its latency (or, where it takes a cycle at a time, that
// cycle); a clock that stands longer may have left the server with nothing to play: a dry spell.
// A server then either waits for more, and the heard point falls behind by the time it waited,
// or plays on and drops what comes late; one that stalled may drop what it held. So once the
// device has settled, the heard point's fall is set against the dry spell: what the spell lasted
// beyond the fall was not heard.

namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// A disturbance is judged by the heard point's lead in the second half of this time after the
// clock moved on: a server catches up on what it missed in more than one step.
constexpr milliseconds settling {200};

// How much earlier than its latency says a server may run out of what it holds (PulseAudio's
// null sink runs dry some milliseconds early): a dry spell shorter by this much than the loss
// it could mean is still counted.
constexpr milliseconds held_overstated {10};

// How much longer than it had nothing to play a server that waited for the sound falls behind:
// it takes that long to start again.
constexpr milliseconds restart_margin {2};

// How far the heard point's lead wanders while a server plays in time.
constexpr milliseconds heard_noise {5};

// How far the heard point of a device that takes a cycle at a time may step back at once while
// its clock moves on in its cycles: where it holds no more than its cycle it tells the heard
// point exactly, and a server that takes the stream up elsewhere (a stream moved to another
// sink, its sink gone or suspended) drops what the old sink held and tells the new one's
// latency: the heard point falls back by about what was dropped. Where it holds more (the new
// sink's latency), a latency read once a cycle wanders by up to half of it.
constexpr milliseconds stepped_back {3};

// How long a device may have held sound after the latency it told had run out (a latency may
// read a cycle short, and run ahead of a busy server): a clock that stood still within this
// time after the end was due may have held the end.
constexpr milliseconds latency_margin {20};

// The end of the sound is heard once the server takes sound this long after the cycle that
// held it (a busy server may take it up late).
constexpr milliseconds end_margin {3};

// A device whose clock stands still this long while it has sound on its way is gone: a server
// that went away without the device reporting it (see device_traits::reports_disconnect). One
// that takes a cycle at a time holds nothing beyond it to play on through a busy moment, and
// its server, where it stands longer than any cycle, has gone (OpenAL Soft's PipeWire backend
// tells its death so and no other way) or stopped for as long, and the sound is lost either way.
constexpr seconds gone_after {4};
constexpr milliseconds gone_after_holding_a_cycle {800};

// A clock that moves more than this at once does not follow the steady clock.
constexpr milliseconds longest_cycle {1000};

// The device's latency at a look. One that reads 0 has stopped telling it (OpenAL Soft's ALSA
// backend after an underrun, PipeWire's streams after a stop): it still holds what it held, at
// most the largest latency it told.
nanoseconds latency_of(const loss_watch& w, const device_reading& r)
{
    return r.latency > nanoseconds::zero() ? r.latency : w.largest_latency;
}

// The point of the device's clock heard at a look.
nanoseconds heard_point(const loss_watch& w, const device_reading& r)
{
    return r.clock - latency_of(w, r);
}

// How far the heard point leads the steady clock: it stays the same while the server plays in
// time, falls by the time the server waits, and rises by what it skips at once.
nanoseconds heard_lead(const loss_watch& w, const device_reading& r)
{
    return heard_point(w, r) - r.wall;
}

// What the device held when its clock moved to where it is now. One that takes a cycle at a time
// takes the next once the one before is being played: it holds up to two.
nanoseconds held_at(const loss_watch& w, const device_reading& r)
{
    return w.traits.buffers_ahead ? latency_of(w, r) : std::max(latency_of(w, r), w.cycle) + w.cycle;
}

// A stream's position or a time from the readings, worked out without overflowing where a
// faulty device reads far beyond any run: saturated at about 50 days of nanoseconds.
std::int64_t saturated(long double value)
{
    constexpr long double far = 4.0e18L;
    return static_cast<std::int64_t>(std::clamp(value, -far, far));
}

// The stream's sample that the device's clock meets at `clock`, by the anchor.
std::int64_t position_at(const stream_anchor& anchor, nanoseconds clock)
{
    const long double since = static_cast<long double>(clock.count()) - static_cast<long double>(anchor.clock.count());
    return saturated(static_cast<long double>(anchor.position) + since * anchor.rate / 1e9L);
}

// Where on the device's clock the mixer takes the stream's sample `position`.
nanoseconds clock_at(const stream_anchor& anchor, std::uint64_t position)
{
    if (anchor.rate == 0) return anchor.clock;
    const long double samples = static_cast<long double>(position) - static_cast<long double>(anchor.position);
    return nanoseconds(saturated(static_cast<long double>(anchor.clock.count()) + samples * 1e9L / anchor.rate));
}

// How far the clock moved at once: the device's cycle. A device that holds more than its cycle
// keeps a buffer ahead, whatever its first cycle looked like (OpenAL Soft 1.24's ALSA backend
// takes its whole buffer at once as it opens).
void note_cycle(loss_watch& w, const device_reading& from, const device_reading& now)
{
    const nanoseconds step = now.clock - from.clock;
    if (step < longest_cycle || !w.traits.clock_follows_wall) w.cycle = std::min<nanoseconds>(step, longest_cycle);
    if (now.latency > step + heard_noise) w.traits.buffers_ahead = true;
}

// The latency told at a look. A server's stream tells one that changes from look to look;
// OpenAL Soft's own devices (the null device, the writer into a file) tell none, or one that
// never changes.
void note_latency(loss_watch& w, const device_reading& r)
{
    w.largest_latency = std::max(w.largest_latency, r.latency);
    if (r.latency <= nanoseconds::zero()) return;
    if (w.first_latency == nanoseconds::zero()) w.first_latency = r.latency;
    if (r.latency != w.first_latency) w.latency_varies = true;
}

void note_loss(loss_watch& w, sound_loss kind, nanoseconds unheard)
{
    w.verdict = std::max(w.verdict, kind);
    w.reported = w.pending;
    w.reported_unheard = unheard;
}

// A disturbance, once the device has settled (or when there is nothing more to look at).
void judge(loss_watch& w)
{
    if (!w.pending) return;
    const disturbance& d = *w.pending;
    // A device that tells no latency for a while after says nothing of what it kept.
    const bool latency_lost = d.lowest_lead_after == nanoseconds::max();
    const nanoseconds fell = latency_lost ? nanoseconds::zero() : d.lead_before - d.lowest_lead_after;
    const nanoseconds unheard = d.dry - fell;
    // A server that waited for the sound fell behind by longer than it had nothing to play: by
    // the time it takes to start again too (ALSA's recovery from an underrun). One that fell
    // behind by no more than that dropped what it took to start again (ALSA on a sink that
    // rewinds loses some milliseconds so, its heard point otherwise as if it waited).
    const bool waited = fell >= heard_noise && fell >= std::max(d.dry, nanoseconds::zero()) + restart_margin;
    if (d.tool_stopped) {
        // What came late was dropped, unless the server waited for it.
        if (!waited && (unheard > -held_overstated || latency_lost)) note_loss(w, sound_loss::dropped, unheard);
    } else if (d.source_had_sound || latency_lost) {
        // A server that stalled while it had sound to play, or that held the end of the sound and
        // tells no latency after (it may have thrown it away).
        note_loss(w, sound_loss::stalled, unheard);
    }
    w.pending.reset();
}

// How long the clock may stand, the process running, before the server counts as stalled:
// two of its cycles (a server that misses one cycle may still catch up), and half of what the
// device holds. A stalled server loses what it was playing before its buffer runs out
// (PipeWire drops the cycle it plays), and one that takes up again plays on from where its clock
// says, dropping what came late (PulseAudio), or loses what it takes to start again (ALSA on a
// sink that rewinds); which of them it did, its readings do not tell.
nanoseconds stall_after(const loss_watch& w)
{
    return std::min(w.most_held, std::max(2 * w.cycle, w.most_held / 2));
}

// The clock moved to where it is at `now`: what the device holds from here on, and the most it
// may hold by what it told until then (a latency read after an underrun, OpenAL Soft's ALSA
// backend's, can be far less than it holds, and stand still between its cycles).
void clock_is_at(loss_watch& w, const device_reading& now)
{
    w.moved = now;
    w.held = held_at(w, now);
    w.most_held = w.traits.buffers_ahead ? std::max(w.held, w.largest_latency) : w.held;
}

// Whether the heard point stepped at once as the clock moved on from where it stood since `from`
// to `now`, after a cycle of its own before, while the source had sound to take, on a device that
// took a cycle at a time as it opened and whose clock follows the wall. It falls back where the
// server took the stream up anew and dropped what it held (see stepped_back). It leaps ahead
// where the server took more at once than it plays, and reads no latency for it (a cycle forced
// longer, the graph's rate changed): the clock outruns the wall by more than two cycles, and the
// heard point by more than one.
bool heard_point_stepped(const loss_watch& w, const device_reading& from, const device_reading& now)
{
    if (w.opened_traits.buffers_ahead || !w.traits.clock_follows_wall || !w.in_step || w.pending || !w.source_playing ||
        w.continued_at)
        return false;
    const nanoseconds back = heard_lead(w, from) - heard_lead(w, now);
    // The heard point falls back as the server tells another latency (the new sink's): a device
    // whose latency stays as it was and whose clock falls behind the wall is a mixer that waited
    // to be scheduled (OpenAL Soft's own timers, the null device and the file writer, on a busy
    // machine), which loses nothing.
    const bool told = from.latency > nanoseconds::zero() && now.latency > nanoseconds::zero() &&
                      now.latency != from.latency;
    // A device that never told a latency (a writer into a file, the null device) says nothing by
    // its clock's leaps: they follow how its mixer was scheduled.
    const bool stopped_telling = now.latency == nanoseconds::zero() && w.largest_latency > nanoseconds::zero();
    const nanoseconds outran = (now.clock - from.clock) - (now.wall - from.wall);
    const nanoseconds wanders = from.latency <= w.cycle + heard_noise
                                    ? nanoseconds(stepped_back)
                                    : std::max<nanoseconds>(stepped_back, w.cycle / 2);
    return (told && back > wanders) ||
           (stopped_telling && outran > 2 * w.cycle + heard_noise && -back > w.cycle + heard_noise);
}

// The clock moved on at `now` from where it stood since `from` (w.moved); `last` is the look
// before this one.
void clock_moved(loss_watch& w, const device_reading& from, const device_reading& last, const device_reading& now)
{
    const nanoseconds run_out = from.wall + w.held;
    const bool tool_stopped = w.continued_at.has_value();
    // The tool's mixer runs again once the process continues; a stalled server took up again
    // after the last look, by this one at the latest.
    const nanoseconds dry = (tool_stopped ? *w.continued_at : now.wall) - run_out;
    // What the device held when the clock stopped still had to be heard (a latency may read a
    // cycle short: PipeWire's pulse server).
    const bool sound_held = !w.end_heard_at || from.wall < *w.end_heard_at + latency_margin + w.cycle;
    // A device that takes a cycle at a time waits for the tool: its stop costs nothing. A stall
    // is certain where the clock still stood at the last look; it is a server's (OpenAL Soft's
    // own devices, whose latency never changes, stand while their mixer waits to be scheduled,
    // and hold nothing that a stand could lose).
    const bool disturbed = !w.taking      ? false
                           : tool_stopped ? w.traits.buffers_ahead && w.source_playing && dry > -held_overstated
                                          : sound_held && last.wall - from.wall > stall_after(w) && w.latency_varies;
    if (disturbed) {
        judge(w);  // one not yet settled is judged by what was seen of it
        w.pending = disturbance {now.wall, dry, heard_lead(w, from), tool_stopped, w.source_playing};
    } else if (heard_point_stepped(w, from, now)) {
        // Nothing stood still: no disturbance to tell of, only the verdict.
        w.verdict = std::max(w.verdict, sound_loss::stalled);
    }
    w.in_step = w.taking && !disturbed && !tool_stopped;
    note_cycle(w, from, now);
    clock_is_at(w, now);
    w.taking = true;
}

// The heard point after a disturbance, and its judgement once the device has settled.
void follow_disturbance(loss_watch& w, const device_reading& now)
{
    if (!w.pending) return;
    disturbance& d = *w.pending;
    const nanoseconds since = now.wall - d.moved_on;
    if (since >= nanoseconds(settling) / 2) {
        // A look at which the device tells no latency, or far less than it held before, says
        // nothing of the heard point.
        if (now.latency >= w.largest_latency / 2)
            d.lowest_lead_after = std::min(d.lowest_lead_after, heard_lead(w, now));
    }
    if (since >= settling) judge(w);
}

// Once the source has taken its last sample: where, and when the end is heard. The heard point
// says when; a device that takes a cycle at a time holds that cycle whatever its latency says.
void follow_the_end(loss_watch& w, const device_reading& now)
{
    if (!w.end_clock) return;
    if (!w.traits.clock_follows_wall) {
        w.end_heard_at = w.end_heard_at.value_or(now.wall);
        return;
    }
    // What it still holds of the sound is heard by then; a later look that finds it held longer
    // (the server was stopped meanwhile) puts it later.
    const nanoseconds to_hear = std::max(*w.end_clock - heard_point(w, now), nanoseconds::zero());
    const nanoseconds held = w.traits.buffers_ahead || w.end_heard_at ? to_hear : std::max(to_hear, w.cycle);
    if (!w.end_heard_at || held > nanoseconds::zero()) {
        w.end_heard_at = std::max(w.end_heard_at.value_or(now.wall), now.wall + held);
    }
}

void forget_looks(loss_watch& w)
{
    judge(w);
    w.last.reset();
    w.moved.reset();
    w.continued_at.reset();
    w.in_step = false;
}

void look(loss_watch& w, const device_reading& now, bool playing)
{
    if (!now.connected) w.gone = true;
    note_latency(w, now);
    if (w.source_playing && !playing) {
        // The source took its last sample before this look.
        w.end_clock = w.anchor ? std::min(clock_at(*w.anchor, w.handed), now.clock) : now.clock;
    }
    if (!w.last || !w.moved) {
        w.last = now;
        clock_is_at(w, now);
        w.source_playing = playing;
        follow_the_end(w, now);
        return;
    }
    const device_reading from = *w.moved;
    if (now.clock > from.clock) {
        clock_moved(w, from, *w.last, now);
    } else if (now.clock < from.clock) {
        clock_is_at(w, now);  // a clock that went back: taken from here on
        w.in_step = false;
    }
    w.source_playing = playing;
    follow_disturbance(w, now);
    follow_the_end(w, now);
    // Where the clock stands now: moved on at this look, or still where it stood.
    const nanoseconds moved_at = now.clock != from.clock ? now.wall : from.wall;
    // (A device that never told a latency, the null device or a writer into a file, is no
    // server's stream: its clock stands while its mixer waits to be scheduled.)
    const bool holds_a_cycle = !w.opened_traits.buffers_ahead && w.largest_latency > nanoseconds::zero() && w.taking &&
                               !w.continued_at;
    const nanoseconds gone_when = holds_a_cycle ? nanoseconds(gone_after_holding_a_cycle) : nanoseconds(gone_after);
    if (w.on_its_way && now.wall - moved_at > gone_when && !end_heard(w)) w.gone = true;
    w.last = now;
    // A continuation belongs to the stand of the clock it ended: until the clock moves on (a
    // device that takes up late after a stop, OpenAL Soft's ALSA backend recovering, moves looks
    // later).
    if (moved_at == now.wall) w.continued_at.reset();
}

}  // namespace

void watch_on(loss_watch& w, const watch_event& e)
{
    switch (e.kind) {
    case watch_event_kind::opened:
        w = {};
        w.traits = e.traits;
        w.opened_traits = e.traits;
        break;
    case watch_event_kind::started:
        // From a pause, or once all that went before was heard, nothing is carried over.
        if (!w.on_its_way) forget_looks(w);
        w.on_its_way = true;
        w.in_step = false;
        w.source_playing = true;
        w.handed = e.handed;
        w.anchor = e.anchor;
        w.end_clock.reset();
        w.end_heard_at.reset();
        look(w, e.reading, true);
        break;
    case watch_event_kind::looked:
        if (!w.on_its_way) {
            // Nothing on its way: the device's cycle and latency are all there is to learn.
            if (w.moved && e.reading.clock > w.moved->clock) {
                note_cycle(w, *w.moved, e.reading);
                w.taking = true;
            }
            note_latency(w, e.reading);
            if (!w.moved || e.reading.clock != w.moved->clock) clock_is_at(w, e.reading);
            w.last = e.reading;
            break;
        }
        w.handed = e.handed;
        if (e.anchor) w.anchor = e.anchor;
        look(w, e.reading, e.source_playing);
        if (end_heard(w)) w.on_its_way = false;
        break;
    case watch_event_kind::continued: w.continued_at = e.continued_at; break;
    case watch_event_kind::stopping:
        look(w, e.reading, w.source_playing);
        w.on_its_way = false;
        forget_looks(w);
        break;
    case watch_event_kind::learned:
        w.traits = e.traits;
        w.opened_traits = e.traits;
        break;
    case watch_event_kind::disturbed:
        // What the device held, or some of it, was dropped where sound was on its way; its
        // readings go on as before and show nothing of it.
        if (w.on_its_way) w.verdict = std::max(w.verdict, sound_loss::stalled);
        break;
    }
}

std::optional<std::int64_t> heard_position(const loss_watch& w)
{
    if (!w.anchor || !w.last) return std::nullopt;
    // Before the device's first cycle nothing is heard, whatever its clock and latency say (a
    // source started before that cycle is at its first sample, on a clock that reads 0).
    if (!w.taking) return -1;
    return position_at(*w.anchor, heard_point(w, *w.last));
}

bool end_heard(const loss_watch& w)
{
    if (!w.end_heard_at || !w.moved || w.pending) return false;
    // The server went on taking sound a cycle after the end was due to be heard: it played the
    // cycle that held the end, and did not stall in it (a stalled server's latency runs down as
    // if it played, and PipeWire drops the cycle it plays as it stalls; its pulse server's
    // latency leaves out the cycle it plays).
    return w.moved->wall >= *w.end_heard_at + w.cycle + end_margin || !w.traits.clock_follows_wall;
}

std::optional<std::chrono::nanoseconds> end_may_be_heard(const loss_watch& w)
{
    if (!w.end_heard_at || !w.moved || w.pending || !w.traits.clock_follows_wall) return std::nullopt;
    // At the first move of the clock from then on, due about a cycle after the last one.
    return std::max(*w.end_heard_at + w.cycle + end_margin, w.moved->wall + w.cycle);
}

device_traits traits_from_first_cycle(device_traits traits, const device_reading& opened, const device_reading& moved)
{
    const nanoseconds step = moved.clock - opened.clock;
    const nanoseconds took = moved.wall - opened.wall;
    traits.buffers_ahead = moved.latency > step;
    traits.clock_follows_wall = step <= took + longest_cycle;
    return traits;
}

bool caught_up(const device_reading& before, const device_reading& now)
{
    return (now.wall - before.wall) - (now.clock - before.clock) < settling / 2;
}
