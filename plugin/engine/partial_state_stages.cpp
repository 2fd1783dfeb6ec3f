// Changes of listed partials' oscillators before the partial bank turns them: the
// treble-extra decay window, the delayed decay and fade changes, and the key-60 age
// counter that the damper handling reads.
#include <algorithm>

#include "engine/dsp_math.h"
#include "engine/voice_stages.h"

namespace kiro {

namespace {

// Multiplies the partial's per-frame magnitude by f (its frequency stays): both rotation
// values and their base copies, so that later damper re-evaluations keep the change.
void scaleRotation(Voice& voice, int32_t k, float f) {
    // Casting to unsigned turns a negative index into a huge one (-1 becomes 4294967295), so this
    // single compare rejects both ends and such list entries are skipped.
    if (static_cast<uint32_t>(k) >= static_cast<uint32_t>(kVoicePartials)) {
        return;
    }
    voice.rotRe[k] *= f;
    voice.rotIm[k] *= f;
    voice.rotReBase[k] *= f;
    voice.rotImBase[k] *= f;
}

// `capacity` bounds the read of the list when `count` is larger. A partial listed twice is scaled
// twice, so its factor acts squared.
void scaleRotations(Voice& voice, const int32_t* partials, int32_t count, int32_t capacity, float f) {
    const int32_t n = std::min(count, capacity);
    for (int32_t j = 0; j < n; ++j) {
        scaleRotation(voice, partials[j], f);
    }
}

// Fades what the partial adds to the sums and leaves its oscillator state alone. The weights have
// no base copies, so the scaling accumulates in place.
void scaleMix(Voice& voice, int32_t k, float f) {
    if (static_cast<uint32_t>(k) >= static_cast<uint32_t>(kVoicePartials)) {
        return;
    }
    voice.mixA[k] *= f;
    voice.mixB[k] *= f;
    voice.mixC[k] *= f;
}

// Counts a countdown down; true in the frame in which it reaches 0.
bool countDown(int32_t& countdown) { return countdown > 0 && --countdown == 0; }

} // namespace

// The two-step change needs a test of its first countdown only, because the second delay is moved
// into that one when the first step is made. Key 60 keeps this true even after its age counter has
// stopped.
bool usesPartialStateStages(const Voice& voice) {
    return voice.trebleExtraCountdown > 0 || voice.perEntryDecayCountdown > 0 || voice.onsetRampFrames > 0 ||
           voice.delayedDecayCountdown > 0 || voice.twoStepFirstCountdown > 0 ||
           (voice.key100FadeIndex >= 0 && voice.key100FadeFrame < voice.key100FadeEnd) ||
           voice.kickDecayFrame > 0 || voice.kickRampFrame < voice.kickFadeEnd || voice.key == 60;
}

// Tells whether advancePartialStateCounters can stand in for the frame-by-frame stages. A
// countdown equal to `frames` would fire in the last frame, so it must be larger: with 64 frames,
// 65 passes and leaves 1, while 64 fails. The key-100 fade and the kick ramp are refused even
// before their start frames, since the bulk advance does not move their counters.
bool partialStateStagesOnlyCountBesideOnsetRamp(const Voice& voice, int32_t frames) {
    const auto runsOn = [frames](int32_t countdown) { return countdown <= 0 || countdown > frames; };
    return runsOn(voice.trebleExtraCountdown) && runsOn(voice.perEntryDecayCountdown) &&
           runsOn(voice.delayedDecayCountdown) && runsOn(voice.twoStepFirstCountdown) &&
           !(voice.key100FadeIndex >= 0 && voice.key100FadeFrame < voice.key100FadeEnd) &&
           runsOn(voice.kickDecayFrame) && !(voice.kickRampFrame < voice.kickFadeEnd);
}

bool partialStateStagesOnlyCount(const Voice& voice, int32_t frames) {
    return voice.onsetRampFrames <= 0 && partialStateStagesOnlyCountBesideOnsetRamp(voice, frames);
}

int32_t findOnsetRampPartials(const Voice& voice, OnsetRampPartials& ramp) {
    ramp.count = 0;
    const int32_t listed = std::min(voice.onsetRampCount, OnsetRampPartials::kCapacity);
    for (int32_t j = 0; j < listed; ++j) {
        const int32_t k = voice.onsetRampPartials[j];
        // Duplicates are dropped here so that each oscillator is turned and added once per frame.
        if (k < 0 || k >= voice.paddedPartialCount || std::find(ramp.partials, ramp.partials + ramp.count, k) !=
                                                              ramp.partials + ramp.count) {
            continue;
        }
        ramp.partials[ramp.count] = k;
        // addSteadyOnsetRamp turns these copies and not the voice's own state, so they must hold
        // the state from before the pass's first frame.
        ramp.re[ramp.count] = voice.stateRe[k];
        ramp.im[ramp.count] = voice.stateIm[k];
        ++ramp.count;
    }
    return ramp.count;
}

// Needs `ramp` filled by findOnsetRampPartials, and `ramp.gains` set by the caller for every
// frame. The rotation values stay fixed throughout, so a decay change falling due within the pass
// would not be made here.
void addSteadyOnsetRamp(Voice& voice, OnsetRampPartials& ramp, int32_t frames, float* sumA, float* sumB) {
    const int32_t listed = std::min(voice.onsetRampCount, OnsetRampPartials::kCapacity);
    for (int32_t i = 0; i < frames; ++i) {
        // The fade of the frame, as runDelayedPartialChanges makes it before the bank.
        if (voice.onsetRampFrames > 0) {
            --voice.onsetRampFrames;
            // Walks the voice's list rather than `ramp.partials`, so a partial listed twice is
            // faded twice per frame, as in runDelayedPartialChanges.
            for (int32_t j = 0; j < listed; ++j) {
                scaleMix(voice, voice.onsetRampPartials[j], voice.onsetRampFactor);
            }
        }
        // The partials' turn and terms, as the bank forms them.
        for (int32_t n = 0; n < ramp.count; ++n) {
            const int32_t k = ramp.partials[n];
            const float re = ramp.re[n];
            const float im = ramp.im[n];
            const float c = voice.rotRe[k];
            const float s = voice.rotIm[k];
            // A complex multiplication of the state by the rotation; both results need the old
            // `re` and `im`, so neither is stored before both are formed.
            const float newIm = re * s + im * c;
            const float newRe = re * c - im * s;
            ramp.re[n] = newRe;
            ramp.im[n] = newIm;
            const float gain = ramp.gains[n][i];
            sumA[i] += gain * (voice.mixA[k] * newIm);
            sumB[i] += gain * (voice.mixC[k] * newRe + voice.mixB[k] * newIm);
        }
    }
}

// Valid only when no countdown ends within the pass: 50 less 64 frames would give -14, which
// countDown ignores, and the change would be lost. The onset ramp's counter is left to
// addSteadyOnsetRamp.
void advancePartialStateCounters(Voice& voice, const RenderPass& pass, int32_t frames) {
    const auto runDown = [frames](int32_t& countdown) {
        if (countdown > 0) {
            countdown -= frames;
        }
    };
    runDown(voice.trebleExtraCountdown);
    runDown(voice.perEntryDecayCountdown);
    runDown(voice.delayedDecayCountdown);
    runDown(voice.twoStepFirstCountdown);
    runDown(voice.kickDecayFrame);
    if (voice.key == 60) {
        // Stops where advanceKey60Counter would: at 44100 Hz the limit is 88200, so 88190 plus 64
        // frames gives 88200.
        voice.key60AgeFrames = countedBelow(voice.key60AgeFrames, frames, pass.stages.partial.twoSecondsFrames);
    }
}

// Acts twice per window, on the same countdown. The first expiry opens the window and restarts the
// countdown, 24960 frames at 48000 Hz; the second closes it and leaves the countdown at 0. The two
// factors are reciprocal, so the original decay rate returns to within rounding, while the
// magnitude keeps the extra fall of about exp(-2.3 * 0.52) = 0.30.
void runTrebleExtraWindow(Voice& voice, const RenderPass& pass) {
    if (!countDown(voice.trebleExtraCountdown)) {
        return;
    }
    const PartialStageConstants& constants = pass.stages.partial;
    float f;
    if (voice.trebleExtraWindowOpen == 0) {
        voice.trebleExtraCountdown = constants.trebleExtraWindowFrames;
        f = constants.trebleExtraOpenFactor;
    } else {
        f = constants.trebleExtraCloseFactor;
    }
    voice.trebleExtraWindowOpen ^= 1;
    // The range is clamped to the arrays and excludes its end; it is empty when the end is not
    // above the first index.
    const int32_t first = std::max(voice.trebleExtraFirst, 0);
    const int32_t end = std::min(voice.trebleExtraEnd, kVoicePartials);
    for (int32_t k = first; k < end; ++k) {
        scaleRotation(voice, k, f);
    }
}

void runDelayedPartialChanges(Voice& voice, const RenderPass& /*pass*/) {
    // Decay changes of up to two partials, each with its own factor.
    if (countDown(voice.perEntryDecayCountdown)) {
        const int32_t n = std::min(voice.perEntryDecayCount, 2);
        for (int32_t j = 0; j < n; ++j) {
            scaleRotation(voice, voice.perEntryDecayPartials[j], voice.perEntryDecayFactors[j]);
        }
    }
    // A per-frame fade of the listed partials' mix weights.
    if (voice.onsetRampFrames > 0) {
        // Each counted frame scales once, so the fade compounds: 3 frames at a factor of 0.5 leave
        // 0.125 of the weights.
        --voice.onsetRampFrames;
        const int32_t n = std::min(voice.onsetRampCount, 6);
        for (int32_t j = 0; j < n; ++j) {
            scaleMix(voice, voice.onsetRampPartials[j], voice.onsetRampFactor);
        }
    }
    if (countDown(voice.delayedDecayCountdown)) {
        scaleRotations(voice, voice.delayedDecayPartials, voice.delayedDecayCount, 2, voice.delayedDecayFactor);
    }
    // Two decay changes of the same partials, the second after its own delay.
    if (countDown(voice.twoStepFirstCountdown)) {
        scaleRotations(voice, voice.twoStepDecayPartials, voice.twoStepDecayCount, 3, voice.twoStepFirstFactor);
        // Reusing the first countdown makes the second step run through this same block. With
        // delays of 100 and 50, the steps fall in frames 100 and 150; clearing the second delay
        // then stops a third. The reload must follow the scaling, which still needs the first
        // factor.
        voice.twoStepFirstCountdown = voice.twoStepSecondCountdown;
        voice.twoStepFirstFactor = voice.twoStepSecondFactor;
        voice.twoStepSecondCountdown = 0;
    }
    if (voice.key100FadeIndex >= 0 && voice.key100FadeFrame < voice.key100FadeEnd) {
        ++voice.key100FadeFrame;
        // Frames up to the start only count. With start 10 and end 14, the weights are scaled in
        // frames 11 to 14, four times.
        if (voice.key100FadeFrame > voice.key100FadeStart) {
            scaleMix(voice, voice.key100FadeIndex, voice.key100FadeFactor);
        }
    }
    // The kicked partial: a decay change, then its mix weights fade in along a smoothstep.
    const int32_t kick = voice.kickPartial;
    if (countDown(voice.kickDecayFrame)) {
        scaleRotation(voice, kick, voice.kickDecayFactor);
    }
    if (voice.kickRampFrame < voice.kickFadeEnd) {
        const int32_t n = ++voice.kickRampFrame;
        // Here start < n <= end, so the divisor below is positive and `u` reaches exactly 1 in the
        // last frame; start 100 and end 200 give 0.5 at frame 150.
        if (n > voice.kickFadeStart && static_cast<uint32_t>(kick) < static_cast<uint32_t>(kVoicePartials)) {
            const double u = static_cast<double>(n - voice.kickFadeStart) /
                             static_cast<double>(voice.kickFadeEnd - voice.kickFadeStart);
            const double s = smoothstep(u);
            // The weights are set from their targets, not scaled, so from the fade's start they
            // replace any fade made above on the same partial.
            voice.mixA[kick] = static_cast<float>(s * voice.kickFadeWeights[0]);
            voice.mixB[kick] = static_cast<float>(s * voice.kickFadeWeights[1]);
            voice.mixC[kick] = static_cast<float>(s * voice.kickFadeWeights[2]);
        }
    }
}

// Counts a single frame, so it must not also run for frames that advancePartialStateCounters has
// already covered.
void advanceKey60Counter(Voice& voice, const RenderPass& pass) {
    if (voice.key == 60 && voice.key60AgeFrames < pass.stages.partial.twoSecondsFrames) {
        ++voice.key60AgeFrames;
    }
}

} // namespace kiro
