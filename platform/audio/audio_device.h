#pragma once
// The sound card: a device that pulls stereo float frames from the mixer on its own thread.

#include <functional>
#include <memory>
#include <string>

// Called on the device's thread; must fill all frames (interleaved stereo).
using AudioPull = std::function<void(float* stereo, int frames)>;

class AudioDevice {
public:
    virtual ~AudioDevice() = default;
    // Frames the device asks for at a time; the latency between a pull and the moment its
    // first frame is heard is about one such buffer.
    virtual int bufferFrames() const = 0;
    virtual std::string driverName() const = 0;
};

// Opens the default output device at sampleRate, stereo, and starts pulling. Null (with the
// reason in error) when there is no usable device.
std::unique_ptr<AudioDevice> openDefaultAudioDevice(int sampleRate, AudioPull pull,
                                                    std::string& error);
