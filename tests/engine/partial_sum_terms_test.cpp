// The weighted partial lists of the stages on the partial sums against their one entry at
// a time form.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/partial_sum_terms.h"

namespace kiro::partial_sums {
namespace {

// Room for a voice's terms at an address that is 4 but not 8 bytes aligned, as the
// renderer's own terms may lie: a pair of terms then never sits where a double could, so a
// load that needs more than the floats' alignment shows up under the sanitizers.
struct OffsetTerms {
    alignas(16) float storage[2 * kVoicePartials + 1] = {};
    float* terms() { return storage + 1; }
};

// The sums addWeightedPartials promises: entry j adds w * term to running sum j mod 4
// (entries past the last multiple of four to sum 0), an index outside 0..63 as partial 0
// with weight 0, and the four sums are added pairwise to the sums given.
Sums oneAtATime(const int32_t* partials, const float* weights, int32_t count, Sums sums) {
    float a[4] = {};
    float b[4] = {};
    const int32_t whole = count / 4 * 4;
    for (int32_t j = 0; j < count; ++j) {
        const int32_t k = partials[j];
        const bool inside = k >= 0 && k < kVoicePartials;
        const int32_t at = inside ? k : 0;
        const float w = inside ? weights[j] : 0.0f;
        const int32_t sum = j < whole ? j % 4 : 0;
        a[sum] += w * sums.terms[2 * at];
        b[sum] += w * sums.terms[2 * at + 1];
    }
    sums.a += (a[0] + a[1]) + (a[2] + a[3]);
    sums.b += (b[0] + b[1]) + (b[2] + b[3]);
    return sums;
}

// Lists of every length up to two groups of four and a tail, with indices outside the bank
// (the -1 of an unused entry, 64, the most negative) among them, repeated partials, and
// partial 0's terms infinite so that a skipped index must take weight 0 times them as the
// one-entry form does (NaN).
TEST(PartialSumTermsTest, WeightedPartialsAddAsOneEntryAtATime) {
    std::mt19937 random(7u);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<float> terms(2 * kVoicePartials);
    for (float& t : terms) {
        t = value(random);
    }
    struct Case {
        const char* name;
        bool infinitePartial0;
        std::vector<int32_t> partials;
    };
    const std::vector<Case> cases = {
        {"empty", false, {}},
        {"tail only", false, {5, 63, 1}},
        {"one group", false, {3, 9, 27, 40}},
        {"groups and tail", false, {0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 61}},
        {"outside indices", false, {-1, 7, 64, std::numeric_limits<int32_t>::min(), 12, -1, 33, 1000, -1}},
        {"repeated partials", false, {11, 11, 11, 11, 11, 20, 20, 20}},
        {"partial 0 infinite", true, {0, -1, 5, 6, 7, 64, 9, 10, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OffsetTerms offset;
        float* const caseTerms = offset.terms();
        std::copy(terms.begin(), terms.end(), caseTerms);
        if (c.infinitePartial0) {
            caseTerms[0] = std::numeric_limits<float>::infinity();
            caseTerms[1] = -std::numeric_limits<float>::infinity();
        }
        const auto count = static_cast<int32_t>(c.partials.size());
        std::vector<float> weights(c.partials.size());
        for (float& w : weights) {
            w = 3.0f * value(random);
        }
        const Sums start = {0.375f, -1.25f, caseTerms};
        const Sums expected = oneAtATime(c.partials.data(), weights.data(), count, start);
        Sums sums = start;
        addWeightedPartials(c.partials.data(), weights.data(), count, sums);
        EXPECT_EQ(std::bit_cast<uint32_t>(sums.a), std::bit_cast<uint32_t>(expected.a));
        EXPECT_EQ(std::bit_cast<uint32_t>(sums.b), std::bit_cast<uint32_t>(expected.b));
    }
}

// addWeightedPairs promises each term as addPartial adds it, pair after pair: the same
// products and sums, bit for bit. Shifted indices past either end of the bank (skipped),
// partials 0 and 63 at the edges, and terms at a 4-byte offset.
TEST(PartialSumTermsTest, WeightedPairsAddAsOnePartialAtATime) {
    std::mt19937 random(11u);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    OffsetTerms offset;
    for (int32_t i = 0; i < 2 * kVoicePartials; ++i) {
        offset.terms()[i] = value(random);
    }
    const auto voice = std::make_unique<Voice>();
    struct Case {
        const char* name;
        int32_t shift;
        int32_t count;
        int32_t pairs[4][2];
    };
    const Case cases[] = {
        {"empty", 0, 0, {}},
        {"inside", 0, 4, {{1, 2}, {5, 63}, {0, 0}, {17, 40}}},
        {"shifted down", -1, 3, {{1, 2}, {0, 7}, {64, 30}}},
        {"outside", 0, 4, {{-1, 3}, {64, 9}, {-1, -1}, {std::numeric_limits<int32_t>::min(), 62}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        float weights[4];
        for (float& w : weights) {
            w = 3.0f * value(random);
        }
        Sums expected = {0.375f, -1.25f, offset.terms()};
        for (int32_t q = 0; q < c.count; ++q) {
            for (const int32_t partial : c.pairs[q]) {
                addPartial(*voice, partial + c.shift, weights[q], expected);
            }
        }
        Sums sums = {0.375f, -1.25f, offset.terms()};
        addWeightedPairs(c.pairs, weights, c.count, c.shift, sums);
        EXPECT_EQ(std::bit_cast<uint32_t>(sums.a), std::bit_cast<uint32_t>(expected.a));
        EXPECT_EQ(std::bit_cast<uint32_t>(sums.b), std::bit_cast<uint32_t>(expected.b));
    }
}

} // namespace
} // namespace kiro::partial_sums
