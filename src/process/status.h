// Status codes: the status of every fallible operation of the tool, its name, and the line the
// driver prints for it at the end of a run.
#pragma once

#include <cstdint>

// Status of every fallible operation. 0 is success; SE_EXIT ends a run quietly.
enum sound_error : std::uint32_t {
    SE_NO_ERROR,
    SE_EXIT,
    SE_NO_DEVICE,
    SE_NO_CONTEXT,
    SE_UNKNOWN,
    SE_INVALID_NAME,
    SE_INVALID_ENUM,
    SE_INVALID_VALUE,
    SE_INVALID_OPERATION,
    SE_OUT_OF_MEMORY,
    SE_INVALID_FREQUENCY,
    SE_INVALID_WPM,
    SE_INVALID_BPM,
    SE_INVALID_MIDI,
    SE_INVALID_NOTE,
    SE_INVALID_TIME,
    SE_INVALID_GAP,
    SE_INVALID_OPTION,
    SE_INVALID_REPEATS,
    SE_FILE_READ_ERROR,
    SE_INPUT_FILE_OPEN_ERROR,
    SE_OUTPUT_FILE_OPEN_ERROR,
    SE_FILE_ALREADY_OPEN_ERROR,
    SE_FILE_WRITE_ERROR,
    SE_INVALID_FILE_FORMAT,
};

// An OpenAL error code (as alGetError returns it) as a status.
sound_error al_to_se_error(std::int32_t error);
// The member's name, "SE_UNKNOWN" for any value above 24. Static text.
const char* sound_error_text(sound_error code);
// The line the driver prints for a final status, or nullptr when it prints nothing.
const char* exit_message(sound_error code);
