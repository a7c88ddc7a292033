#include "sound/device_opening.h"

#include <al.h>
#include <alc.h>
#include <alext.h>

#include <pthread.h>
#include <signal.h>

#include <array>

#include "process/interruption_internal.h"
#include "process/status.h"
#include "sound/device_traits.h"
#include "sound/headroom.h"
#include "sound/output_layout.h"
#include "sound/server_events.h"
#include "sound/synthesis.h"

namespace {

// How long the opening waits for the server to say what it is: a local server answers within a
// few milliseconds; one that does not is not held paused for.
constexpr int server_told_within_ms = 30;

// Holds the device paused where its server plays a stream from its first write on.
void hold_paused_where_it_helps(opened_device& opened)
{
    if (alcIsExtensionPresent(opened.device, "ALC_SOFT_pause_device") != ALC_TRUE) return;
    const auto pause = reinterpret_cast<LPALCDEVICEPAUSESOFT>(alcGetProcAddress(opened.device, "alcDevicePauseSOFT"));
    if (pause == nullptr || !server_is_pulseaudio(opened.server, server_told_within_ms)) return;
    pause(opened.device);
    opened.held_paused = alcGetError(opened.device) == ALC_NO_ERROR;
}

// The context mixes at the tool's own rate: where the output runs at another, the sound server
// resamples it once, as it does any other client's (OpenAL Soft 1.24's ALSA backend would open
// at 48000 Hz even on a sink of 44100 Hz, and both would resample).
void* open_device(void* into)
{
    auto& opened = *static_cast<opened_device*>(into);
    opened.device = alcOpenDevice(nullptr);
    const std::array<ALCint, 3> attributes = {ALC_FREQUENCY, ALCint(sample_rate), 0};
    if (opened.device != nullptr && room_for_context()) {
        // The device has loaded its server's client library by now, where it has one.
        opened.server = listen_to_server();
        hold_paused_where_it_helps(opened);
        opened.context = alcCreateContext(opened.device, attributes.data());
    }
    if (opened.context != nullptr) leave_stereo_unencoded(opened.device);
    return nullptr;
}

}  // namespace

sound_error open_default_device(opened_device& opened)
{
    opened = {};
    const sigset_t unblocked = block_handled_signals();
    pthread_t thread {};
    const bool started = pthread_create(&thread, nullptr, open_device, &opened) == 0;
    begin_device_call();
    pthread_sigmask(SIG_SETMASK, &unblocked, nullptr);
    if (started) pthread_join(thread, nullptr);
    end_device_call();
    if (!started) return SE_OUT_OF_MEMORY;
    if (opened.device == nullptr) return device_failure(SE_NO_DEVICE);
    return opened.context == nullptr ? device_failure(SE_NO_CONTEXT) : SE_NO_ERROR;
}

void resume_held_device(opened_device& opened)
{
    if (!opened.held_paused) return;
    const auto resume = reinterpret_cast<LPALCDEVICERESUMESOFT>(
        alcGetProcAddress(opened.device, "alcDeviceResumeSOFT"));
    if (resume != nullptr) resume(opened.device);
    opened.held_paused = false;
}

device_traits reported_traits(ALCdevice* device, device_functions& functions)
{
    device_traits traits;
    traits.reports_disconnect = alcIsExtensionPresent(device, "ALC_EXT_disconnect") == ALC_TRUE;
    if (alcIsExtensionPresent(device, "ALC_SOFT_device_clock") == ALC_TRUE) {
        functions.get_device_integer64 = reinterpret_cast<LPALCGETINTEGER64VSOFT>(
            alcGetProcAddress(device, "alcGetInteger64vSOFT"));
    }
    traits.has_clock = functions.get_device_integer64 != nullptr;
    if (traits.has_clock && alIsExtensionPresent("AL_SOFT_source_latency") == AL_TRUE) {
        functions.get_source_integer64 = reinterpret_cast<LPALGETSOURCEI64VSOFT>(
            alGetProcAddress("alGetSourcei64vSOFT"));
    }
    traits.tells_source_place = functions.get_source_integer64 != nullptr;
    return traits;
}
