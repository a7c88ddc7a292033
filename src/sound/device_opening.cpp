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
#include "sound/synthesis.h"

namespace {

struct opening {
    ALCdevice* device = nullptr;
    ALCcontext* context = nullptr;
};

// The context mixes at the tool's own rate: where the output runs at another, the sound server
// resamples it once, as it does any other client's (OpenAL Soft 1.24's ALSA backend would open
// at 48000 Hz even on a sink of 44100 Hz, and both would resample).
void* open_device(void* into)
{
    auto* opened = static_cast<opening*>(into);
    opened->device = alcOpenDevice(nullptr);
    const std::array<ALCint, 3> attributes = {ALC_FREQUENCY, ALCint(sample_rate), 0};
    if (opened->device != nullptr && room_for_context()) {
        opened->context = alcCreateContext(opened->device, attributes.data());
    }
    if (opened->context != nullptr) leave_stereo_unencoded(opened->device);
    return nullptr;
}

}  // namespace

sound_error open_default_device(ALCdevice*& device, ALCcontext*& context)
{
    opening opened;
    const sigset_t unblocked = block_handled_signals();
    pthread_t thread {};
    const bool started = pthread_create(&thread, nullptr, open_device, &opened) == 0;
    begin_device_call();
    pthread_sigmask(SIG_SETMASK, &unblocked, nullptr);
    if (started) pthread_join(thread, nullptr);
    end_device_call();
    device = opened.device;
    context = opened.context;
    if (!started) return SE_OUT_OF_MEMORY;
    if (device == nullptr) return device_failure(SE_NO_DEVICE);
    return context == nullptr ? device_failure(SE_NO_CONTEXT) : SE_NO_ERROR;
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
