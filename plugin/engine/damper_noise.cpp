#include "engine/damper_noise.h"

#include "engine/dsp_math.h"

#include <algorithm>
#include <cmath>

namespace kiro {
namespace {

constexpr double kBandQFactor = 0.2661773183607915;  // alpha = kBandQFactor x sin w
constexpr double kHeldReleaseDbPerSecond = 200.0;
constexpr double kSustainFadeSeconds = 0.3;
constexpr double kBurstMinCentre = 3000.0;
constexpr double kLevelFloorDb = -150.0;       // levels below are not summed
constexpr double kMissingBelowDb = -250.0;     // a layer level below this is a missing value
constexpr double kReleasingBelowDb = -90.0;
constexpr double kEndBelowDb = -140.0;
constexpr double kMaxSlotSeconds = 30.0;
constexpr double kTableEndSeconds = 3.8;
constexpr float kEnvelopeFloor = 0.0001f;
constexpr float kPedalDownThreshold = 0.5f;

float runChain(DamperBandFilter* sections, float x) {
    for (int s = 0; s < DamperNoise::kSectionCount; ++s) {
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

// 10^(db / 10) as an exponential: the band update evaluates thousands of these per
// block, and exp is several times cheaper than pow.
double powerRatio(double db) { return std::exp(db * 0.23025850929940458); }  // ln(10) / 10

} // namespace

void DamperNoise::prepare(double rate) {
    sampleRate = supportedSampleRate(rate);
    reset();
    for (int k = 0; k < kDamperBandCount; ++k) {
        const double centre = kDamperBandCentres[k];
        if (!(1.13 * centre < 0.45 * sampleRate)) {
            bandEnabled[k] = 0.0f;
            continue;
        }
        bandEnabled[k] = 1.0f;
        const double w = kTwoPi * centre / sampleRate;
        const double alpha = kBandQFactor * std::sin(w);
        DamperBandFilter design;
        design.b0 = static_cast<float>(alpha / (1.0 + alpha));
        design.b2 = -design.b0;
        design.a1 = static_cast<float>(-2.0 * std::cos(w) / (1.0 + alpha));
        design.a2 = static_cast<float>((1.0 - alpha) / (1.0 + alpha));
        for (int s = 0; s < kSectionCount; ++s) {
            filtersA[k][s] = design;
            filtersB[k][s] = design;
        }
    }
}

void DamperNoise::reset() {
    for (DamperSlot& slot : slots) slot = DamperSlot{};
    for (int k = 0; k < kDamperBandCount; ++k) {
        for (int s = 0; s < kSectionCount; ++s) {
            for (DamperBandFilter* f : {&filtersA[k][s], &filtersB[k][s]}) {
                f->x1 = f->x2 = f->y1 = f->y2 = 0.0f;
            }
        }
        bandTargetA[k] = bandTargetB[k] = 0.0f;
        bandGainA[k] = bandGainB[k] = 0.0f;
    }
    frameCounter = 0;
    idle = 1;
    smoothedSustain = 0.0f;
    releaseEnvelope = 0.0f;
    releaseTimer = -1.0f;
}

void DamperNoise::keyDown(int key, int velocity127) {
    if (key < kDamperFirstKey || key > kDamperLastKey || velocity127 <= 0) return;

    int chosen = -1;
    for (int n = 0; n < kSlotCount; ++n) {
        const int s = (cursor + n) % kSlotCount;
        if (!slots[s].active) {
            chosen = s;
            break;
        }
    }
    if (chosen < 0) {  // all busy: the oldest, the lowest index among equals
        chosen = 0;
        for (int s = 1; s < kSlotCount; ++s) {
            if (slots[s].elapsed > slots[chosen].elapsed) chosen = s;
        }
    }
    cursor = (chosen + 1) % kSlotCount;

    DamperSlot& slot = slots[chosen];
    slot.active = 1;
    slot.held = 1;
    slot.releasing = 0;
    slot.keyIndex = key - kDamperFirstKey;
    slot.elapsed = 0.0;
    slot.releaseDb = 0.0;
    slot.releaseRate = 0.0;
    slot.gain = 0.0f;

    const float u = static_cast<float>(std::min(velocity127, 127));
    const float* L = kDamperVelocityLayers;
    int layer = 0;
    while (layer < kDamperLayerCount - 2 && u > L[layer + 1]) ++layer;
    slot.layer = layer;
    slot.layerWeight = clamp((u - L[layer]) / (L[layer + 1] - L[layer]), 0.0f, 1.0f);
    slot.lowVelocityDb = u < L[0] ? static_cast<float>(20.0 * std::log10(u / L[0])) : 0.0f;

    idle = 0;
}

double DamperNoise::releaseRateForKey(int key) {
    double f = 0.0;
    if (key <= 90) f = 1.0;
    else if (key == 91) f = 0.65;
    else if (key == 92) f = 0.15;
    return kHeldReleaseDbPerSecond * f;
}

void DamperNoise::keyUp(int key) {
    const int keyIndex = key - kDamperFirstKey;
    for (DamperSlot& slot : slots) {
        if (slot.active && slot.held && slot.keyIndex == keyIndex) {
            slot.held = 0;
            slot.releaseRate = releaseRateForKey(key);
        }
    }
}

void DamperNoise::releaseAll() {
    for (DamperSlot& slot : slots) {
        if (slot.active && slot.held) {
            slot.held = 0;
            slot.releaseRate = releaseRateForKey(slot.keyIndex + kDamperFirstKey);
        }
    }
}

void DamperNoise::setSustain(float value) {
    if (value >= kPedalDownThreshold) releaseTimer = -1.0f;
    else if (sustainValue >= kPedalDownThreshold) releaseTimer = 0.015f;
    sustainValue = value;
}

void DamperNoise::setGain(float pedalNoise) {
    const float h = pedalNoise <= 1.0f ? pedalNoise : 1.0f + (pedalNoise - 1.0f) * 7.0f;
    gain = h * h;
}

int DamperNoise::enabledBandCount() const {
    int n = 0;
    while (n < kDamperBandCount && bandEnabled[n] != 0.0f) ++n;
    return n;
}

void DamperNoise::render(float* left, float* right, int frames, float layerGain) {
    const int bands = enabledBandCount();
    int i = 0;
    while (i < frames) {
        if (frameCounter == 0) updateBands();
        const int run = std::min(frames - i, kBlockFrames - frameCounter);
        if (!idle) renderRun(left + i, right + i, run, bands, layerGain);
        frameCounter = (frameCounter + run) % kBlockFrames;
        i += run;
    }
}

void DamperNoise::renderRun(float* left, float* right, int frames, int bands, float layerGain) {
    std::uint32_t state = noiseState;
    for (int i = 0; i < frames; ++i) {
        // Position of this frame's gain on the block's linear ramp from bandGain to bandTarget.
        const float b = static_cast<float>(frameCounter + i + 1) / static_cast<float>(kBlockFrames);
        float sumA = 0.0f;
        float sumB = 0.0f;
        for (int k = 0; k < bands; ++k) {
            state = nextNoiseState(state);
            const float noiseA = noiseValue(state);
            state = nextNoiseState(state);
            const float noiseB = noiseValue(state);
            const float yA = runChain(filtersA[k], noiseA);
            const float yB = runChain(filtersB[k], noiseB);
            sumA += yA * (bandGainA[k] + (bandTargetA[k] - bandGainA[k]) * b);
            sumB += yB * (bandGainB[k] + (bandTargetB[k] - bandGainB[k]) * b);
        }
        left[i] += (sumA + sumB) * layerGain;
        right[i] += (sumA - sumB) * layerGain;
    }
    noiseState = state;
}

void DamperNoise::updateBands() {
    const double blockSeconds = kBlockFrames / sampleRate;

    const double sustainTarget = clamp(sustainValue, 0.0f, 1.0f);
    smoothedSustain = static_cast<float>(smoothedSustain +
                                         (sustainTarget - smoothedSustain) * (1.0 - std::exp(-10.0 * blockSeconds)));

    // Pedal-up burst: the envelope jumps to 1 once the timer has run out, then decays.
    if (releaseTimer >= 0.0f) {
        releaseTimer = static_cast<float>(releaseTimer - blockSeconds);
        if (releaseTimer < 0.0f) {
            releaseTimer = -1.0f;
            releaseEnvelope = 1.0f;
        }
    }
    const float burstEnvelope = releaseEnvelope;
    releaseEnvelope = static_cast<float>(releaseEnvelope * std::exp(-25.0 * blockSeconds));
    if (releaseEnvelope < kEnvelopeFloor) releaseEnvelope = 0.0f;

    double accA[kDamperBandCount] = {};
    double accB[kDamperBandCount] = {};
    bool alive = false;
    for (DamperSlot& slot : slots) {
        if (slot.active) accumulateSlot(slot, blockSeconds, burstEnvelope, accA, accB, alive);
    }

    for (int k = 0; k < kDamperBandCount; ++k) {
        bandGainA[k] = bandTargetA[k];
        bandGainB[k] = bandTargetB[k];
        bandTargetA[k] = static_cast<float>(std::sqrt(accA[k])) * kDamperBandWeights[k];
        bandTargetB[k] = static_cast<float>(std::sqrt(accB[k])) * kDamperBandWeights[k];
    }

    // The unit falls silent one block after its last slot has ended, once the ramp is at 0.
    if (!alive) {
        bool silent = true;
        for (int k = 0; k < kDamperBandCount; ++k) {
            if (bandGainA[k] > 0.0f || bandGainB[k] > 0.0f) silent = false;
        }
        if (silent) idle = 1;
    }
}

void DamperNoise::accumulateSlot(DamperSlot& slot, double blockSeconds, float burstEnvelope, double* accA,
                                 double* accB, bool& alive) {
    if (!slot.held && sustainValue < kPedalDownThreshold) {
        slot.releaseDb += slot.releaseRate * blockSeconds;
        if (slot.releaseRate > 0.0) slot.releasing = 1;
    } else if (slot.releasing) {
        slot.releaseDb += kHeldReleaseDbPerSecond * blockSeconds;
    }

    const int key = slot.keyIndex + kDamperFirstKey;
    const double t = slot.elapsed;
    // The sustain pedal raises every slot by up to the key's value, faded in over 0.3 s.
    const double sustainDb = damperSustainDb(key) * smoothedSustain * std::min(1.0, t / kSustainFadeSeconds);
    const double level = powerRatio(sustainDb) * slot.gain;

    const bool burst = burstEnvelope > 0.0f && gain > 0.0f && !slot.held;
    const double burstGain = burst ? powerRatio(damperPedalUpDb(key)) * gain * burstEnvelope : 0.0;

    const TimeSegment segment = timeSegment(t);
    double loudest = kNoLevel;
    for (int j = 0; j < kDamperBandCount; ++j) {
        if (bandEnabled[j] == 0.0f) continue;
        const auto [a, b] = bandLevels(slot, segment, j);
        if (a > kLevelFloorDb) accA[j] += powerRatio(a) * level;
        if (b > kLevelFloorDb) accB[j] += powerRatio(b) * level;
        loudest = std::max(loudest, a);

        // The burst follows the band's level before the release attenuation; a band
        // without a table value has no level to follow.
        if (burst && kDamperBandCentres[j] >= kBurstMinCentre && a != kNoLevel) {
            const double unreleased = a + slot.releaseDb;
            if (unreleased > kLevelFloorDb) {
                const double y = powerRatio(unreleased) * burstGain;
                accA[j] += y;
                accB[j] += 0.5 * y;
            }
        }
    }

    slot.elapsed += blockSeconds;
    slot.gain = std::min(1.0f, static_cast<float>(slot.gain + 1000.0 * blockSeconds));

    if (loudest < kReleasingBelowDb) slot.releasing = 1;
    if (loudest < kEndBelowDb || slot.elapsed > kMaxSlotSeconds) slot.active = 0;
    else alive = true;
}

DamperNoise::TimeSegment DamperNoise::timeSegment(double elapsed) {
    const float* P = kDamperTimePoints;
    int i = 0;
    while (i < kDamperTimePointCount - 2 && elapsed > P[i + 1]) ++i;
    const double f = (elapsed - P[i]) / (double(P[i + 1]) - double(P[i]));
    return {i, clamp(f, 0.0, 1e9)};
}

double DamperNoise::bandLevel(const DamperSlot& slot, int band, bool withOffset) const {
    const BandLevels level = bandLevels(slot, timeSegment(slot.elapsed), band);
    return withOffset ? level.b : level.a;
}

DamperNoise::BandLevels DamperNoise::bandLevels(const DamperSlot& slot, const TimeSegment& segment, int band) const {
    const BandLookup lookup{&slot, band, segment};
    const BandLevels lower = bandLevelAt(lookup, slot.layer);
    const BandLevels upper = bandLevelAt(lookup, slot.layer + 1);
    const double w = slot.layerWeight;
    const double shift = slot.lowVelocityDb - slot.releaseDb;
    auto blend = [&](double a, double c) {
        if (a < kMissingBelowDb && c < kMissingBelowDb) return kNoLevel;
        return (1.0 - w) * std::max(a, kLevelFloorDb) + w * std::max(c, kLevelFloorDb) + shift;
    };
    return {blend(lower.a, upper.a), blend(lower.b, upper.b)};
}

DamperNoise::BandLevels DamperNoise::bandLevelAt(const BandLookup& lookup, int layer) const {
    const DamperSlot& slot = *lookup.slot;
    const std::int8_t* q = levels->noiseDb[slot.keyIndex][layer][lookup.band];
    const int i = lookup.segment.index;
    if (q[i] == kDamperNoValue || q[i + 1] == kDamperNoValue) return {kNoLevel, kNoLevel};

    double v;
    if (slot.elapsed > kTableEndSeconds) {
        // Past the last point the level keeps falling, by at least 12 dB per second.
        const double last = q[kDamperTimePointCount - 1];
        const double slope = std::max(12.0, (q[kDamperTimePointCount - 2] - last) * 0.909091);
        v = last - slope * (slot.elapsed - kTableEndSeconds);
    } else {
        v = q[i] + (q[i + 1] - q[i]) * lookup.segment.fraction;
    }
    const std::int8_t offset = levels->offsetDb[slot.keyIndex][layer][lookup.band];
    return {v, offset == kDamperNoValue ? kNoLevel : v + offset};
}

} // namespace kiro
