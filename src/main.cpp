// The tool's entry point: the standard descriptors made safe, the signals caught, the run, and
// its end by the signal that interrupted it.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "process/interruption.h"
#include "tweeq.h"

namespace {

// A standard descriptor that the process was started without is held by /dev/null before
// anything else is opened. Otherwise the .wav file could take descriptor 1 or 2 and receive the
// token echo or the FCC report among its samples. It is held the wrong way round, so that it
// is still as good as closed: standard input opened for writing only, which "-I" refuses;
// standard output and error for reading only, so that text meant for them fails to be written
// and makes the exit status 1, as a write error does. Returns false when a descriptor cannot
// be held: then the run must not start.
bool hold_closed_standard_descriptors()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1) continue;
        // The lowest free descriptor: fd.
        const int held = open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
        if (held != fd) {
            if (held >= 0) close(held);
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char* argv[])
{
    if (!hold_closed_standard_descriptors()) return 1;
    catch_interruptions();
    int status = tweeq_main(argc, argv);
    if (interruption() != 0) die_of_interruption();
    // Standard output is closed here so that a failure to write its last bytes is seen.
    if (std::fclose(stdout) != 0) status = 1;
    return status;
}
