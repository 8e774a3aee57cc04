#pragma once
// Reference-counted resource handles. Every heavy resource (texture, mesh, effect, loaded
// text...) is held through one of these; the last owning handle destroys the payload the way
// its policy says. The use-count cell is not owned by the handle: for resources loaded by name
// it lives in the data source's record, for created resources in a cell of its own.

#include <cstdint>
#include <memory>
#include <typeinfo>

class ZebSmartPointerAbstract {
public:
    virtual ~ZebSmartPointerAbstract() = default;
    // Shares the other handle's payload. Answers false (and changes nothing) when the other
    // handle is of another concrete type.
    virtual bool assign(const ZebSmartPointerAbstract& other) = 0;
    // Attaches a payload nobody holds yet, with its use-count cell; increments the cell.
    virtual void bind(void* payload, int32_t* useCount, bool owns) = 0;
    virtual std::unique_ptr<ZebSmartPointerAbstract> clone() const = 0;
    virtual const char* typeName() const = 0;
};

template <class T> struct DXReleaseDestruct {
    static void destroy(T* payload) {
        if (payload)
            payload->Release();
    }
};
template <class T> struct DeleteDestruct {
    static void destroy(T* payload) { delete payload; }
};
template <class T> struct NullDestruct {
    static void destroy(T*) {}
};
// Byte buffers made by the raw handler are arrays; freeing them when the last handle goes keeps
// private loads from leaking.
template <class T> struct DeleteArrayDestruct {
    static void destroy(T* payload) { delete[] payload; }
};

struct TextureNameFunctor {
    static const char* name() { return "Texture"; }
};
struct CubeTextureNameFunctor {
    static const char* name() { return "Texture"; }
};
struct VolumeTextureNameFunctor {
    static const char* name() { return "Texture"; }
};
struct SurfaceNameFunctor {
    static const char* name() { return "Surface"; }
};
struct MeshNameFunctor {
    static const char* name() { return "Mesh"; }
};
struct SkinnedMeshNameFunctor {
    static const char* name() { return "SkinnedMesh"; }
};
struct EffectNameFunctor {
    static const char* name() { return "Effect"; }
};
struct TypeNameFunctor {
    static const char* name() { return "Undefined"; }
};

template <class T, class DestructPolicy, class NameFunctor = TypeNameFunctor>
class ZebSmartPointer final : public ZebSmartPointerAbstract {
public:
    ZebSmartPointer() = default;
    ZebSmartPointer(const ZebSmartPointer& other) { assignFrom(other); }
    ZebSmartPointer& operator=(const ZebSmartPointer& other) {
        assignFrom(other);
        return *this;
    }
    ~ZebSmartPointer() override { release(); }

    // A handle on a payload made by code rather than loaded by name: the count cell is
    // allocated with the payload and freed with it.
    static ZebSmartPointer adopt(T* payload) {
        ZebSmartPointer handle;
        handle.bind(payload, new int32_t(0), true);
        handle.ownsCell_ = true;
        return handle;
    }

    T* get() const { return box_ ? *box_ : nullptr; }
    T* operator->() const { return get(); }
    explicit operator bool() const { return get() != nullptr; }
    bool empty() const { return box_ == nullptr; }
    bool sharesWith(const ZebSmartPointer& other) const { return box_ == other.box_; }
    int32_t useCount() const { return useCount_ ? *useCount_ : 0; }

    bool assign(const ZebSmartPointerAbstract& other) override {
        if (typeid(other) != typeid(*this))
            return false;
        assignFrom(static_cast<const ZebSmartPointer&>(other));
        return true;
    }
    void bind(void* payload, int32_t* useCount, bool owns) override {
        release();
        box_ = new T*(static_cast<T*>(payload));
        useCount_ = useCount;
        owns_ = owns;
        ownsCell_ = false;
        ++*useCount_;
    }
    std::unique_ptr<ZebSmartPointerAbstract> clone() const override {
        return std::make_unique<ZebSmartPointer>(*this);
    }
    const char* typeName() const override { return NameFunctor::name(); }

    void reset() { release(); }
    // Puts a new payload in place of the current one for every handle sharing it (a file
    // reloaded while the demo plays); the old one is destroyed if the handles owned it.
    void replacePayload(T* payload) {
        if (!box_)
            return;
        T* old = *box_;
        *box_ = payload;
        if (owns_ && old != payload)
            DestructPolicy::destroy(old);
    }

private:
    void assignFrom(const ZebSmartPointer& other) {
        if (box_ == other.box_)
            return;
        release();
        box_ = other.box_;
        useCount_ = other.useCount_;
        owns_ = other.owns_;
        ownsCell_ = other.ownsCell_;
        if (useCount_)
            ++*useCount_;
    }
    void release() {
        if (useCount_ && --*useCount_ <= 0) {
            *useCount_ = 0;
            if (owns_ && box_)
                DestructPolicy::destroy(*box_);
            delete box_;
            if (ownsCell_)
                delete useCount_;
        }
        box_ = nullptr;
        useCount_ = nullptr;
        owns_ = false;
        ownsCell_ = false;
    }

    T** box_ = nullptr;
    int32_t* useCount_ = nullptr;
    bool owns_ = false;
    bool ownsCell_ = false;
};

// The lighter handle for loaded texts: no box, the text buffer is freed with the last handle.
template <class T> class ZebSmartPointerTyped;

template <> class ZebSmartPointerTyped<char> final : public ZebSmartPointerAbstract {
public:
    ZebSmartPointerTyped() = default;
    ZebSmartPointerTyped(const ZebSmartPointerTyped& other) { assignFrom(other); }
    ZebSmartPointerTyped& operator=(const ZebSmartPointerTyped& other) {
        assignFrom(other);
        return *this;
    }
    ~ZebSmartPointerTyped() override { release(); }

    const char* get() const { return data_; }
    explicit operator bool() const { return data_ != nullptr; }
    int32_t useCount() const { return useCount_ ? *useCount_ : 0; }

    bool assign(const ZebSmartPointerAbstract& other) override {
        if (typeid(other) != typeid(*this))
            return false;
        assignFrom(static_cast<const ZebSmartPointerTyped&>(other));
        return true;
    }
    void bind(void* payload, int32_t* useCount, bool) override {
        release();
        data_ = static_cast<char*>(payload);
        useCount_ = useCount;
        ++*useCount_;
    }
    std::unique_ptr<ZebSmartPointerAbstract> clone() const override {
        return std::make_unique<ZebSmartPointerTyped>(*this);
    }
    const char* typeName() const override { return "Data"; }

private:
    void assignFrom(const ZebSmartPointerTyped& other) {
        if (useCount_ == other.useCount_ && data_ == other.data_)
            return;
        release();
        data_ = other.data_;
        useCount_ = other.useCount_;
        if (useCount_)
            ++*useCount_;
    }
    void release() {
        if (useCount_ && --*useCount_ <= 0) {
            *useCount_ = 0;
            delete[] data_;
        }
        data_ = nullptr;
        useCount_ = nullptr;
    }

    char* data_ = nullptr;
    int32_t* useCount_ = nullptr;
};

using TextHandle = ZebSmartPointerTyped<char>;
using ByteBufferHandle = ZebSmartPointer<char, DeleteArrayDestruct<char>>;
