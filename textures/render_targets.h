#pragma once
// Off-screen drawing: render-target textures and surfaces, the common render targets scenes
// share, drawing another scene's function into a target or the six faces of a cube, copies
// between the current target and textures, and full-screen overlays.

#include "platform/d3dx/math3d.h"
#include "textures/texture_handles.h"

#include <string>

// Requested widths beyond the display width give the display size instead.
TextureHandle createRenderTarget(int width, int height);
TextureHandle createMipmappedRenderTarget(int width, int height);
// The first common target with this id, size and mipmapped value, made on first request and
// kept for the rest of the run.
TextureHandle getCommonRenderTarget(int id, int mipmapped, int width, int height);
// The size of the device's current render target 0; untouched without one.
void getRenderTargetSize(int& width, int& height);
SurfaceHandle createSurfaceRenderTarget(int width, int height);

// Runs `function` of `scene` with the target as render target 0, after clearing it to the
// colour (alpha ignored) and depth 1.
void renderToTexture(const TextureHandle& texture, const std::string& scene,
                     const std::string& function, const ColorValue& clear);
void renderToSurface(const SurfaceHandle& surface, const std::string& scene,
                     const std::string& function);
// The six faces seen from `position` with a 90-degree projection; the camera keeps that
// projection afterwards, the device gets its own transforms back.
void renderToFromPosition(const CubeTextureHandle& cube, const Vector3& position, float range,
                          const std::string& scene, const std::string& function);

void renderOverlay(const TextureHandle& texture, int x, int y);
void renderOverlayForVertexShader(const TextureHandle& texture);
void renderSupersampleOverlayForVertexShader(const TextureHandle& texture);
void renderScaledOverlay(const TextureHandle& texture, float x, float y, float scaleX,
                         float scaleY);

void copyFromBackBuffer(const TextureHandle& texture);
void copySurfaceToTexture(const SurfaceHandle& surface, const TextureHandle& texture);
