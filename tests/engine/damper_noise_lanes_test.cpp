// The damper noise unit's lanes against the plain one-value code they replace, kept here
// as the reference: the frame render (noise, chains, sums) bit for bit, the band update
// within float rounding of its targets and to the bit in every slot's state, and every
// kernel bit for bit against the 4-wide one, over long busy passages.
#include "engine/damper_noise.h"
#include "engine/partial_bank.h"
#include "engine_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace kiro {
namespace {

// The plain code: a unit's band update and frame render one value at a time, on the
// unit's public state and chains of its own (copied from the unit after prepare()).
struct ReferenceDamperNoise {
    DamperBandFilter filtersA[kDamperBandCount][kDamperSectionCount];
    DamperBandFilter filtersB[kDamperBandCount][kDamperSectionCount];
    bool plainUpdate = true;  // the band update too; else the unit's own

    explicit ReferenceDamperNoise(const DamperNoise& u) {
        for (int k = 0; k < kDamperBandCount; ++k) {
            for (int s = 0; s < kDamperSectionCount; ++s) {
                filtersA[k][s] = u.bandFilter(k, 0, s);
                filtersB[k][s] = u.bandFilter(k, 1, s);
            }
        }
    }

    static int enabledBands(const DamperNoise& u) {
        int n = 0;
        while (n < kDamperBandCount && u.bandEnabled[n] != 0.0f) ++n;
        return n;
    }

    static float runChain(DamperBandFilter* sections, float x) {
        for (int s = 0; s < kDamperSectionCount; ++s) {
            DamperBandFilter& f = sections[s];
            const float y = f.b0 * x + f.b2 * f.x2 - f.a1 * f.y1 - f.a2 * f.y2;
            f.x2 = f.x1;
            f.x1 = x;
            f.y2 = f.y1;
            f.y1 = y;
            x = y;
        }
        return x;
    }

    static double powerRatio(double db) { return std::exp(db * 0.23025850929940458); }

    void render(DamperNoise& u, float* left, float* right, int frames, float layerGain) {
        const int bands = enabledBands(u);
        int i = 0;
        while (i < frames) {
            if (u.frameCounter == 0) {
                if (plainUpdate) updateBands(u);
                else u.updateBands();
            }
            const int run = std::min(frames - i, DamperNoise::kBlockFrames - u.frameCounter);
            if (!u.idle) renderRun(u, left + i, right + i, run, bands, layerGain);
            u.frameCounter = (u.frameCounter + run) % DamperNoise::kBlockFrames;
            i += run;
        }
    }

    void renderRun(DamperNoise& u, float* left, float* right, int frames, int bands, float layerGain) {
        std::uint32_t state = u.noiseState;
        for (int i = 0; i < frames; ++i) {
            const float b = static_cast<float>(u.frameCounter + i + 1) / static_cast<float>(DamperNoise::kBlockFrames);
            float sumA = 0.0f;
            float sumB = 0.0f;
            for (int k = 0; k < bands; ++k) {
                state = DamperNoise::nextNoiseState(state);
                const float noiseA = DamperNoise::noiseValue(state);
                state = DamperNoise::nextNoiseState(state);
                const float noiseB = DamperNoise::noiseValue(state);
                const float yA = runChain(filtersA[k], noiseA);
                const float yB = runChain(filtersB[k], noiseB);
                sumA += yA * (u.bandGainA[k] + (u.bandTargetA[k] - u.bandGainA[k]) * b);
                sumB += yB * (u.bandGainB[k] + (u.bandTargetB[k] - u.bandGainB[k]) * b);
            }
            left[i] += (sumA + sumB) * layerGain;
            right[i] += (sumA - sumB) * layerGain;
        }
        u.noiseState = state;
    }

    static void updateBands(DamperNoise& u) {
        const double blockSeconds = DamperNoise::kBlockFrames / u.sampleRate;
        const double sustainTarget = clamp(u.sustainValue, 0.0f, 1.0f);
        u.smoothedSustain = static_cast<float>(u.smoothedSustain + (sustainTarget - u.smoothedSustain) *
                                                                       (1.0 - std::exp(-10.0 * blockSeconds)));
        if (u.releaseTimer >= 0.0f) {
            u.releaseTimer = static_cast<float>(u.releaseTimer - blockSeconds);
            if (u.releaseTimer < 0.0f) {
                u.releaseTimer = -1.0f;
                u.releaseEnvelope = 1.0f;
            }
        }
        const float burstEnvelope = u.releaseEnvelope;
        u.releaseEnvelope = static_cast<float>(u.releaseEnvelope * std::exp(-25.0 * blockSeconds));
        if (u.releaseEnvelope < 0.0001f) u.releaseEnvelope = 0.0f;

        double accA[kDamperBandCount] = {};
        double accB[kDamperBandCount] = {};
        bool alive = false;
        for (DamperSlot& slot : u.slots) {
            if (slot.active) accumulateSlot(u, slot, blockSeconds, burstEnvelope, accA, accB, alive);
        }
        for (int k = 0; k < kDamperBandCount; ++k) {
            u.bandGainA[k] = u.bandTargetA[k];
            u.bandGainB[k] = u.bandTargetB[k];
            u.bandTargetA[k] = static_cast<float>(std::sqrt(accA[k])) * kDamperBandWeights[k];
            u.bandTargetB[k] = static_cast<float>(std::sqrt(accB[k])) * kDamperBandWeights[k];
        }
        if (!alive) {
            bool silent = true;
            for (int k = 0; k < kDamperBandCount; ++k) {
                if (u.bandGainA[k] > 0.0f || u.bandGainB[k] > 0.0f) silent = false;
            }
            if (silent) u.idle = 1;
        }
    }

    static void accumulateSlot(DamperNoise& u, DamperSlot& slot, double blockSeconds, float burstEnvelope,
                               double* accA, double* accB, bool& alive) {
        if (!slot.held && u.sustainValue < 0.5f) {
            slot.releaseDb += slot.releaseRate * blockSeconds;
            if (slot.releaseRate > 0.0) slot.releasing = 1;
        } else if (slot.releasing) {
            slot.releaseDb += 200.0 * blockSeconds;
        }
        const int key = slot.keyIndex + kDamperFirstKey;
        const double t = slot.elapsed;
        const double sustainDb = damperSustainDb(key) * u.smoothedSustain * std::min(1.0, t / 0.3);
        const double level = powerRatio(sustainDb) * slot.gain;
        const bool burst = burstEnvelope > 0.0f && u.gain > 0.0f && !slot.held;
        const double burstGain = burst ? powerRatio(damperPedalUpDb(key)) * u.gain * burstEnvelope : 0.0;

        const DamperNoise::TimeSegment segment = DamperNoise::timeSegment(t);
        double loudest = DamperNoise::kNoLevel;
        for (int j = 0; j < kDamperBandCount; ++j) {
            if (u.bandEnabled[j] == 0.0f) continue;
            const auto [a, b] = u.bandLevels(slot, segment, j);
            if (a > -150.0) accA[j] += powerRatio(a) * level;
            if (b > -150.0) accB[j] += powerRatio(b) * level;
            loudest = std::max(loudest, a);
            if (burst && kDamperBandCentres[j] >= 3000.0 && a != DamperNoise::kNoLevel) {
                const double unreleased = a + slot.releaseDb;
                if (unreleased > -150.0) {
                    const double y = powerRatio(unreleased) * burstGain;
                    accA[j] += y;
                    accB[j] += 0.5 * y;
                }
            }
        }
        slot.elapsed += blockSeconds;
        slot.gain = std::min(1.0f, static_cast<float>(slot.gain + 1000.0 * blockSeconds));
        if (loudest < -90.0) slot.releasing = 1;
        if (loudest < -140.0 || slot.elapsed > 30.0) slot.active = 0;
        else alive = true;
    }
};

// A busy passage: chords of up to four keys at short random intervals (all 64 slots soon
// sound, at many ages), every velocity, keys let go after random times, the sustain
// pedal pressed and lifted (bursts), the pedal-noise gain changed, now and then every key
// let go.
class BusyPassage {
public:
    explicit BusyPassage(std::uint32_t seed) : random_(seed) {}

    void play(DamperNoise& u, const std::vector<int>& step) const {
        for (int e = 0; e + 1 < static_cast<int>(step.size()); e += 2) {
            const int kind = step[e];
            const int value = step[e + 1];
            if (kind == 0) u.keyDown(value & 0xff, value >> 8);
            if (kind == 1) u.keyUp(value);
            if (kind == 2) u.setSustain(static_cast<float>(value) / 10.0f);
            if (kind == 3) u.setGain(static_cast<float>(value) / 4.0f);
            if (kind == 4) u.releaseAll();
        }
    }

    // The events of the next step (kind, value pairs); without new keys, keys are seldom
    // let go either, so that slots grow old.
    std::vector<int> nextStep(bool newKeys = true) {
        std::vector<int> events;
        const int keys = newKeys ? static_cast<int>(draw(5)) : 0;
        for (int n = 0; n < keys; ++n) {
            const int key = 21 + static_cast<int>(draw(88));
            const int velocity = draw(20) == 0 ? 300 : static_cast<int>(draw(128));
            events.insert(events.end(), {0, key | velocity << 8});
            held_.push_back(key);
        }
        const auto letsGo = [&] { return newKeys ? draw(3) != 0 : draw(50) == 0; };
        while (!held_.empty() && letsGo()) {
            const std::size_t n = draw(static_cast<std::uint32_t>(held_.size()));
            events.insert(events.end(), {1, held_[n]});
            held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(n));
        }
        if (draw(6) == 0) events.insert(events.end(), {2, static_cast<int>(draw(11))});
        if (draw(10) == 0) events.insert(events.end(), {3, static_cast<int>(draw(9))});
        if (newKeys && draw(60) == 0) events.insert(events.end(), {4, 0});
        return events;
    }

    std::uint32_t draw(std::uint32_t n) { return random_() % n; }

private:
    std::mt19937 random_;
    std::vector<int> held_;
};

// Units in default-initialised storage are large; they live on the heap.
std::unique_ptr<DamperNoise> preparedUnit(double rate, const DamperNoiseKernel& kernel) {
    auto u = std::make_unique<DamperNoise>();
    u->prepare(rate);
    u->kernel = &kernel;
    return u;
}

std::vector<const DamperNoiseKernel*> kernels() {
    std::vector<const DamperNoiseKernel*> list{&kSseDamperNoise};
    if (partialBankRunsAvx2()) list.push_back(&kAvxDamperNoise);
    if (partialBankRunsAvx512()) list.push_back(&kAvx512DamperNoise);
    return list;
}

// The kernels with band powers of their own (the widest chains share the 4-wide powers).
std::vector<const DamperNoiseKernel*> powerKernels() {
    std::vector<const DamperNoiseKernel*> list;
    for (const DamperNoiseKernel* kernel : kernels()) {
        const bool known = std::any_of(list.begin(), list.end(), [&](const DamperNoiseKernel* k) {
            return k->addSlotPowers == kernel->addSlotPowers;
        });
        if (!known) list.push_back(kernel);
    }
    return list;
}

// Distance in units of the last place between two non-negative floats.
std::int64_t ulps(float a, float b) {
    std::int32_t ia = 0;
    std::int32_t ib = 0;
    std::memcpy(&ia, &a, sizeof a);
    std::memcpy(&ib, &b, sizeof b);
    return std::abs(static_cast<std::int64_t>(ia) - ib);
}

void expectSameSlots(const DamperNoise& u, const DamperNoise& ref) {
    for (int s = 0; s < DamperNoise::kSlotCount; ++s) {
        const DamperSlot& a = u.slots[s];
        const DamperSlot& b = ref.slots[s];
        ASSERT_EQ(a.active, b.active) << s;
        if (!a.active) continue;
        ASSERT_EQ(a.releasing, b.releasing) << s;
        ASSERT_EQ(a.elapsed, b.elapsed) << s;
        ASSERT_EQ(a.releaseDb, b.releaseDb) << s;
        ASSERT_EQ(a.gain, b.gain) << s;
    }
    ASSERT_EQ(u.idle, ref.idle);
}

struct RateCase {
    double rate;
    int seconds;
};
const RateCase kRates[] = {{48000.0, 12}, {44100.0, 7}, {32000.0, 7}, {22050.0, 7}, {8000.0, 7}};

class DamperNoiseLanesTest : public ::testing::Test {
protected:
    ScopedFlushDenormals flushDenormals;
};

// Block by block, the unit's band update against the plain one: the slots to the bit
// (their levels in dB are computed the same way) and the targets within one unit of the
// last place of a float (their powers come from another exponential).
TEST_F(DamperNoiseLanesTest, BandUpdateMatchesPlainCode) {
    for (const RateCase& c : kRates) {
        for (const DamperNoiseKernel* kernel : powerKernels()) {
            SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << kernel->name);
            auto u = preparedUnit(c.rate, *kernel);
            auto ref = preparedUnit(c.rate, *kernel);
            BusyPassage passage(7);
            const int blocks = static_cast<int>(c.seconds * c.rate / DamperNoise::kBlockFrames);
            int nextStep = 0;
            int busiest = 0;
            int exact = 0;
            int targets = 0;
            int pastTable = 0;
            int bursts = 0;
            for (int n = 0; n < blocks; ++n) {
                if (n == nextStep) {
                    // A busy first quarter, then the slots grow old past the table's end.
                    const std::vector<int> step = passage.nextStep(n < blocks / 4);
                    passage.play(*u, step);
                    passage.play(*ref, step);
                    nextStep += 1 + static_cast<int>(passage.draw(static_cast<std::uint32_t>(c.rate / 1200.0)));
                }
                if (n == blocks / 4) {
                    // Loud low keys held, which sound past the table's end.
                    for (DamperNoise* unit : {u.get(), ref.get()}) {
                        for (int key = 21; key < 29; ++key) unit->keyDown(key, 127);
                    }
                }
                u->updateBands();
                ReferenceDamperNoise::updateBands(*ref);
                ASSERT_NO_FATAL_FAILURE(expectSameSlots(*u, *ref)) << "block " << n;
                for (int k = 0; k < kDamperBandCount; ++k) {
                    ASSERT_LE(ulps(u->bandTargetA[k], ref->bandTargetA[k]), 1) << "block " << n << " band " << k;
                    ASSERT_LE(ulps(u->bandTargetB[k], ref->bandTargetB[k]), 1) << "block " << n << " band " << k;
                    exact += (u->bandTargetA[k] == ref->bandTargetA[k]) + (u->bandTargetB[k] == ref->bandTargetB[k]);
                    targets += 2;
                }
                int sounding = 0;
                for (const DamperSlot& slot : u->slots) {
                    sounding += slot.active;
                    pastTable += slot.active && slot.elapsed > 3.9;
                }
                busiest = std::max(busiest, sounding);
                bursts += u->releaseEnvelope > 0.0f;
            }
            EXPECT_EQ(busiest, DamperNoise::kSlotCount);
            EXPECT_GT(exact, targets * 0.999);  // the exponentials differ in the last bits of a double only
            EXPECT_GT(pastTable, 0);
            EXPECT_GT(bursts, 0);
        }
    }
}

// How a render test cuts the passage into runs.
struct RunCuts {
    const char* name;
    int longest;          // runs of 1 to this many frames
    bool movesNoiseState;  // now and then the generator's state is set by hand between runs
};

// The frame render with the unit's own band update on both sides: left and right to the
// bit, over runs of every length up to cuts.longest and every place in the block.
void expectRenderMatchesPlainCode(const RunCuts& cuts) {
    for (const RateCase& c : kRates) {
        for (const DamperNoiseKernel* kernel : kernels()) {
            SCOPED_TRACE(testing::Message() << cuts.name << ", " << c.rate << " Hz, " << kernel->name);
            auto u = preparedUnit(c.rate, *kernel);
            auto ref = preparedUnit(c.rate, *kernel);
            ReferenceDamperNoise plain(*ref);
            plain.plainUpdate = false;
            BusyPassage passage(11);
            const int frames = static_cast<int>((c.rate == 48000.0 ? 3.0 : 1.5) * c.rate);
            const auto longest = static_cast<std::uint32_t>(cuts.longest);
            std::vector<float> left(longest), right(longest), refLeft(longest), refRight(longest);
            double energy = 0.0;
            for (int done = 0; done < frames;) {
                const std::vector<int> step = passage.nextStep();
                passage.play(*u, step);
                passage.play(*ref, step);
                if (cuts.movesNoiseState && passage.draw(7) == 0) {
                    const std::uint32_t state = passage.draw(0xfffffffeu) + 1u;  // never 0
                    u->noiseState = state;
                    ref->noiseState = state;
                }
                const int n = 1 + static_cast<int>(passage.draw(longest));
                for (int i = 0; i < n; ++i) {
                    left[i] = refLeft[i] = 0.25f;
                    right[i] = refRight[i] = -0.5f;
                }
                const float layerGain = 0.5f + static_cast<float>(passage.draw(4));
                u->render(left.data(), right.data(), n, layerGain);
                plain.render(*ref, refLeft.data(), refRight.data(), n, layerGain);
                for (int i = 0; i < n; ++i) {
                    ASSERT_EQ(left[i], refLeft[i]) << "frame " << done + i;
                    ASSERT_EQ(right[i], refRight[i]) << "frame " << done + i;
                    energy += double(left[i] - 0.25f) * (left[i] - 0.25f);
                }
                ASSERT_EQ(u->noiseState, ref->noiseState);
                done += n;
            }
            EXPECT_GT(energy, 0.0);
            for (int k = 0; k < kDamperBandCount; ++k) {
                for (int s = 0; s < kDamperSectionCount; ++s) {
                    const DamperBandFilter a = u->bandFilter(k, 0, s);
                    EXPECT_EQ(a.y1, plain.filtersA[k][s].y1);
                    EXPECT_EQ(a.x2, plain.filtersA[k][s].x2);
                    EXPECT_EQ(u->bandFilter(k, 1, s).y2, plain.filtersB[k][s].y2);
                }
            }
        }
    }
}

TEST_F(DamperNoiseLanesTest, RenderMatchesPlainCodeBitForBit) {
    expectRenderMatchesPlainCode({"runs up to 300 frames", 300, false});
}

// Renders cut every few frames (as note-ons and points cut a process block) take their
// noise from a block drawn ahead; it must continue the generator exactly, also when the
// state was moved between two runs of one block.
TEST_F(DamperNoiseLanesTest, ShortRunsMatchPlainCodeBitForBit) {
    const RunCuts cases[] = {{"runs up to 7 frames", 7, false},
                             {"runs up to 12 frames", 12, false},
                             {"runs up to 7 frames, state moved", 7, true}};
    for (const RunCuts& cuts : cases) expectRenderMatchesPlainCode(cuts);
}

// Every kernel gives the 4-wide one's band targets and frames to the bit.
TEST_F(DamperNoiseLanesTest, KernelsAgreeBitForBit) {
    const std::vector<const DamperNoiseKernel*> all = kernels();
    const std::vector<const DamperNoiseKernel*> wider(all.begin() + 1, all.end());
    if (wider.empty()) GTEST_SKIP() << "only the 4-wide kernel runs here";
    for (const DamperNoiseKernel* kernel : wider) {
        SCOPED_TRACE(kernel->name);
        auto narrow = preparedUnit(48000.0, kSseDamperNoise);
        auto wide = preparedUnit(48000.0, *kernel);
        BusyPassage passage(5);
        std::vector<float> l1(256), r1(256), l2(256), r2(256);
        for (int block = 0; block < 1000; ++block) {
            const std::vector<int> step = passage.nextStep();
            passage.play(*narrow, step);
            passage.play(*wide, step);
            std::fill(l1.begin(), l1.end(), 0.0f);
            std::fill(r1.begin(), r1.end(), 0.0f);
            std::fill(l2.begin(), l2.end(), 0.0f);
            std::fill(r2.begin(), r2.end(), 0.0f);
            narrow->render(l1.data(), r1.data(), 256, 1.0f);
            wide->render(l2.data(), r2.data(), 256, 1.0f);
            ASSERT_EQ(l1, l2) << block;
            ASSERT_EQ(r1, r2) << block;
            for (int k = 0; k < kDamperBandCount; ++k) ASSERT_EQ(narrow->bandTargetA[k], wide->bandTargetA[k]);
        }
    }
}

} // namespace
} // namespace kiro
