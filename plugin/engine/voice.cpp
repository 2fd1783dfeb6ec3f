/*
 * Builds the default voice record and puts slots back to it. The constructor clears the bytes and
 * then writes the neutral values that are not zero; one record built this way is kept as a
 * constant, and a reset is a raw copy of it. When a voice has freed itself, resetFreedVoice()
 * restores the default but lets three values survive for the next note. Once that note has read
 * them, clearTakenOverValues() removes them too, and the slot equals the constant again.
 */
#include "engine/voice.h"

#include <cstddef>
#include <memory>

namespace kiro {
namespace {

// Ends the recursion of the array overload below. It must stay declared first: for float or int
// elements, lookup from inside that template finds only what precedes it.
template <typename T, typename V>
void fillAll(T& element, V value) noexcept {
    element = static_cast<T>(value);
}

// Strips one array dimension per call, so int32_t[3][2] becomes three calls on int32_t[2], then
// six stores.
template <typename T, std::size_t N, typename V>
void fillAll(T (&array)[N], V value) noexcept {
    for (auto& element : array) fillAll(element, value);
}

} // namespace

// Member constructors have already run when this body starts, and the memset wipes what they
// stored, which is why the sub-records are constructed a second time. A field not assigned below
// defaults to zero, so a new field whose neutral value is something else needs a line here.
Voice::Voice() noexcept {
    // Zero everything, padding included; the defaults below are the non-zero ones.
    std::memset(static_cast<void*>(this), 0, sizeof(*this));

    // Sub-records start from their own defaults (each zeroes itself first as well).
    for (auto& resonator : resonators) std::construct_at(&resonator);
    for (auto& mode : extraModes) std::construct_at(&mode);
    std::construct_at(&quadratureBands);
    std::construct_at(&gainEnvelope5);
    std::construct_at(&gainEnvelope8);
    std::construct_at(&lowKeyBank);
    std::construct_at(&coefSets);
    std::construct_at(&sideModes);
    std::construct_at(&midModes);

    medianChecked = 1;
    // 2^30, half the int32 range, so about as many further counts fit before overflow.
    ageFrames = 1073741824;
    layerParams[4] = 1.0f;
    registerParams[0] = 6.0f;
    registerParams[1] = 18.0f;
    registerParams[2] = 9.3f;
    panCos = 1.0f;
    resonatorMode = -1;
    resonatorFade = 1.0;
    // Zero would mean a set that has just started, so the cleared record alone would not leave it
    // off.
    midGainCurveFrame = -1;
    fillAll(midGainCurve, 1.0f);
    // Index 0 is a real partial, the first of the first string, so an empty entry has to be -1.
    key93PartialFirst = -1;
    key93PartialSecond = -1;
    fillAll(partialPairs, -1);
    extraModeSplit = 18;
    extraModeSwitchIndex = -1;
    extraModeSwitchFactor = 1.0f;
    fillAll(extraModeTimerIndices, -1);
    key34SplitPartial = -1;
    extraModeDamping = 1.0f;
    extraModeDampingA = 1.0f;
    extraModeSensitiveIndex = -1;
    extraModeSensitivity = 1.0f;
    extraModeDampingB = 1.0f;
    // With the imaginary parts left at zero, state and rotation are both 1 + 0i, and their product
    // stays there.
    key56ToneRe = 1.0;
    key56RotRe = 1.0;
    firstPartialDamping = 1.0;
    key56Frame = -1;
    key64PartialFirst = -1;
    key64PartialSecond = -1;
    key77PartialFirst = -1;
    key77PartialSecond = -1;
    ring5020State[0] = 1.0;
    ring5020Envelope = 1.0;
    ring5020EnvelopeCoef = 1.0;
    ring10230Envelope = 1.0;
    ring10230EnvelopeCoef = 1.0;
    key78Level = 1.0f;
    key78Decay = 1.0f;
    fundamentalCurveOffset = -1;
    key89Partial = -1;
    ring5649Envelope = 1.0;
    ring5649EnvelopeCoef = 1.0;
    key103GainInverse = 1.0f;
    key103Gain = 1.0f;
    trebleCurveGain = 1.0f;
    kickPartial = -1;
    onsetRampFactor = 1.0f;
    twoStepFirstFactor = 1.0f;
    twoStepSecondFactor = 1.0f;
    delayedDecayFactor = 1.0f;
    key100FadeIndex = -1;
    key100FadeFactor = 1.0f;
    kickDecayFactor = 1.0f;
    envelopeLevel = 1.0f;
    envelopeStageCount = 7;
    lateDecayFrame = -1;
    pairPartialIndex = -1;
    longCurveCounter = -1;
    pairBoostCounter = -1;
    pairBoostRatio = 1.0f;
    onsetShapeCounter = -1;
    key68CurveTimer = -1;
    markTimer = -1;
    key36EnergyGain = 1.0f;
    levelCurveCounter = -1;
    gainCurve6Counter = -1;
    gainCurve10Counter = -1;
    gainCurve9Counter = -1;
    gainCurve9Current = 1.0f;
    onsetLevelCounter = -1;
    onsetLevelTime = 0.015;
    onsetLevel2Counter = -1;
    onsetPulseCounter = -1;
    fillAll(boostPartials, -1);
    gainCurve12Counter = -1;
    boostCounter = -1;
    key55Frame = -1;
    key53Frame = -1;
    key53StartGain = 1.0f;
    key53GainStep = 1.0f;
    key36Decay = 1.0f;
    strikeShape[0] = 1.0f;
    // Marks the slot as free; the zero left by the memset would read as key 0.
    key = -1;
    noteId = -1;
    extraDecay = 1.0f;
    key67ToneFrame = -1;
    key67TonePoint = -1;
    key67ToneRe = 1.0;
    key67ToneRotRe = 1.0;
    partial7Damping = 1.0;
    key37ReleaseGain = 1.0f;
    key37ReleaseStart = 1.0f;
    key37ReleaseFrames = -1;
    key69ReleaseFrames = -1;
    key69ReleaseSmoothed = 1.0f;
    envelopeDepth = 1.0f;
    onsetGain = 1.0f;
    lateSetReleaseGain = 1.0f;
    key37LiftDecay = 1.0f;
    key37Level = 1.0f;
    key37State = -1;
    key37Frame = -1;
    coefSetLevel = 1.0f;
    curveSetFrame = -1;
    fillAll(loudPairPartials, -1);
    loudPairGainA = 1.0f;
    key54Decay = 1.0f;
    loudPairGainB = 1.0f;
    key54FastDecay = 1.0f;
    key61FundamentalGain = 1.0f;
    key61Decay = 1.0f;
    key61SixthGain = 1.0f;
    key61FastDecay = 1.0f;
    sideBoostCounter = -1;
    gainCurve7Counter = -1;
    gainCurve7Current = 1.0f;
    key56PairLevel = 1.0f;
    voiceGain = 1.0f;
    fillAll(key56PairPartials, -1);
    bassPairLevel = 1.0f;
    fillAll(midPairPartials, -1);
    fillAll(key61SixthPartials, -1);
    fillAll(key61PartialIndices, -1);
    fillAll(key82PairPartials, -1);
    key56FirstPartialFrame = -1;
    fillAll(key68PairPartials, -1);
    key36SetState = -1;
    key56ReleaseGain = 1.0f;
    key56ReleaseDecay = 1.0f;
    key63PartialFirst = -1;
    key63PartialSecond = -1;
    fillAll(key67PartialIndices, -1);
    key62PartialFirst = -1;
    key62PartialSecond = -1;
    pairedPartialFirst = -1;
    pairedPartialSecond = -1;
    fillAll(key60Partials, -1);
    fillAll(key85Partials, -1);
    fillAll(key104Gains, 1.0f);
    fillAll(groupGainPartials, -1);
    fillAll(key61Partials, -1);
    key61CurveLevel = 1.0f;
    fillAll(key62Partials, -1);
    fillAll(key84Partials, -1);
    key84CurveLevel = 1.0f;
    key71CurveLevel = 1.0f;
    restrikeLevel = 1.0f;
    // Two gains of 0.7 give 0.49 + 0.49 = 0.98, close to unit summed power.
    fillAll(equalPowerPair, 0.7f);
    levelDecay = 1.0f;
    noteDecay = 1.0f;
}

namespace {

// Initialized while the program loads, so a static initializer in another source file must not
// rely on resetVoice(): it could run earlier and copy a record that is still all zero, with key 0
// instead of -1.
const Voice kDefaultVoice;

} // namespace

void resetVoice(Voice& voice) noexcept { copyVoice(voice, kDefaultVoice); }

namespace {

// What the next note in a slot takes over from the record before it.
struct TakenOverValues {
    uint32_t randomSeed;
    float channelA;
    float channelB;
};

// The braces fill the struct by position; channelA and channelB are both floats, so swapping them
// would still compile.
TakenOverValues takenOverValues(const Voice& voice) { return {voice.randomSeed, voice.channelA, voice.channelB}; }

void setTakenOverValues(Voice& voice, const TakenOverValues& values) {
    voice.randomSeed = values.randomSeed;
    voice.channelA = values.channelA;
    voice.channelB = values.channelB;
}

} // namespace

void resetFreedVoice(Voice& voice) noexcept {
    // Has to be read before the reset, which overwrites all three fields.
    const TakenOverValues kept = takenOverValues(voice);
    resetVoice(voice);
    setTakenOverValues(voice, kept);
}

// The constructor leaves these three fields at zero, but taking them from the default record keeps
// this right if their defaults change.
void clearTakenOverValues(Voice& voice) noexcept { setTakenOverValues(voice, takenOverValues(kDefaultVoice)); }

} // namespace kiro
