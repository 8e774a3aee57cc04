/*
 * Exercises the script-side vectorN list and matrixStack, through scripts whose log is compared
 * and directly from native code. Parameterised cases fix the results of element access, grouped
 * writes, copying, assignment and stack operations. VectorBounds runs hostile indices against a
 * list the script owns and against a view lent over native storage with a guard on each side.
 * Further tests cover views kept past their call, capped native assignment with its memory charge,
 * and the text file round trip in a scratch working directory.
 */
#include "script/types/script_containers.h"
#include "script/types/script_memory.h"
#include "script_test_support.h"
#include "storage/zeb_database_filesystem.h"
#include "tests/storage/temp_dir.h"

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

class ContainerCases : public ScriptTest, public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(ContainerCases, LogsExpectedText) {
    EXPECT_EQ(run(GetParam().body), GetParam().expected);
}

// Prints each element followed by a space and closes with '|', so three zeros log '0 0 0 |'.
const char* const kDump = "void dump(vectorN &in v) { string s; for (int i = 0; i < v.size(); "
                          "++i) s += v.get(i) + ' '; logPrint(s + '|'); }";

class VectorCases : public ScriptTest, public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(VectorCases, LogsExpectedText) {
    EXPECT_EQ(run(GetParam().body, kDump), GetParam().expected);
}

// Out-of-range gets read 0 and out-of-range sets are dropped. setVector3, set3 and set4 start at
// element 3i or 4i and write only the part inside the list: in v(5), set3(1) writes 7 and 8 to
// elements 3 and 4, then set4(1) overwrites element 4 with 1. copyN takes the source index first,
// copies overlapping runs as if through a buffer and refuses a run ending past the list, as
// copyN(1,0,5) shows. An out-of-range getVector3 zeroes its argument, and assignment copies the
// values.
INSTANTIATE_TEST_SUITE_P(
    Script, VectorCases,
    ::testing::Values(
        ScriptCase{"vectorN v(6); logPrint(v.get(6) + ' ' + v.get(-1) + ' '); v.set(7, 1); "
                   "v.set(-1, 1); dump(v);",
                   "0 0 0 0 0 0 0 0 |"},
        ScriptCase{"vectorN v(6); v.setVector3(1, vector3(1,2,3)); v.setVector3(2, "
                   "vector3(4,5,6)); dump(v);",
                   "0 0 0 1 2 3 |"},
        ScriptCase{"vectorN v(5); v.set3(1, 7, 8, 9); v.set4(1, 1, 1, 1, 1); dump(v);",
                   "0 0 0 7 1 |"},
        ScriptCase{"vectorN v; for (int i = 1; i <= 5; ++i) v.push_back(i); v.copyN(0, 1, 4); "
                   "dump(v); v.copyN(0, 0, 5); dump(v); v.copyN(1, 0, 5); dump(v);",
                   "1 1 2 3 4 |1 1 2 3 4 |1 1 2 3 4 |"},
        ScriptCase{"vectorN v(3); v.set(1, 5); vector3 a(9,9,9); v.getVector3(0, a); "
                   "logPrint1v('', a); v.getVector3(1, a); logPrint1v('', a);",
                   " 0.000000 5.000000 0.000000 0.000000 0.000000 0.000000"},
        ScriptCase{"vectorN a(2); vectorN b = a; b.set(0, 4); a = b; b.set(1, 2); dump(a); "
                   "dump(b);",
                   "4 0 |4 2 |"}));

// Worked values: after scale(2) then translate(1,0,0) the plain form leaves _41 at 1 while
// translateLocal scales it to 2; popAll returns to the base level, where further pops still leave
// identity; getTop gives a writable matrix, so _43 = 7 survives multMatrixLocal by a scaling of 3,
// and multMatrix by the same scaling takes _11 from 3 to 9.
INSTANTIATE_TEST_SUITE_P(
    Script, ContainerCases,
    ::testing::Values(
        // Separate stacks are independent; an assigned one shares the levels.
        ScriptCase{"matrixStack a; matrixStack b; matrixStack c; c = a; a.translate(1,2,3); "
                   "logPrint(a.getTop()._41 + ' ' + b.getTop()._41 + ' ' + c.getTop()._41);",
                   "1 0 1"},
        ScriptCase{"matrixStack s; s.translate(1,0,0); s.push(); s.scale(2,2,2); "
                   "logPrint(s.getTop()._11 + ' ' + s.getTop()._41 + ' '); s.pop(); "
                   "logPrint(s.getTop()._11 + ' ' + s.getTop()._41);",
                   "2 2 1 1"},
        // The plain forms multiply on the right, the Local forms on the left.
        ScriptCase{"matrixStack s; s.scale(2,2,2); s.translate(1,0,0); logPrint(s.getTop()._41 + "
                   "' '); s.loadIdentity(); s.scale(2,2,2); s.translateLocal(1,0,0); "
                   "logPrint(s.getTop()._41 + '');",
                   "1 2"},
        ScriptCase{"matrixStack s; s.push(); s.translate(1,0,0); s.push(); s.translate(1,0,0); "
                   "s.push(); s.translate(1,0,0); s.popAll(); logPrint(s.getTop()._41 + ' '); "
                   "s.pop(); s.pop(); logPrint(s.getTop()._11 + '');",
                   "0 1"},
        ScriptCase{"matrixStack s; s.getTop()._43 = 7; matrix4 m; m.scaling(vector3(3,3,3)); "
                   "s.multMatrixLocal(m); logPrint(s.getTop()._43 + ' ' + s.getTop()._33 + ' '); "
                   "s.loadMatrix(m); s.rotateAxisLocal(vector3(0,0,1), 0); "
                   "s.multMatrix(m); logPrint(s.getTop()._11 + '');",
                   "7 3 9"}));

TEST(VectorNView, ReadsAndWritesTheOwnersStorageButNeverGrows) {
    // The view writes straight into storage: set(5, 60), then copyN(0, 3, 3) copies elements 0 to
    // 2 over 3 to 5, then setRun puts 7, 8, 9 in front, leaving 7 8 9 1 2 3.
    float storage[6] = {1, 2, 3, 4, 5, 6};
    VectorN v = VectorN::view(storage, 6);
    v.pushBack(9);
    EXPECT_EQ(v.size(), 6);
    v.set(5, 60);
    v.copyN(0, 3, 3);
    const float run[3] = {7, 8, 9};
    v.setRun(0, run, 3);
    const float expected[6] = {7, 8, 9, 1, 2, 3};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(storage[i], expected[i]);
    EXPECT_EQ(v.get(4), 2);
}

// Hostile indices and counts: each statement must leave the 16 values 0..15 as they are, read
// zeros, and touch nothing beside them, both on a list of the script's own and on a view of
// native storage (whose guards sit just outside it).
const char* const kHostileStatements[] = {
    "v.set(16, 99);",
    "v.set(-1, 99);",
    "v.set(2147483647, 99);",
    "v.set(-2147483648, 99);",
    "log(v.get(16)); log(v.get(-1)); log(v.get(2147483647)); log(v.get(-2147483648));",
    "v.set3(715827883, 99, 99, 99);", // 3 * i wraps to a small int in 32 bits
    "v.set3(2147483647, 99, 99, 99); v.set3(-2147483648, 99, 99, 99); v.set3(-1, 99, 99, 99);",
    "v.set3(5, 99, 99, 99);", // 15, 16, 17: only the elements inside would be written
    "v.set4(536870912, 99, 99, 99, 99); v.set4(1073741828, 99, 99, 99, 99);",
    "v.set4(2147483647, 99, 99, 99, 99); v.set4(-2147483648, 99, 99, 99, 99);",
    "v.setVector3(2147483647, vector3(99, 99, 99)); v.setVector3(-5, vector3(99, 99, 99));",
    "vector3 a(7, 7, 7); v.getVector3(715827883, a); log(a.x); v.getVector3(-2147483648, a); "
    "log(a.y);",
    "v.copyN(0, 2147483640, 10); v.copyN(2147483640, 0, 10); v.copyN(0, 0, 2147483647);",
    "v.copyN(0, 8, 9); v.copyN(8, 0, 9); v.copyN(-1, 0, 2); v.copyN(0, -1, 2);",
    "v.copyN(-2147483648, 0, 1); v.copyN(0, -2147483648, 1); v.copyN(0, 1, -2147483648);",
    "v.push_back(99);", // a view never grows
};

std::string expectedLog(const std::string& statement) {
    // Every read outside gives zero; set3(5, ...) writes the element at 15 only.
    std::string log;
    // One '0 ' per log( in the statement; searching from at + 1 always moves past the last match.
    for (size_t at = statement.find("log("); at != std::string::npos;
         at = statement.find("log(", at + 1))
        log += "0 ";
    return log;
}

class VectorBounds : public ScriptTest {
protected:
    // Values 0 to 15 as fill leaves them, plus the one in-range write of set3(5, ...) and, for an
    // owned list only, the element push_back appends.
    std::vector<float> expected(const std::string& statement, bool view) const {
        std::vector<float> values(16);
        for (int i = 0; i < 16; ++i)
            values[size_t(i)] = float(i);
        if (statement == "v.set3(5, 99, 99, 99);")
            values[15] = 99;
        if (statement == "v.push_back(99);" && !view)
            values.push_back(99);
        return values;
    }
    // log prints a float and a space, matching the pieces expectedLog builds, and fill sets the
    // list to 0 to 15.
    static constexpr const char* kGlobals =
        "void log(float x) { logPrint(x + ' '); }\n"
        "void fill(vectorN &inout v) { for (int i = 0; i < 16; ++i) v.set(i, i); }\n";
};

TEST_F(VectorBounds, HostileIndicesAndCountsStayInsideTheList) {
    for (const char* statement : kHostileStatements) {
        // A list of the script's own.
        const std::string owned = std::string("vectorN v(16); fill(v); ") + statement +
                                  " string s; for (int i = 0; i < v.size(); ++i) s += v.get(i) + "
                                  "','; logPrint('|' + s);";
        std::string want = expectedLog(statement) + "|";
        for (float x : expected(statement, false))
            want += std::to_string(int(x)) + ",";
        EXPECT_EQ(run(owned, kGlobals), want) << statement;
        // Emptied here so the later takeLog holds only the view run's output.
        takeLog();

        // A view: 16 values between two guards.
        std::string error;
        ASSERT_TRUE(host_.compileScriplet(
            "viewer",
            std::string(kGlobals) +
                "void render(float t) {}\nvoid lent(int w, int h, vectorN v) {" + statement + "}",
            error))
            << error;
        // Indices 0 and 17 are guards holding -1; the view covers 1 to 16, so a write just outside
        // it shows in front() or back().
        std::vector<float> storage(18, -1.0f);
        for (int i = 0; i < 16; ++i)
            storage[size_t(i) + 1] = float(i);
        {
            VectorN view = VectorN::view(storage.data() + 1, 16);
            // The view lives only in this block and ends right after the call, as native storage
            // lent to a scene would.
            host_.execSceneFunc2Int1Object("viewer", "lent", 4, 4, &view);
        }
        EXPECT_EQ(takeLog(), expectedLog(statement)) << statement;
        EXPECT_EQ(storage.front(), -1.0f) << statement;
        EXPECT_EQ(storage.back(), -1.0f) << statement;
        const std::vector<float> inside(storage.begin() + 1, storage.end() - 1);
        EXPECT_EQ(inside, expected(statement, true)) << statement;
    }
}

// A scene may keep a copy of the view it was lent; once the call is over the copy holds
// nothing, so a later write cannot reach storage that was freed.
TEST_F(VectorBounds, AViewKeptPastItsCallIsEmpty) {
    std::string error;
    ASSERT_TRUE(
        host_.compileScriplet("keeper",
                              "vectorN kept;\n"
                              "void render(float t) {}\n"
                              "void lent(int w, int h, vectorN v) { kept = v; "
                              "kept.set(0, 5); v.set(1, 6); logPrint(kept.size() + ' '); }\n"
                              "void later() { kept.set(0, 7); kept.copyN(0, 1, 1); "
                              "logPrint(kept.size() + ' ' + kept.get(0)); "
                              "kept.push_back(3); logPrint(' ' + kept.get(0)); }",
                              error))
        << error;
    // Held by a unique_ptr so it can be freed before later() runs.
    auto storage = std::make_unique<std::vector<float>>(8, 0.0f);
    {
        VectorN view = VectorN::view(storage->data(), storage->size());
        // Inside lent, kept = v gives a copy that still writes through to this storage, unlike the
        // value copy of an owned vectorN.
        host_.execSceneFunc2Int1Object("keeper", "lent", 2, 1, &view);
    }
    EXPECT_EQ((*storage)[0], 5.0f); // the copy wrote through the loan while it lasted
    EXPECT_EQ((*storage)[1], 6.0f);
    storage.reset();
    host_.execSceneFunc("keeper", "later");
    // 8 comes from lent; once the loan ends kept has size 0, ignores set and copyN and reads 0,
    // and push_back then gives it a list of its own holding 3.
    EXPECT_EQ(takeLog(), "8 0 0 3");
}

// What native code hands a script (vertex data, texels) is a list of the script's own within the
// vectorN cap, charged like one the script made.
TEST(VectorNNative, AssignedValuesAreCappedAndCharged) {
    using namespace tavik::script::types;
    VectorN v(2);
    const size_t before = scriptMemoryUsed();
    // One element over the cap is refused and leaves the list at its two elements.
    EXPECT_FALSE(v.assignValues(nullptr, kMaxVectorElements + 1));
    EXPECT_EQ(v.size(), 2);
    const float values[3] = {1, 2, 3};
    ASSERT_TRUE(v.assignValues(values, 3));
    EXPECT_EQ(v.size(), 3);
    EXPECT_EQ(v.get(2), 3.0f);
    // A null source fills with zeros, as get(999) shows.
    ASSERT_TRUE(v.assignValues(nullptr, 1000));
    EXPECT_EQ(v.get(999), 0.0f);
    // before already counted the two floats v held, so growing to 1000 must add at least 998
    // floats' worth.
    EXPECT_GE(scriptMemoryUsed(), before + 1000 * sizeof(float) - 2 * sizeof(float));
}

// Each test in a scratch folder of its own: tests run in parallel, and one removing another's
// file made the round trip read nothing.
class VectorFiles : public ScriptTest {
protected:
    void SetUp() override {
        ScriptTest::SetUp();
        setCurrentDataSource(&source_);
    }
    void TearDown() override {
        setCurrentDataSource(nullptr);
        ScriptTest::TearDown();
    }
    ScopedWorkDir dir_;
    ZebDatabaseFilesystem source_;
};

TEST_F(VectorFiles, WritesEightDecimalsAndReadsThemBack) {
    run("vectorN v; v.push_back(0.5f); v.push_back(2); v.writeToFile('vectorn_roundtrip.txt');");
    std::ifstream in("vectorn_roundtrip.txt", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "0.50000000 2.00000000 ");
    // The file holds two values, so reading changes elements 0 and 1 and element 2 keeps its 7.
    EXPECT_EQ(run("vectorN v(3); v.set(2, 7); v.readFromFile('vectorn_roundtrip.txt'); "
                  "logPrint(v.get(0) + ' ' + v.get(1) + ' ' + v.get(2));"),
              "0.5 2 7");
    EXPECT_EQ(run("vectorN v(1); v.readFromFile('no_such_file.txt'); logPrint(v.get(0) + '');"),
              "0");
}

TEST_F(VectorFiles, RefusesToWriteOutsideTheWorkingDirectory) {
    const std::string log =
        run("vectorN v(1); v.writeToFile('../vectorn_escape.txt'); logPrint('done');");
    // The refusal is logged and the script goes on to log done; no file appears in the parent
    // folder.
    EXPECT_NE(log.find("refused"), std::string::npos) << log;
    EXPECT_NE(log.find("done"), std::string::npos);
    std::ifstream escaped("../vectorn_escape.txt");
    EXPECT_FALSE(escaped.good());
}

} // namespace
