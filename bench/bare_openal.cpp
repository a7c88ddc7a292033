// The least a program does to play a tone through OpenAL: open the default device, create a
// context, queue one buffer of a sine, play it, wait until the source has stopped, close.
// With "paused", the device is paused before its context is made (ALC_SOFT_pause_device), so
// that its mixer queues no silence ahead of the tone, and resumed once the source plays: the
// first cycle then takes the tone.
// Usage: bare_openal FREQUENCY SECONDS [paused]. The server benchmarks play it beside the tool.
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string_view>
#include <thread>
#include <vector>

int main(int argc, char* argv[])
{
    const bool paused = argc == 4 && std::string_view(argv[3]) == "paused";
    if (argc != 3 && !paused) {
        std::fputs("usage: bare_openal FREQUENCY SECONDS [paused]\n", stderr);
        return 2;
    }
    const double frequency = std::atof(argv[1]);
    constexpr int rate = 44100;
    std::vector<ALshort> samples(static_cast<std::size_t>(std::atof(argv[2]) * rate));
    for (std::size_t k = 0; k < samples.size(); ++k) {
        samples[k] = static_cast<ALshort>(32767 * std::sin(2 * std::numbers::pi * frequency * k / rate));
    }

    ALCdevice* device = alcOpenDevice(nullptr);
    auto* pause = paused && device != nullptr
                      ? reinterpret_cast<LPALCDEVICEPAUSESOFT>(alcGetProcAddress(device, "alcDevicePauseSOFT"))
                      : nullptr;
    auto* resume = paused && device != nullptr
                       ? reinterpret_cast<LPALCDEVICERESUMESOFT>(alcGetProcAddress(device, "alcDeviceResumeSOFT"))
                       : nullptr;
    if (paused && (pause == nullptr || resume == nullptr)) {
        std::fputs("bare_openal: the device cannot be paused\n", stderr);
        return 1;
    }
    if (pause != nullptr) pause(device);
    ALCcontext* context = device != nullptr ? alcCreateContext(device, nullptr) : nullptr;
    if (context == nullptr || alcMakeContextCurrent(context) != ALC_TRUE) {
        std::fputs("bare_openal: no device\n", stderr);
        return 1;
    }
    ALuint buffer = 0, source = 0;
    alGenBuffers(1, &buffer);
    alBufferData(buffer, AL_FORMAT_MONO16, samples.data(), static_cast<ALsizei>(samples.size() * 2), rate);
    alGenSources(1, &source);
    alSourceQueueBuffers(source, 1, &buffer);
    alSourcePlay(source);
    if (resume != nullptr) resume(device);
    for (ALint state = AL_PLAYING; state == AL_PLAYING;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        alGetSourcei(source, AL_SOURCE_STATE, &state);
    }
    const bool played = alGetError() == AL_NO_ERROR;
    alDeleteSources(1, &source);
    alDeleteBuffers(1, &buffer);
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(context);
    alcCloseDevice(device);
    return played ? 0 : 1;
}
