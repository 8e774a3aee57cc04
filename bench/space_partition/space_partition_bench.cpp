// Nearest-point queries over 100,000 points: the kd-tree answering 1,000,000 queries against
// a brute-force scan (timed on a sample of the same queries, as a full scan of a million
// would take minutes), in queries per second of this thread's processor time.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <limits>
#include <random>
#include <vector>

#include "geometry/space_partition.h"

namespace {

// This thread's processor time: other work on a shared machine does not count.
double threadSeconds() {
    // Reads the CPU time used by the calling thread.
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// points stores coordinates flat, three floats per point. Point k therefore starts at offset 3k.
struct Data {
    std::vector<float> points;
    std::vector<Vector3> queries;
};

// The data is built once, on first use. A fixed seed makes every run use the same points and
// queries. Queries span ±110 against points in ±100, so some queries lie outside the cloud.
const Data& data() {
    static const Data d = [] {
        Data out;
        std::mt19937 rng(99);
        std::uniform_real_distribution<float> coord(-100.0f, 100.0f);
        for (int i = 0; i < 100000; ++i)
            out.points.insert(out.points.end(), {coord(rng), coord(rng), coord(rng)});
        std::uniform_real_distribution<float> q(-110.0f, 110.0f);
        for (int i = 0; i < 1000000; ++i)
            out.queries.push_back({q(rng), q(rng), q(rng)});
        return out;
    }();
    return d;
}

// Returns the point's index (offset divided by 3). The strict < keeps the first of several equally
// close points. It returns -1 only when there are no points.
int bruteForce(const std::vector<float>& p, const Vector3& q) {
    int best = -1;
    float bestD = std::numeric_limits<float>::infinity();
    for (size_t i = 0; i < p.size(); i += 3) {
        const float dx = q.x - p[i], dy = q.y - p[i + 1], dz = q.z - p[i + 2];
        const float d = dx * dx + dy * dy + dz * dz;
        if (d < bestD) {
            bestD = d;
            best = static_cast<int>(i / 3);
        }
    }
    return best;
}

void BM_NearestPointVsBruteForce(benchmark::State& state) {
    const Data& d = data();
    // The tree is built once before the loop, and only that build counts toward build_ms.
    double t0 = threadSeconds();
    const tavik::geometry::SpacePartition tree(d.points);
    const double buildSeconds = threadSeconds() - t0;
    // 2,000 queries against 100,000 points means 200 million distance evaluations per iteration.
    constexpr size_t kBruteQueries = 2000;
    double treeSeconds = 0, bruteSeconds = 0;
    size_t mismatches = 0;
    for (auto _ : state) {
        t0 = threadSeconds();
        int64_t sum = 0;
        for (const Vector3& q : d.queries)
            sum += tree.getClosestPoint(q);
        treeSeconds += threadSeconds() - t0;
        benchmark::DoNotOptimize(sum);
        t0 = threadSeconds();
        std::vector<int> brute(kBruteQueries);
        for (size_t i = 0; i < kBruteQueries; ++i)
            brute[i] = bruteForce(d.points, d.queries[i]);
        bruteSeconds += threadSeconds() - t0;
        // The tree and brute force are compared on the same first 2,000 queries. The total
        // accumulates over iterations, so a single disagreeing query counts once per iteration.
        for (size_t i = 0; i < kBruteQueries; ++i)
            mismatches += tree.getClosestPoint(d.queries[i]) != brute[i];
    }
    const double n = static_cast<double>(state.iterations());
    // For example, three iterations of 1,000,000 queries give 3,000,000 divided by the total tree
    // time.
    const double treeQps = static_cast<double>(d.queries.size()) * n / treeSeconds;
    const double bruteQps = static_cast<double>(kBruteQueries) * n / bruteSeconds;
    state.counters["build_ms"] = buildSeconds * 1e3;
    state.counters["tree_queries_per_s"] = treeQps;
    state.counters["brute_queries_per_s"] = bruteQps;
    state.counters["ratio_vs_brute_force"] = treeQps / bruteQps;
    state.counters["mismatches"] = static_cast<double>(mismatches);
}
BENCHMARK(BM_NearestPointVsBruteForce)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
