/*
 * Checks one DamperNoise unit by driving it through its public calls and reading its public state.
 * Events such as keyDown, keyUp and setSustain change the slots at once, but their effect on
 * levels, timers and release attenuation appears only when render starts a new block of 32 frames
 * and updates the bands. Many tests therefore render whole multiples of kBlockFrames, so that one
 * block means one update. The noise itself comes from a deterministic generator, which lets some
 * tests predict the state or the output frame by frame. The last tests leave the unit aside and
 * check the level tables and pedal curves it draws on.
 */
#include "engine/damper_noise.h"
#include "engine/dsp_math.h"
#include "engine_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace kiro {
namespace {

class DamperNoiseTest : public ::testing::Test {
protected:
    ScopedFlushDenormals flushDenormals;  // first, so that it covers every other member

    // Each test starts with a new unit at 48 kHz, where a block of 32 frames lasts 0.667 ms. The
    // numbers in tests that use this unit without preparing it again depend on that rate.
    void SetUp() override {
        unit = std::make_unique<DamperNoise>();
        unit->prepare(48000.0);
    }

    // Renders n frames into zeroed buffers; returns the sum of squares of both channels.
    double renderFrames(DamperNoise& u, int n, bool* allFinite = nullptr) {
        // The buffers must start at zero because render adds to what they hold; otherwise the
        // energy would include the old contents. An n that is no multiple of 32 leaves the unit in
        // mid-block, so the next call first finishes that block before it updates the bands.
        std::vector<float> l(n, 0.0f), r(n, 0.0f);
        u.render(l.data(), r.data(), n, 1.0f);
        double energy = 0.0;
        bool finite = true;
        for (int i = 0; i < n; ++i) {
            finite = finite && std::isfinite(l[i]) && std::isfinite(r[i]);
            energy += double(l[i]) * l[i] + double(r[i]) * r[i];
        }
        // The flag is overwritten by each call and not accumulated, so a loop has to check it
        // after every call.
        if (allFinite) *allFinite = finite;
        return energy;
    }

    static int enabledBands(const DamperNoise& u) {
        int n = 0;
        for (float e : u.bandEnabled) n += e != 0.0f;
        return n;
    }

    std::unique_ptr<DamperNoise> unit;
};

// Velocity picks a pair of neighbouring table layers and a weight between them. The cases pin the
// spans: 8 to 16 is layer 0, so 12 gives weight 4/8 = 0.5; 80 to 104 is layer 5, so 100 gives
// 20/24. The upper end of a span belongs to the lower layer with weight 1, hence 16 stays in layer
// 0 and 17 opens layer 1 with 1/16. Below 8 the layer stays put and the level falls by 20
// log10(velocity / 8), which is -6.02 dB at 4. Velocity 300 counts as 127.
TEST_F(DamperNoiseTest, VelocityLayerWeightAndLowVelocityLevel) {
    struct Case {
        int velocity;
        int layer;
        float weight;
        float lowDb;
    };
    const Case cases[] = {
        {1, 0, 0.0f, -18.0618f}, {4, 0, 0.0f, -6.0206f},  {8, 0, 0.0f, 0.0f},        {12, 0, 0.5f, 0.0f},
        {16, 0, 1.0f, 0.0f},     {17, 1, 0.0625f, 0.0f},  {64, 3, 1.0f, 0.0f},       {65, 4, 0.0625f, 0.0f},
        {100, 5, 20.0f / 24.0f, 0.0f}, {104, 5, 1.0f, 0.0f}, {127, 6, 1.0f, 0.0f},   {300, 6, 1.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.velocity);
        DamperNoise u;
        u.keyDown(60, c.velocity);
        const DamperSlot& s = u.slots[0];
        ASSERT_TRUE(s.active);
        EXPECT_EQ(s.keyIndex, 39);
        EXPECT_EQ(s.layer, c.layer);
        EXPECT_NEAR(s.layerWeight, c.weight, 1e-6);
        EXPECT_NEAR(s.lowVelocityDb, c.lowDb, 1e-3);
        // A new slot starts silent; the band updates then raise its gain to 1 over the first
        // blocks, which fades the note in.
        EXPECT_EQ(s.gain, 0.0f);
        EXPECT_FALSE(u.idle);
    }
}

// A rejected note must not touch anything, not even the search cursor or the noise state, so the
// whole object is compared byte by byte. The 100 frames rendered first leave a sounding slot and a
// frame counter of 4 (100 = 3 x 32 + 4), so that a stray reset would show up too.
TEST_F(DamperNoiseTest, InvalidNoteOnLeavesUnitUnchanged) {
    unit->keyDown(60, 64);
    renderFrames(*unit, 100);
    std::vector<unsigned char> before(sizeof(DamperNoise));
    std::memcpy(before.data(), unit.get(), sizeof(DamperNoise));
    // Keys 20 and 109 lie just outside the range 21 to 108; the pairs with a valid key fail on a
    // velocity of zero or less.
    const int invalid[][2] = {{20, 64}, {109, 64}, {-1, 64}, {1000, 64}, {60, 0}, {60, -5}, {21, 0}};
    for (const auto& kv : invalid) unit->keyDown(kv[0], kv[1]);
    EXPECT_EQ(std::memcmp(before.data(), unit.get(), sizeof(DamperNoise)), 0);

    DamperNoise fresh;
    fresh.keyDown(60, 0);
    EXPECT_TRUE(fresh.idle);
    EXPECT_FALSE(fresh.slots[0].active);
}

// Magnitude of one band-pass section at angular frequency w.
double sectionGain(const DamperBandFilter& f, double w) {
    // Evaluates (b0 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2) on the unit circle, with z1 and z2 as
    // z^-1 and z^-2. There is no b1 term because the section has none.
    const std::complex<double> z1 = std::polar(1.0, -w), z2 = std::polar(1.0, -2.0 * w);
    return std::abs(double(f.b0) + double(f.b2) * z2) /
           std::abs(1.0 + double(f.a1) * z1 + double(f.a2) * z2);
}

// One unit is prepared again at ever lower rates, and the order matters: bands 24 and then 22 and
// 23 are first enabled and later switched off, so coefficients left over from a higher rate would
// be caught. Enabled bands always form an unbroken run from band 0.
TEST_F(DamperNoiseTest, BandsNearNyquistStayDisabled) {
    struct Case {
        double rate;
        int bands;
    };
    const Case cases[] = {{48000.0, 25}, {44100.0, 25}, {32000.0, 24}, {22050.0, 22}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        unit->prepare(c.rate);
        EXPECT_EQ(enabledBands(*unit), c.bands);
        for (int k = 0; k < kDamperBandCount; ++k) {
            EXPECT_EQ(unit->bandEnabled[k], k < c.bands ? 1.0f : 0.0f) << k;
            if (k >= c.bands) {
                // A band disabled since an earlier rate keeps silent chains.
                for (int s = 0; s < DamperNoise::kSectionCount; ++s) EXPECT_EQ(unit->bandFilter(k, 1, s).b0, 0.0f) << k;
                continue;
            }
            // Every section peaks at unity gain on its band centre and is stable.
            const DamperBandFilter f = unit->bandFilter(k, 0, 0);
            EXPECT_NEAR(sectionGain(f, kTwoPi * kDamperBandCentres[k] / c.rate), 1.0, 1e-4) << k;
            // Together these two conditions are the stability triangle of a second-order section:
            // both poles lie inside the unit circle exactly when |a2| < 1 and |a1| < 1 + a2.
            EXPECT_LT(std::abs(f.a2), 1.0f);
            EXPECT_LT(std::abs(f.a1), 1.0f + f.a2);
            // A sample of the rule that all sections of a band share their coefficients, here
            // section 0 of chain A against section 3 of chain B.
            EXPECT_EQ(unit->bandFilter(k, 1, 3).a1, f.a1);
        }
    }
}

// Covers zero, negative, positive but too low, NaN and infinite rates. NaN compares false with
// everything, so a plain "less than the minimum" check would let it through; each of these rates
// must end at kMinSampleRate and still give finite sound.
TEST_F(DamperNoiseTest, UnusableSampleRateFallsBackToFloor) {
    const double rates[] = {0.0, -44100.0, 1e-30, 100.0, std::numeric_limits<double>::quiet_NaN(),
                            std::numeric_limits<double>::infinity()};
    for (double rate : rates) {
        SCOPED_TRACE(rate);
        DamperNoise u;
        u.prepare(rate);
        EXPECT_EQ(u.sampleRate, kMinSampleRate);
        EXPECT_EQ(enabledBands(u), 18);  // up to the 3174.802 Hz band
        u.keyDown(60, 127);
        bool finite = false;
        EXPECT_GT(renderFrames(u, 4000, &finite), 0.0);
        EXPECT_TRUE(finite);
    }
}

// Fixes the generator's sequence, on which the predictions of other tests rest. A value is the
// state read as a signed 32-bit number divided by 2^31: 0x510c4619 gives 0.633, 0xe02e553e has the
// top bit set and gives -0.249, and 0x80000000 gives exactly -1.
TEST_F(DamperNoiseTest, NoiseStartsFromDefaultSeed) {
    EXPECT_EQ(DamperNoise::kNoiseSeed, 0x9e3779b9u);
    EXPECT_EQ(unit->noiseState, DamperNoise::kNoiseSeed);
    const std::uint32_t expected[] = {0x510c4619u, 0xe02e553eu, 0x7bb98f3au, 0x0183a8b5u};
    const float values[] = {0.63318706f, -0.24858603f, 0.96660033f, 0.01183041f};
    std::uint32_t s = DamperNoise::kNoiseSeed;
    for (int i = 0; i < 4; ++i) {
        s = DamperNoise::nextNoiseState(s);
        EXPECT_EQ(s, expected[i]);
        EXPECT_NEAR(DamperNoise::noiseValue(s), values[i], 1e-7);
    }
    EXPECT_EQ(DamperNoise::noiseValue(0x80000000u), -1.0f);
}

// The draws per frame depend on the enabled bands and not on how many keys sound: three frames
// take 3 x 2 x 25 = 150 draws at 48 kHz and 3 x 2 x 24 = 144 at 32 kHz. Drawing for disabled
// bands, or while idle, would shift all later noise.
TEST_F(DamperNoiseTest, EachEnabledBandDrawsTwoValuesPerFrame) {
    const double rates[] = {48000.0, 32000.0};
    for (double rate : rates) {
        DamperNoise u;
        u.prepare(rate);
        renderFrames(u, 64);  // idle: no draws
        EXPECT_EQ(u.noiseState, DamperNoise::kNoiseSeed);
        u.keyDown(60, 64);
        renderFrames(u, 3);
        std::uint32_t s = DamperNoise::kNoiseSeed;
        for (int i = 0; i < 3 * 2 * enabledBands(u); ++i) s = DamperNoise::nextNoiseState(s);
        EXPECT_EQ(u.noiseState, s) << rate;
    }
}

TEST_F(DamperNoiseTest, BusySlotsGiveWayToTheOldest) {
    // Fills all the slots with keys 21 to 84, after which the cursor has wrapped to 0. Nothing is
    // rendered, so every age is still zero and is set by hand below.
    for (int i = 0; i < DamperNoise::kSlotCount; ++i) unit->keyDown(21 + i, 64);
    EXPECT_EQ(unit->cursor, 0);
    for (int i = 0; i < DamperNoise::kSlotCount; ++i) unit->slots[i].elapsed = 0.01 * (i % 7);
    // Slots 10 and 40 tie as the oldest. The lower index must win although the search cursor, at
    // 30, would meet slot 40 first; the cursor then moves to the slot after the one taken.
    unit->slots[40].elapsed = 5.0;
    unit->slots[10].elapsed = 5.0;
    unit->cursor = 30;  // the choice of a busy slot does not depend on where the search starts
    unit->keyDown(100, 90);
    EXPECT_EQ(unit->slots[10].keyIndex, 79);
    EXPECT_EQ(unit->slots[10].elapsed, 0.0);
    EXPECT_EQ(unit->slots[40].elapsed, 5.0);
    EXPECT_EQ(unit->cursor, 11);

    // Free slots are searched upward from the cursor, wrapping round.
    unit->slots[5].active = 0;
    unit->slots[50].active = 0;
    unit->keyDown(70, 64);
    EXPECT_TRUE(unit->slots[50].active);
    EXPECT_EQ(unit->slots[50].keyIndex, 49);
    EXPECT_EQ(unit->cursor, 51);
    unit->keyDown(71, 64);
    EXPECT_TRUE(unit->slots[5].active);
    EXPECT_EQ(unit->cursor, 6);
}

// Dampers thin out towards the treble: full rate up to key 90, less at 91 and 92, none from 93.
// Releasing one key and releasing all keys must give the same rate. At 200 dB per second a block
// at 48 kHz adds 200 x 32 / 48000 = 0.133 dB.
TEST_F(DamperNoiseTest, ReleaseRateDependsOnKey) {
    const struct {
        int key;
        double rate;
    } cases[] = {{21, 200.0}, {60, 200.0}, {90, 200.0}, {91, 130.0}, {92, 30.0}, {93, 0.0}, {108, 0.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        DamperNoise viaKey;
        viaKey.prepare(48000.0);
        viaKey.keyDown(c.key, 64);
        // The second key must differ from the one released, or keyUp would let go of both slots;
        // so key 61 stands in when the case itself is key 60.
        viaKey.keyDown(c.key == 60 ? 61 : 60, 64);  // another key's slot stays held
        viaKey.keyUp(c.key);
        EXPECT_FALSE(viaKey.slots[0].held);
        EXPECT_DOUBLE_EQ(viaKey.slots[0].releaseRate, c.rate);
        EXPECT_TRUE(viaKey.slots[1].held);
        EXPECT_EQ(viaKey.slots[1].releaseRate, 0.0);

        DamperNoise viaAll;
        viaAll.keyDown(c.key, 64);
        viaAll.releaseAll();
        EXPECT_FALSE(viaAll.slots[0].held);
        EXPECT_DOUBLE_EQ(viaAll.slots[0].releaseRate, c.rate);

        // With the pedal up, the release attenuation grows by rate x block time per block.
        renderFrames(viaKey, DamperNoise::kBlockFrames);
        EXPECT_NEAR(viaKey.slots[0].releaseDb, c.rate * 32.0 / 48000.0, 1e-12);
        // An undamped key is let go but not marked as releasing, since its attenuation does not
        // grow.
        EXPECT_EQ(viaKey.slots[0].releasing != 0, c.rate > 0.0);
        EXPECT_EQ(viaKey.slots[1].releaseDb, 0.0);
    }
}

// A released key keeps its level as long as the pedal value is at least 0.5. The attenuation
// starts with the first block after the lift and does not catch up for the ten blocks held, so
// exactly one block's worth is expected.
TEST_F(DamperNoiseTest, SustainPedalHoldsTheRelease) {
    unit->setSustain(1.0f);
    unit->keyDown(60, 64);
    unit->keyUp(60);
    renderFrames(*unit, 10 * DamperNoise::kBlockFrames);
    EXPECT_EQ(unit->slots[0].releaseDb, 0.0);
    EXPECT_FALSE(unit->slots[0].releasing);
    unit->setSustain(0.0f);
    renderFrames(*unit, DamperNoise::kBlockFrames);
    EXPECT_NEAR(unit->slots[0].releaseDb, 200.0 * 32.0 / 48000.0, 1e-12);
}

// A burst is armed only when the pedal value falls from 0.5 or more to below 0.5; moves on one
// side leave the timer alone. A timer of -1 means none is running. No key sounds in this test, so
// it also requires timer and envelope to advance in an idle unit.
TEST_F(DamperNoiseTest, PedalLiftStartsBurstTimerSequence) {
    const double T = 32.0 / 48000.0;
    EXPECT_EQ(unit->releaseTimer, -1.0f);
    unit->setSustain(0.3f);  // up to up: untouched
    EXPECT_EQ(unit->releaseTimer, -1.0f);
    unit->setSustain(0.5f);
    EXPECT_EQ(unit->releaseTimer, -1.0f);
    unit->setSustain(0.49f);
    EXPECT_EQ(unit->releaseTimer, 0.015f);
    unit->setSustain(0.1f);  // still up: untouched
    EXPECT_EQ(unit->releaseTimer, 0.015f);
    EXPECT_EQ(unit->sustainValue, 0.1f);

    // Repeats the unit's arithmetic, a subtraction in double rounded to float in each block,
    // because the timer is compared for exact equality.
    float timer = 0.015f;
    int blocks = 0;
    while (timer >= 0.0f) {
        renderFrames(*unit, DamperNoise::kBlockFrames);
        ++blocks;
        timer = static_cast<float>(timer - T);
        if (timer >= 0.0f) {
            EXPECT_EQ(unit->releaseTimer, timer);
            EXPECT_EQ(unit->releaseEnvelope, 0.0f);
        }
    }
    // 0.015 s / 0.667 ms is 22.5, so the timer first goes negative in the 23rd block. That block
    // sets the envelope to 1 and at once applies one decay step, hence exp(-25 T) below. Nine more
    // blocks make ten steps, exp(-250 T) or about 0.846.
    EXPECT_EQ(blocks, 23);  // 15 ms in blocks of 0.667 ms
    EXPECT_EQ(unit->releaseTimer, -1.0f);
    EXPECT_NEAR(unit->releaseEnvelope, std::exp(-25.0 * T), 1e-6);
    renderFrames(*unit, 9 * DamperNoise::kBlockFrames);
    EXPECT_NEAR(unit->releaseEnvelope, std::exp(-250.0 * T), 1e-5);
    // After another second the envelope would be near 1e-11; it is cut to an exact zero once it
    // drops below 0.0001.
    renderFrames(*unit, 48000);
    EXPECT_EQ(unit->releaseEnvelope, 0.0f);

    // Pressing the pedal again before the timer runs out cancels the burst.
    unit->setSustain(1.0f);
    unit->setSustain(0.0f);
    renderFrames(*unit, DamperNoise::kBlockFrames);
    unit->setSustain(0.8f);
    EXPECT_EQ(unit->releaseTimer, -1.0f);
    renderFrames(*unit, 48000);
    EXPECT_EQ(unit->releaseEnvelope, 0.0f);
}

TEST_F(DamperNoiseTest, PedalBurstOnlyForReleasedKeysFromThreeKilohertz) {
    // Two units play the same: pedal down, one key released and one held, pedal lifted;
    // the reference has a pedal-release gain of 0, which switches the burst off.
    DamperNoise withBurst;
    withBurst.prepare(48000.0);
    withBurst.setSustain(1.0f);
    withBurst.keyDown(60, 100);
    withBurst.keyDown(72, 100);
    withBurst.keyUp(60);
    renderFrames(withBurst, 4800);
    // The copy is taken after the shared 4800 frames, so both units have the same slots, chains
    // and noise state, and the pedal-release gain is their only difference. Those frames are 150
    // whole blocks, which keeps the following updates aligned.
    DamperNoise reference = withBurst;
    reference.setGain(0.0f);
    EXPECT_EQ(reference.gain, 0.0f);
    withBurst.setSustain(0.0f);
    reference.setSustain(0.0f);
    // The burst enters the band targets in the 23rd block after the lift, so after 25 blocks it is
    // still close to its peak.
    renderFrames(withBurst, 32 * 25);  // just past the 15 ms delay
    renderFrames(reference, 32 * 25);
    for (int k = 0; k < kDamperBandCount; ++k) {
        SCOPED_TRACE(k);
        if (kDamperBandCentres[k] < 3000.0f) {
            EXPECT_EQ(withBurst.bandTargetA[k], reference.bandTargetA[k]);
            EXPECT_EQ(withBurst.bandTargetB[k], reference.bandTargetB[k]);
        } else {
            // Chain B gets only half the burst power of chain A, so its bound merely asks for an
            // increase.
            EXPECT_GT(withBurst.bandTargetA[k], 1.5f * reference.bandTargetA[k]);
            EXPECT_GT(withBurst.bandTargetB[k], reference.bandTargetB[k]);
        }
    }

    // A held key gets no burst.
    DamperNoise held;
    held.prepare(48000.0);
    held.setSustain(1.0f);
    held.keyDown(72, 100);
    renderFrames(held, 4800);
    DamperNoise heldReference = held;
    heldReference.setGain(0.0f);
    held.setSustain(0.0f);
    heldReference.setSustain(0.0f);
    renderFrames(held, 32 * 25);
    renderFrames(heldReference, 32 * 25);
    for (int k = 0; k < kDamperBandCount; ++k) EXPECT_EQ(held.bandTargetA[k], heldReference.bandTargetA[k]);
}

// The stored gain is the square of a curve that bends at 1: the points fit x up to 1 and 1 + 7 (x
// - 1) above it. For 1.5 that is 4.5, squared 20.25; for 2 it is 8, squared 64.
TEST_F(DamperNoiseTest, SetGainSquaresPedalNoiseCurve) {
    const float cases[][2] = {{1.0f, 1.0f}, {2.0f, 64.0f}, {0.5f, 0.25f}, {0.0f, 0.0f}, {1.5f, 20.25f}};
    for (const auto& c : cases) {
        unit->setGain(c[0]);
        EXPECT_FLOAT_EQ(unit->gain, c[1]) << c[0];
    }
}

TEST_F(DamperNoiseTest, BandGainRampsLinearlyWithinBlock) {
    // Band 0 alone, its sections made pass-through, so the output is noise x ramped gain.
    for (int k = 1; k < kDamperBandCount; ++k) unit->bandEnabled[k] = 0.0f;
    for (int s = 0; s < DamperNoise::kSectionCount; ++s) {
        unit->setBandFilter(0, 0, s, DamperBandFilter{1.0f, 0.0f, 0.0f, 0.0f});
        unit->setBandFilter(0, 1, s, DamperBandFilter{1.0f, 0.0f, 0.0f, 0.0f});
    }
    // Woken by hand, with no slot active. Starting at frame 1 matters: at frame 0 render would
    // update the bands first, which would replace the gains set below.
    unit->idle = 0;
    unit->frameCounter = 1;  // mid-block: the gains below stay in force until frame 31
    unit->bandGainA[0] = 0.0f;
    unit->bandTargetA[0] = 1.0f;
    unit->bandGainB[0] = 0.5f;
    unit->bandTargetB[0] = 0.5f;
    std::vector<float> l(31, 0.0f), r(31, 0.0f);
    unit->render(l.data(), r.data(), 31, 2.0f);
    std::uint32_t s = DamperNoise::kNoiseSeed;
    for (int i = 0; i < 31; ++i) {
        s = DamperNoise::nextNoiseState(s);
        // Frame i sits at place i + 1 of the block and takes the gain reached at its end, (i + 2)
        // / 32. The first frame therefore uses 2/32 and the last, i = 30, the full target. Chain A
        // draws before chain B, and B's equal gain and target keep it constant.
        const float a = DamperNoise::noiseValue(s) * (float(i + 2) / 32.0f);
        s = DamperNoise::nextNoiseState(s);
        const float b = DamperNoise::noiseValue(s) * 0.5f;
        EXPECT_NEAR(l[i], (a + b) * 2.0f, 1e-6) << i;
        EXPECT_NEAR(r[i], (a - b) * 2.0f, 1e-6) << i;
    }
    // The run ends exactly on the block's end: 1 + 31 = 32 wraps to 0, and the next update waits
    // for the next render call.
    EXPECT_EQ(unit->frameCounter, 0);
}

// The buffers hold other sound, not zeros, to show that an idle render neither overwrites nor
// clears what is there.
TEST_F(DamperNoiseTest, IdleUnitAddsNothing) {
    std::vector<float> l(1000, 0.25f), r(1000, -0.5f);
    unit->render(l.data(), r.data(), 1000, 1.0f);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(l[i], 0.25f);
        ASSERT_EQ(r[i], -0.5f);
    }
}

TEST_F(DamperNoiseTest, NoteRendersNoiseThatEnds) {
    unit->keyDown(60, 100);
    bool finite = false;
    const double onset = renderFrames(*unit, 24000, &finite);  // 0.5 s held
    EXPECT_TRUE(finite);
    // 24000 frames in two channels make 48000 samples, so this is the mean square per sample:
    // above -80 dB and below full scale.
    EXPECT_GT(onset / 48000.0, 1e-8);
    EXPECT_LT(onset / 48000.0, 1.0);
    EXPECT_FALSE(unit->idle);
    unit->keyUp(60);
    int frames = 0;
    while (!unit->idle && frames < 48000) {
        renderFrames(*unit, 1000, &finite);
        ASSERT_TRUE(finite);
        frames += 1000;
    }
    // Going idle takes more than the slot's end: the band gains must also have ramped down to
    // zero, so that the noise is not cut off.
    EXPECT_TRUE(unit->idle);
    EXPECT_LT(frames, 48000);  // 200 dB per second takes it below -140 dB well within a second
    EXPECT_EQ(renderFrames(*unit, 4800), 0.0);

    // A stereo pair: A + B left, A - B right, so the channels differ.
    DamperNoise u;
    u.prepare(48000.0);
    u.keyDown(40, 127);
    std::vector<float> l(4800, 0.0f), r(4800, 0.0f);
    u.render(l.data(), r.data(), 4800, 1.0f);
    double diff = 0.0;
    for (int i = 0; i < 4800; ++i) diff += std::abs(l[i] - r[i]);
    EXPECT_GT(diff, 0.0);
}

// A held slot whose loudest band falls below -90 dB is marked as releasing and then loses 200 dB
// per second, so it reaches the end level of -140 dB about a quarter of a second later. Key 100,
// let go with the pedal up, gets a release rate of 0 and has to fade by its table level alone.
TEST_F(DamperNoiseTest, SlotsWithoutKeyReleaseEndByThemselves) {
    // A held key, and an undamped key whose release adds no attenuation: both end by
    // level (or at the latest after 30 s).
    const struct {
        int key;
        bool release;
    } cases[] = {{60, false}, {100, true}, {108, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        DamperNoise u;
        u.prepare(32000.0);
        u.keyDown(c.key, 127);
        if (c.release) u.keyUp(c.key);
        double seconds = 0.0;
        while (!u.idle && seconds < 31.0) {
            renderFrames(u, 3200);
            seconds += 0.1;
        }
        EXPECT_TRUE(u.idle);
        EXPECT_EQ(u.slots[0].releaseRate, 0.0);
        EXPECT_LT(seconds, 30.2);
    }
}

// Reset clears what sounds: slots, chain histories, band gains and the place in the block. It
// keeps rate, pedal, gain, noise state and cursor. The 1000 frames before it leave the counter at
// 8 (31 blocks and 8 frames), so the zero checked below really comes from the reset.
TEST_F(DamperNoiseTest, ResetSilencesButKeepsSetup) {
    unit->prepare(32000.0);
    unit->setGain(2.0f);
    unit->setSustain(1.0f);
    unit->keyDown(60, 100);
    renderFrames(*unit, 1000);
    const std::uint32_t noise = unit->noiseState;
    const int cursor = unit->cursor;
    unit->reset();
    EXPECT_TRUE(unit->idle);
    EXPECT_FALSE(unit->slots[0].active);
    EXPECT_EQ(unit->slots[0].gain, 1.0f);
    EXPECT_EQ(unit->frameCounter, 0);
    EXPECT_EQ(unit->bandGainA[0], 0.0f);
    EXPECT_EQ(unit->bandFilter(0, 0, 0).y1, 0.0f);
    EXPECT_EQ(unit->sampleRate, 32000.0);
    EXPECT_EQ(enabledBands(*unit), 24);
    EXPECT_EQ(unit->noiseState, noise);
    EXPECT_EQ(unit->cursor, cursor);
    EXPECT_EQ(unit->gain, 64.0f);
    EXPECT_EQ(unit->sustainValue, 1.0f);
    EXPECT_EQ(renderFrames(*unit, 1000), 0.0);
}

TEST_F(DamperNoiseTest, LevelFollowsTableAndFallsAfterItsEnd) {
    DamperSlot slot;
    slot.active = 1;
    slot.keyIndex = 60 - 21;
    slot.layer = 3;
    // The slot blends table layers 3 and 4, and weight 1 selects layer 4 alone, so the expected
    // values can be read straight from the table rows checked further down. For band 0 that is
    // -29, and chain B adds the band's offset of -3.
    slot.layerWeight = 1.0f;  // layer 4 exactly
    slot.elapsed = 0.02;
    EXPECT_NEAR(unit->bandLevel(slot, 0, false), -29.0, 1e-6);
    EXPECT_NEAR(unit->bandLevel(slot, 0, true), -32.0, 1e-6);
    slot.elapsed = 0.075;  // halfway between 0.05 and 0.1
    // Levels are interpolated in dB over time: the mean of the table's -56 and -66 is -61.
    EXPECT_NEAR(unit->bandLevel(slot, 12, false), -61.0, 1e-5);
    slot.elapsed = 0.0;
    EXPECT_NEAR(unit->bandLevel(slot, 24, false), -100.0, 1e-6);
    slot.elapsed = 4.8;  // one second past the table: at least 12 dB lower
    EXPECT_NEAR(unit->bandLevel(slot, 12, false), -108.0 - 12.0, 1e-9);
    slot.releaseDb = 10.0;
    slot.lowVelocityDb = -6.0f;
    // The release attenuation is subtracted and the low-velocity level, itself negative, is added:
    // 10 + 6 = 16 dB less.
    EXPECT_NEAR(unit->bandLevel(slot, 12, false), -108.0 - 12.0 - 16.0, 1e-9);
}

TEST(DamperNoiseTables, KeepGivenValuesAndRanges) {
    const DamperNoiseLevels& t = damperNoiseLevels();
    // Each row starts with its band number, followed by the levels at the successive time points
    // for key 60 in layer 4.
    const int given[3][13] = {{0, -29, -30, -30, -38, -46, -48, -49, -59, -68, -77, -81, -81},
                              {12, -50, -56, -66, -69, -72, -77, -82, -89, -98, -104, -104, -108},
                              {24, -100, -100, -104, -111, -118, -121, -122, -122, -123, -124, -124, -124}};
    for (const auto& row : given) {
        for (int p = 0; p < kDamperTimePointCount; ++p) EXPECT_EQ(t.noiseDb[39][4][row[0]][p], row[p + 1]);
    }
    const int offsets[kDamperBandCount] = {-3, -3, -3, -3, -3, -3, -3, -3, -3, -11, -7, -8, -8,
                                           -6, -4, -4, -2, -1, -3, -3, -3, -2, -1, 0,  -1};
    for (int b = 0; b < kDamperBandCount; ++b) EXPECT_EQ(t.offsetDb[39][4][b], offsets[b]) << b;

    for (int k = 0; k < kDamperKeyCount; ++k) {
        for (int l = 0; l < kDamperLayerCount; ++l) {
            for (int b = 0; b < kDamperBandCount; ++b) {
                ASSERT_GE(t.offsetDb[k][l][b], kDamperOffsetDbMin);
                ASSERT_LE(t.offsetDb[k][l][b], kDamperOffsetDbMax);
                for (int p = 0; p < kDamperTimePointCount; ++p) {
                    ASSERT_GE(t.noiseDb[k][l][b][p], kDamperNoiseDbMin);
                    ASSERT_LE(t.noiseDb[k][l][b][p], kDamperNoiseDbMax);
                }
            }
        }
    }
}

TEST(DamperNoiseTables, ShapeOfAPiano) {
    const DamperNoiseLevels& t = damperNoiseLevels();
    auto level = [&](int key, int layer, int band, int point) { return int(t.noiseDb[key - 21][layer][band][point]); };
    // Harder strikes are louder, more so in the treble bands.
    EXPECT_GT(level(60, 7, 12, 0), level(60, 4, 12, 0));
    EXPECT_GT(level(60, 4, 12, 0), level(60, 1, 12, 0));
    EXPECT_GT(level(60, 7, 20, 0) - level(60, 4, 20, 0), level(60, 7, 2, 0) - level(60, 4, 2, 0));
    // Treble keys are quieter and die away sooner.
    EXPECT_LT(level(100, 4, 6, 0), level(60, 4, 6, 0));
    EXPECT_GT(level(100, 4, 6, 0) - level(100, 4, 6, 9), level(60, 4, 6, 0) - level(60, 4, 6, 9));
    EXPECT_GT(level(100, 4, 0, 0) - level(100, 4, 0, 9), level(40, 4, 0, 0) - level(40, 4, 0, 9));
    // The undamped keys lack the damper's share of the early mid and high noise.
    EXPECT_LE(level(93, 4, 14, 0), level(92, 4, 14, 0) - 3);
    EXPECT_NEAR(level(93, 4, 14, 11) - level(92, 4, 14, 11), level(94, 4, 14, 11) - level(93, 4, 14, 11), 1);
}

// Both curves give dB by key number. The listed keys include the flat ends (sustain from 21 to 47,
// pedal-up from 93 to 108) and points between, so a shifted bend would show.
TEST(DamperNoiseTables, PedalCurvesOverTheKeys) {
    const double sustain[][2] = {{21, -1.6}, {47, -1.6}, {50, 5.84}, {60, 10.8}, {74, 9.9}, {98, 8.45}, {108, 7.6}};
    for (const auto& c : sustain) EXPECT_NEAR(damperSustainDb(int(c[0])), c[1], 1e-12) << c[0];
    const double pedalUp[][2] = {{21, 21.0}, {50, 27.0}, {80, 33.0}, {90, 32.2}, {93, 31.0}, {108, 31.0}};
    for (const auto& c : pedalUp) EXPECT_NEAR(damperPedalUpDb(int(c[0])), c[1], 1e-12) << c[0];
}

} // namespace
} // namespace kiro
