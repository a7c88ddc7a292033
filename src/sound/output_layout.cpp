#include "sound/output_layout.h"

#include <al.h>
#include <alc.h>
#include <alext.h>

#include <array>
#include <cstdint>

#include "sound/synthesis.h"

namespace {

// ALC_SOFT_output_mode's names, which the headers of OpenAL Soft 1.19 do not have.
constexpr ALCenum output_mode = 0x19AC;
constexpr ALCint mono_output = 0x1500;
constexpr ALCint quad_output = 0x1503;
constexpr ALCint surround_5_1_output = 0x1504;
constexpr ALCint surround_6_1_output = 0x1505;
constexpr ALCint surround_7_1_output = 0x1506;
constexpr ALCint basic_stereo_output = 0x19AE;
constexpr ALCint uhj_stereo_output = 0x19AF;
constexpr ALCint hrtf_stereo_output = 0x19B2;

// The layouts: a mono buffer; a stereo frame, both channels the sample; a 5.1 frame (front left,
// front right, front centre, low-frequency, side left, side right), the three front channels the
// sample.
constexpr std::uint32_t left_and_right = 0b11;
constexpr std::uint32_t front_three = 0b111;

// Frames are played direct where the library can (AL_SOFT_direct_channels); mono otherwise.
bool plays_direct()
{
    return alIsExtensionPresent("AL_SOFT_direct_channels") == AL_TRUE;
}

output_layout stereo_frames()
{
    if (!plays_direct()) return {};
    return {AL_FORMAT_STEREO16, 2, left_and_right, true};
}

// 5.1 buffers, where the library has them (AL_EXT_MCFORMATS).
output_layout surround_frames()
{
    const ALenum format = alGetEnumValue("AL_FORMAT_51CHN16");
    if (format == 0 || format == -1 || !plays_direct()) return {};
    return {format, 6, front_three, true};
}

// The output's mode, where the device tells it; 0 where it does not.
ALCint output_mode_of(ALCdevice* device)
{
    if (alcIsExtensionPresent(device, "ALC_SOFT_output_mode") != ALC_TRUE) return 0;
    ALCint mode = 0;
    alcGetIntegerv(device, output_mode, 1, &mode);
    return alcGetError(device) == ALC_NO_ERROR ? mode : 0;
}

// What each output mode takes, where the device tells its mode. A mode not in the table keeps the
// mono buffer, which OpenAL Soft plays on any output.
struct mode_layout {
    ALCint mode;
    bool surround;  // a 5.1 frame; otherwise a stereo one
};
constexpr std::array<mode_layout, 7> layouts_by_mode = {{
    {basic_stereo_output, false},
    {uhj_stereo_output, false},
    {hrtf_stereo_output, false},
    {quad_output, false},
    {surround_5_1_output, true},
    {surround_6_1_output, true},
    {surround_7_1_output, true},
}};

}  // namespace

void leave_stereo_unencoded(ALCdevice* device)
{
    if (output_mode_of(device) != uhj_stereo_output) return;
    if (alcIsExtensionPresent(device, "ALC_SOFT_HRTF") != ALC_TRUE) return;
    auto reset = reinterpret_cast<LPALCRESETDEVICESOFT>(alcGetProcAddress(device, "alcResetDeviceSOFT"));
    const std::array<ALCint, 5> plain = {output_mode, basic_stereo_output, ALC_FREQUENCY, ALCint(sample_rate), 0};
    if (reset != nullptr) (void)reset(device, plain.data());  // one that fails leaves the device as it was
}

output_layout layout_for(ALCdevice* device)
{
    const ALCint mode = output_mode_of(device);
    if (mode == 0) return surround_frames();
    if (mode == mono_output) return {};
    for (const mode_layout& m : layouts_by_mode) {
        if (m.mode == mode) return m.surround ? surround_frames() : stereo_frames();
    }
    return {};
}

void spread(const output_layout& layout, const std::int16_t* samples, std::uint64_t count, std::int16_t* frames)
{
    const auto channels = std::uint64_t(layout.channels);
    for (std::uint64_t k = 0; k < count; ++k) {
        for (std::uint64_t c = 0; c < channels; ++c) {
            frames[k * channels + c] = ((layout.carrying >> c) & 1U) != 0 ? samples[k] : std::int16_t(0);
        }
    }
}
