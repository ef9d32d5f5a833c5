#pragma once

// Timing the project against its reference in one run: the two sides take
// turns, pair by pair, and which goes first alternates, so that whatever the
// machine does meanwhile (other builds, a warming page cache, a core changing
// speed) falls on both alike. The figures are medians of the pairs: a pair
// hit by a burst of other work moves a median far less than a mean or a best.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace bench {

inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

inline double secondsOf(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Pairs {
    std::vector<double> reference, ours; // seconds, pair by pair
    double referenceMedian() const { return median(reference); }
    double oursMedian() const { return median(ours); }
    // Ours over the reference's time, the median of the pairs' own ratios.
    double timeRatio() const {
        std::vector<double> r;
        for (std::size_t i = 0; i < ours.size() && i < reference.size(); ++i)
            if (reference[i] > 0) r.push_back(ours[i] / reference[i]);
        return median(r);
    }
};

// Each call of a side is one timed run of it; a side that times only part of
// its work answers its own seconds (timedReference, timedOurs).
inline Pairs interleave(int pairs, const std::function<double()>& timedReference,
                        const std::function<double()>& timedOurs) {
    Pairs out;
    for (int i = 0; i < pairs; ++i) {
        if (i % 2 == 0) {
            out.reference.push_back(timedReference());
            out.ours.push_back(timedOurs());
        } else {
            out.ours.push_back(timedOurs());
            out.reference.push_back(timedReference());
        }
    }
    return out;
}

inline Pairs interleaveWork(int pairs, const std::function<void()>& reference, const std::function<void()>& ours) {
    return interleave(
        pairs, [&] { return secondsOf(reference); }, [&] { return secondsOf(ours); });
}

// At least five pairs, whatever was asked: fewer give no median worth the name.
constexpr int kMinimumPairs = 5;
inline int pairsFrom(int asked) { return std::max(kMinimumPairs, asked); }

} // namespace bench
