#include "tweeq/files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "process/status.h"
#include "sound/sink.h"
#include "sound/wave_format.h"
#include "tweeq/run_settings.h"

namespace {

// Whether descriptor fd is the open file `file` is: the same device and inode, a pipe
// included. The null device and its kin are shared harmlessly; a terminal is not.
bool is_same_file(int fd, const struct stat& file)
{
    struct stat other {};
    if (fd < 0 || fstat(fd, &other) != 0) return false;
    if (other.st_dev != file.st_dev || other.st_ino != file.st_ino) return false;
    return !S_ISCHR(file.st_mode) || isatty(fd);
}

bool is_wave_file(int fd)
{
    struct stat file {};
    return fstat(fd, &file) == 0 && is_same_file(output_file_descriptor(), file);
}

// Standard input is there when its descriptor is open for reading. A run started without
// it holds descriptor 0 with /dev/null opened for writing only (see main), which is no input.
bool standard_input_readable()
{
    const int flags = fcntl(fileno(stdin), F_GETFL);
    return flags != -1 && (flags & O_ACCMODE) != O_WRONLY;
}

// Whether the file open on fd is one the tool already writes text into or reads text from:
// its standard output or error, or the text input. Samples written there would be mixed
// with that text, or would replace the input before it is read.
bool is_in_use(const run_settings& rs, int fd)
{
    struct stat file {};
    if (fstat(fd, &file) != 0) return true;
    return is_same_file(STDOUT_FILENO, file) || is_same_file(STDERR_FILENO, file) ||
           (rs.input_file != nullptr && is_same_file(fileno(rs.input_file), file));
}

// Empties a regular file for the .wav header that begin_wave_file writes over its start: a
// longer file is cut to the header's length, a shorter one (a new file) is left as it is.
// Never cut to nothing: ext4 takes a file cut to nothing for one being replaced, and writes
// all of it out when it is closed, which holds up the end of a long run (an interrupted run
// too; bench/wav_bench.sh times a file written anew and over the one before).
bool make_room_for_header(int fd, const struct stat& file)
{
    if (!S_ISREG(file.st_mode) || file.st_size <= static_cast<off_t>(wave_header_size)) return true;
    return ftruncate(fd, static_cast<off_t>(wave_header_size)) == 0;
}

// Opens path for writing, creating it or emptying it; a file in use is refused before
// anything in it changes, and so is a terminal, by whatever name: samples are no text to show.
std::FILE* open_for_writing(const run_settings& rs, const char* path)
{
    const int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) return nullptr;
    struct stat file {};
    const bool usable = !isatty(fd) && !is_in_use(rs, fd) && fstat(fd, &file) == 0 && make_room_for_header(fd, file);
    std::FILE* stream = usable ? fdopen(fd, "wb") : nullptr;
    if (stream == nullptr) close(fd);
    return stream;
}

}  // namespace

void open_input(run_settings& rs, const char* path)
{
    if (rs.input_file != nullptr) {
        rs.status = SE_FILE_ALREADY_OPEN_ERROR;
        return;
    }
    rs.input_file = std::fopen(path, "r");
    if (rs.input_file == nullptr) {
        rs.status = SE_INPUT_FILE_OPEN_ERROR;
    } else if (is_wave_file(fileno(rs.input_file))) {
        // The file the samples go into would be read back as text.
        (void)std::fclose(rs.input_file);  // read only: nothing is lost
        rs.input_file = nullptr;
        rs.status = SE_INPUT_FILE_OPEN_ERROR;
    }
}

void use_standard_input(run_settings& rs)
{
    if (rs.input_file != nullptr) {
        rs.status = SE_FILE_ALREADY_OPEN_ERROR;
    } else if (!standard_input_readable() || is_wave_file(fileno(stdin))) {
        rs.status = SE_INPUT_FILE_OPEN_ERROR;
    } else {
        rs.input_file = stdin;
    }
}

void close_input(run_settings& rs)
{
    if (rs.input_file != nullptr && rs.input_file != stdin) (void)std::fclose(rs.input_file);
    rs.input_file = nullptr;
}

// The sink holds the file from here on, and every later sending goes into it.
void open_wave_file(run_settings& rs, const char* path)
{
    std::FILE* wave_file = open_for_writing(rs, path);
    rs.status = wave_file == nullptr ? SE_OUTPUT_FILE_OPEN_ERROR : send_into_file(wave_file);
}

// A failure to finish the file is reported also after an informational option: the file
// that was asked for is not what it should be.
void close_wave_file(run_settings& rs)
{
    const sound_error finished = finish_file();
    if (rs.status == SE_NO_ERROR || (rs.status == SE_EXIT && finished != SE_NO_ERROR)) rs.status = finished;
}
