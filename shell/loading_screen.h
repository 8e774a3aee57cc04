#pragma once
// The progress display shown while the demo prepares.

#include "textures/texture_handles.h"
#include "textures/texture_system.h"
#include "timeline/demo.h"

class IDirect3DDevice9;

class LoadingScreen final : public ProgressDisplay {
public:
    // Reads the size of render target 0 and loads the two loader images (a missing one is an
    // engine fatal error).
    LoadingScreen(IDirect3DDevice9* device, tavik::textures::TextureSystem& textures);
    // p in [0, 1]: the background fades from white to black while the bar grows. Escape ends the
    // process with exit code 1.
    void draw(float p) override;

private:
    void drawImage(const TextureHandle& image, float widthFactor);

    IDirect3DDevice9* device_;
    int screenWidthPixels_ = 0;
    int screenHeightPixels_ = 0;
    TextureHandle loaderImage_;
    TextureHandle loaderBarImage_;
};
