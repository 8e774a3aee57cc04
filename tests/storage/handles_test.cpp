/*
 * Tests the reference-counted handle template: copies share one count, assigning over the last
 * holder releases its payload first, and the virtual assign refuses a handle with a different name
 * functor. They also check that typeName comes from the name functor and that bind and clone count
 * in a cell the caller supplies. FakeComObject deletes itself when its count reaches zero and sets
 * a flag, so a test sees exactly when a DXReleaseDestruct handle calls Release. The data handler
 * tests cover the text buffer sizes and the round trip through store for both the text and raw
 * handlers.
 */
#include "storage/zeb_data_handler.h"
#include "storage/zeb_smart_pointer.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// A COM-style object that counts its references and notes its release.
struct FakeComObject {
    int refs = 1;
    bool* released;
    explicit FakeComObject(bool* flag) : released(flag) {}
    // Returns the remaining count, as a COM Release does. At zero it sets the flag and then
    // deletes itself.
    unsigned Release() {
        if (--refs == 0) {
            *released = true;
            delete this;
            return 0;
        }
        return refs;
    }
};

using ComHandle =
    ZebSmartPointer<FakeComObject, DXReleaseDestruct<FakeComObject>, TextureNameFunctor>;

TEST(Handles, CopiesShareOnePayloadAndCountItsHolders) {
    bool released = false;
    // adopt takes over the object's initial reference, so the count starts at 1.
    ComHandle a = ComHandle::adopt(new FakeComObject(&released));
    EXPECT_EQ(a.useCount(), 1);
    {
        ComHandle b = a;
        ComHandle c;
        c = b;
        EXPECT_EQ(a.useCount(), 3);
        EXPECT_EQ(c.get(), a.get());
        // Assigning a handle to itself or to one sharing its box changes nothing.
        c = c;
        c = a;
        EXPECT_EQ(a.useCount(), 3);
    }
    // Destroying b and c returns the count to 1. The object is released only when the last holder
    // resets.
    EXPECT_EQ(a.useCount(), 1);
    EXPECT_FALSE(released);
    a.reset();
    EXPECT_TRUE(released);
}

TEST(Handles, AssigningOverTheLastOwnerReleasesItsPayloadFirst) {
    bool firstReleased = false, secondReleased = false;
    ComHandle a = ComHandle::adopt(new FakeComObject(&firstReleased));
    ComHandle b = ComHandle::adopt(new FakeComObject(&secondReleased));
    a = b;
    // a was the only holder of the first object, so assigning b over it releases that object.
    EXPECT_TRUE(firstReleased);
    EXPECT_FALSE(secondReleased);
    EXPECT_EQ(b.useCount(), 2);

    // An empty handle assigned over a shared one empties it and drops one reference.
    a = ComHandle();
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(b.useCount(), 1);
    EXPECT_FALSE(secondReleased);
}

TEST(Handles, VirtualAssignRefusesAnotherHandleType) {
    bool released = false;
    ComHandle texture = ComHandle::adopt(new FakeComObject(&released));
    ZebSmartPointer<FakeComObject, DXReleaseDestruct<FakeComObject>, MeshNameFunctor> mesh;
    // With another name functor, assign returns false, mesh stays empty and texture gains no
    // reference.
    EXPECT_FALSE(mesh.assign(texture));
    EXPECT_TRUE(mesh.empty());
    EXPECT_EQ(texture.useCount(), 1);
    ComHandle other;
    EXPECT_TRUE(other.assign(texture));
    EXPECT_EQ(texture.useCount(), 2);
}

TEST(Handles, TypeNamesComeFromTheNameFunctor) {
    struct Font {};
    // CubeTextureNameFunctor reports "Texture", the default functor reports "Undefined", and
    // TextHandle reports "Data".
    EXPECT_STREQ(
        (ZebSmartPointer<FakeComObject, DXReleaseDestruct<FakeComObject>, CubeTextureNameFunctor>()
             .typeName()),
        "Texture");
    EXPECT_STREQ((ZebSmartPointer<Font, DeleteDestruct<Font>>().typeName()), "Undefined");
    EXPECT_STREQ((ZebSmartPointer<Font, DeleteDestruct<Font>, SurfaceNameFunctor>().typeName()),
                 "Surface");
    EXPECT_STREQ(TextHandle().typeName(), "Data");
}

TEST(Handles, BindAndCloneCountInTheGivenCell) {
    int32_t cell = 0;
    struct Payload {
        int value = 7;
    };
    ZebSmartPointer<Payload, DeleteDestruct<Payload>> handle;
    // bind keeps its count in the caller's cell. The cell reads 1 after bind, and each clone or
    // reset moves it by one.
    handle.bind(new Payload, &cell, true);
    EXPECT_EQ(cell, 1);
    auto copy = handle.clone();
    EXPECT_EQ(cell, 2);
    copy.reset();
    EXPECT_EQ(cell, 1);
    handle.reset();
    EXPECT_EQ(cell, 0);
}

TEST(DataHandlers, TextBufferSizesAndTermination) {
    struct Case {
        int32_t bytes;
        int64_t buffer;
    };
    // A 65536-byte buffer covers up to 65535 bytes plus the terminator. Inputs of 65536 and 100000
    // bytes get twice their size.
    for (const Case c : {Case{0, 65536}, Case{1, 65536}, Case{65535, 65536}, Case{65536, 131072},
                         Case{100000, 200000}}) {
        EXPECT_EQ(ZebDataHandler_Text::bufferSizeFor(c.bytes), c.buffer) << c.bytes;
        std::vector<uint8_t> text(static_cast<size_t>(c.bytes), 'x');
        ZebDataHandler_Text handler;
        void* payload = nullptr;
        std::string error;
        ASSERT_TRUE(handler.load(text.data(), c.bytes, payload, error));
        int32_t cell = 0;
        TextHandle handle;
        handle.bind(payload, &cell, true);
        // strlen equal to the byte count shows the terminator sits right after the copied text;
        // zero bytes give "".
        EXPECT_EQ(std::strlen(handle.get()), static_cast<size_t>(c.bytes));
        std::vector<uint8_t> back;
        // store is given size 0 here, and the test expects every byte back.
        handler.store(handle.get(), 0, back, error);
        EXPECT_EQ(back, text);
    }
}

TEST(DataHandlers, RawHandlerCopiesAndRemembersItsBuffer) {
    // The zero byte shows that the raw copy does not stop at a NUL.
    const uint8_t bytes[] = {1, 2, 0, 4};
    ZebDataHandler_Raw handler;
    void* payload = nullptr;
    std::string error;
    ASSERT_TRUE(handler.load(bytes, 4, payload, error));
    int32_t cell = 0;
    ByteBufferHandle handle;
    handle.bind(payload, &cell, true);
    // The payload is a new copy and not the caller's array.
    EXPECT_NE(static_cast<const void*>(handle.get()), static_cast<const void*>(bytes));
    EXPECT_EQ(handler.lastBuffer, handle.get());
    EXPECT_EQ(handler.lastSize, 4);
    EXPECT_EQ(std::memcmp(handle.get(), bytes, 4), 0);
    std::vector<uint8_t> back;
    handler.store(handle.get(), 4, back, error);
    EXPECT_EQ(back, std::vector<uint8_t>(bytes, bytes + 4));
}

} // namespace
