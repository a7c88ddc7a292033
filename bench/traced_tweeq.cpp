// The tool with every event its device stream fed the loss watch recorded into a file:
// traced_tweeq TRACE ARGS...
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "process/interruption.h"
#include "sound/device_stream.h"
#include "tweeq.h"

int main(int argc, char* argv[])
{
    if (argc < 2) return 2;
    std::FILE* trace = std::fopen(argv[1], "w");
    if (trace == nullptr) return 2;
    record_watch_events(trace);
    catch_interruptions();
    argv[1] = argv[0];
    int status = tweeq_main(argc - 1, argv + 1);
    std::fclose(trace);
    if (interruption() != 0) die_of_interruption();
    if (std::fclose(stdout) != 0) status = 1;
    return status;
}
