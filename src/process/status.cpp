/*
 * Turns status codes into text and OpenAL error codes into statuses. One constant table, indexed
 * directly by the status value, serves both text lookups, while the OpenAL mapping is a plain
 * switch that does not touch it. Nothing here changes state, and the strings returned are literals
 * that the caller must not free.
 */
#include "process/status.h"

#include <al.h>

#include <array>
#include <cstdint>

namespace {

// Every status, in the order of its value: its name, and the line the driver prints for it
// at the end of a run (none for success and for an informational option).
struct status_row {
    const char* name;
    // Carries its own newline; nullptr means there is nothing to print, so a caller has to test
    // for it first.
    const char* exit_message;
};
constexpr std::array<status_row, 25> statuses = {{
    {"SE_NO_ERROR", nullptr},
    {"SE_EXIT", nullptr},
    {"SE_NO_DEVICE", "Error: SE_NO_DEVICE\n"},
    {"SE_NO_CONTEXT", "Error: SE_NO_CONTEXT\n"},
    {"SE_UNKNOWN", "Error: unknown\n"},
    {"SE_INVALID_NAME", "Error: SE_INVALID_NAME\n"},
    {"SE_INVALID_ENUM", "Error: SE_INVALID_ENUM\n"},
    {"SE_INVALID_VALUE", "Error: SE_INVALID_VALUE\n"},
    {"SE_INVALID_OPERATION", "Error: SE_INVALID_OPERATION\n"},
    {"SE_OUT_OF_MEMORY", "Error: SE_OUT_OF_MEMORY\n"},
    {"SE_INVALID_FREQUENCY", "Error: SE_INVALID_FREQUENCY\n"},
    {"SE_INVALID_WPM", "Error: SE_INVALID_WPM\n"},
    {"SE_INVALID_BPM", "Error: SE_INVALID_BPM\n"},
    {"SE_INVALID_MIDI", "Error: SE_INVALID_MIDI\n"},
    {"SE_INVALID_NOTE", "Error: SE_INVALID_NOTE\n"},
    {"SE_INVALID_TIME", "Error: SE_INVALID_TIME\n"},
    {"SE_INVALID_GAP", "Error: SE_INVALID_GAP\n"},
    {"SE_INVALID_OPTION", "Error: SE_INVALID_OPTION\n"},
    {"SE_INVALID_REPEATS", "Error: SE_INVALID_REPEATS\n"},
    {"SE_FILE_READ_ERROR", "Error: SE_FILE_READ_ERROR\n"},
    {"SE_INPUT_FILE_OPEN_ERROR", "Error: SE_INPUT_FILE_OPEN_ERROR\n"},
    {"SE_OUTPUT_FILE_OPEN_ERROR", "Error: SE_OUTPUT_FILE_OPEN_ERROR\n"},
    {"SE_FILE_ALREADY_OPEN_ERROR", "Error: SE_FILE_ALREADY_OPEN_ERROR\n"},
    {"SE_FILE_WRITE_ERROR", "Error: SE_FILE_WRITE_ERROR\n"},
    {"SE_INVALID_FILE_FORMAT", "Error: unknown\n"},
}};
// The declared size, 25, must equal the last enumerator, 24, plus one. Row order is not checked
// here, so a new status needs its row at the same position as in the enum.
static_assert(statuses.size() == SE_INVALID_FILE_FORMAT + 1, "one row for every status");

}  // namespace

sound_error al_to_se_error(std::int32_t error)
{
    switch (error) {
    case AL_NO_ERROR: return SE_NO_ERROR;
    case AL_INVALID_NAME: return SE_INVALID_NAME;
    case AL_INVALID_ENUM: return SE_INVALID_ENUM;
    case AL_INVALID_VALUE: return SE_INVALID_VALUE;
    case AL_INVALID_OPERATION: return SE_INVALID_OPERATION;
    case AL_OUT_OF_MEMORY: return SE_OUT_OF_MEMORY;
    // A code outside the six above still counts as a failure, not as success.
    default: return SE_UNKNOWN;
    }
}

const char* sound_error_text(sound_error code)
{
    // The enum's underlying type is unsigned, so one upper bound is enough: 24 reads the last row,
    // 25 takes the fallback.
    return code < statuses.size() ? statuses[code].name : "SE_UNKNOWN";
}

const char* exit_message(sound_error code)
{
    return code < statuses.size() ? statuses[code].exit_message : "Error: unknown\n";
}
