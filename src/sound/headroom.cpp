#include "sound/headroom.h"

#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <cstddef>

#include "process/status.h"

namespace {

constexpr std::size_t mib = std::size_t(1) << 20;
constexpr std::size_t kib = std::size_t(1) << 10;

// The least stack of a thread of the device's: what every thread but the main one has on macOS,
// where OpenAL Soft runs too. A thread's stack follows the stack limit otherwise ("ulimit -s 20"
// gives 20 KiB, and libpulse overflows that while it reads its configuration).
constexpr std::size_t thread_stack_floor = 512 * kib;

// The least stack of the main thread: OpenAL Soft 1.24's PipeWire backend does part of its work
// on the calling thread, and overflows a stack of 16 KiB ("ulimit -s 16").
constexpr std::size_t main_stack_floor = 32 * kib;

// What OpenAL Soft 1.19 and 1.24 take of the address space, the stacks of threads apart: a
// context starts up to two threads (1.24's mixer and its event thread) and takes about 2.5 MiB
// more. A sound server's client library takes up to some 150 MiB
// to open a device (libpulse's shared memory pools, and arenas of the C library's malloc for its
// threads): with less room libpulse finds no device, and ALSA's pulse plugin waits for ever for
// the thread that it could not start. Which backend opens is OpenAL Soft's choice, so the room
// is made for a sound server's whatever the device.
constexpr int context_threads = 2;
constexpr std::size_t context_room = 4 * mib;
constexpr std::size_t server_device_room = 192 * mib;

// Whether the address space has room for `bytes` more: a mapping that reserves them without
// memory behind it counts against the limit as any other does.
bool has_room(std::size_t bytes)
{
    void* reserved = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (reserved == MAP_FAILED) return false;
    (void)munmap(reserved, bytes);  // a mapping just made is always released
    return true;
}

// The stack that a thread started with the default attributes has.
std::size_t default_thread_stack()
{
    pthread_attr_t attributes;
    std::size_t size = 0;
    if (pthread_attr_init(&attributes) != 0) return thread_stack_floor;
    if (pthread_attr_getstacksize(&attributes, &size) != 0) size = thread_stack_floor;
    (void)pthread_attr_destroy(&attributes);
    return size;
}

// Raises the stack of the threads started from now on to the floor, where the C library lets the
// default be set (glibc); elsewhere a thread's stack does not follow the stack limit.
std::size_t thread_stack()
{
    const std::size_t size = default_thread_stack();
#if defined(__GLIBC__)
    if (size < thread_stack_floor) {
        pthread_attr_t attributes;
        if (pthread_attr_init(&attributes) != 0) return size;
        const bool raised = pthread_attr_setstacksize(&attributes, thread_stack_floor) == 0 &&
                            pthread_setattr_default_np(&attributes) == 0;
        (void)pthread_attr_destroy(&attributes);
        if (raised) return thread_stack_floor;
    }
#endif
    return size;
}

// Whether the main thread's stack may grow to its floor: the soft limit is raised to it where the
// hard one lets it.
bool main_stack_fits()
{
    rlimit stack {};
    if (getrlimit(RLIMIT_STACK, &stack) != 0) return true;  // no limit that can be told
    if (stack.rlim_cur == RLIM_INFINITY || stack.rlim_cur >= main_stack_floor) return true;
    if (stack.rlim_max != RLIM_INFINITY && stack.rlim_max < main_stack_floor) return false;
    stack.rlim_cur = main_stack_floor;
    return setrlimit(RLIMIT_STACK, &stack) == 0;
}

}  // namespace

sound_error make_room_for_device()
{
    if (!main_stack_fits()) return SE_OUT_OF_MEMORY;
    // The thread that opens the device, a sound server's client library, and the context with its
    // threads.
    const std::size_t needed = (1 + context_threads) * thread_stack() + server_device_room + context_room;
    return has_room(needed) ? SE_NO_ERROR : SE_OUT_OF_MEMORY;
}

bool room_for_context()
{
    return has_room(context_threads * default_thread_stack() + context_room);
}

sound_error device_failure(sound_error usual)
{
    const std::size_t needed = usual == SE_NO_DEVICE ? server_device_room
                                                     : context_threads * default_thread_stack() + context_room;
    return has_room(needed) ? usual : SE_OUT_OF_MEMORY;
}
