// Feeds recorded traces of the device stream to the loss watch again and sets its verdict
// against what the recording of the server showed: replay_traces [-v] TRACE...
// Each trace's "# truth missing=N" line says how many samples the recording lacked. The traces
// of one scenario and route (the name before "-RUN.trace") make a row: heard whole and said
// nothing, heard whole and reported (a false alarm), sound missing and reported, sound missing
// and nothing said (a silent loss). Not a test: the table test in tests/ holds the verdicts.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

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

}  // namespace

int main(int argc, char* argv[])
{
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
            if (line.rfind("# truth missing=", 0) == 0) missing = std::stol(line.substr(16));
            if (const auto event = read_watch_event(line)) {
                if (first_wall < 0 && event->kind != watch_event_kind::opened) first_wall = event->reading.wall.count();
                const bool had = watch.pending.has_value();
                watch_on(watch, *event);
                const double at = (double(event->reading.wall.count()) - double(first_wall)) / 1e6;
                if (debug && !had && watch.pending) {
                    std::printf("  %.1f ms: disturbance, dry %.1f ms%s%s\n", at, double(watch.pending->dry.count()) / 1e6,
                                watch.pending->tool_stopped ? ", tool stopped" : "",
                                watch.pending->source_had_sound ? ", source had sound" : "");
                }
                if (debug && had && !watch.pending) std::printf("  %.1f ms: judged, verdict %s\n", at, verdict_name(watch));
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
                    r.silent > 0 ? "  <-- silent loss" : r.false_alarm > 1 ? "  <-- false alarms" : "");
    }
}
