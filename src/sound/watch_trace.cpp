/*
 * Turns loss watch events into lines of text and back, and runs a recorded list of them through a
 * fresh watch. A line is the event's name followed by its fields, separated by spaces and without
 * labels, so a field is known by its place alone. The writing functions and the words reader must
 * therefore keep the same order of fields for every kind of event. Both sides also use the kind's
 * numeric value as the index into event_names.
 */
#include "sound/watch_trace.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "sound/device_traits.h"
#include "sound/loss_watch.h"

namespace {

using std::chrono::nanoseconds;

// The events' names, in the order of watch_event_kind.
constexpr std::array<std::string_view, 7> event_names = {"opened",   "started",   "looked", "continued",
                                                         "stopping", "disturbed", "learned"};

long long ns(nanoseconds t)
{
    return static_cast<long long>(t.count());
}

void write_reading(std::FILE* trace, const device_reading& r)
{
    (void)std::fprintf(trace, " %lld %lld %lld %d", ns(r.wall), ns(r.clock), ns(r.latency), r.connected ? 1 : 0);
}

void write_anchor(std::FILE* trace, const std::optional<stream_anchor>& anchor)
{
    // Both branches write three words, so an absent anchor takes up as many places as a present
    // one.
    if (anchor) {
        (void)std::fprintf(trace, " %llu %lld %u", static_cast<unsigned long long>(anchor->position), ns(anchor->clock),
                           anchor->rate);
    } else {
        (void)std::fprintf(trace, " - - -");
    }
}

// The words of a line, one at a time.
struct words {
    std::string_view rest;

    // Skips leading spaces and cuts off the next word: " 12 0" gives "12" and leaves " 0". Without
    // a further space, find returns npos, which min turns into the rest's length; at the line's
    // end the word is empty.
    std::string_view next()
    {
        while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
        const std::size_t end = std::min(rest.find(' '), rest.size());
        const std::string_view word = rest.substr(0, end);
        rest.remove_prefix(end);
        return word;
    }

    // The word is used up even when it does not parse. An empty word or a number out of Number's
    // range fails, so a line cut short is noticed here.
    template <class Number>
    bool number(Number& value)
    {
        const std::string_view word = next();
        return std::from_chars(word.data(), word.data() + word.size(), value).ec == std::errc {} && !word.empty();
    }

    bool time(nanoseconds& value)
    {
        long long count = 0;
        if (!number(count)) return false;
        value = nanoseconds(count);
        return true;
    }

    bool flag(bool& value)
    {
        int n = 0;
        if (!number(n)) return false;
        value = n != 0;
        return true;
    }

    // The && chain takes the words from left to right, in the order write_reading puts them, and
    // stops at the first that fails.
    bool reading(device_reading& r) { return time(r.wall) && time(r.clock) && time(r.latency) && flag(r.connected); }

    bool anchor(std::optional<stream_anchor>& a)
    {
        // Looks ahead through a temporary copy, so rest still begins at the anchor's first word if
        // that is a number.
        if (words {rest}.next() == "-") {
            for (int k = 0; k < 3; ++k) next();
            a.reset();
            return true;
        }
        // Filled in apart from a, which stays as it was when one of the three numbers fails.
        stream_anchor given;
        if (!number(given.position) || !time(given.clock) || !number(given.rate)) return false;
        a = given;
        return true;
    }
};

}  // namespace

void write_watch_event(std::FILE* trace, const watch_event& e)
{
    // A record that cannot be written is one the tests and the benchmarks see short.
    (void)std::fprintf(trace, "%.*s", int(event_names[std::size_t(e.kind)].size()),
                       event_names[std::size_t(e.kind)].data());
    switch (e.kind) {
    case watch_event_kind::opened:
    case watch_event_kind::learned:
        (void)std::fprintf(trace, " %d %d %d %d %d", e.traits.has_clock, e.traits.tells_source_place,
                           e.traits.reports_disconnect, e.traits.buffers_ahead, e.traits.clock_follows_wall);
        break;
    case watch_event_kind::started:
    case watch_event_kind::looked:
        // A look with no anchor may read "looked 5000 4000 1000 1 1 882 - - -": wall, clock,
        // latency, connected, source playing, samples handed, then the empty anchor.
        write_reading(trace, e.reading);
        (void)std::fprintf(trace, " %d %llu", e.source_playing ? 1 : 0, static_cast<unsigned long long>(e.handed));
        write_anchor(trace, e.anchor);
        break;
    case watch_event_kind::continued: (void)std::fprintf(trace, " %lld", ns(e.continued_at)); break;
    case watch_event_kind::stopping: write_reading(trace, e.reading); break;
    case watch_event_kind::disturbed: break;
    }
    (void)std::fputc('\n', trace);
}

std::optional<watch_event> read_watch_event(std::string_view line)
{
    words w {line};
    const std::string_view name = w.next();
    watch_event e;
    std::size_t k = 0;
    while (k < event_names.size() && event_names[k] != name) ++k;
    // A comment or an empty line ends here too, since its first word matches no name. Past this
    // point k is a valid index, which the cast to a kind relies on.
    if (k == event_names.size()) return std::nullopt;
    e.kind = static_cast<watch_event_kind>(k);
    bool read = false;
    switch (e.kind) {
    case watch_event_kind::opened:
    case watch_event_kind::learned:
        read = w.flag(e.traits.has_clock) && w.flag(e.traits.tells_source_place) &&
               w.flag(e.traits.reports_disconnect) && w.flag(e.traits.buffers_ahead) &&
               w.flag(e.traits.clock_follows_wall);
        break;
    case watch_event_kind::started:
    case watch_event_kind::looked:
        read = w.reading(e.reading) && w.flag(e.source_playing) && w.number(e.handed) && w.anchor(e.anchor);
        break;
    case watch_event_kind::continued: read = w.time(e.continued_at); break;
    case watch_event_kind::stopping: read = w.reading(e.reading); break;
    case watch_event_kind::disturbed: read = true; break;
    }
    // A missing or unreadable field rejects the whole event, so no half-filled one reaches the
    // caller.
    if (!read) return std::nullopt;
    return e;
}

loss_watch replayed(const std::vector<watch_event>& events)
{
    loss_watch watch;
    for (const watch_event& e : events) watch_on(watch, e);
    watch_event end;
    end.kind = watch_event_kind::stopping;
    // The closing event repeats the last reading the watch kept, so it brings no newer times; a
    // watch that kept none gets a default reading.
    end.reading = watch.last.value_or(device_reading {});
    watch_on(watch, end);
    return watch;
}
