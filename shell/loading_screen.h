#pragma once
// The progress display shown while the demo prepares.

#include "textures/texture_handles.h"
#include "textures/texture_system.h"
#include "timeline/demo.h"

#include <functional>
#include <utility>

class IDirect3DDevice9;

class LoadingScreen final : public ProgressDisplay {
public:
    // Seconds on any monotonic scale.
    using Clock = std::function<double()>;
    // The shortest time between two pictures: what a 60 Hz display shows.
    static constexpr double kMinimumInterval = 1.0 / 60.0;

    // The two loader images: read (a missing one is an engine fatal error), then converted,
    // which needs no device and may run on any thread, so that the player converts them while
    // the device is made.
    struct Files {
        tavik::textures::TextureSystem::FileBytes loader;
        tavik::textures::TextureSystem::FileBytes bar;
    };
    struct Pictures {
        tavik::textures::PreparedTexture loader;
        tavik::textures::PreparedTexture bar;
    };
    static Files readFiles(tavik::textures::TextureSystem& textures);
    static Pictures convert(const Files& files);

    // Reads the size of render target 0 and makes the pictures' textures. Without a clock, the
    // steady clock of the process.
    LoadingScreen(IDirect3DDevice9* device, tavik::textures::TextureSystem& textures,
                  Pictures pictures, Clock clock = {});
    // Reads the pictures itself.
    LoadingScreen(IDirect3DDevice9* device, tavik::textures::TextureSystem& textures,
                  Clock clock = {})
        : LoadingScreen(device, textures, convert(readFiles(textures)), std::move(clock)) {}
    // p in [0, 1]: the background fades from white to black while the bar grows. Escape or a
    // stop signal (SIGINT, SIGTERM) ends the process with exit code 1, its outputs closed. The
    // first call always shows its picture; a later one only when its picture differs from the one
    // on screen and the previous came at least kMinimumInterval before, otherwise it is kept for
    // finish().
    void draw(float p) override;
    // Shows the last requested picture if it was held back.
    void finish();

private:
    struct Picture {
        int barPixels = -1;
        unsigned shade = 0;
        bool operator==(const Picture&) const = default;
    };
    Picture pictureAt(float p) const;
    void show(float p, bool present);
    void drawImage(const TextureHandle& image, float widthFactor, bool present);

    IDirect3DDevice9* device_;
    Clock clock_;
    int screenWidthPixels_ = 0;
    int screenHeightPixels_ = 0;
    TextureHandle loaderImage_;
    TextureHandle loaderBarImage_;
    bool shownOnce_ = false;
    Picture shown_;
    double shownAt_ = 0.0;
    bool held_ = false;
    float heldProgress_ = 0.0f;
};
