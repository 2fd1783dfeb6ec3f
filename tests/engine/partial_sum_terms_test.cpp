// The weighted partial lists of the stages on the partial sums against their one entry at
// a time form.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/partial_sum_terms.h"

namespace kiro::partial_sums {
namespace {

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
        std::vector<float> caseTerms = terms;
        if (c.infinitePartial0) {
            caseTerms[0] = std::numeric_limits<float>::infinity();
            caseTerms[1] = -std::numeric_limits<float>::infinity();
        }
        const auto count = static_cast<int32_t>(c.partials.size());
        std::vector<float> weights(c.partials.size());
        for (float& w : weights) {
            w = 3.0f * value(random);
        }
        const Sums start = {0.375f, -1.25f, caseTerms.data()};
        const Sums expected = oneAtATime(c.partials.data(), weights.data(), count, start);
        Sums sums = start;
        addWeightedPartials(c.partials.data(), weights.data(), count, sums);
        EXPECT_EQ(std::bit_cast<uint32_t>(sums.a), std::bit_cast<uint32_t>(expected.a));
        EXPECT_EQ(std::bit_cast<uint32_t>(sums.b), std::bit_cast<uint32_t>(expected.b));
    }
}

} // namespace
} // namespace kiro::partial_sums
