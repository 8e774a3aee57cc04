#pragma once
// The four image resource handles scripts hold: 2D, cube and volume textures and surfaces.
// Each is a 16-byte reference-counted handle; the payload is released the COM way.

#include "platform/gfx/d3d9.h"
#include "storage/zeb_smart_pointer.h"

using TextureHandle =
    ZebSmartPointer<IDirect3DTexture9, DXReleaseDestruct<IDirect3DTexture9>, TextureNameFunctor>;
using CubeTextureHandle =
    ZebSmartPointer<IDirect3DCubeTexture9, DXReleaseDestruct<IDirect3DCubeTexture9>,
                    CubeTextureNameFunctor>;
using VolumeTextureHandle =
    ZebSmartPointer<IDirect3DVolumeTexture9, DXReleaseDestruct<IDirect3DVolumeTexture9>,
                    VolumeTextureNameFunctor>;
using SurfaceHandle =
    ZebSmartPointer<IDirect3DSurface9, DXReleaseDestruct<IDirect3DSurface9>, SurfaceNameFunctor>;
