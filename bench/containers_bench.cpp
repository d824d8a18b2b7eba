// String list and string hash against the standard containers, on the same
// keys: sorted-list push and find against std::set, hash set and get against
// std::unordered_map. Each iteration handles all N keys; the per-item rate
// is in the "items_per_second" counter.
#include <benchmark/benchmark.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "slib/szlist.h"

namespace {

// Two parallel vectors: values[i] is the value stored for keys[i] in the hash and map benchmarks.
struct Keys {
    std::vector<std::string> keys;    // distinct, in random order
    std::vector<std::string> values;
};

// Names of the kind the settings and account code keeps: 6 to 16 letters
// and digits. Fixed seed, so every run and every container sees the same.
const Keys &KeysFor(int n)
{
    // Each size's keys are generated once per process and then reused by every benchmark. std::map
    // keeps references to its entries valid when other sizes are added later.
    static std::map<int, Keys> cache;
    Keys &k = cache[n];
    if (k.keys.empty()) {
        // The seed depends on n, so each size gets its own fixed set. For n = 1000 the seed is
        // 13345.
        std::mt19937 rng(12345u + static_cast<unsigned>(n));
        const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789_";
        std::unordered_set<std::string> seen;
        while (static_cast<int>(k.keys.size()) < n) {
            // The length is 6 plus a value from 0 to 10, so keys are 6 to 16 characters long.
            std::string s(6 + rng() % 11, ' ');
            // Subtracting 1 from the array size leaves out the terminating NUL, so only the 37
            // visible characters can be picked.
            for (char &c : s) c = alphabet[rng() % (sizeof alphabet - 1)];
            // A duplicate draw is dropped and the loop draws again, which keeps the keys distinct
            // and makes the count exactly n.
            if (seen.insert(s).second) {
                k.keys.push_back(s);
                k.values.push_back("value of " + s);
            }
        }
    }
    return k;
}

PSLIBSZLIST SortedList(const Keys &k)
{
    // The sort mode is set on the empty list before any push, so every timed push runs with
    // sorting in effect.
    PSLIBSZLIST l = PslSLIBSzListAlloc(0);
    SLIBSzListSortItems(l, SLIB_SZLIST_SORT_CASE);
    // Push is given the address of l, so the call can replace the list pointer while the list
    // grows.
    for (const auto &s : k.keys) SLIBSzListPush(&l, s.c_str());
    return l;
}

PSLIBSZHASH FilledHash(const Keys &k)
{
    PSLIBSZHASH h = SLIBSzHashAlloc(0);
    // As with the list, h is passed by address so the set call can update the hash handle.
    for (size_t i = 0; i < k.keys.size(); ++i) SLIBSzHashSetValue(&h, k.keys[i].c_str(), k.values[i].c_str());
    return h;
}

// ---- sorted list vs std::set ----------------------------------------------------

void BM_SzListSortedPush(benchmark::State &state)
{
    const Keys &k = KeysFor(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // Building and freeing the list are both inside the timed loop, just as the std::set below
        // is built and destroyed on each iteration.
        PSLIBSZLIST l = SortedList(k);
        benchmark::DoNotOptimize(l);
        SLIBSzListFree(l);
    }
    // Each iteration handles all N keys. For example, 50 iterations at N = 1000 count as 50,000
    // items.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_StdSetInsert(benchmark::State &state)
{
    const Keys &k = KeysFor(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::set<std::string> s;
        for (const auto &key : k.keys) s.insert(key);
        benchmark::DoNotOptimize(s);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_SzListSortedFind(benchmark::State &state)
{
    const Keys &k = KeysFor(static_cast<int>(state.range(0)));
    // The list is built once, outside the timing, so only the lookups are measured.
    PSLIBSZLIST l = SortedList(k);
    for (auto _ : state) {
        long found = 0;
        // A non-negative result counts as a hit. Adding the hits up and passing the total to
        // DoNotOptimize keeps the lookups from being optimised away.
        for (const auto &key : k.keys) found += SLIBSzListFind(l, key.c_str()) >= 0;
        benchmark::DoNotOptimize(found);
    }
    SLIBSzListFree(l);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_StdSetFind(benchmark::State &state)
{
    const Keys &k = KeysFor(static_cast<int>(state.range(0)));
    const std::set<std::string> s(k.keys.begin(), k.keys.end());
    for (auto _ : state) {
        long found = 0;
        for (const auto &key : k.keys) found += s.find(key) != s.end();
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// ---- hash vs std::unordered_map ---------------------------------------------------

void BM_SzHashSet(benchmark::State &state)
{
    const Keys &k = KeysFor(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        PSLIBSZHASH h = FilledHash(k);
        benchmark::DoNotOptimize(h);
        SLIBSzHashFree(h);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_StdUnorderedMapSet(benchmark::State &state)
{
    const Keys &k = KeysFor(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::unordered_map<std::string, std::string> m;
        for (size_t i = 0; i < k.keys.size(); ++i) m[k.keys[i]] = k.values[i];
        benchmark::DoNotOptimize(m);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_SzHashGet(benchmark::State &state)
{
    const Keys &k = KeysFor(static_cast<int>(state.range(0)));
    PSLIBSZHASH h = FilledHash(k);
    for (auto _ : state) {
        size_t bytes = 0;
        for (const auto &key : k.keys) {
            const char *v = SzSLIBSzHashGetValue(h, key.c_str());
            // Reading the first byte of each value makes the lookup result used. Every value
            // begins with "value of ".
            bytes += v != nullptr ? static_cast<unsigned char>(v[0]) : 0;
        }
        benchmark::DoNotOptimize(bytes);
    }
    SLIBSzHashFree(h);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_StdUnorderedMapGet(benchmark::State &state)
{
    const Keys &k = KeysFor(static_cast<int>(state.range(0)));
    std::unordered_map<std::string, std::string> m;
    for (size_t i = 0; i < k.keys.size(); ++i) m[k.keys[i]] = k.values[i];
    for (auto _ : state) {
        size_t bytes = 0;
        for (const auto &key : k.keys) {
            const auto it = m.find(key);
            bytes += it != m.end() ? static_cast<unsigned char>(it->second[0]) : 0;
        }
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

// SIZES is appended to each registration, so every benchmark runs at 1,000, 10,000 and 100,000
// keys and reports in microseconds.
#define SIZES ->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond)
BENCHMARK(BM_SzListSortedPush) SIZES;
BENCHMARK(BM_StdSetInsert) SIZES;
BENCHMARK(BM_SzListSortedFind) SIZES;
BENCHMARK(BM_StdSetFind) SIZES;
BENCHMARK(BM_SzHashSet) SIZES;
BENCHMARK(BM_StdUnorderedMapSet) SIZES;
BENCHMARK(BM_SzHashGet) SIZES;
BENCHMARK(BM_StdUnorderedMapGet) SIZES;
