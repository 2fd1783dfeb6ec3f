#include "engine/damper_noise.h"

#include "engine/dsp_math.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

namespace kiro {
namespace {

constexpr double kBandQFactor = 0.2661773183607915;  // alpha = kBandQFactor x sin w
constexpr double kHeldReleaseDbPerSecond = 200.0;
constexpr double kSustainFadeSeconds = 0.3;
constexpr double kLevelFloorDb = kDamperLevelFloorDb;  // levels below are not summed
constexpr double kMissingBelowDb = kDamperMissingBelowDb;  // a layer level below this is a missing value
constexpr double kReleasingBelowDb = -90.0;
constexpr double kEndBelowDb = -140.0;
constexpr double kMaxSlotSeconds = 30.0;
constexpr double kTableEndSeconds = 3.8;
constexpr float kEnvelopeFloor = 0.0001f;
constexpr float kPedalDownThreshold = 0.5f;
// DamperSlotRows::segment past the table's end, and before its first point (where the
// segment fraction stays 0).
constexpr int kPastTableEnd = kDamperTimePointCount - 1;
constexpr int kBeforeTable = kDamperTimePointCount;
// Blocks after which a slot's powers are started afresh from its levels, so that the
// rounding of their steps cannot gather.
constexpr int kPowerRestartBlocks = 128;
constexpr double kMissing = -std::numeric_limits<double>::infinity();

static_assert(DamperNoise::kBlockFrames == kDamperRunFrames);

// Runs shorter than this (a render cut by parameter points every few frames) draw their
// noise one value after the other: the lanes' draw always fills a whole block of frames.
constexpr int kShortRunFrames = 8;

// The noise of `frames` frames drawn straight from the generator, in chain order frame
// after frame, as the lanes' draw gives it; lanes past `chains` get 0.
void drawNoiseInOrder(std::uint32_t& state, int chains, int frames, DamperChainRows& rows) {
    for (int i = 0; i < frames; ++i) {
        float* row = rows.frame(i);
        for (int c = 0; c < chains; ++c) {
            state = nextDamperNoiseState(state);
            row[c] = damperNoiseValue(state);
        }
        std::fill(row + chains, row + kDamperChainLanes, 0.0f);
    }
}

} // namespace

void DamperNoise::setBlockFactors() {
    const double blockSeconds = kBlockFrames / sampleRate;
    sustainFollow = 1.0 - std::exp(-10.0 * blockSeconds);
    envelopeDecay = std::exp(-25.0 * blockSeconds);
}

void DamperNoise::prepare(double rate) {
    sampleRate = supportedSampleRate(rate);
    setBlockFactors();
    reset();
    for (int k = 0; k < kDamperBandCount; ++k) {
        const double centre = kDamperBandCentres[k];
        DamperBandFilter design;  // a disabled band's chains keep zero coefficients
        bandEnabled[k] = 1.13 * centre < 0.45 * sampleRate ? 1.0f : 0.0f;
        if (bandEnabled[k] != 0.0f) {
            const double w = kTwoPi * centre / sampleRate;
            const double alpha = kBandQFactor * std::sin(w);
            design.b0 = static_cast<float>(alpha / (1.0 + alpha));
            design.b2 = -design.b0;
            design.a1 = static_cast<float>(-2.0 * std::cos(w) / (1.0 + alpha));
            design.a2 = static_cast<float>((1.0 - alpha) / (1.0 + alpha));
        }
        for (int s = 0; s < kSectionCount; ++s) {
            setBandFilter(k, 0, s, design);
            setBandFilter(k, 1, s, design);
        }
    }
    frameJump = damperNoiseJump(2 * enabledBandCount());
}

void DamperNoise::reset() {
    for (DamperSlot& slot : slots) slot = DamperSlot{};
    for (DamperSlotRows& rows : slotRows) rows.keyIndex = -1;
    std::fill(std::begin(chains.x1), std::end(chains.x1), 0.0f);
    std::fill(std::begin(chains.x2), std::end(chains.x2), 0.0f);
    for (int s = 0; s < kSectionCount; ++s) {
        std::fill(std::begin(chains.y1[s]), std::end(chains.y1[s]), 0.0f);
        std::fill(std::begin(chains.y2[s]), std::end(chains.y2[s]), 0.0f);
    }
    for (int k = 0; k < kDamperBandCount; ++k) {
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

    const int chosen = slotForKeyDown();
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

// The first free slot upward from the cursor, wrapping round; when all are busy, the
// oldest, the lowest index among equals.
int DamperNoise::slotForKeyDown() const {
    const int first = static_cast<int>(static_cast<unsigned>(cursor) % kSlotCount);
    for (int s = first; s < kSlotCount; ++s) {
        if (!slots[s].active) return s;
    }
    for (int s = 0; s < first; ++s) {
        if (!slots[s].active) return s;
    }
    int oldest = 0;
    double oldestElapsed = slots[0].elapsed;
    for (int s = 1; s < kSlotCount; ++s) {
        if (slots[s].elapsed > oldestElapsed) {
            oldest = s;
            oldestElapsed = slots[s].elapsed;
        }
    }
    return oldest;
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

DamperBandFilter DamperNoise::bandFilter(int band, int component, int section) const {
    const int c = 2 * band + component;
    const int s = section;
    DamperBandFilter f;
    f.b0 = chains.b0[s][c];
    f.b2 = chains.b2[s][c];
    f.a1 = chains.a1[s][c];
    f.a2 = chains.a2[s][c];
    f.x1 = s == 0 ? chains.x1[c] : chains.y1[s - 1][c];
    f.x2 = s == 0 ? chains.x2[c] : chains.y2[s - 1][c];
    f.y1 = chains.y1[s][c];
    f.y2 = chains.y2[s][c];
    return f;
}

void DamperNoise::setBandFilter(int band, int component, int section, const DamperBandFilter& f) {
    const int c = 2 * band + component;
    const int s = section;
    chains.b0[s][c] = f.b0;
    chains.b2[s][c] = f.b2;
    chains.a1[s][c] = f.a1;
    chains.a2[s][c] = f.a2;
    if (s == 0) {
        chains.x1[c] = f.x1;
        chains.x2[c] = f.x2;
    }
    chains.y1[s][c] = f.y1;
    chains.y2[s][c] = f.y2;
}

void DamperNoise::render(float* left, float* right, int frames, float layerGain) {
    const int bands = enabledBandCount();
    // Only bands switched by hand (prepare() sets the jump for the bands it enables) make
    // the noise jump over another number of draws.
    if (frameJump.steps != 2 * bands) frameJump = damperNoiseJump(2 * bands);
    int i = 0;
    while (i < frames) {
        if (frameCounter == 0) updateBands();
        const int run = std::min(frames - i, kBlockFrames - frameCounter);
        if (!idle) renderRun(left + i, right + i, run, bands, layerGain);
        frameCounter = (frameCounter + run) % kBlockFrames;
        i += run;
    }
}

// The chains' noise is drawn for the whole run first, then each section runs through all
// its frames, then the frames' outputs are summed: every value and sum is the one
// frame-by-frame order gives (damper_noise_lanes.h).
void DamperNoise::renderRun(float* left, float* right, int frames, int bands, float layerGain) {
    const int chainCount = 2 * bands;
    DamperChainRows rows;
    DamperChainRows scratch;
    drawRunNoise(chainCount, frames, rows);
    DamperRunGains gains;
    for (int k = 0; k < bands; ++k) {
        gains.start[2 * k] = bandGainA[k];
        gains.start[2 * k + 1] = bandGainB[k];
        gains.step[2 * k] = bandTargetA[k] - bandGainA[k];
        gains.step[2 * k + 1] = bandTargetB[k] - bandGainB[k];
    }
    gains.firstFrame = frameCounter;
    kernel->filterChains(chains, chainCount, rows, scratch, gains, frames);
    addDamperChainSums(rows, chainCount, frames, layerGain, left, right);
}

// A run takes its noise from the block drawn ahead when that continues from the current
// state. Otherwise a long run draws its own frames in lanes; a short one draws the rest of
// its block ahead for the runs that follow it, unless that rest is short too, then it
// draws its few values one after the other.
void DamperNoise::drawRunNoise(int chainCount, int frames, DamperChainRows& rows) {
    if (takeNoiseAhead(chainCount, frames, rows)) return;
    if (frames >= kShortRunFrames) {
        std::uint32_t starts[kDamperRunFrames + 1];
        damperNoiseStarts(noiseState, frameJump, starts);
        kernel->drawNoise(starts, chainCount, rows);
        noiseState = starts[frames];
        return;
    }
    if (kDamperRunFrames - frameCounter < kShortRunFrames) {
        drawNoiseInOrder(noiseState, chainCount, frames, rows);
        return;
    }
    damperNoiseStarts(noiseState, frameJump, noiseAheadStarts);
    kernel->drawNoise(noiseAheadStarts, chainCount, noiseAhead);
    noiseAheadChains = chainCount;
    noiseAheadNext = 0;
    takeNoiseAhead(chainCount, frames, rows);
}

bool DamperNoise::takeNoiseAhead(int chainCount, int frames, DamperChainRows& rows) {
    const int first = noiseAheadNext;
    if (chainCount != noiseAheadChains || first + frames > kDamperRunFrames || noiseAheadStarts[first] != noiseState) {
        return false;
    }
    for (int i = 0; i < frames; ++i) std::copy_n(noiseAhead.frame(first + i), kDamperChainLanes, rows.frame(i));
    noiseAheadNext = first + frames;
    noiseState = noiseAheadStarts[first + frames];
    return true;
}

void DamperNoise::updateBands() {
    const double blockSeconds = kBlockFrames / sampleRate;

    const double sustainTarget = clamp(sustainValue, 0.0f, 1.0f);
    smoothedSustain = static_cast<float>(smoothedSustain + (sustainTarget - smoothedSustain) * sustainFollow);

    // Pedal-up burst: the envelope jumps to 1 once the timer has run out, then decays.
    if (releaseTimer >= 0.0f) {
        releaseTimer = static_cast<float>(releaseTimer - blockSeconds);
        if (releaseTimer < 0.0f) {
            releaseTimer = -1.0f;
            releaseEnvelope = 1.0f;
        }
    }
    const float burstEnvelope = releaseEnvelope;
    releaseEnvelope = static_cast<float>(releaseEnvelope * envelopeDecay);
    if (releaseEnvelope < kEnvelopeFloor) releaseEnvelope = 0.0f;

    alignas(32) double accA[kDamperLevelLanes] = {};
    alignas(32) double accB[kDamperLevelLanes] = {};
    bool alive = false;
    const int bands = enabledBandCount();
    for (int s = 0; s < kSlotCount; ++s) {
        if (slots[s].active) accumulateSlot(slots[s], slotRows[s], bands, blockSeconds, burstEnvelope, accA, accB, alive);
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

// Per slot as bandLevels() and the sums over its bands would give it: the levels in dB
// the same to the bit, their powers within a few units of the last place of a double
// (the kernels' exponential), summed band by band in slot order.
void DamperNoise::accumulateSlot(DamperSlot& slot, DamperSlotRows& rows, int bands, double blockSeconds,
                                 float burstEnvelope, double* accA, double* accB, bool& alive) {
    if (!slot.held && sustainValue < kPedalDownThreshold) {
        slot.releaseDb += slot.releaseRate * blockSeconds;
        if (slot.releaseRate > 0.0) slot.releasing = 1;
    } else if (slot.releasing) {
        slot.releaseDb += kHeldReleaseDbPerSecond * blockSeconds;
    }

    const double t = slot.elapsed;
    // Past the last point the level keeps falling from it (bandLevelAt()).
    const TimeSegment segment = timeSegment(t);
    const bool pastEnd = t > kTableEndSeconds;
    const int rowsSegment = pastEnd ? kPastTableEnd : t < kDamperTimePoints[0] ? kBeforeTable : segment.index;
    const double x = pastEnd ? t - kTableEndSeconds : segment.fraction;
    const bool refill = rows.keyIndex != slot.keyIndex || rows.layer != slot.layer ||
                        rows.layerWeight != slot.layerWeight || rows.segment != rowsSegment || rows.bands != bands;
    if (refill) {
        fillSlotRows(slot, rowsSegment, bands, rows);
        const double span = double(kDamperTimePoints[segment.index + 1]) - double(kDamperTimePoints[segment.index]);
        const double dx = pastEnd ? blockSeconds : rowsSegment == kBeforeTable ? 0.0 : blockSeconds / span;
        kernel->startSlotSteps(rows, dx, slot.layerWeight);
    }
    // A slot moved in time by hand starts its powers afresh too.
    if (refill || rows.elapsed != t || rows.blocksLeft <= 0) {
        kernel->startSlotPowers(rows, x, slot.layerWeight);
        rows.blocksLeft = kPowerRestartBlocks;
    }

    // The sustain pedal raises every slot by up to the key's value, faded in over 0.3 s.
    const double sustainDb = rows.keySustainDb * smoothedSustain * std::min(1.0, t / kSustainFadeSeconds);
    DamperSlotTerms terms;
    terms.x = x;
    terms.layerWeight = slot.layerWeight;
    terms.shift = slot.lowVelocityDb - slot.releaseDb;
    terms.shiftPower = rows.shiftPower(terms.shift);
    terms.level = rows.sustainPower(sustainDb) * slot.gain;
    terms.burst = burstEnvelope > 0.0f && gain > 0.0f && !slot.held;
    terms.burstGain = terms.burst ? rows.keyPedalUpPower * gain * burstEnvelope : 0.0;
    terms.releaseDb = slot.releaseDb;
    const double loudest = kernel->addSlotPowers(rows, terms, accA, accB);
    rows.elapsed = t + blockSeconds;
    --rows.blocksLeft;

    slot.elapsed += blockSeconds;
    slot.gain = std::min(1.0f, static_cast<float>(slot.gain + 1000.0 * blockSeconds));

    if (loudest < kReleasingBelowDb) slot.releasing = 1;
    if (loudest < kEndBelowDb || slot.elapsed > kMaxSlotSeconds) slot.active = 0;
    else alive = true;
}

// The rows hold each layer's level as start + step x: within the table the segment's
// first point and its rise, past its end the last point and minus the slope of
// bandLevelAt().
void DamperNoise::fillSlotRows(const DamperSlot& slot, int segment, int bands, DamperSlotRows& rows) const {
    rows.keySustainDb = levels->sustainDb[slot.keyIndex];
    rows.keyPedalUpPower = levels->pedalUpPower[slot.keyIndex];
    rows.keyIndex = slot.keyIndex;
    rows.layer = slot.layer;
    rows.layerWeight = slot.layerWeight;
    rows.segment = segment;
    rows.bands = bands;
    const int i = segment == kBeforeTable ? 0 : std::min(segment, kDamperTimePointCount - 2);
    const bool pastEnd = segment == kPastTableEnd;
    for (int l = 0; l < 2; ++l) {
        const auto& noise = levels->noiseDb[slot.keyIndex][slot.layer + l];
        const std::int8_t* offsets = levels->offsetDb[slot.keyIndex][slot.layer + l];
        int j = 0;
        for (; j < bands; ++j) {
            const std::int8_t* q = noise[j];
            double start = kMissing;
            double step = 0.0;
            if (q[i] != kDamperNoValue && q[i + 1] != kDamperNoValue) {
                if (pastEnd) {
                    const double last = q[kDamperTimePointCount - 1];
                    start = last;
                    step = -std::max(12.0, (q[kDamperTimePointCount - 2] - last) * 0.909091);
                } else {
                    start = q[i];
                    step = q[i + 1] - q[i];
                }
            }
            rows.start[l][j] = start;
            rows.step[l][j] = step;
            rows.offset[l][j] = offsets[j] != kDamperNoValue ? double(offsets[j]) : kMissing;
        }
        for (; j < kDamperLevelLanes; ++j) {  // bands switched off and padding
            rows.start[l][j] = kMissing;
            rows.step[l][j] = 0.0;
            rows.offset[l][j] = kMissing;
        }
    }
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
