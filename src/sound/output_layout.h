// How the tool's mono sound goes out on the device's channels. OpenAL Soft pans a mono source to
// the front centre: on a stereo output each channel gets it 4.5 dB down. So on an output of more
// than one channel the source plays frames of several channels straight to the output's own
// (direct channels), every front channel the sample itself: each is as loud as the file.
#pragma once

#include <al.h>
#include <alc.h>

#include <cstdint>

struct output_layout {
    ALenum format = AL_FORMAT_MONO16;
    int channels = 1;            // samples a frame
    std::uint32_t carrying = 1;  // bit k set: channel k of a frame carries the sample, the others are 0
    bool direct = false;         // the source plays its channels to the output's (AL_DIRECT_CHANNELS_SOFT)
};

// Where the output encodes stereo as UHJ (a setting of OpenAL Soft's), which direct channels go
// through too (a tone 0.9 dB louder, and clipped), the device is reset to plain stereo. Called
// where the device's threads are started (see open_default_device), its context created.
void leave_stereo_unencoded(ALCdevice* device);

// The layout for the device whose context is current, from what the library reports: the
// output's mode where it tells it (ALC_SOFT_output_mode, once the context exists); else the front
// channels of a 5.1 frame played direct, which a mono output takes from its centre and a stereo
// one from its left and right; mono where the library has neither direct channels nor 5.1 buffers.
output_layout layout_for(ALCdevice* device);

// The frames of `count` samples in the layout, into `frames` (room for count × channels).
void spread(const output_layout& layout, const std::int16_t* samples, std::uint64_t count, std::int16_t* frames);
