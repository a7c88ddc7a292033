// The watch of the sound on its way to being heard: fed what the device stream reads of the
// device (its clock and latency, the source, the tool's own stops), it tells what became of the
// sound (heard whole, lost while the tool was stopped, lost as the server stalled, the device
// gone), where the sound heard now is in the stream, and whether its end has been heard.
// It calls nothing of OpenAL and reads no clock of its own: everything it judges comes in
// through watch_on, so that a recorded sequence of events gives the same verdict again.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "sound/device_traits.h"

// What became of the sound handed to the device: all of it was heard; the sound server stopped
// taking it (it stalled), long enough for some not to be heard; or some was dropped while the
// tool itself was stopped and the server played on without it.
enum class sound_loss { none, stalled, dropped };

// One look at the device: the steady clock when it was taken, the device's clock (the samples
// its mixer has taken, as time), its latency (how long the last of them takes to be heard; 0
// where it reads none), and whether it still says it is connected.
struct device_reading {
    std::chrono::nanoseconds wall {};
    std::chrono::nanoseconds clock {};
    std::chrono::nanoseconds latency {};
    bool connected = true;
};

// Where a sample of the stream meets the device's clock: the mixer takes the stream's sample
// `position` (counted from the device's opening, `rate` of them a second) at `clock`.
struct stream_anchor {
    std::uint64_t position = 0;
    std::chrono::nanoseconds clock {};
    std::uint32_t rate = 0;
};

// What the device stream tells the watch, in the order it happens.
enum class watch_event_kind : char {
    opened,     // the device opened, with its traits
    started,    // a source starts playing: the stream's sound is on its way again
    looked,     // a look at the device while sound is on its way
    continued,  // the process continued after a stop (SIGCONT), at continued_at
    stopping,   // the tool stops itself; its sound is paused, and what it handed has been heard
    disturbed,  // the server says it moved the stream or suspended its sink (server_events)
    // The device's traits as its first cycle showed them, where a source started before that
    // cycle (the device had mixed nothing yet, and its first cycle takes the sound).
    learned,
};

struct watch_event {
    watch_event_kind kind = watch_event_kind::looked;
    device_reading reading {};                 // started, looked, stopping
    bool source_playing = false;               // looked: the source still has sound to take
    std::uint64_t handed = 0;                  // started, looked: the stream's samples handed so far
    std::optional<stream_anchor> anchor;       // started, looked: the source's place, where told
    std::chrono::nanoseconds continued_at {};  // continued: the steady clock's time
    device_traits traits {};                   // opened, learned
};

// A disturbance of the device's clock not yet judged: it stood longer than the sound the
// device held, and how the heard point moves once the device has settled tells what it cost.
struct disturbance {
    std::chrono::nanoseconds moved_on {};  // when the clock moved again
    // The time the device may have had nothing to play (the sound it held ran out before the
    // clock moved on): at most this much.
    std::chrono::nanoseconds dry {};
    std::chrono::nanoseconds lead_before {};  // the heard point's lead on the steady clock before
    bool tool_stopped = false;                // the process was stopped, unannounced (SIGSTOP)
    bool source_had_sound = false;            // the source had sound left to take meanwhile
    // The heard point's lowest lead once the device settled, at the looks at which it told its
    // latency (a server that ran empty and threw away what it held reads none, or far less
    // than before, for a while); none where it told none.
    std::chrono::nanoseconds lowest_lead_after = std::chrono::nanoseconds::max();
};

struct loss_watch {
    device_traits traits {};         // as the watch learns them
    device_traits opened_traits {};  // as the device showed them in its first cycle
    bool on_its_way = false;         // a source started, and the end of its sound is not yet heard
    bool source_playing = false;     // the source has sound left to take
    // The device's clock has moved since it opened: the server has begun to take its sound. Until
    // then nothing plays, and a wait loses nothing (a stream that a server only just started, or
    // one that a sink suspended when idle takes up late).
    bool taking = false;
    // The clock's last move was a cycle of its own while sound was on its way (not the first
    // after a start, nor the end of a stand or of a stop).
    bool in_step = false;
    std::optional<device_reading> last;                    // the last look
    std::optional<device_reading> moved;                   // the first look at the device's clock as it is now
    std::chrono::nanoseconds held {};                      // what the device held then,
    std::chrono::nanoseconds most_held {};                 // and the most it may have held by what it told
    std::chrono::nanoseconds cycle {};                     // how far its clock last moved at once
    std::chrono::nanoseconds largest_latency {};           // the largest latency it told
    std::chrono::nanoseconds first_latency {};             // the first it told,
    bool latency_varies = false;                           // and whether it told another since
    std::optional<std::chrono::nanoseconds> continued_at;  // a continuation since the last look
    std::optional<disturbance> pending;
    std::optional<stream_anchor> anchor;
    std::uint64_t handed = 0;
    // Once the source has taken its last sample: where on the device's clock, and when the end
    // is heard (the steady clock).
    std::optional<std::chrono::nanoseconds> end_clock;
    std::optional<std::chrono::nanoseconds> end_heard_at;
    sound_loss verdict = sound_loss::none;
    bool gone = false;
    // The last disturbance judged a loss, and how much of it was not heard: for whoever asks why.
    std::optional<disturbance> reported;
    std::chrono::nanoseconds reported_unheard {};
};

// Feeds one event to the watch.
void watch_on(loss_watch& watch, const watch_event& event);

// The stream's sample that is heard at the last look, where the device tells the source's place
// and has begun to take sound: before the stream's first sample, less than 0.
std::optional<std::int64_t> heard_position(const loss_watch& watch);
// Everything handed has been heard: the source has taken its last sample, the device has played
// what it held, and nothing seen on the way is still to be judged.
bool end_heard(const loss_watch& watch);
// When, on the steady clock, the end of the sound may next be seen heard (the first look at
// which end_heard may hold); none until the source has taken its last sample, or where the
// device's clock says nothing of the steady clock's.
std::optional<std::chrono::nanoseconds> end_may_be_heard(const loss_watch& watch);

// What the device shows in its first cycle, from the look as it opened and the first look at
// which its clock had moved: whether it keeps a buffer ahead, and whether its clock follows
// the steady clock.
device_traits traits_from_first_cycle(device_traits traits, const device_reading& opened, const device_reading& moved);
// Whether a source may start now: a device that missed time while the process was stopped
// (`before` is the last look before the stop) has caught up with the steady clock again.
bool caught_up(const device_reading& before, const device_reading& now);
