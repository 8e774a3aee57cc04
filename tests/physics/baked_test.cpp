// Recorded motion: the `.baked` reader and writer, track lookups, recording with bake, the
// playback step and cube-corner screen coordinates.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "physics/world.h"

namespace {

using namespace tavik::physics;
using testing::HasSubstr;

struct ReadCase {
    const char* name;
    std::string text;
    std::vector<bool> visible;
    BakedStatus status;
    std::vector<std::size_t> sizes; // track sizes after the call
    const char* logged;             // a substring of the one log line, or null for none
};

// One sample as the reader takes it: a time, then position x y z, then rotation quaternion x y z
// w; here time 0, position (1, 2, 3) and the identity rotation.
const std::string kSample = "0 1 2 3 0 0 0 1\n";

// Each track starts with one sample (see the seeding below), so a failed read that leaves the
// tracks alone shows as sizes {1, 1}.
TEST(BakedRead, Cases) {
    const std::vector<std::size_t> before = {1, 1};
    // A file is an object count, then a sample count and that many samples for each visible object
    // only. The "too many samples" case expects the tracks vector emptied ({}), unlike the other
    // failures. The 1e60 case shows a number that overflows float is treated as not finite, so its
    // only sample is dropped and the track is left empty but Loaded.
    const ReadCase cases[] = {
        {"two objects",
         "2\n1\n" + kSample + "2 0 0 0 0 0 0 0 1 0.5 1 1 1 0 0 0 1\n",
         {true, true},
         BakedStatus::Loaded,
         {1, 2},
         nullptr},
        {"invisible record has no entry",
         "2 1 " + kSample,
         {false, true},
         BakedStatus::Loaded,
         {0, 1},
         nullptr},
        {"leading plus and exponents",
         "+1 1 0 1e0 2.5E-1 -3 0 0 0 1",
         {true},
         BakedStatus::Loaded,
         {1},
         nullptr},
        {"empty file", "", {true}, BakedStatus::Unreadable, before, "no object count"},
        {"count is not a number",
         "two",
         {true},
         BakedStatus::Unreadable,
         before,
         "no object count"},
        {"count for another world",
         "3 1 " + kSample,
         {true, true, true, true},
         BakedStatus::CountMismatch,
         before,
         "holds 3 objects"},
        {"negative sample count",
         "1 -2",
         {true},
         BakedStatus::Unreadable,
         before,
         "no usable sample count"},
        {"count that lies",
         "1 999999 " + kSample + kSample + kSample,
         {true},
         BakedStatus::Unreadable,
         before,
         "ends after 3 of 999999"},
        {"truncated inside a sample",
         "1 1 0 1 2",
         {true},
         BakedStatus::Unreadable,
         before,
         "ends after 0 of 1"},
        {"garbage number",
         "1 1 0 1 2 x 0 0 0 1",
         {true},
         BakedStatus::Unreadable,
         before,
         "ends after 0"},
        {"too many samples",
         "1 1000001",
         {true},
         BakedStatus::TooManySamples,
         {},
         "more than 1000000"},
        {"not finite numbers dropped",
         "1 3 0 0 0 0 0 0 0 1 0.1 nan 0 0 0 0 0 1 0.2 0 inf 0 0 0 0 1",
         {true},
         BakedStatus::Loaded,
         {1},
         "dropped 2 samples with numbers"},
        {"out of range number is not finite",
         "1 1 0 1e60 0 0 0 0 0 1",
         {true},
         BakedStatus::Loaded,
         {0},
         "not finite"},
        {"time running backwards dropped",
         "1 3 1 0 0 0 0 0 0 1 0.5 0 0 0 0 0 0 1 1 0 0 0 0 0 0 1",
         {true},
         BakedStatus::Loaded,
         {2},
         "time runs backwards"},
        {"zero and long quaternions",
         "1 2 0 0 0 0 0 0 0 0 1 0 0 0 0 0 0 2",
         {true},
         BakedStatus::Loaded,
         {2},
         "normalised 2 rotations"},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The seed time 7 and position (7, 7, 7) match no case's data, so a size of 1 after a
        // failed read can only be the untouched seed.
        std::vector<BakedTrack> tracks(2);
        for (BakedTrack& t : tracks) {
            t.times = {7};
            t.positions = {{7, 7, 7}};
            t.rotations = {{0, 0, 0, 1}};
        }
        // Collects every line passed to the logging callback, so the check below can require
        // exactly one line or none.
        std::vector<std::string> log;
        EXPECT_EQ(
            readBaked(c.text, c.visible, tracks, [&](const std::string& s) { log.push_back(s); }),
            c.status);
        std::vector<std::size_t> sizes;
        // Whatever the outcome, the three arrays of a track must stay the same length and the
        // cursor must be at -1.
        for (const BakedTrack& t : tracks) {
            sizes.push_back(t.size());
            EXPECT_EQ(t.positions.size(), t.size());
            EXPECT_EQ(t.rotations.size(), t.size());
            EXPECT_EQ(t.cursor, -1);
        }
        EXPECT_EQ(sizes, c.sizes);
        if (c.logged)
            EXPECT_THAT(log, testing::ElementsAre(HasSubstr(c.logged)));
        else
            EXPECT_TRUE(log.empty());
    }
}

// Three samples: time 0.25 with rotation (0, 0, 0, 0); time 0.5 with (0, 3, 0, 4), length 5, so it
// becomes (0, 0.6, 0, 0.8); time 0.75 with (0, 0, 1e30, 1). The tracks vector starts empty and is
// expected to be sized by the read.
TEST(BakedRead, RepairsAndKeepsValues) {
    std::vector<BakedTrack> tracks;
    ASSERT_EQ(readBaked("1 3 0.25 1 -2 3.5 0 0 0 0 0.5 0 0 0 0 3 0 4 0.75 0 0 0 0 0 1e30 1", {true},
                        tracks),
              BakedStatus::Loaded);
    const BakedTrack& t = tracks[0];
    EXPECT_FLOAT_EQ(t.times[0], 0.25f);
    EXPECT_FLOAT_EQ(t.positions[0].y, -2.0f);
    EXPECT_FLOAT_EQ(t.positions[0].z, 3.5f);
    EXPECT_FLOAT_EQ(t.rotations[0].w, 1.0f); // zero became the identity
    EXPECT_FLOAT_EQ(t.rotations[1].y, 0.6f);
    EXPECT_FLOAT_EQ(t.rotations[1].w, 0.8f);
    // Squares of a component this large overflow a float; the rotation still comes out unit.
    EXPECT_FLOAT_EQ(t.rotations[2].z, 1.0f);
}

// Values such as 1/3, 1e-7 and 3e6 need full float precision. The memcmp calls compare the raw
// bits of three and four floats (12 and 16 bytes). Track 1 is empty and invisible, so writeBaked
// gives it no record and it must still come back empty.
TEST(BakedWrite, ReadsBackExactly) {
    std::vector<BakedTrack> tracks(3);
    tracks[0].times = {0.0f, 0.01f, 1.0f / 3.0f};
    tracks[0].positions = {{1e-7f, -2.5f, 3e6f}, {0.1f, 0.2f, 0.3f}, {-1, -1, -1}};
    tracks[0].rotations = {{0, 0, 0, 1}, {0.6f, 0, 0, 0.8f}, {0.5f, 0.5f, 0.5f, 0.5f}};
    tracks[2].times = {2.0f};
    tracks[2].positions = {{4, 5, 6}};
    tracks[2].rotations = {{0, 1, 0, 0}};
    const std::vector<bool> visible = {true, false, true};
    std::vector<BakedTrack> back;
    ASSERT_EQ(readBaked(writeBaked(tracks, visible), visible, back), BakedStatus::Loaded);
    ASSERT_EQ(back.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(back[i].times, tracks[i].times);
        ASSERT_EQ(back[i].size(), tracks[i].size());
        for (std::size_t s = 0; s < tracks[i].size(); ++s) {
            EXPECT_EQ(std::memcmp(&back[i].positions[s], &tracks[i].positions[s], 12), 0);
            EXPECT_EQ(std::memcmp(&back[i].rotations[s], &tracks[i].rotations[s], 16), 0);
        }
    }
}

// Times are unevenly spaced (1, 2, 4), so interpolation must use each segment's own length.
BakedTrack threeSamples() {
    BakedTrack t;
    t.times = {1.0f, 2.0f, 4.0f};
    t.positions = {{0, 0, 0}, {10, 0, 0}, {10, 20, 0}};
    const float h = std::sqrt(0.5f);
    // Identity, 90 degrees about y, 180 degrees about y.
    t.rotations = {{0, 0, 0, 1}, {0, h, 0, h}, {0, 1, 0, 0}};
    return t;
}

// At x = 3, halfway through the segment from 2 to 4, the position runs from (10, 0, 0) to (10, 20,
// 0), giving (10, 10, 0). The rotation runs from 90 to 180 degrees, giving 135 degrees, whose half
// angle of 67.5 degrees gives y = sin(67.5 degrees). The cursor is expected to end on the index of
// the segment's first sample, even when useCursor is false.
TEST(BakedLookup, ClampsInterpolatesAndFollowsTheCursor) {
    struct Case {
        float x;
        bool useCursor;
        Vector3 position;
        float rotationY; // y of the unit quaternion
        int cursor;
    };
    const float h = std::sqrt(0.5f);
    const float q45 = std::sin(0.3926991f); // 22.5 degrees: half of 45
    BakedTrack t = threeSamples();
    const Case cases[] = {
        {0.0f, true, {0, 0, 0}, 0, 0},                      // before the first sample: the first
        {1.0f, true, {0, 0, 0}, 0, 0},                      // on a sample
        {1.5f, true, {5, 0, 0}, q45, 0},                    // halfway: lerp and slerp
        {3.0f, true, {10, 10, 0}, std::sin(1.1780972f), 1}, // 67.5 degrees
        {9.0f, true, {10, 20, 0}, 1, 2},                    // after the last: the last
        {2.0f, true, {10, 0, 0}, h, 1},                     // back in time restarts from the first
        {1.5f, false, {5, 0, 0}, q45, 0},                   // without the cursor the same values
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        Vector3 p;
        Quaternion q;
        lookupTrack(t, c.x, c.useCursor, p, q);
        EXPECT_NEAR(p.x, c.position.x, 1e-5f);
        EXPECT_NEAR(p.y, c.position.y, 1e-5f);
        // q and -q are the same rotation, so only the magnitude of y is compared.
        EXPECT_NEAR(std::fabs(q.y), c.rotationY, 1e-5f);
        EXPECT_NEAR(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w, 1.0f, 1e-5f);
        EXPECT_EQ(t.cursor, c.cursor);
    }

    // With one sample there is no segment, so any time, before, on or after it, returns that
    // sample.
    BakedTrack one;
    one.times = {5.0f};
    one.positions = {{1, 2, 3}};
    one.rotations = {{0, 0, 0, 1}};
    for (float x : {-100.0f, 5.0f, 100.0f}) {
        Vector3 p;
        Quaternion q;
        lookupTrack(one, x, true, p, q);
        EXPECT_FLOAT_EQ(p.z, 3.0f);
        EXPECT_FLOAT_EQ(q.w, 1.0f);
    }
}

// Each of the 8 corners gives an (x, y) pair. x maps -1..1 onto 0..1 and y maps -1..1 onto 1..0.
// At scale 1 the corners lie at plus or minus 0.5, so corner 0 at (-0.5, -0.5) gives (0.25, 0.75).
// Corners 4 to 7 repeat 0 to 3 because the identity projection ignores z.
TEST(BakedCorners, ProjectTheUnitCube) {
    // Identity view and projection over a 200 x 100 viewport: x in -1..1 maps across it.
    Viewport vp;
    vp.width = 200;
    vp.height = 100;
    float out[16];
    const Matrix4 id = matrixIdentity();
    cubeCornerCoords({0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}, id, id, id, vp, out);
    const float expected[16] = {0.25f, 0.75f, 0.75f, 0.75f, 0.75f, 0.25f, 0.25f, 0.25f,
                                0.25f, 0.75f, 0.75f, 0.75f, 0.75f, 0.25f, 0.25f, 0.25f};
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(out[i], expected[i]) << i;
    // Scaled by 2 and moved right by 0.5: corner 0 lands at x = -0.5, y = -1.
    cubeCornerCoords({0.5f, 0, 0}, {0, 0, 0, 1}, {2, 2, 2}, id, id, id, vp, out);
    EXPECT_FLOAT_EQ(out[0], 0.25f);
    EXPECT_FLOAT_EQ(out[1], 1.0f);
}

// The file gives object 0 two samples: position (0, 0, 0) at time 0 and (0.5, 0, 0) at time 2.
// Object 1 is invisible and gets no record. Before any load, objectCoords reports CountMismatch.
// Only Written changes out, which is checked with the -7 fill.
TEST(BakedCorners, ObjectCoordsAnswerOnlyForRecordedObjects) {
    World world({0, 0, 0});
    const Matrix4 id = matrixIdentity();
    Viewport vp;
    vp.width = 200;
    vp.height = 100;
    float out[16];
    std::fill(out, out + 16, -7.0f);
    using R = World::CoordsResult;
    world.addBoxBody({1, 1, 1}, {0, 0, 0});
    world.addBoxBody({1, 1, 1}, {0, 0, 0});
    world.setInvisible(1, true);
    EXPECT_EQ(world.objectCoords(0, 0, {1, 1, 1}, id, id, id, vp, out), R::CountMismatch);
    ASSERT_EQ(world.loadBaked("2 2 0 0 0 0 0 0 0 1 2 0.5 0 0 0 0 0 1"), BakedStatus::Loaded);
    EXPECT_EQ(world.objectCoords(0, 2, {1, 1, 1}, id, id, id, vp, out), R::BadIndex);
    EXPECT_EQ(world.objectCoords(0, -1, {1, 1, 1}, id, id, id, vp, out), R::BadIndex);
    EXPECT_EQ(world.objectCoords(0, 1, {1, 1, 1}, id, id, id, vp, out), R::EmptyTrack);
    EXPECT_FLOAT_EQ(out[0], -7.0f); // untouched so far
    // Halfway through the track the cube has moved 0.25 right: corner 0 at x = -0.25.
    EXPECT_EQ(world.objectCoords(1, 0, {1, 1, 1}, id, id, id, vp, out), R::Written);
    // At time 1 the cube is at x = 0.25, so corner 0 lies at -0.25, and (-0.25 + 1) / 2 = 0.375.
    EXPECT_FLOAT_EQ(out[0], 0.375f);
    EXPECT_FLOAT_EQ(out[1], 0.75f);
    EXPECT_EQ(world.tracks()[0].cursor, 0);
}

// The still body has gravity turned off and never moves, so it keeps only its first sample.
TEST(Bake, SamplesEveryIntervalThenTheLastFrameAndSkipsStillObjects) {
    World world({0, -10, 0});
    const int falling = world.addBoxBody({1, 1, 1}, {0, 100, 0});
    const int still = world.addBoxBody({1, 1, 1}, {5, 0, 0});
    world.setGravityEnable(still, false);
    ASSERT_TRUE(world.bake(0.0f, 1.0f, 0.05f));
    const BakedTrack& f = world.tracks()[falling];
    // 0, 0.05, ... 0.95 and the last step. A hundred float additions of 0.01 stay a hair
    // below 1, so the recording runs a 101st step, at t just under 1, and samples it.
    ASSERT_EQ(f.size(), 21u);
    for (int i = 0; i < 20; ++i)
        EXPECT_NEAR(f.times[i], 0.05f * i, 1e-4f) << i;
    EXPECT_NEAR(f.times[20], 1.0f, 1e-5f);
    EXPECT_LT(f.times[20], 1.0f);
    // Each sample shows the state after the step taken at its time.
    EXPECT_NEAR(f.positions[0].y, 100.0f - 0.001f, 1e-4f);
    EXPECT_EQ(world.tracks()[still].size(), 1u);

    // From now on step plays back, and ignores live motion.
    EXPECT_EQ(world.step(0.5f).kind, StepResult::Kind::Playback);
    BodyPose pose;
    ASSERT_TRUE(world.trackPose(falling, f.times[10], pose));
    EXPECT_NEAR(pose.position.y, f.positions[10].y, 1e-4f);
    // A new object makes the tracks stale: nothing to draw.
    world.addBoxBody({1, 1, 1}, {0, 0, 0});
    // Adding a body after baking makes the track count differ from the body count, so step reports
    // PlaybackMismatch and draws nothing.
    EXPECT_EQ(world.step(0.6f).kind, StepResult::Kind::PlaybackMismatch);
    EXPECT_FALSE(world.step(0.6f).draws());
}

// The impulse registered for 0.2 is expected to wait until the one at 0.5 has fired, so both take
// effect on the same step.
TEST(Bake, ImpulsesApplyInRegistrationOrder) {
    World world({0, 0, 0});
    const int b = world.addBoxBody({1, 1, 1}, {0, 0, 0});
    world.registerBakedImpulse(b, 0.5f, {2, 0, 0});
    world.registerBakedImpulse(b, 0.2f, {0, 0, 2}); // waits for the one before it
    ASSERT_TRUE(world.bake(0.0f, 1.0f, 0.01f));
    const BakedTrack& t = world.tracks()[b];
    // Still until 0.5: only the first sample. Then both impulses push it at once.
    ASSERT_GE(t.size(), 2u);
    // No samples are taken while the body is still, so the second sample falls within one 0.01
    // step of 0.5. A speed of 2 for one step moves x and z by 0.02 each, and over the remaining
    // 0.5 s z reaches about 2 x 0.5 = 1.
    EXPECT_NEAR(t.times[1], 0.5f, 0.011f);
    EXPECT_NEAR(t.positions[1].x, 0.02f, 1e-5f);
    EXPECT_NEAR(t.positions[1].z, 0.02f, 1e-5f);
    EXPECT_NEAR(t.positions.back().z, 1.0f, 0.03f);
}

TEST(Bake, EdgeArguments) {
    World world({0, -10, 0});
    world.addBoxBody({1, 1, 1}, {0, 0, 0});
    world.setVelocity(0, {0, -5, 0});
    // With ten steps of 0.01 to reach 0.1, the float sum stays just below 0.1 and runs an eleventh
    // step, which is also sampled.
    ASSERT_TRUE(world.bake(0.0f, 0.1f, 0.001f)); // below one step: every step
    EXPECT_EQ(world.tracks()[0].size(), 11u);    // the float sum again runs one more
    // An interval of 0 returns true with no tracks, and step then reports Started rather than
    // playback.
    EXPECT_TRUE(world.bake(0.0f, 1.0f, 0.0f));   // interval 0 clears
    EXPECT_TRUE(world.tracks().empty());
    EXPECT_EQ(world.step(0.0f).kind, StepResult::Kind::Started);
    // An end time of 1e6 and a NaN start are both refused with false, and the cleared tracks stay
    // empty.
    EXPECT_FALSE(world.bake(0.0f, 1e6f, 0.05f)); // refused, nothing changed
    EXPECT_FALSE(world.bake(std::nanf(""), 1.0f, 0.05f));
    EXPECT_TRUE(world.tracks().empty());
}

TEST(BakedLoad, WorldKeepsItsStateUnlessTheFileFits) {
    World world({0, -10, 0});
    world.addBoxBody({1, 1, 1}, {0, 0, 0});
    const int hidden = world.addBoxBody({1, 1, 1}, {0, 0, 0});
    world.setInvisible(hidden, true);
    // A file for three objects is refused without creating any tracks in this two-body world.
    EXPECT_EQ(world.loadBaked("3 1 " + kSample), BakedStatus::CountMismatch);
    EXPECT_TRUE(world.tracks().empty());
    EXPECT_EQ(world.loadBaked("2 1 " + kSample), BakedStatus::Loaded);
    ASSERT_EQ(world.tracks().size(), 2u);
    EXPECT_TRUE(world.tracks()[hidden].empty());
    BodyPose pose;
    // A time of 3 is after the only sample (time 0), so the pose is clamped to that sample, whose
    // position z is 3.
    EXPECT_TRUE(world.trackPose(0, 3.0f, pose));
    EXPECT_FLOAT_EQ(pose.position.z, 3.0f);
    // The hidden body has an empty track, so trackPose fails for it.
    EXPECT_FALSE(world.trackPose(hidden, 3.0f, pose));
}

TEST(Bake, RecordingsAreDeterministic) {
    // Each call builds a fresh world with an 18 by 18 floor of two triangles at y = 0, twelve
    // boxes stacked in three staggered columns, and one impulse on box 4. Two builds must write
    // byte-identical files.
    auto record = [] {
        World world({0, -10, 0});
        const float v[12] = {-9, 0, -9, 9, 0, -9, 9, 0, 9, -9, 0, 9};
        const std::uint16_t idx[6] = {0, 2, 1, 0, 3, 2};
        world.setCollisionMesh({reinterpret_cast<const std::uint8_t*>(v), sizeof v}, 12, 4, idx);
        for (int i = 0; i < 12; ++i)
            world.addBoxBody(
                {1, 1, 1}, {0.3f * static_cast<float>(i % 3), 1 + 1.2f * static_cast<float>(i), 0});
        world.registerBakedImpulse(4, 0.3f, {2, 0, 1});
        world.bake(0.0f, 2.0f, 0.02f);
        return writeBaked(world.tracks(), world.visibility());
    };
    const std::string first = record();
    EXPECT_EQ(first, record());
    // A lower bound on the text length ensures the comparison covers a real recording rather than
    // two empty outputs.
    EXPECT_GT(first.size(), 1000u);
}

} // namespace
