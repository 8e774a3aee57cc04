// Creation of the Direct3D 9-shaped device and the services around it.
#pragma once

#include <string>
#include <vector>

#include "platform/gfx/d3d9.h"

enum class GraphicsBackend { OpenGLWindow, OpenGLHeadless, Recording };

// Null on failure (no OpenGL 4.5 context could be made for the backend).
IDirect3D9* Direct3DCreate9(UINT sdkVersion, GraphicsBackend backend);
// Starts loading the backend's driver on a helper thread, so that the caller can do work that
// needs no device meanwhile; Direct3DCreate9 then waits for it. Only the headless backend has
// such work: for the others this returns at once.
void Direct3DPrepare(GraphicsBackend backend);
// True while the driver Direct3DPrepare started is still loading.
bool Direct3DPreparing(GraphicsBackend backend);

// Devices made from now on say each distinct OpenGL error once on stderr (--diagnostics).
void Direct3DSetDiagnostics(bool on);

// The symbolic name of a result code, e.g. "D3DERR_NOTAVAILABLE".
const char* DXGetErrorString(HRESULT hr);

// Rebuilds every mip level below the top one of a texture (each face, each slice) with a box
// filter, as the utility library's texture filtering does; automatic-mipmap textures are
// regenerated instead. D3DERR_INVALIDCALL for null or block-compressed textures.
HRESULT filterTextureLevels(IDirect3DBaseTexture9* texture);

// The back buffer read back as top-row-first A8R8G8B8 pixels (B, G, R, A bytes).
bool readBackBuffer(IDirect3DDevice9* device, std::vector<uint8_t>& bgra, UINT& width,
                    UINT& height);

// Back buffer as top-row-first A8R8G8B8 written as PNG (used by --capture DIR).
bool captureBackBufferPng(IDirect3DDevice9* device, const std::string& pngPath);
