// Feeds recorded traces of the device stream to the loss watch again and sets its verdict
// against what the recording of the server showed: replay_traces [-v|-d] TRACE...
// With --trim IN OUT, writes IN without the looks that say nothing new (see trimmed), and fails
// where the watch's verdict on the two differs.
// Each trace's "# truth missing=N" line says how many samples the recording lacked (and "doubled=M"
// how many it held twice, across two sinks). The traces
// of one scenario and route (the name before "-RUN.trace") make a row: heard whole and said
// nothing, heard whole and reported (a false alarm), sound missing and reported, sound missing
// and nothing said (a silent loss). Not a test: the table test in tests/ holds the verdicts.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sound/loss_watch.h"
#include "sound/watch_trace.h"

namespace {

struct row {
    int whole = 0, false_alarm = 0, told = 0, silent = 0;
};

const char* verdict_name(const loss_watch& w)
{
    if (w.gone) return "gone";
    switch (w.verdict) {
    case sound_loss::none: return "whole";
    case sound_loss::stalled: return "stalled";
    case sound_loss::dropped: return "dropped";
    }
    return "?";
}

struct recorded {
    std::vector<std::string> lines;
    std::vector<std::optional<watch_event>> events;  // of each line
};

recorded read_trace(const char* path)
{
    recorded r;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        r.events.push_back(read_watch_event(line));
        r.lines.push_back(line);
    }
    return r;
}

// The trace without the looks that say nothing new: of a run of looks at one value of the
// device's clock, with the source as it was, the first and the last are kept, and every look
// from a stand of the clock longer than `eventful` until `after` past its end, and around every
// other event.
std::vector<bool> kept_lines(const recorded& r)
{
    using std::chrono::milliseconds;
    constexpr milliseconds eventful {60}, after {400};
    std::vector<bool> keep(r.lines.size(), true);
    std::chrono::nanoseconds busy_until {};
    for (std::size_t k = 0; k < r.lines.size(); ++k) {
        const auto& e = r.events[k];
        if (!e || e->kind != watch_event_kind::looked) {
            if (e && e->kind != watch_event_kind::continued) busy_until = e->reading.wall + after;
            if (e && e->kind == watch_event_kind::continued) busy_until = e->continued_at + after;
            continue;
        }
        std::optional<watch_event> before, next;
        for (std::size_t j = k; j-- > 0;) {
            if (r.events[j] && r.events[j]->kind == watch_event_kind::looked) {
                before = r.events[j];
                break;
            }
            if (r.events[j]) break;
        }
        for (std::size_t j = k + 1; j < r.lines.size(); ++j) {
            if (r.events[j] && r.events[j]->kind == watch_event_kind::looked) {
                next = r.events[j];
                break;
            }
            if (r.events[j]) break;
        }
        const auto same = [&](const std::optional<watch_event>& o) {
            return o && o->reading.clock == e->reading.clock && o->source_playing == e->source_playing &&
                   o->handed == e->handed && o->reading.connected == e->reading.connected &&
                   (o->reading.latency == std::chrono::nanoseconds::zero()) ==
                       (e->reading.latency == std::chrono::nanoseconds::zero());
        };
        if (before && e->reading.clock != before->reading.clock) {
            // The clock moved: a stand longer than eventful before it makes what follows eventful.
            for (std::size_t j = k; j-- > 0;) {
                if (r.events[j] && r.events[j]->kind == watch_event_kind::looked &&
                    r.events[j]->reading.clock != before->reading.clock) {
                    if (before->reading.wall - r.events[j]->reading.wall > eventful)
                        busy_until = e->reading.wall + after;
                    break;
                }
                if (j == 0) busy_until = e->reading.wall + after;
            }
        }
        if (e->reading.wall < busy_until) continue;
        keep[k] = !(same(before) && same(next));
    }
    return keep;
}

int trim(const char* in, const char* out)
{
    const recorded r = read_trace(in);
    const std::vector<bool> keep = kept_lines(r);
    std::vector<watch_event> all, some;
    std::ofstream written(out);
    for (std::size_t k = 0; k < r.lines.size(); ++k) {
        if (r.events[k]) all.push_back(*r.events[k]);
        if (!keep[k]) continue;
        if (r.events[k]) some.push_back(*r.events[k]);
        written << r.lines[k] << "\n";
    }
    const loss_watch a = replayed(all), b = replayed(some);
    if (a.verdict != b.verdict || a.gone != b.gone) {
        std::fprintf(stderr, "%s: the trimmed trace gives another verdict\n", in);
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc == 4 && std::strcmp(argv[1], "--trim") == 0) return trim(argv[2], argv[3]);
    bool verbose = false;
    bool debug = false;
    std::map<std::string, row> rows;
    for (int k = 1; k < argc; ++k) {
        if (std::strcmp(argv[k], "-v") == 0) {
            verbose = true;
            continue;
        }
        if (std::strcmp(argv[k], "-d") == 0) {
            debug = verbose = true;
            continue;
        }
        std::ifstream in(argv[k]);
        loss_watch watch;
        long missing = -1;
        long long first_wall = -1;
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("# truth missing=", 0) == 0) {
                missing = std::stol(line.substr(16));
                // Samples heard twice (a recording of two sinks) were not heard once either.
                if (const std::size_t at = line.find(" doubled="); at != std::string::npos)
                    missing += std::stol(line.substr(at + 9));
            }
            if (const auto event = read_watch_event(line)) {
                if (first_wall < 0 && event->kind != watch_event_kind::opened) first_wall = event->reading.wall.count();
                const bool had = watch.pending.has_value();
                watch_on(watch, *event);
                const double at = (double(event->reading.wall.count()) - double(first_wall)) / 1e6;
                if (debug && !had && watch.pending) {
                    std::printf("  %.1f ms: disturbance, dry %.1f ms%s%s\n", at,
                                double(watch.pending->dry.count()) / 1e6,
                                watch.pending->tool_stopped ? ", tool stopped" : "",
                                watch.pending->source_had_sound ? ", source had sound" : "");
                }
                if (debug && had && !watch.pending)
                    std::printf("  %.1f ms: judged, verdict %s\n", at, verdict_name(watch));
            }
        }
        watch_event end;
        end.kind = watch_event_kind::stopping;
        end.reading = watch.last.value_or(device_reading {});
        watch_on(watch, end);
        if (missing < 0) continue;
        std::string name = argv[k];
        name = name.substr(name.rfind('/') + 1);
        name = name.substr(0, name.rfind('-'));
        const bool reported = watch.verdict != sound_loss::none || watch.gone;
        row& r = rows[name];
        ++(missing == 0 ? (reported ? r.false_alarm : r.whole) : (reported ? r.told : r.silent));
        if (verbose && ((missing == 0) == reported)) {
            std::printf("%s: missing %ld, %s", argv[k], missing, verdict_name(watch));
            if (watch.reported) {
                const disturbance& d = *watch.reported;
                std::printf(" (at %.1f ms: dry %.1f ms, fell %.1f ms, unheard %.1f ms%s%s)",
                            (double(d.moved_on.count()) - double(first_wall)) / 1e6, double(d.dry.count()) / 1e6,
                            d.lowest_lead_after == std::chrono::nanoseconds::max()
                                ? 0.0
                                : double((d.lead_before - d.lowest_lead_after).count()) / 1e6,
                            double(watch.reported_unheard.count()) / 1e6, d.tool_stopped ? ", tool stopped" : "",
                            d.lowest_lead_after == std::chrono::nanoseconds::max() ? ", latency lost" : "");
            }
            std::printf("\n");
        }
    }
    std::printf("%-75s %6s %6s %6s %6s\n", "row", "whole", "false", "told", "SILENT");
    for (const auto& [name, r] : rows) {
        std::printf("%-75s %6d %6d %6d %6d%s\n", name.c_str(), r.whole, r.false_alarm, r.told, r.silent,
                    r.silent > 0        ? "  <-- silent loss"
                    : r.false_alarm > 1 ? "  <-- false alarms"
                                        : "");
    }
}
