// Loading stays near-linear in the number of scenes whatever order the description lists them
// in, and the name index answers for every scene during and after the load.

#include "tests/timeline/demo_test_support.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <numeric>
#include <random>

namespace {

// The bound only tells linear from quadratic: a quadratic load takes many minutes at these
// sizes, a linear one a few seconds (3.7 s here alone, 5.2 s beside the whole suite), so it
// leaves room for a busy machine. Instrumented builds load a smaller description.
#if defined(__SANITIZE_ADDRESS__) || !defined(__OPTIMIZE__)
constexpr int kScenes = 20000;
constexpr double kProcessorSeconds = 60.0;
#else
constexpr int kScenes = 100000;
constexpr double kProcessorSeconds = 30.0;
#endif

TEST_F(DemoTest, ManyScenesLoadQuicklyInAnyOrder) {
    for (const bool shuffled : {false, true}) {
        std::vector<int> order(kScenes);
        std::iota(order.begin(), order.end(), 0);
        if (shuffled)
            std::shuffle(order.begin(), order.end(), std::mt19937(11));
        std::string layer;
        for (int i : order)
            layer += sceneBlock("s" + std::to_string(i), "missing.as", static_cast<float>(i),
                                static_cast<float>(i) + 1);
        const std::string text = description(5, {layer});
        // Processor time: the machine may be shared, and loading runs on one thread.
        const std::clock_t cpuBegin = std::clock();
        const auto begin = std::chrono::steady_clock::now();
        ASSERT_TRUE(load(text));
        ASSERT_EQ(demo_.layers().at(0).size(), static_cast<size_t>(kScenes));
        const double cpu = static_cast<double>(std::clock() - cpuBegin) / CLOCKS_PER_SEC;
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        std::printf("%d scenes %s: %.2f s of processor time, %.2f s elapsed\n", kScenes,
                    shuffled ? "shuffled" : "in order", cpu, wall);
        EXPECT_LT(cpu, kProcessorSeconds) << (shuffled ? "shuffled" : "in order");
        const Layer& loaded = demo_.layers()[0];
        for (int i = 0; i < kScenes; i += 997) {
            EXPECT_EQ(loaded[static_cast<size_t>(i)].start, static_cast<float>(i));
            EXPECT_EQ(&demo_.findScene("s" + std::to_string(i)), &loaded[static_cast<size_t>(i)]);
        }
    }
}

// Equal starts keep the order they were listed in, duplicate names name the later scene in
// layer order, and a start that is not a number sorts after every number.
TEST_F(DemoTest, OutOfOrderScenesSettleLikeSortedInserts) {
    const struct {
        const char* name;
        float start;
    } listed[] = {{"a", 5}, {"b", 1}, {"c", 5}, {"a", 3}, {"d", NAN}, {"e", 0}, {"c", 2}};
    for (const auto& s : listed) {
        Scene scene;
        scene.name = s.name;
        scene.start = s.start;
        demo_.insertScene(1, scene);
    }
    // The index answers before the layer is put in order.
    EXPECT_EQ(demo_.findScene("a").start, 5.0f);
    EXPECT_EQ(demo_.findScene("c").start, 5.0f);
    std::string names;
    for (const Scene& s : demo_.layers()[1])
        names += s.name;
    EXPECT_EQ(names, "ebcaacd");
    EXPECT_EQ(demo_.findScene("a").start, 5.0f);
    EXPECT_EQ(demo_.findScene("c").start, 5.0f);
    EXPECT_TRUE(std::isnan(demo_.findScene("d").start));
    EXPECT_EQ(&demo_.findScene("b"), &demo_.layers()[1][1]);
}

} // namespace
