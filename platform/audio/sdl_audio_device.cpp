/*
 * Opens the default output device through SDL as interleaved stereo 32-bit floats and passes SDL's
 * callback requests on to the caller's pull function. openDefaultAudioDevice builds an
 * SdlAudioDevice and calls open, which quiets ALSA's stderr diagnostics, starts SDL's audio
 * subsystem, opens the device and unpauses it. From then on SDL calls callback on its own thread,
 * which turns a byte count into a frame count. The destructor closes the device before it quits
 * the subsystem, and undoes only the steps that open got through.
 */
#include "platform/audio/audio_device.h"

#include <SDL.h>

#include <dlfcn.h>

namespace {

// Has the same variadic signature as ALSA's error handler and drops every message it is given.
void ignoreAlsaDiagnostic(const char*, int, const char*, int, const char*, ...) {}

// ALSA prints its own complaints on stderr while SDL probes for a sound card; without one, a
// headless run would open with a screenful of them. We report the fallback ourselves, once.
void silenceAlsaDiagnostics() {
    using ErrorHandler = void (*)(const char*, int, const char*, int, const char*, ...);
    using SetHandler = int (*)(ErrorHandler);
    // With RTLD_NOLOAD the call succeeds only if the library is already mapped. Otherwise it is
    // loaded here, so that the handler is in place before SDL opens it. When neither call works
    // there is nothing to silence.
    void* alsa = dlopen("libasound.so.2", RTLD_LAZY | RTLD_NOLOAD);
    if (!alsa)
        alsa = dlopen("libasound.so.2", RTLD_LAZY);
    if (!alsa)
        return;
    if (auto set = reinterpret_cast<SetHandler>(dlsym(alsa, "snd_lib_error_set_handler")))
        set(ignoreAlsaDiagnostic);
    // Kept loaded: SDL uses the same library for output.
}

class SdlAudioDevice final : public AudioDevice {
public:
    explicit SdlAudioDevice(AudioPull pull) : pull_(std::move(pull)) {}
    // Each step is undone only if open reached it, so a device that failed halfway can still be
    // destroyed.
    ~SdlAudioDevice() override {
        if (device_ != 0)
            SDL_CloseAudioDevice(device_);
        if (subsystemStarted_)
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }

    bool open(int sampleRate, std::string& error) {
        silenceAlsaDiagnostics();
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            error = SDL_GetError();
            return false;
        }
        subsystemStarted_ = true;
        SDL_AudioSpec want{};
        want.freq = sampleRate;
        want.format = AUDIO_F32SYS;
        want.channels = 2;
        // This is only a request; once the device is open, the buffer size it actually got is read
        // from have.samples.
        want.samples = 1024;
        want.callback = &SdlAudioDevice::callback;
        want.userdata = this;
        SDL_AudioSpec have{};
        // No changes allowed: SDL converts to whatever the hardware takes.
        device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (device_ == 0) {
            error = SDL_GetError();
            return false;
        }
        bufferFrames_ = have.samples;
        const char* driver = SDL_GetCurrentAudioDriver();
        driver_ = driver ? driver : "";
        // SDL starts calling callback only after the device is unpaused, so pull_ must be ready
        // before this point.
        SDL_PauseAudioDevice(device_, 0);
        return true;
    }

    int bufferFrames() const override { return bufferFrames_; }
    std::string driverName() const override { return driver_; }

private:
    static void callback(void* user, Uint8* stream, int bytes) {
        auto* self = static_cast<SdlAudioDevice*>(user);
        // One frame is two floats, so 8 bytes; for example, 8192 bytes make 1024 frames.
        const int frames = bytes / static_cast<int>(2 * sizeof(float));
        self->pull_(reinterpret_cast<float*>(stream), frames);
    }

    AudioPull pull_;
    SDL_AudioDeviceID device_ = 0;
    bool subsystemStarted_ = false;
    // Holds 1024 until open replaces it with the size the device granted.
    int bufferFrames_ = 1024;
    std::string driver_;
};

} // namespace

std::unique_ptr<AudioDevice> openDefaultAudioDevice(int sampleRate, AudioPull pull,
                                                    std::string& error) {
    auto device = std::make_unique<SdlAudioDevice>(std::move(pull));
    if (!device->open(sampleRate, error))
        return nullptr;
    return device;
}
