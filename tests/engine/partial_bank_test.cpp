// The partial bank kernels against the plain per-partial formula and against each other's
// forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/partial_bank.h"

namespace kiro {
namespace {

using Kernel = PartialBankKernel;

std::vector<Kernel> availableKernels() {
    std::vector<Kernel> kernels = {kSsePartialBank};
    if (partialBankRunsAvx2()) {
        kernels.push_back(kAvx2PartialBank);
    }
    if (partialBankRunsAvx512()) {
        kernels.push_back(kAvx512PartialBank);
    }
    return kernels;
}

// A voice whose bank holds random partials in all 64 entries.
std::unique_ptr<Voice> randomBank(unsigned seed) {
    auto voice = std::make_unique<Voice>();
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    for (int k = 0; k < kVoicePartials; ++k) {
        voice->stateRe[k] = value(random);
        voice->stateIm[k] = value(random);
        const float angle = 3.0f * value(random);
        const float radius = 0.999f + 0.001f * value(random);
        voice->rotRe[k] = radius * std::cos(angle);
        voice->rotIm[k] = radius * std::sin(angle);
        voice->mixA[k] = value(random);
        voice->mixB[k] = value(random);
        voice->mixC[k] = value(random);
        voice->combLevel[k] = value(random);
        voice->comb[k] = value(random);
    }
    return voice;
}

// Runs 200 frames on every padded count from 0 to 64 and follows the same partials in
// double precision; sums and states must agree to float rounding.
TEST(PartialBankTest, KernelsFollowThePerPartialFormula) {
    for (const Kernel& kernel : availableKernels()) {
        for (int count = 0; count <= kVoicePartials; count += 4) {
            for (bool struck : {false, true}) {
                SCOPED_TRACE(std::string(kernel.name) + " count " + std::to_string(count) +
                             (struck ? " struck" : ""));
                auto voice = randomBank(static_cast<unsigned>(count));
                voice->paddedPartialCount = count;
                std::vector<double> re(voice->stateRe, voice->stateRe + kVoicePartials);
                std::vector<double> im(voice->stateIm, voice->stateIm + kVoicePartials);
                for (int frame = 0; frame < 200; ++frame) {
                    const float force = struck ? 0.01f * static_cast<float>(frame % 7) : 0.0f;
                    const PartialBankSums sums = struck ? kernel.turnStruck(*voice, force) : kernel.turn(*voice);
                    double a = 0.0;
                    double b = 0.0;
                    double s = 0.0;
                    double scale = 1.0;
                    for (int k = 0; k < count; ++k) {
                        const double r = re[k] + (struck ? double(force) * voice->combLevel[k] : 0.0);
                        const double newIm = r * voice->rotIm[k] + im[k] * voice->rotRe[k];
                        const double newRe = r * voice->rotRe[k] - im[k] * voice->rotIm[k];
                        re[k] = newRe;
                        im[k] = newIm;
                        a += voice->mixA[k] * newIm;
                        b += voice->mixC[k] * newRe + voice->mixB[k] * newIm;
                        s += voice->comb[k] * newRe;
                        scale += std::fabs(newRe) + std::fabs(newIm);
                    }
                    const double tolerance = 1e-5 * scale;
                    ASSERT_NEAR(sums.a, a, tolerance) << frame;
                    ASSERT_NEAR(sums.b, b, tolerance) << frame;
                    if (struck) {
                        ASSERT_NEAR(sums.strike, s, tolerance) << frame;
                    }
                }
                for (int k = 0; k < kVoicePartials; ++k) {
                    if (k < count) {
                        ASSERT_NEAR(voice->stateRe[k], re[k], 1e-4) << k;
                        ASSERT_NEAR(voice->stateIm[k], im[k], 1e-4) << k;
                    } else {
                        ASSERT_EQ(voice->stateRe[k], static_cast<float>(re[k])) << k;  // beyond the count: untouched
                        ASSERT_EQ(voice->stateIm[k], static_cast<float>(im[k])) << k;
                    }
                }
            }
        }
    }
}

// Each lane is summed on its own and the lanes are added in order: a bank of four
// partials whose contributions cancel only in that order gives exactly that result.
TEST(PartialBankTest, LanesAddInOrder) {
    for (const Kernel& kernel : availableKernels()) {
        auto voice = std::make_unique<Voice>();
        voice->paddedPartialCount = 4;
        const float contributions[4] = {1e8f, -1e8f, 1.0f, 0.5f};
        for (int k = 0; k < 4; ++k) {
            voice->stateIm[k] = contributions[k];
            voice->rotRe[k] = 1.0f;
            voice->mixA[k] = 1.0f;
        }
        EXPECT_EQ(kernel.turn(*voice).a, 1.5f) << kernel.name;
    }
}

// Keeping the terms changes neither the sums nor the states, bit for bit; the terms are
// each partial's share of the sums, and past the padded count they come from the states
// as they are.
// The terms of the partials past the bank (which do not turn) are those of their states
// as partialTermsFromStates forms them, in every kernel and keeping form, at counts that
// leave whole groups, parts of one and single quads: bit for bit, but in the 8-wide kernel,
// whose file g++ compiles with FMA and where it fuses B's product mixB im into the sum.
TEST(PartialBankTest, TermsPastTheBankAreThoseOfTheirStates) {
    for (const Kernel& kernel : availableKernels()) {
        const bool fused = std::string(kernel.name) == "avx2";
        for (const int count : {0, 4, 12, 16, 20, 36, 44, 52, 60, 64}) {
            for (const int form : {0, 1, 2}) {  // plain, struck, weighted
                SCOPED_TRACE(std::string(kernel.name) + " count " + std::to_string(count) + " form " +
                             std::to_string(form));
                auto voice = randomBank(31u + static_cast<unsigned>(count));
                voice->paddedPartialCount = count;
                float gains[kVoicePartials];
                std::fill(gains, gains + kVoicePartials, 0.75f);
                float terms[2 * kVoicePartials];
                float expected[2 * kVoicePartials];
                for (int frame = 0; frame < 3; ++frame) {
                    if (form == 0) kernel.turnKeepingTerms(*voice, terms);
                    if (form == 1) kernel.turnStruckKeepingTerms(*voice, 0.01f, terms);
                    if (form == 2) kernel.turnWeighted(*voice, gains, terms);
                    partialTermsFromStates(*voice, count, expected);
                    for (int j = 2 * count; j < 2 * kVoicePartials; ++j) {
                        if (fused) {
                            ASSERT_NEAR(terms[j], expected[j], 1e-6f * (1.0f + std::fabs(expected[j]))) << j;
                        } else {
                            ASSERT_EQ(std::bit_cast<uint32_t>(terms[j]), std::bit_cast<uint32_t>(expected[j])) << j;
                        }
                    }
                }
            }
        }
    }
}

TEST(PartialBankTest, KeepingTermsGivesTheSameSumsAndEachPartialsShare) {
    for (const Kernel& kernel : availableKernels()) {
        for (const int count : {0, 12, 40, 64}) {
            for (const bool struck : {false, true}) {
                SCOPED_TRACE(std::string(kernel.name) + " count " + std::to_string(count) +
                             (struck ? " struck" : ""));
                auto plain = randomBank(7u + static_cast<unsigned>(count));
                plain->paddedPartialCount = count;
                auto keeping = std::make_unique<Voice>(*plain);
                float terms[2 * kVoicePartials];
                for (int frame = 0; frame < 20; ++frame) {
                    const float force = struck ? 0.02f * static_cast<float>(frame % 5) : 0.0f;
                    const PartialBankSums a = struck ? kernel.turnStruck(*plain, force) : kernel.turn(*plain);
                    const PartialBankSums b = struck ? kernel.turnStruckKeepingTerms(*keeping, force, terms)
                                                     : kernel.turnKeepingTerms(*keeping, terms);
                    ASSERT_EQ(a.a, b.a);
                    ASSERT_EQ(a.b, b.b);
                    ASSERT_EQ(a.strike, b.strike);
                    double sumA = 0.0;
                    double sumB = 0.0;
                    for (int k = 0; k < kVoicePartials; ++k) {
                        const Voice& v = *keeping;
                        const double termA = double(v.mixA[k]) * v.stateIm[k];
                        const double termB = double(v.mixC[k]) * v.stateRe[k] + double(v.mixB[k]) * v.stateIm[k];
                        ASSERT_NEAR(terms[2 * k], termA, 1e-6) << k;
                        ASSERT_NEAR(terms[2 * k + 1], termB, 1e-6) << k;
                        if (k < count) {
                            sumA += terms[2 * k];
                            sumB += terms[2 * k + 1];
                        }
                    }
                    ASSERT_NEAR(b.a, sumA, 1e-5);
                    ASSERT_NEAR(b.b, sumB, 1e-5);
                }
                ASSERT_EQ(std::memcmp(plain->stateRe, keeping->stateRe, sizeof(plain->stateRe)), 0);
                ASSERT_EQ(std::memcmp(plain->stateIm, keeping->stateIm, sizeof(plain->stateIm)), 0);
            }
        }
    }
}

// The weighted form weighs each partial's terms in the sums by its gain and keeps the
// plain terms; the states turn exactly as in the plain form. Its sums-only variant gives
// the same sums (and strike value) and states.
TEST(PartialBankTest, WeightedFormWeighsEachPartialByItsGain) {
    for (const Kernel& kernel : availableKernels()) {
        for (const int count : {12, 64}) {
            for (const bool struck : {false, true}) {
                SCOPED_TRACE(std::string(kernel.name) + " count " + std::to_string(count) +
                             (struck ? " struck" : ""));
                auto plain = randomBank(31u + static_cast<unsigned>(count));
                plain->paddedPartialCount = count;
                auto weighted = std::make_unique<Voice>(*plain);
                auto sumsOnly = std::make_unique<Voice>(*plain);
                float gains[kVoicePartials];
                for (int k = 0; k < kVoicePartials; ++k) {
                    gains[k] = 0.25f + 0.05f * static_cast<float>(k % 9);
                }
                float plainTerms[2 * kVoicePartials];
                float terms[2 * kVoicePartials];
                for (int frame = 0; frame < 20; ++frame) {
                    const float force = struck ? 0.02f * static_cast<float>(frame % 5) : 0.0f;
                    const PartialBankSums a = struck ? kernel.turnStruckKeepingTerms(*plain, force, plainTerms)
                                                     : kernel.turnKeepingTerms(*plain, plainTerms);
                    const PartialBankSums b = struck ? kernel.turnStruckWeighted(*weighted, force, gains, terms)
                                                     : kernel.turnWeighted(*weighted, gains, terms);
                    ASSERT_EQ(a.strike, b.strike);
                    ASSERT_EQ(std::memcmp(plainTerms, terms, sizeof(terms)), 0);
                    double sumA = 0.0;
                    double sumB = 0.0;
                    for (int k = 0; k < count; ++k) {
                        sumA += double(gains[k]) * terms[2 * k];
                        sumB += double(gains[k]) * terms[2 * k + 1];
                    }
                    ASSERT_NEAR(b.a, sumA, 1e-5);
                    ASSERT_NEAR(b.b, sumB, 1e-5);
                    const PartialBankSums c = struck ? kernel.turnStruckWeightedSums(*sumsOnly, force, gains)
                                                     : kernel.turnWeightedSums(*sumsOnly, gains);
                    ASSERT_EQ(b.a, c.a);
                    ASSERT_EQ(b.b, c.b);
                    ASSERT_EQ(b.strike, c.strike);
                }
                ASSERT_EQ(std::memcmp(plain->stateRe, weighted->stateRe, sizeof(plain->stateRe)), 0);
                ASSERT_EQ(std::memcmp(plain->stateIm, weighted->stateIm, sizeof(plain->stateIm)), 0);
                ASSERT_EQ(std::memcmp(plain->stateRe, sumsOnly->stateRe, sizeof(plain->stateRe)), 0);
                ASSERT_EQ(std::memcmp(plain->stateIm, sumsOnly->stateIm, sizeof(plain->stateIm)), 0);
            }
        }
    }
}

// The struck ramped form forms frame i's gains as start + i * slope (the product rounded
// on its own) and gives the sums, strike value, terms and states of the struck weighted
// form given those gains, bit for bit; its sums-only variant too. The gains hold partials
// whose slope is zero (one of them a start of -0) and whose gains cross zero; the frames
// reach the end of a pass; the counts leave a last four (8- and 16-wide) and a masked group.
TEST(PartialBankTest, StruckRampedFormGivesTheWeightedFormsSums) {
    float start[kVoicePartials];
    float slopes[kVoicePartials];
    for (int k = 0; k < kVoicePartials; ++k) {
        start[k] = 0.25f + 0.05f * static_cast<float>(k % 9) - (k % 11 == 3 ? 0.5f : 0.0f);
        slopes[k] = k % 7 == 0 ? 0.0f : 1.7e-3f * static_cast<float>(k % 5) - 4.1e-3f;
    }
    start[14] = -0.0f;
    slopes[14] = 0.0f;
    for (const Kernel& kernel : availableKernels()) {
        for (const int count : {4, 12, 20, 36, 60, 64}) {
            for (const bool keepTerms : {false, true}) {
                SCOPED_TRACE(std::string(kernel.name) + " count " + std::to_string(count) +
                             (keepTerms ? " terms" : ""));
                auto weighted = randomBank(71u + static_cast<unsigned>(count));
                weighted->paddedPartialCount = count;
                auto ramped = std::make_unique<Voice>(*weighted);
                float weightedTerms[2 * kVoicePartials];
                float rampedTerms[2 * kVoicePartials];
                for (int32_t i = 0; i < 128; i += 1 + i / 16) {  // the frames of a 128-frame pass
                    const float force = 0.03f * static_cast<float>(i % 4);
                    float gains[kVoicePartials];
                    for (int k = 0; k < kVoicePartials; ++k) {
                        gains[k] = start[k] + static_cast<float>(i) * slopes[k];
                    }
                    const PartialBankSums a =
                        keepTerms ? kernel.turnStruckWeighted(*weighted, force, gains, weightedTerms)
                                  : kernel.turnStruckWeightedSums(*weighted, force, gains);
                    const PartialBankSums b =
                        keepTerms ? kernel.turnStruckRamped(*ramped, force, start, slopes, i, rampedTerms)
                                  : kernel.turnStruckRampedSums(*ramped, force, start, slopes, i);
                    ASSERT_EQ(std::bit_cast<uint32_t>(a.a), std::bit_cast<uint32_t>(b.a)) << i;
                    ASSERT_EQ(std::bit_cast<uint32_t>(a.b), std::bit_cast<uint32_t>(b.b)) << i;
                    ASSERT_EQ(std::bit_cast<uint32_t>(a.strike), std::bit_cast<uint32_t>(b.strike)) << i;
                    if (keepTerms) {
                        ASSERT_EQ(std::memcmp(weightedTerms, rampedTerms, sizeof(rampedTerms)), 0) << i;
                    }
                }
                ASSERT_EQ(std::memcmp(weighted->stateRe, ramped->stateRe, sizeof(ramped->stateRe)), 0);
                ASSERT_EQ(std::memcmp(weighted->stateIm, ramped->stateIm, sizeof(ramped->stateIm)), 0);
            }
        }
    }
}

// The pass form gives each frame's sums and the states of that many calls of the frame
// forms, bit for bit, over stretches of frames that start inside a pass, of every length
// modulo four (the form turns four frames at a time).
TEST(PartialBankTest, PassFormGivesTheFrameFormsSums) {
    constexpr int32_t kFirst = 5;
    constexpr int32_t kMaxFrames = 40;
    float gains[kVoicePartials];
    float slopes[kVoicePartials];
    for (int k = 0; k < kVoicePartials; ++k) {
        gains[k] = 0.25f + 0.05f * static_cast<float>(k % 9);
        slopes[k] = 1e-3f * static_cast<float>(k % 5) - 2e-3f;
    }
    for (const Kernel& kernel : availableKernels()) {
        // Every count of groups in a sweep of the pass form, with and without a last four,
        // in one sweep or two (8- and 16-wide) or up to four (4-wide: one sweep that is
        // also the last, full sweeps between, every size of last sweep).
        for (const int count : {0, 4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 44, 48, 56, 60, 64}) {
            for (const PassGains source : {PassGains::kNone, PassGains::kFixed, PassGains::kRamped}) {
                for (const int32_t kFrames : {1, 2, 3, 37, 38, 39, kMaxFrames}) {
                    SCOPED_TRACE(std::string(kernel.name) + " count " + std::to_string(count) + " gains " +
                                 std::to_string(static_cast<int>(source)) + " frames " + std::to_string(kFrames));
                    auto byFrame = randomBank(53u + static_cast<unsigned>(count));
                    byFrame->paddedPartialCount = count;
                    auto byPass = std::make_unique<Voice>(*byFrame);
                    float sumA[kMaxFrames];
                    float sumB[kMaxFrames];
                    kernel.turnPass(*byPass, source == PassGains::kNone ? nullptr : gains,
                                    source == PassGains::kRamped ? slopes : nullptr, kFirst, kFrames, sumA, sumB);
                    for (int32_t i = 0; i < kFrames; ++i) {
                        float frameGains[kVoicePartials];
                        for (int k = 0; k < kVoicePartials; ++k) {
                            const float frame = static_cast<float>(kFirst + i);
                            frameGains[k] = source == PassGains::kRamped ? gains[k] + frame * slopes[k] : gains[k];
                        }
                        const PartialBankSums sums = source == PassGains::kNone
                                                         ? kernel.turn(*byFrame)
                                                         : kernel.turnWeightedSums(*byFrame, frameGains);
                        ASSERT_EQ(std::bit_cast<uint32_t>(sums.a), std::bit_cast<uint32_t>(sumA[i])) << i;
                        ASSERT_EQ(std::bit_cast<uint32_t>(sums.b), std::bit_cast<uint32_t>(sumB[i])) << i;
                    }
                    ASSERT_EQ(std::memcmp(byFrame->stateRe, byPass->stateRe, sizeof(byFrame->stateRe)), 0);
                    ASSERT_EQ(std::memcmp(byFrame->stateIm, byPass->stateIm, sizeof(byFrame->stateIm)), 0);
                }
            }
        }
    }
}

// Ramped gains whose slopes are zero in some groups of partials and not in others: the
// pass form takes the start gains of the groups that hold still (at every kernel's width)
// and still gives the frame forms' sums and states bit for bit. Zero slopes and start gains
// come with both signs: a start of -0 with a slope of +0 moves to +0.
TEST(PartialBankTest, RampedPassWithGroupsHeldStillGivesTheFrameFormsSums) {
    constexpr int32_t kFirst = 3;
    constexpr int32_t kMaxFrames = 38;
    struct Case {
        const char* name;
        std::vector<int> moving;  // partials with a non-zero slope
    };
    const Case cases[] = {
        {"none move", {}},
        {"one partial in each of three groups", {0, 13, 50}},
        {"the second group of eight", {8, 9, 10, 11, 12, 13, 14, 15}},
        {"the first and the last groups", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 48, 52, 56, 59, 63}},
        {"the last four of a shorter bank", {56, 57, 58, 59}},
    };
    for (const Case& c : cases) {
        float gains[kVoicePartials];
        float slopes[kVoicePartials];
        for (int k = 0; k < kVoicePartials; ++k) {
            gains[k] = k % 5 == 0 ? -0.0f : (k % 5 == 1 ? 0.0f : 0.25f + 0.05f * static_cast<float>(k % 9));
            slopes[k] = k % 2 == 0 ? -0.0f : 0.0f;
        }
        for (const int k : c.moving) {
            slopes[k] = 1e-3f * static_cast<float>(k % 5) - 2.5e-3f;
        }
        for (const Kernel& kernel : availableKernels()) {
            for (const int count : {12, 36, 60, 64}) {
                for (const int32_t kFrames : {1, 6, kMaxFrames}) {
                    SCOPED_TRACE(std::string(kernel.name) + " " + c.name + " count " + std::to_string(count) +
                                 " frames " + std::to_string(kFrames));
                    auto byFrame = randomBank(71u + static_cast<unsigned>(count));
                    byFrame->paddedPartialCount = count;
                    auto byPass = std::make_unique<Voice>(*byFrame);
                    float sumA[kMaxFrames];
                    float sumB[kMaxFrames];
                    kernel.turnPass(*byPass, gains, slopes, kFirst, kFrames, sumA, sumB);
                    for (int32_t i = 0; i < kFrames; ++i) {
                        float frameGains[kVoicePartials];
                        for (int k = 0; k < kVoicePartials; ++k) {
                            frameGains[k] = gains[k] + static_cast<float>(kFirst + i) * slopes[k];
                        }
                        const PartialBankSums sums = kernel.turnWeightedSums(*byFrame, frameGains);
                        ASSERT_EQ(std::bit_cast<uint32_t>(sums.a), std::bit_cast<uint32_t>(sumA[i])) << i;
                        ASSERT_EQ(std::bit_cast<uint32_t>(sums.b), std::bit_cast<uint32_t>(sumB[i])) << i;
                    }
                    ASSERT_EQ(std::memcmp(byFrame->stateRe, byPass->stateRe, sizeof(byFrame->stateRe)), 0);
                    ASSERT_EQ(std::memcmp(byFrame->stateIm, byPass->stateIm, sizeof(byFrame->stateIm)), 0);
                }
            }
        }
    }
}

// Groups of partials whose gains are all 1 and hold, beside groups whose gains hold at
// other values or move (fixed and ramped gains): the pass form adds the unit groups' terms
// as they are and still gives the frame forms' sums and states bit for bit, with unit
// groups in either sweep, a group with a single gain other than 1, every group a unit
// one, and banks whose second sweep is short or ends in a last four.
TEST(PartialBankTest, PassWithGroupsOfUnitGainsGivesTheFrameFormsSums) {
    constexpr int32_t kFirst = 2;
    constexpr int32_t kMaxFrames = 39;
    struct Case {
        const char* name;
        int unitFrom, unitTo;     // partials unitFrom .. unitTo-1 have a gain of 1
        std::vector<int> moving;  // partials with a non-zero slope (ramped gains)
        int notOne;               // a partial among them whose gain is not 1 (-1: none)
    };
    const Case cases[] = {
        {"the middle groups, the outer ones moving", 16, 48, {0, 9, 50, 63}, -1},
        {"the middle groups, the first one moving", 16, 48, {3}, -1},
        {"groups 1 to 5, none moving", 8, 48, {}, -1},
        {"the middle groups but one partial", 16, 48, {0, 63}, 37},
        {"every group", 0, 64, {}, -1},
        {"the last two groups, the first moving", 48, 64, {1}, -1},
    };
    for (const Case& c : cases) {
        float gains[kVoicePartials];
        float slopes[kVoicePartials];
        for (int k = 0; k < kVoicePartials; ++k) {
            const bool unit = k >= c.unitFrom && k < c.unitTo && k != c.notOne;
            gains[k] = unit ? 1.0f : 0.25f + 0.05f * static_cast<float>(k % 9);
            slopes[k] = 0.0f;
        }
        for (const int k : c.moving) {
            slopes[k] = 1e-3f * static_cast<float>(k % 5) - 2.5e-3f;
        }
        for (const Kernel& kernel : availableKernels()) {
            for (const int count : {36, 40, 60, 64}) {
                for (const bool ramped : {false, true}) {
                    for (const int32_t kFrames : {1, 6, kMaxFrames}) {
                        SCOPED_TRACE(std::string(kernel.name) + " " + c.name + " count " + std::to_string(count) +
                                     (ramped ? " ramped" : " fixed") + " frames " + std::to_string(kFrames));
                        auto byFrame = randomBank(97u + static_cast<unsigned>(count));
                        byFrame->paddedPartialCount = count;
                        auto byPass = std::make_unique<Voice>(*byFrame);
                        float sumA[kMaxFrames];
                        float sumB[kMaxFrames];
                        kernel.turnPass(*byPass, gains, ramped ? slopes : nullptr, kFirst, kFrames, sumA, sumB);
                        for (int32_t i = 0; i < kFrames; ++i) {
                            float frameGains[kVoicePartials];
                            for (int k = 0; k < kVoicePartials; ++k) {
                                const float step = static_cast<float>(kFirst + i) * slopes[k];
                                frameGains[k] = ramped ? gains[k] + step : gains[k];
                            }
                            const PartialBankSums sums = kernel.turnWeightedSums(*byFrame, frameGains);
                            ASSERT_EQ(std::bit_cast<uint32_t>(sums.a), std::bit_cast<uint32_t>(sumA[i])) << i;
                            ASSERT_EQ(std::bit_cast<uint32_t>(sums.b), std::bit_cast<uint32_t>(sumB[i])) << i;
                        }
                        ASSERT_EQ(std::memcmp(byFrame->stateRe, byPass->stateRe, sizeof(byFrame->stateRe)), 0);
                        ASSERT_EQ(std::memcmp(byFrame->stateIm, byPass->stateIm, sizeof(byFrame->stateIm)), 0);
                    }
                }
            }
        }
    }
}

// A silent bank whose every term is -0 (states at rest, negative mixes): the frame forms
// start their sums at +0 and so sum to +0, and the pass form must too, in every frame,
// with a first sweep of one group (its odd chain empty), of two, or the whole bank.
TEST(PartialBankTest, PassFormOfNegativeZeroTermsSumsToPositiveZero) {
    constexpr int32_t kFrames = 7;
    float gains[kVoicePartials];
    float slopes[kVoicePartials];
    std::fill(gains, gains + kVoicePartials, 0.5f);
    std::fill(slopes, slopes + kVoicePartials, 1e-3f);
    for (const Kernel& kernel : availableKernels()) {
        for (const int count : {4, 8, 12, 20, 64}) {
            for (const PassGains source : {PassGains::kNone, PassGains::kFixed, PassGains::kRamped}) {
                SCOPED_TRACE(std::string(kernel.name) + " count " + std::to_string(count) + " gains " +
                             std::to_string(static_cast<int>(source)));
                auto voice = randomBank(3u);
                voice->paddedPartialCount = count;
                std::fill(voice->stateRe, voice->stateRe + kVoicePartials, 0.0f);
                std::fill(voice->stateIm, voice->stateIm + kVoicePartials, 0.0f);
                std::fill(voice->rotRe, voice->rotRe + kVoicePartials, 1.0f);
                std::fill(voice->rotIm, voice->rotIm + kVoicePartials, 0.0f);
                for (float* mix : {voice->mixA, voice->mixB, voice->mixC}) {
                    std::fill(mix, mix + kVoicePartials, -1.0f);
                }
                auto byFrame = std::make_unique<Voice>(*voice);
                const PartialBankSums frameSums = kernel.turn(*byFrame);
                ASSERT_EQ(std::bit_cast<uint32_t>(frameSums.a), 0u);
                ASSERT_EQ(std::bit_cast<uint32_t>(frameSums.b), 0u);
                float sumA[kFrames];
                float sumB[kFrames];
                kernel.turnPass(*voice, source == PassGains::kNone ? nullptr : gains,
                                source == PassGains::kRamped ? slopes : nullptr, 0, kFrames, sumA, sumB);
                for (int32_t i = 0; i < kFrames; ++i) {
                    EXPECT_EQ(std::bit_cast<uint32_t>(sumA[i]), 0u) << i;
                    EXPECT_EQ(std::bit_cast<uint32_t>(sumB[i]), 0u) << i;
                }
            }
        }
    }
}

// Which groups of partials move: those with a non-zero slope, or a start of -0 that a
// slope of +0 turns into +0; only partials below the count.
TEST(PartialBankTest, MovingGainGroupsAreThoseWhoseGainsChange) {
    struct Case {
        const char* name;
        int partial;
        float gain;
        float slope;
        int32_t count;
        int32_t width;
        uint32_t moving;
    };
    const Case cases[] = {
        {"a slope", 13, 0.5f, 1e-6f, 64, 4, 1u << 3},
        {"a slope, groups of 8", 13, 0.5f, -1e-6f, 64, 8, 1u << 1},
        {"a slope, groups of 16", 63, 0.5f, 1e-6f, 64, 16, 1u << 3},
        {"a slope past the count", 40, 0.5f, 1e-6f, 40, 8, 0u},
        {"a slope in a short last group", 33, 0.5f, 1e-6f, 36, 16, 1u << 2},
        {"a slope past a short last group", 36, 0.5f, 1e-6f, 36, 16, 0u},
        {"a slope of -0", 13, 0.5f, -0.0f, 64, 4, 0u},
        {"a start of +0, a slope of -0", 13, 0.0f, -0.0f, 64, 4, 0u},
        {"a start of -0, a slope of -0", 13, -0.0f, -0.0f, 64, 4, 0u},
        {"a start of -0, a slope of +0", 13, -0.0f, 0.0f, 64, 4, 1u << 3},
        {"a slope not a number", 5, 0.5f, std::numeric_limits<float>::quiet_NaN(), 64, 8, 1u << 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        float gains[kVoicePartials];
        float slopes[kVoicePartials];
        std::fill(gains, gains + kVoicePartials, 1.0f);
        std::fill(slopes, slopes + kVoicePartials, 0.0f);
        gains[c.partial] = c.gain;
        slopes[c.partial] = c.slope;
        EXPECT_EQ(movingGainGroups(gains, slopes, c.count, c.width), c.moving);
    }
}

TEST(PartialBankTest, TheChosenKernelIsTheWidestThatRuns) {
    const PartialBankKernel& chosen = partialBankKernel();
    if (partialBankRunsAvx512()) {
        EXPECT_EQ(chosen.turn, &turnPartialBankAvx512);
    } else if (partialBankRunsAvx2()) {
        EXPECT_EQ(chosen.turn, &turnPartialBankAvx2);
    } else {
        EXPECT_EQ(chosen.turn, &turnPartialBankSse);
    }
}

} // namespace
} // namespace kiro
