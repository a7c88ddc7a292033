// A record of what the device stream fed the loss watch, a line an event, so that a real run's
// events can be fed to the watch again (the tests and the benchmarks; not the tool's own use).
#pragma once

#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

#include "sound/loss_watch.h"

// Writes the event as one line; times in nanoseconds.
void write_watch_event(std::FILE* trace, const watch_event& event);
// The event of such a line; none for a comment (a line that begins with "#") or a line that is
// no event.
std::optional<watch_event> read_watch_event(std::string_view line);
// The watch after a run's events, with what was left judged as the device stream does when the
// run ends.
loss_watch replayed(const std::vector<watch_event>& events);
