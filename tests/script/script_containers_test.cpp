#include "script/types/script_containers.h"
#include "script_test_support.h"
#include "storage/zeb_database_filesystem.h"
#include "tests/storage/temp_dir.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

class ContainerCases : public ScriptTest, public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(ContainerCases, LogsExpectedText) {
    EXPECT_EQ(run(GetParam().body), GetParam().expected);
}

const char* const kDump = "void dump(vectorN &in v) { string s; for (int i = 0; i < v.size(); "
                          "++i) s += v.get(i) + ' '; logPrint(s + '|'); }";

class VectorCases : public ScriptTest, public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(VectorCases, LogsExpectedText) {
    EXPECT_EQ(run(GetParam().body, kDump), GetParam().expected);
}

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
    EXPECT_EQ(run("vectorN v(3); v.set(2, 7); v.readFromFile('vectorn_roundtrip.txt'); "
                  "logPrint(v.get(0) + ' ' + v.get(1) + ' ' + v.get(2));"),
              "0.5 2 7");
    EXPECT_EQ(run("vectorN v(1); v.readFromFile('no_such_file.txt'); logPrint(v.get(0) + '');"),
              "0");
}

TEST_F(VectorFiles, RefusesToWriteOutsideTheWorkingDirectory) {
    const std::string log =
        run("vectorN v(1); v.writeToFile('../vectorn_escape.txt'); logPrint('done');");
    EXPECT_NE(log.find("refused"), std::string::npos) << log;
    EXPECT_NE(log.find("done"), std::string::npos);
    std::ifstream escaped("../vectorn_escape.txt");
    EXPECT_FALSE(escaped.good());
}

} // namespace
