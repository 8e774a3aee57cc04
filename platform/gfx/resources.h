// Device objects shared by the backends: texel images with their CPU copy, surfaces, textures,
// buffers and vertex declarations, all reference-counted the COM way.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "platform/gfx/d3d9.h"
#include "platform/gfx/resource_budget.h"

namespace tavik::gfx {

template <class Interface> class RefCounted : public Interface {
public:
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        const ULONG left = --refs_;
        if (left == 0) {
            delete this;
        }
        return left;
    }

protected:
    std::atomic<ULONG> refs_{1};
};

struct Image;

// What an image asks of the backend that keeps its GPU copy.
class ImageBackend {
public:
    virtual ~ImageBackend() = default;
    virtual void destroyImage(Image& image) = 0;
    // Makes the CPU copy of one level current after the GPU drew into it.
    virtual void downloadLevel(Image& image, UINT index) = 0;
};

// The texels of one texture, cube texture, volume texture or stand-alone surface. Levels are
// stored face-major (face * levelCount + level), rows top first, as Direct3D 9 lays them out.
struct Image {
    struct Level {
        UINT width = 0, height = 0, depth = 1;
        UINT pitch = 0, slicePitch = 0;
        std::vector<uint8_t> bytes;
        bool gpuNewer = false; // drawn into since the CPU copy was made
        bool locked = false;
        DWORD lockFlags = 0;
    };

    D3DRESOURCETYPE type = D3DRTYPE_TEXTURE;
    D3DFORMAT format = D3DFMT_UNKNOWN;
    DWORD usage = 0;
    D3DPOOL pool = D3DPOOL_MANAGED;
    UINT width = 0, height = 0, depth = 1;
    UINT levelCount = 1;
    UINT faceCount = 1;
    std::vector<Level> levels;
    bool lockable = true;
    D3DTEXTUREFILTERTYPE autoGenFilter = D3DTEXF_LINEAR;

    // Backend bookkeeping.
    uint32_t glName = 0;
    bool cpuDirty = true;   // the CPU copy changed since the last upload
    bool mipsDirty = false; // automatic mip levels need regenerating
    std::shared_ptr<ImageBackend> backend;
    BudgetCharge charge; // the texel bytes taken from the run's budget

    ~Image();
    Level& level(UINT face, UINT mip) { return levels[face * levelCount + mip]; }
    bool isRenderTarget() const { return (usage & D3DUSAGE_RENDERTARGET) != 0; }
    bool isDepthStencil() const { return (usage & D3DUSAGE_DEPTHSTENCIL) != 0; }
    // Makes the CPU copy of a level current (a no-op when the GPU has not drawn into it).
    void syncToCpu(UINT index);
};

// Builds the levels of an image; levels == 0 asks for the whole chain down to 1x1. Null when
// the memory cannot be had.
std::shared_ptr<Image> makeImage(D3DRESOURCETYPE type, UINT width, UINT height, UINT depth,
                                 UINT levels, UINT faces, DWORD usage, D3DFORMAT format,
                                 D3DPOOL pool, std::shared_ptr<ImageBackend> backend);

HRESULT lockLevel(Image& image, UINT index, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags);
HRESULT unlockLevel(Image& image, UINT index);

class Surface;

// Lowest and highest of `count` indices (16 or 32 bits) starting at `start`.
void indexBounds(const void* indices, D3DFORMAT format, UINT start, UINT count, UINT& lowest,
                 UINT& highest);

// Common base of the three texture kinds, for the backends.
class TextureObject {
public:
    virtual ~TextureObject() = default;
    virtual Image& image() = 0;
    virtual IDirect3DBaseTexture9* asBaseTexture() = 0;
};

class Surface final : public IDirect3DSurface9 {
public:
    // A level or face of a texture: shares the texture's reference count.
    Surface(IDirect3DDevice9* device, std::shared_ptr<Image> image, UINT index,
            IDirect3DBaseTexture9* container);
    // A stand-alone surface with its own count.
    Surface(IDirect3DDevice9* device, std::shared_ptr<Image> image);

    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT GetDevice(IDirect3DDevice9** device) override;
    DWORD SetPriority(DWORD) override { return 0; }
    DWORD GetPriority() override { return 0; }
    void PreLoad() override {}
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_SURFACE; }
    HRESULT GetDesc(D3DSURFACE_DESC* desc) override;
    HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
    HRESULT UnlockRect() override;
    HRESULT GetContainer(IDirect3DBaseTexture9** container) override;

    Image& image() { return *image_; }
    UINT index() const { return index_; }
    UINT face() const { return index_ / image_->levelCount; }
    UINT mip() const { return index_ % image_->levelCount; }
    Image::Level& level() { return image_->levels[index_]; }
    UINT width() const { return image_->levels[index_].width; }
    UINT height() const { return image_->levels[index_].height; }
    D3DFORMAT format() const { return image_->format; }

    // Frame-buffer object drawing into this surface, kept by the OpenGL backend.
    uint32_t glFramebuffer = 0;

private:
    IDirect3DDevice9* device_;
    std::shared_ptr<Image> image_;
    UINT index_ = 0;
    IDirect3DBaseTexture9* container_ = nullptr;
    std::atomic<ULONG> refs_{1};
};

class VertexBuffer;
class IndexBuffer;

class BufferBackend {
public:
    virtual ~BufferBackend() = default;
    virtual void destroyBuffer(uint32_t glName) = 0;
};

// Bytes of a vertex or index buffer; the dirty range is uploaded before the next draw.
struct BufferStorage {
    std::vector<uint8_t> bytes;
    DWORD usage = 0;
    D3DPOOL pool = D3DPOOL_DEFAULT;
    UINT dirtyBegin = 0, dirtyEnd = 0;
    bool locked = false;
    UINT lockBegin = 0, lockEnd = 0;
    DWORD lockFlags = 0;
    uint32_t glName = 0;
    std::shared_ptr<BufferBackend> backend;
    BudgetCharge charge; // the bytes taken from the run's budget
    // Changes with every write, for the index-range cache below.
    uint64_t version = 0;
    struct IndexRange {
        uint64_t version = ~0ull;
        UINT start = 0, count = 0, lowest = 0, highest = 0;
    } indexRange;

    ~BufferStorage();
    HRESULT lock(UINT offset, UINT size, void** data, DWORD flags);
    HRESULT unlock();
};

class VertexBuffer final : public RefCounted<IDirect3DVertexBuffer9> {
public:
    VertexBuffer(IDirect3DDevice9* device, UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                 std::shared_ptr<BufferBackend> backend);
    HRESULT GetDevice(IDirect3DDevice9** device) override;
    DWORD SetPriority(DWORD) override { return 0; }
    DWORD GetPriority() override { return 0; }
    void PreLoad() override {}
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_VERTEXBUFFER; }
    HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags) override {
        return storage.lock(offset, size, data, flags);
    }
    HRESULT Unlock() override { return storage.unlock(); }
    HRESULT GetDesc(D3DVERTEXBUFFER_DESC* desc) override;

    BufferStorage storage;
    DWORD fvf;

private:
    IDirect3DDevice9* device_;
};

class IndexBuffer final : public RefCounted<IDirect3DIndexBuffer9> {
public:
    IndexBuffer(IDirect3DDevice9* device, UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                std::shared_ptr<BufferBackend> backend);
    HRESULT GetDevice(IDirect3DDevice9** device) override;
    DWORD SetPriority(DWORD) override { return 0; }
    DWORD GetPriority() override { return 0; }
    void PreLoad() override {}
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_INDEXBUFFER; }
    HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags) override {
        return storage.lock(offset, size, data, flags);
    }
    HRESULT Unlock() override { return storage.unlock(); }
    HRESULT GetDesc(D3DINDEXBUFFER_DESC* desc) override;

    BufferStorage storage;
    D3DFORMAT format;

private:
    IDirect3DDevice9* device_;
};

class VertexDeclaration final : public RefCounted<IDirect3DVertexDeclaration9> {
public:
    VertexDeclaration(IDirect3DDevice9* device, std::vector<D3DVERTEXELEMENT9> elements)
        : elements(std::move(elements)), device_(device) {}
    HRESULT GetDevice(IDirect3DDevice9** device) override;
    HRESULT GetDeclaration(D3DVERTEXELEMENT9* out, UINT* count) override;

    std::vector<D3DVERTEXELEMENT9> elements; // without the end marker

private:
    IDirect3DDevice9* device_;
};

// Texture kinds. Created by the device base; `device` is not reference-counted by them.
class Texture2D final : public RefCounted<IDirect3DTexture9>, public TextureObject {
public:
    Texture2D(IDirect3DDevice9* device, std::shared_ptr<Image> image);
    ~Texture2D() override;
    HRESULT GetDevice(IDirect3DDevice9** device) override;
    DWORD SetPriority(DWORD) override { return 0; }
    DWORD GetPriority() override { return 0; }
    void PreLoad() override {}
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_TEXTURE; }
    DWORD SetLOD(DWORD) override { return 0; }
    DWORD GetLOD() override { return 0; }
    DWORD GetLevelCount() override;
    HRESULT SetAutoGenFilterType(D3DTEXTUREFILTERTYPE filter) override;
    D3DTEXTUREFILTERTYPE GetAutoGenFilterType() override { return image_->autoGenFilter; }
    void GenerateMipSubLevels() override;
    HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override;
    HRESULT GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) override;
    HRESULT LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
    HRESULT UnlockRect(UINT level) override;
    HRESULT AddDirtyRect(const RECT*) override;

    Image& image() override { return *image_; }
    IDirect3DBaseTexture9* asBaseTexture() override { return this; }

private:
    IDirect3DDevice9* device_;
    std::shared_ptr<Image> image_;
    std::vector<Surface*> surfaces_;
};

class CubeTexture final : public RefCounted<IDirect3DCubeTexture9>, public TextureObject {
public:
    CubeTexture(IDirect3DDevice9* device, std::shared_ptr<Image> image);
    ~CubeTexture() override;
    HRESULT GetDevice(IDirect3DDevice9** device) override;
    DWORD SetPriority(DWORD) override { return 0; }
    DWORD GetPriority() override { return 0; }
    void PreLoad() override {}
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_CUBETEXTURE; }
    DWORD SetLOD(DWORD) override { return 0; }
    DWORD GetLOD() override { return 0; }
    DWORD GetLevelCount() override;
    HRESULT SetAutoGenFilterType(D3DTEXTUREFILTERTYPE filter) override;
    D3DTEXTUREFILTERTYPE GetAutoGenFilterType() override { return image_->autoGenFilter; }
    void GenerateMipSubLevels() override;
    HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override;
    HRESULT GetCubeMapSurface(D3DCUBEMAP_FACES face, UINT level,
                              IDirect3DSurface9** surface) override;
    HRESULT LockRect(D3DCUBEMAP_FACES face, UINT level, D3DLOCKED_RECT* locked, const RECT* rect,
                     DWORD flags) override;
    HRESULT UnlockRect(D3DCUBEMAP_FACES face, UINT level) override;
    HRESULT AddDirtyRect(D3DCUBEMAP_FACES, const RECT*) override;

    Image& image() override { return *image_; }
    IDirect3DBaseTexture9* asBaseTexture() override { return this; }

private:
    IDirect3DDevice9* device_;
    std::shared_ptr<Image> image_;
    std::vector<Surface*> surfaces_;
};

class Volume;

class VolumeTexture final : public RefCounted<IDirect3DVolumeTexture9>, public TextureObject {
public:
    VolumeTexture(IDirect3DDevice9* device, std::shared_ptr<Image> image);
    ~VolumeTexture() override;
    HRESULT GetDevice(IDirect3DDevice9** device) override;
    DWORD SetPriority(DWORD) override { return 0; }
    DWORD GetPriority() override { return 0; }
    void PreLoad() override {}
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_VOLUMETEXTURE; }
    DWORD SetLOD(DWORD) override { return 0; }
    DWORD GetLOD() override { return 0; }
    DWORD GetLevelCount() override { return image_->levelCount; }
    HRESULT SetAutoGenFilterType(D3DTEXTUREFILTERTYPE filter) override;
    D3DTEXTUREFILTERTYPE GetAutoGenFilterType() override { return image_->autoGenFilter; }
    void GenerateMipSubLevels() override;
    HRESULT GetLevelDesc(UINT level, D3DVOLUME_DESC* desc) override;
    HRESULT GetVolumeLevel(UINT level, IDirect3DVolume9** volume) override;
    HRESULT LockBox(UINT level, D3DLOCKED_BOX* locked, const D3DBOX* box, DWORD flags) override;
    HRESULT UnlockBox(UINT level) override;
    HRESULT AddDirtyBox(const D3DBOX*) override;

    Image& image() override { return *image_; }
    IDirect3DBaseTexture9* asBaseTexture() override { return this; }

private:
    IDirect3DDevice9* device_;
    std::shared_ptr<Image> image_;
    std::vector<Volume*> volumes_;
};

// The texture object behind a base-texture pointer, or null.
TextureObject* textureObject(IDirect3DBaseTexture9* texture);

// Box-filters the levels below level 0 of every face from level 0 (uncompressed formats).
void generateMipsOnCpu(Image& image);

} // namespace tavik::gfx
