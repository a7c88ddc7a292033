// The least a program does to play a tone through OpenAL: open the default device, create a
// context, queue one buffer of a sine, play it, wait until the source has stopped, close.
// Usage: bare_openal FREQUENCY SECONDS. The server benchmark plays it beside the tool.
#include <AL/al.h>
#include <AL/alc.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <thread>
#include <vector>

int main(int argc, char* argv[])
{
    if (argc != 3) {
        std::fputs("usage: bare_openal FREQUENCY SECONDS\n", stderr);
        return 2;
    }
    const double frequency = std::atof(argv[1]);
    constexpr int rate = 44100;
    std::vector<ALshort> samples(static_cast<std::size_t>(std::atof(argv[2]) * rate));
    for (std::size_t k = 0; k < samples.size(); ++k) {
        samples[k] = static_cast<ALshort>(32767 * std::sin(2 * std::numbers::pi * frequency * k / rate));
    }

    ALCdevice* device = alcOpenDevice(nullptr);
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
