/*
 * Keeps the CPU side of device objects: an Image holds a zeroed CPU copy of every level of every
 * face, and textures, surfaces and volumes are views that index into one shared Image and lock it
 * through lockLevel and unlockLevel. Locks that write mark the Image cpuDirty, and mipsDirty when
 * mips are automatic; locks that read first pull GPU-newer levels down through the Image's
 * backend. BufferStorage widens a dirty byte range and bumps a version on each writing unlock.
 * Level surfaces and volumes forward AddRef and Release to their texture, which makes them on
 * first request and deletes them in its destructor.
 */
#include "platform/gfx/resources.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/gfx/formats.h"

namespace tavik::gfx {

// An image built without a backend, or one abandoned by makeImage before its backend was set, owns
// nothing outside itself, so nothing is released.
Image::~Image() {
    if (backend) {
        backend->destroyImage(*this);
    }
}

// The caller keeps index below levels.size(). gpuNewer is cleared even without a backend, so after
// one call the level counts as current.
void Image::syncToCpu(UINT index) {
    if (levels[index].gpuNewer && backend) {
        backend->downloadLevel(*this, index);
    }
    levels[index].gpuNewer = false;
}

std::shared_ptr<Image> makeImage(D3DRESOURCETYPE type, UINT width, UINT height, UINT depth,
                                 UINT levels, UINT faces, DWORD usage, D3DFORMAT format,
                                 D3DPOOL pool, std::shared_ptr<ImageBackend> backend) {
    auto image = std::make_shared<Image>();
    image->type = type;
    image->format = format;
    image->usage = usage;
    image->pool = pool;
    image->width = width;
    image->height = height;
    image->depth = depth;
    // Counts the full chain down to 1x1 from the largest side: 256 gives 9 levels (256 down to 1),
    // and 300 also gives 9, since the halving floors (300, 150, 75, 37, 18, 9, 4, 2, 1).
    UINT full = 1;
    for (UINT size = std::max({width, height, depth}); size > 1; size >>= 1) {
        ++full;
    }
    // Automatic mip levels live only on the GPU; the caller sees one level.
    if (usage & D3DUSAGE_AUTOGENMIPMAP) {
        levels = 1;
    }
    // Zero asks for the whole chain; a larger request is clamped to it, so a 64x64 image asking
    // for 10 levels gets 7.
    image->levelCount = levels == 0 ? full : std::min(levels, full);
    image->faceCount = faces;
    // One entry per face and level, face-major, which is the layout level(face, mip) reads as face
    // * levelCount + mip.
    image->levels.resize(static_cast<size_t>(image->levelCount) * faces);
    for (UINT face = 0; face < faces; ++face) {
        for (UINT mip = 0; mip < image->levelCount; ++mip) {
            Image::Level& level = image->level(face, mip);
            // Each side halves and floors at 1: a 256x64 image at mip 7 is 2x1.
            level.width = std::max(1u, width >> mip);
            level.height = std::max(1u, height >> mip);
            level.depth = std::max(1u, depth >> mip);
            level.pitch = rowPitch(format, level.width);
            level.slicePitch = level.pitch * rowCount(format, level.height);
            // On failure the partial image is dropped; its backend is not yet set, because it is
            // moved in only after every level has its bytes, so destroyImage never sees a
            // half-built image.
            try {
                level.bytes.assign(static_cast<size_t>(level.slicePitch) * level.depth, 0);
            } catch (const std::bad_alloc&) {
                return nullptr;
            }
        }
    }
    // Automatic mips start out needing generation, since only level 0 will ever be written by the
    // caller.
    image->mipsDirty = (usage & D3DUSAGE_AUTOGENMIPMAP) != 0;
    image->backend = std::move(backend);
    return image;
}

HRESULT lockLevel(Image& image, UINT index, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
    if (!locked || index >= image.levels.size()) {
        return D3DERR_INVALIDCALL;
    }
    Image::Level& level = image.levels[index];
    // A level can be locked only once at a time; a second lock fails until unlockLevel clears the
    // flag.
    if (level.locked) {
        return D3DERR_INVALIDCALL;
    }
    size_t offset = 0;
    if (rect) {
        if (rect->left < 0 || rect->top < 0 || rect->right > static_cast<LONG>(level.width) ||
            rect->bottom > static_cast<LONG>(level.height) || rect->left >= rect->right ||
            rect->top >= rect->bottom) {
            return D3DERR_INVALIDCALL;
        }
        // For compressed formats the rectangle must start on a 4-pixel block corner, and the
        // offset counts blocks: top 12, left 8 gives 3 block rows of pitch plus 2 blocks of
        // blockBytes.
        if (isCompressed(image.format)) {
            if ((rect->left | rect->top) & 3) {
                return D3DERR_INVALIDCALL;
            }
            offset = static_cast<size_t>(rect->top / 4) * level.pitch +
                     static_cast<size_t>(rect->left / 4) * formatInfo(image.format).blockBytes;
        } else {
            // Uncompressed offset example: top 2, left 3, pitch 1024 and 4 bytes per pixel give 2
            // * 1024 + 3 * 4 = 2060.
            offset = static_cast<size_t>(rect->top) * level.pitch +
                     static_cast<size_t>(rect->left) * formatInfo(image.format).bytesPerPixel;
        }
    }
    // A discarding lock promises to overwrite the level, so the download from the GPU is skipped.
    if (!(flags & D3DLOCK_DISCARD)) {
        image.syncToCpu(index);
    }
    // Cleared in both cases, so GPU drawing skipped by a discard is never downloaded later.
    level.gpuNewer = false;
    level.locked = true;
    level.lockFlags = flags;
    locked->Pitch = static_cast<INT>(level.pitch);
    locked->pBits = level.bytes.data() + offset;
    return D3D_OK;
}

HRESULT unlockLevel(Image& image, UINT index) {
    if (index >= image.levels.size() || !image.levels[index].locked) {
        return D3DERR_INVALIDCALL;
    }
    Image::Level& level = image.levels[index];
    level.locked = false;
    // Read-only locks leave every dirty flag alone; any other unlock marks the whole image for
    // upload, not just this level, and with automatic mips the lower levels for regeneration.
    if (!(level.lockFlags & D3DLOCK_READONLY)) {
        image.cpuDirty = true;
        if (image.usage & D3DUSAGE_AUTOGENMIPMAP) {
            image.mipsDirty = true;
        }
    }
    return D3D_OK;
}

void indexBounds(const void* indices, D3DFORMAT format, UINT start, UINT count, UINT& lowest,
                 UINT& highest) {
    // Starts lowest at all ones so that the first index read replaces it.
    lowest = ~0u;
    highest = 0;
    // Any format other than INDEX32 is read as 16-bit indices; the caller keeps start + count
    // inside the buffer.
    if (format == D3DFMT_INDEX32) {
        const auto* p = static_cast<const uint32_t*>(indices) + start;
        for (UINT i = 0; i < count; ++i) {
            lowest = std::min(lowest, p[i]);
            highest = std::max(highest, p[i]);
        }
    } else {
        const auto* p = static_cast<const uint16_t*>(indices) + start;
        for (UINT i = 0; i < count; ++i) {
            lowest = std::min<UINT>(lowest, p[i]);
            highest = std::max<UINT>(highest, p[i]);
        }
    }
    // With no indices the loops never run and lowest would stay at all ones, so an empty range
    // reports (0, 0).
    if (count == 0) {
        lowest = 0;
    }
}

// ------------------------------------------------------------------ surfaces

Surface::Surface(IDirect3DDevice9* device, std::shared_ptr<Image> image, UINT index,
                 IDirect3DBaseTexture9* container)
    : device_(device), image_(std::move(image)), index_(index), container_(container) {}

// A stand-alone surface has index 0, no container, and its own count starting at 1.
Surface::Surface(IDirect3DDevice9* device, std::shared_ptr<Image> image)
    : device_(device), image_(std::move(image)) {}

ULONG Surface::AddRef() {
    // A level surface never touches its own refs_: the texture's count governs it, and the texture
    // deletes it in its destructor.
    if (container_) {
        return container_->AddRef();
    }
    return ++refs_;
}

ULONG Surface::Release() {
    if (container_) {
        return container_->Release();
    }
    const ULONG left = --refs_;
    // Only a stand-alone surface deletes itself, on its last Release.
    if (left == 0) {
        delete this;
    }
    return left;
}

HRESULT Surface::GetDevice(IDirect3DDevice9** device) {
    if (!device) {
        return D3DERR_INVALIDCALL;
    }
    // The returned device carries a reference for the caller, as COM out-parameters do.
    device_->AddRef();
    *device = device_;
    return D3D_OK;
}

HRESULT Surface::GetDesc(D3DSURFACE_DESC* desc) {
    if (!desc) {
        return D3DERR_INVALIDCALL;
    }
    desc->Format = image_->format;
    desc->Type = D3DRTYPE_SURFACE;
    desc->Usage = image_->usage;
    desc->Pool = image_->pool;
    desc->MultiSampleType = D3DMULTISAMPLE_NONE;
    desc->MultiSampleQuality = 0;
    desc->Width = width();
    desc->Height = height();
    return D3D_OK;
}

HRESULT Surface::LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
    return lockLevel(*image_, index_, locked, rect, flags);
}

HRESULT Surface::UnlockRect() {
    return unlockLevel(*image_, index_);
}

HRESULT Surface::GetContainer(IDirect3DBaseTexture9** container) {
    if (!container) {
        return D3DERR_INVALIDCALL;
    }
    // A stand-alone surface has no texture to return, so the out-parameter is nulled and E_NOTIMPL
    // returned.
    if (!container_) {
        *container = nullptr;
        return E_NOTIMPL;
    }
    container_->AddRef();
    *container = container_;
    return D3D_OK;
}

// ------------------------------------------------------------------ buffers

BufferStorage::~BufferStorage() {
    if (backend && glName) {
        backend->destroyBuffer(glName);
    }
}

HRESULT BufferStorage::lock(UINT offset, UINT size, void** data, DWORD flags) {
    // An offset equal to the size is allowed; it yields an empty lock that unlock does not count
    // as a write.
    if (!data || locked || offset > bytes.size()) {
        return D3DERR_INVALIDCALL;
    }
    // Size 0 means to the end: a 1024-byte buffer locked at offset 256 with size 0 locks 768
    // bytes.
    if (size == 0) {
        size = static_cast<UINT>(bytes.size()) - offset;
    }
    // Compared against the room left rather than offset + size, so a huge size cannot wrap past
    // the check.
    if (size > bytes.size() - offset) {
        return D3DERR_INVALIDCALL;
    }
    locked = true;
    lockBegin = offset;
    lockEnd = offset + size;
    lockFlags = flags;
    *data = bytes.data() + offset;
    return D3D_OK;
}

HRESULT BufferStorage::unlock() {
    if (!locked) {
        return D3DERR_INVALIDCALL;
    }
    locked = false;
    // Only non-empty writing locks count; the version bump makes any cached index range stale.
    if (!(lockFlags & D3DLOCK_READONLY) && lockEnd > lockBegin) {
        ++version;
        // An empty dirty range is replaced; otherwise the two are joined into one span, so dirty
        // [0, 64) plus a lock of [256, 512) becomes [0, 512), uploading the untouched bytes
        // between.
        if (dirtyEnd <= dirtyBegin) {
            dirtyBegin = lockBegin;
            dirtyEnd = lockEnd;
        } else {
            dirtyBegin = std::min(dirtyBegin, lockBegin);
            dirtyEnd = std::max(dirtyEnd, lockEnd);
        }
    }
    return D3D_OK;
}

namespace {
// Shared by buffers, declarations, textures and volumes; the caller gets its own reference to the
// owner.
HRESULT giveDevice(IDirect3DDevice9* owner, IDirect3DDevice9** device) {
    if (!device) {
        return D3DERR_INVALIDCALL;
    }
    owner->AddRef();
    *device = owner;
    return D3D_OK;
}
} // namespace

VertexBuffer::VertexBuffer(IDirect3DDevice9* device, UINT length, DWORD usage, DWORD fvf,
                           D3DPOOL pool, std::shared_ptr<BufferBackend> backend)
    : fvf(fvf), device_(device) {
    storage.bytes.assign(length, 0);
    storage.usage = usage;
    storage.pool = pool;
    storage.backend = std::move(backend);
    // The whole zeroed buffer starts dirty, so all of it is uploaded before its first draw.
    storage.dirtyEnd = length;
}

HRESULT VertexBuffer::GetDevice(IDirect3DDevice9** device) {
    return giveDevice(device_, device);
}

HRESULT VertexBuffer::GetDesc(D3DVERTEXBUFFER_DESC* desc) {
    if (!desc) {
        return D3DERR_INVALIDCALL;
    }
    desc->Format = D3DFMT_VERTEXDATA;
    desc->Type = D3DRTYPE_VERTEXBUFFER;
    desc->Usage = storage.usage;
    desc->Pool = storage.pool;
    desc->Size = static_cast<UINT>(storage.bytes.size());
    desc->FVF = fvf;
    return D3D_OK;
}

IndexBuffer::IndexBuffer(IDirect3DDevice9* device, UINT length, DWORD usage, D3DFORMAT format,
                         D3DPOOL pool, std::shared_ptr<BufferBackend> backend)
    : format(format), device_(device) {
    storage.bytes.assign(length, 0);
    storage.usage = usage;
    storage.pool = pool;
    storage.backend = std::move(backend);
    // As for vertex buffers, the whole zeroed buffer starts dirty.
    storage.dirtyEnd = length;
}

HRESULT IndexBuffer::GetDevice(IDirect3DDevice9** device) {
    return giveDevice(device_, device);
}

HRESULT IndexBuffer::GetDesc(D3DINDEXBUFFER_DESC* desc) {
    if (!desc) {
        return D3DERR_INVALIDCALL;
    }
    desc->Format = format;
    desc->Type = D3DRTYPE_INDEXBUFFER;
    desc->Usage = storage.usage;
    desc->Pool = storage.pool;
    desc->Size = static_cast<UINT>(storage.bytes.size());
    return D3D_OK;
}

HRESULT VertexDeclaration::GetDevice(IDirect3DDevice9** device) {
    return giveDevice(device_, device);
}

HRESULT VertexDeclaration::GetDeclaration(D3DVERTEXELEMENT9* out, UINT* count) {
    if (!count) {
        return D3DERR_INVALIDCALL;
    }
    // Counts the end marker as well: three elements need 4 entries, and *count holds that number
    // on return whether or not out was given.
    const UINT needed = static_cast<UINT>(elements.size()) + 1;
    if (out) {
        if (*count != 0 && *count < needed) {
            return D3DERR_INVALIDCALL;
        }
        std::copy(elements.begin(), elements.end(), out);
        out[elements.size()] = D3DDECL_END();
    }
    *count = needed;
    return D3D_OK;
}

// ------------------------------------------------------------------ textures

namespace {

void fillSurfaceDesc(const Image& image, UINT index, D3DSURFACE_DESC* desc) {
    desc->Format = image.format;
    desc->Type = D3DRTYPE_SURFACE;
    desc->Usage = image.usage;
    desc->Pool = image.pool;
    desc->MultiSampleType = D3DMULTISAMPLE_NONE;
    desc->MultiSampleQuality = 0;
    // The index picks an entry of levels; for a cube's level description it is the face-0 entry,
    // since every face has the same sizes.
    desc->Width = image.levels[index].width;
    desc->Height = image.levels[index].height;
}

// Only marks the levels; generating them is left to whoever checks mipsDirty. Textures without
// automatic mips ignore the request.
void regenerate(Image& image) {
    if (image.usage & D3DUSAGE_AUTOGENMIPMAP) {
        image.mipsDirty = true;
    }
}

} // namespace

Texture2D::Texture2D(IDirect3DDevice9* device, std::shared_ptr<Image> image)
    : device_(device), image_(std::move(image)) {
    // One empty slot per face and level; each surface is made on first request.
    surfaces_.resize(image_->levels.size(), nullptr);
}

// Deleted directly, not released, because their AddRef and Release go to this texture.
Texture2D::~Texture2D() {
    for (Surface* s : surfaces_) {
        delete s;
    }
}

HRESULT Texture2D::GetDevice(IDirect3DDevice9** device) {
    return giveDevice(device_, device);
}
DWORD Texture2D::GetLevelCount() {
    return image_->levelCount;
}
HRESULT Texture2D::SetAutoGenFilterType(D3DTEXTUREFILTERTYPE filter) {
    image_->autoGenFilter = filter;
    return D3D_OK;
}
void Texture2D::GenerateMipSubLevels() {
    regenerate(*image_);
}

HRESULT Texture2D::GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) {
    if (!desc || level >= image_->levelCount) {
        return D3DERR_INVALIDCALL;
    }
    fillSurfaceDesc(*image_, level, desc);
    return D3D_OK;
}

HRESULT Texture2D::GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) {
    if (!surface || level >= image_->levelCount) {
        return D3DERR_INVALIDCALL;
    }
    // The surface is made once and reused; its AddRef lands on the texture, so a held level
    // surface keeps the texture alive.
    if (!surfaces_[level]) {
        surfaces_[level] = new Surface(device_, image_, level, this);
    }
    surfaces_[level]->AddRef();
    *surface = surfaces_[level];
    return D3D_OK;
}

HRESULT Texture2D::LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
    return lockLevel(*image_, level, locked, rect, flags);
}
HRESULT Texture2D::UnlockRect(UINT level) {
    return unlockLevel(*image_, level);
}
// The rectangle is ignored; the whole image is marked for upload.
HRESULT Texture2D::AddDirtyRect(const RECT*) {
    image_->cpuDirty = true;
    return D3D_OK;
}

CubeTexture::CubeTexture(IDirect3DDevice9* device, std::shared_ptr<Image> image)
    : device_(device), image_(std::move(image)) {
    surfaces_.resize(image_->levels.size(), nullptr);
}

CubeTexture::~CubeTexture() {
    for (Surface* s : surfaces_) {
        delete s;
    }
}

HRESULT CubeTexture::GetDevice(IDirect3DDevice9** device) {
    return giveDevice(device_, device);
}
DWORD CubeTexture::GetLevelCount() {
    return image_->levelCount;
}
HRESULT CubeTexture::SetAutoGenFilterType(D3DTEXTUREFILTERTYPE filter) {
    image_->autoGenFilter = filter;
    return D3D_OK;
}
void CubeTexture::GenerateMipSubLevels() {
    regenerate(*image_);
}

HRESULT CubeTexture::GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) {
    if (!desc || level >= image_->levelCount) {
        return D3DERR_INVALIDCALL;
    }
    fillSurfaceDesc(*image_, level, desc);
    return D3D_OK;
}

HRESULT CubeTexture::GetCubeMapSurface(D3DCUBEMAP_FACES face, UINT level,
                                       IDirect3DSurface9** surface) {
    if (!surface || face > 5 || level >= image_->levelCount) {
        return D3DERR_INVALIDCALL;
    }
    // Face-major index: face 3, level 2 of a 5-level cube is entry 3 * 5 + 2 = 17.
    const UINT index = face * image_->levelCount + level;
    if (!surfaces_[index]) {
        surfaces_[index] = new Surface(device_, image_, index, this);
    }
    surfaces_[index]->AddRef();
    *surface = surfaces_[index];
    return D3D_OK;
}

HRESULT CubeTexture::LockRect(D3DCUBEMAP_FACES face, UINT level, D3DLOCKED_RECT* locked,
                              const RECT* rect, DWORD flags) {
    if (face > 5 || level >= image_->levelCount) {
        return D3DERR_INVALIDCALL;
    }
    return lockLevel(*image_, face * image_->levelCount + level, locked, rect, flags);
}

HRESULT CubeTexture::UnlockRect(D3DCUBEMAP_FACES face, UINT level) {
    if (face > 5 || level >= image_->levelCount) {
        return D3DERR_INVALIDCALL;
    }
    return unlockLevel(*image_, face * image_->levelCount + level);
}

HRESULT CubeTexture::AddDirtyRect(D3DCUBEMAP_FACES, const RECT*) {
    image_->cpuDirty = true;
    return D3D_OK;
}

// A level of a volume texture; shares the texture's reference count.
class Volume final : public IDirect3DVolume9 {
public:
    // Holds the Image by reference; it stays valid because a held volume keeps its texture, and so
    // the texture's shared pointer to the Image, alive.
    Volume(IDirect3DDevice9* device, Image& image, UINT level, IDirect3DBaseTexture9* container)
        : device_(device), image_(image), level_(level), container_(container) {}
    ~Volume() override = default;
    ULONG AddRef() override { return container_->AddRef(); }
    ULONG Release() override { return container_->Release(); }
    HRESULT GetDevice(IDirect3DDevice9** device) override { return giveDevice(device_, device); }
    HRESULT GetDesc(D3DVOLUME_DESC* desc) override {
        if (!desc) {
            return D3DERR_INVALIDCALL;
        }
        const Image::Level& l = image_.levels[level_];
        *desc = {image_.format, D3DRTYPE_VOLUME, image_.usage, image_.pool,
                 l.width,       l.height,        l.depth};
        return D3D_OK;
    }
    HRESULT LockBox(D3DLOCKED_BOX* locked, const D3DBOX* box, DWORD flags) override;
    HRESULT UnlockBox() override { return unlockLevel(image_, level_); }
    friend class VolumeTexture;

private:
    IDirect3DDevice9* device_;
    Image& image_;
    UINT level_;
    IDirect3DBaseTexture9* container_;
};

// Locks the whole level through lockLevel and then moves the pointer to the box, so the lock state
// lives in the Image, not in the Volume.
HRESULT Volume::LockBox(D3DLOCKED_BOX* locked, const D3DBOX* box, DWORD flags) {
    if (!locked) {
        return D3DERR_INVALIDCALL;
    }
    const Image::Level& l = image_.levels[level_];
    size_t offset = 0;
    if (box) {
        // Any box on a compressed format is refused; D3DBOX sides are unsigned, so only order and
        // upper bounds need checking.
        if (box->Left >= box->Right || box->Top >= box->Bottom || box->Front >= box->Back ||
            box->Right > l.width || box->Bottom > l.height || box->Back > l.depth ||
            isCompressed(image_.format)) {
            return D3DERR_INVALIDCALL;
        }
        // Example: front 1, top 2, left 3, slice pitch 4096, pitch 256 and 4 bytes per pixel give
        // 4096 + 512 + 12 = 4620.
        offset = static_cast<size_t>(box->Front) * l.slicePitch +
                 static_cast<size_t>(box->Top) * l.pitch +
                 static_cast<size_t>(box->Left) * formatInfo(image_.format).bytesPerPixel;
    }
    D3DLOCKED_RECT rect;
    const HRESULT hr = lockLevel(image_, level_, &rect, nullptr, flags);
    if (FAILED(hr)) {
        return hr;
    }
    locked->RowPitch = static_cast<INT>(l.pitch);
    locked->SlicePitch = static_cast<INT>(l.slicePitch);
    locked->pBits = static_cast<uint8_t*>(rect.pBits) + offset;
    return D3D_OK;
}

VolumeTexture::VolumeTexture(IDirect3DDevice9* device, std::shared_ptr<Image> image)
    : device_(device), image_(std::move(image)) {
    volumes_.resize(image_->levels.size(), nullptr);
}

VolumeTexture::~VolumeTexture() {
    for (Volume* v : volumes_) {
        delete v;
    }
}

HRESULT VolumeTexture::GetDevice(IDirect3DDevice9** device) {
    return giveDevice(device_, device);
}
HRESULT VolumeTexture::SetAutoGenFilterType(D3DTEXTUREFILTERTYPE filter) {
    image_->autoGenFilter = filter;
    return D3D_OK;
}
void VolumeTexture::GenerateMipSubLevels() {
    regenerate(*image_);
}

HRESULT VolumeTexture::GetLevelDesc(UINT level, D3DVOLUME_DESC* desc) {
    if (level >= image_->levelCount) {
        return D3DERR_INVALIDCALL;
    }
    // A stack Volume reuses GetDesc; it is never AddRef'd, so its forwarding count is not touched.
    Volume v(device_, *image_, level, this);
    return v.GetDesc(desc);
}

HRESULT VolumeTexture::GetVolumeLevel(UINT level, IDirect3DVolume9** volume) {
    if (!volume || level >= image_->levelCount) {
        return D3DERR_INVALIDCALL;
    }
    if (!volumes_[level]) {
        volumes_[level] = new Volume(device_, *image_, level, this);
    }
    volumes_[level]->AddRef();
    *volume = volumes_[level];
    return D3D_OK;
}

HRESULT VolumeTexture::LockBox(UINT level, D3DLOCKED_BOX* locked, const D3DBOX* box, DWORD flags) {
    if (level >= image_->levelCount) {
        return D3DERR_INVALIDCALL;
    }
    // The temporary can go at once: the lock is recorded on the Image level, which UnlockBox later
    // clears by index.
    Volume v(device_, *image_, level, this);
    return v.LockBox(locked, box, flags);
}

HRESULT VolumeTexture::UnlockBox(UINT level) {
    // The level is not checked here; unlockLevel refuses an index beyond the image's levels.
    return unlockLevel(*image_, level);
}
HRESULT VolumeTexture::AddDirtyBox(const D3DBOX*) {
    image_->cpuDirty = true;
    return D3D_OK;
}

TextureObject* textureObject(IDirect3DBaseTexture9* texture) {
    // A cross-cast from the Direct3D interface to the backends' base; null for a null pointer or
    // any object that is not one of these texture kinds.
    return dynamic_cast<TextureObject*>(texture);
}

void generateMipsOnCpu(Image& image) {
    // Only formats that decodeImage and encodeImage handle are filtered; others keep their lower
    // levels as they are.
    if (!canConvert(image.format) || isCompressed(image.format)) {
        return;
    }
    std::vector<uint8_t> upper, lower;
    for (UINT face = 0; face < image.faceCount; ++face) {
        Image::Level& base = image.level(face, 0);
        // Level 0 of each face is brought to the CPU first, since the GPU may have drawn into it.
        image.syncToCpu(face * image.levelCount);
        // upper holds four bytes per texel for every slice of the level above the one being built.
        upper.resize(static_cast<size_t>(base.width) * base.height * base.depth * 4);
        for (UINT z = 0; z < base.depth; ++z) {
            decodeImage(image.format, base.bytes.data() + static_cast<size_t>(z) * base.slicePitch,
                        base.pitch, base.width, base.height,
                        upper.data() + static_cast<size_t>(z) * base.width * base.height * 4);
        }
        UINT w = base.width, h = base.height, d = base.depth;
        for (UINT mip = 1; mip < image.levelCount; ++mip) {
            Image::Level& level = image.level(face, mip);
            const UINT nw = level.width, nh = level.height, nd = level.depth;
            lower.assign(static_cast<size_t>(nw) * nh * nd * 4, 0);
            for (UINT z = 0; z < nd; ++z) {
                for (UINT y = 0; y < nh; ++y) {
                    for (UINT x = 0; x < nw; ++x) {
                        for (UINT c = 0; c < 4; ++c) {
                            UINT sum = 0, n = 0;
                            // Each side larger than 1 takes two samples and a side of 1 takes one,
                            // so a 4x1 level averages pairs rather than reading past its single
                            // row.
                            for (UINT dz = 0; dz < (d > 1 ? 2u : 1u); ++dz) {
                                for (UINT dy = 0; dy < (h > 1 ? 2u : 1u); ++dy) {
                                    for (UINT dx = 0; dx < (w > 1 ? 2u : 1u); ++dx) {
                                        // Sample coordinates are clamped to the last texel of the
                                        // level above.
                                        const size_t sx = std::min(w - 1, x * 2 + dx);
                                        const size_t sy = std::min(h - 1, y * 2 + dy);
                                        const size_t sz = std::min(d - 1, z * 2 + dz);
                                        sum += upper[((sz * h + sy) * w + sx) * 4 + c];
                                        ++n;
                                    }
                                }
                            }
                            lower[((static_cast<size_t>(z) * nh + y) * nw + x) * 4 + c] =
                                static_cast<uint8_t>((sum + n / 2) / n);
                        }
                    }
                }
            }
            for (UINT z = 0; z < nd; ++z) {
                encodeImage(image.format, lower.data() + static_cast<size_t>(z) * nw * nh * 4, nw,
                            nh, level.bytes.data() + static_cast<size_t>(z) * level.slicePitch,
                            level.pitch);
            }
            // The CPU copy of this level is now the current one, so no download replaces it.
            level.gpuNewer = false;
            // The level just built becomes the source for the next, smaller one.
            upper.swap(lower);
            w = nw;
            h = nh;
            d = nd;
        }
    }
    // Marks the image for upload so the new lower levels reach the GPU.
    image.cpuDirty = true;
}

} // namespace tavik::gfx
