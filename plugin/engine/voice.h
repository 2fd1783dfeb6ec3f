// The record of one sounding note.
//
// A Voice is plain data: fixed-size arrays and scalars, no pointers, no owned memory.
// The engine holds 128 of them; note-on replaces one by a default record and fills it
// (a free slot's record mostly is one already, but for what the next note takes over: the
// renderer resets a voice once it has freed itself), the renderer advances its running
// state and frees it (key = -1), the damper handling rewrites its decay state. It is
// copied as a whole record.
//
// Conventions of the record:
// - Per-partial arrays have 64 entries indexed by partial index: the partials of the
//   first string, then those of the second, then extra treble partials.
// - A timed per-key set is switched on by an int32 frame counter: -1 = off, note-on
//   writes 0 to start it, the renderer advances it and sets it back to -1 when done.
//   Sets without a counter are off while their values keep their neutral defaults
//   (gain 1, gain minus one 0, count 0).
// - Lists of partials hold partial indices, filled in loop order up to their capacity.
// - byte fields are unsigned 8-bit flags or values.
//
// The constructor zeroes the whole record, padding included, before it stores the
// non-zero defaults, so two default voices are equal byte for byte; copy with
// copyVoice() (or std::memcpy) where the padding must follow too.
//
// The partial-bank arrays are aligned to kPartialBankAlignment, so a Voice (and anything
// holding one) is over-aligned: on the heap it needs the aligned operator new, which
// new and std::make_unique choose by themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "engine/voice_records.h"

namespace kiro {

inline constexpr int kVoicePartials = 64;
// The partial-bank arrays start on a cache line: a 64-entry array then fills exactly
// four lines, and every group of 4 or 8 partials the kernels load lies within one line.
inline constexpr std::size_t kPartialBankAlignment = 64;

struct Voice {
    // Every field at its default: key -1 (free), all sets off, all state zero.
    Voice() noexcept;

    // Elements 1 to 6 of key37LevelAtEngage: the gains of the key-37 engage curve.
    float* key37EngageGains() noexcept { return key37LevelAtEngage + 1; }
    const float* key37EngageGains() const noexcept { return key37LevelAtEngage + 1; }
    // Elements 1 to 6 of key56SetGain0: the later gains of the key-56 first-partial curve.
    float* key56SetGains() noexcept { return key56SetGain0 + 1; }
    const float* key56SetGains() const noexcept { return key56SetGain0 + 1; }

    // Header: partial counts, median check, age, velocity-layer and register values, pan, frame
    // counters and the key-95 curve state.
    int32_t partialCount1;
    int32_t partialCount2;
    uint8_t medianChecked;
    float medianThreshold;
    int32_t ageFrames;
    float layerParams[7];
    float registerParams[3];
    float panCos;
    float panSin;
    int32_t ageSinceNoteOn;
    int32_t undampedAge;
    int32_t key95Frame;
    float key95Velocity;
    uint8_t key95Latch;

    // Resonator block: four Resonator records, then the block parameters.
    Resonator resonators[4];
    int32_t resonatorMode;
    int32_t resonatorCount;
    int32_t resonatorAge;
    double resonatorDepth;
    double resonatorSmoothing;
    double resonatorFade;
    uint8_t resonatorLatch;

    // dampedModes: up to five damped modes (count, states, pole coefficients, complex gains).
    int32_t dampedModeCount;
    int32_t dampedModeFrame;
    double dampedModeRe[5];
    double dampedModeIm[5];
    double dampedModeCos[5];
    double dampedModeSin[5];
    double dampedModeGains[5][2][2];

    // Fade flags of the marked partials and their held-time counter.
    uint8_t markFades[128];
    int32_t markHeldFrames;

    // quadratureBands (a QuadratureBands record).
    QuadratureBands quadratureBands;

    // partialGainCurveSets: three gain-curve sets of listed partials (held key, after release,
    // timed) with their partial indices, harmonic rows, counts and running state.
    int32_t heldSetPartials[40];
    int32_t heldSetHarmonics[40];
    int32_t heldSetCount;
    int32_t heldSetFrame;
    float heldSetLevel;
    float heldSetSmoothing;
    float heldSetWeight;
    double heldSetEnergyPlain;
    double heldSetEnergyShaped;
    int32_t releaseSetPartials[32];
    int32_t releaseSetHarmonics[32];
    int32_t releaseSetCount;
    int32_t releaseSetFrame;
    int32_t releaseSetSegment;
    float releaseSetLevel;
    float releaseSetSmoothing;
    float releaseSetWeight;
    int32_t timedSetPartials[48];
    int32_t timedSetHarmonics[48];
    int32_t timedSetCount;
    int32_t timedSetFrame;
    int32_t timedSetReleaseFrames;

    // Curves of the timed gain-curve set.
    float timedSetCurves[8][26];

    // Per-key sets (band gains of the timed set, key 67, a mid-range gain curve, key 93, partial
    // pairs).
    float timedSetBandGains[8];
    int32_t key67Partials[8];
    int32_t key67Count;
    float key67SustainLevel;
    float key67Smoothing;
    int32_t midGainCurveFrame;
    int32_t midGainCurveSegment;
    float midGainCurve[5];
    int32_t key93PartialFirst;
    int32_t key93PartialSecond;
    int32_t key93CurveFrame;
    float key93SetValues[38];
    int32_t partialPairs[3][2];
    int32_t partialPairsFrame;
    int32_t partialPairsSegment;
    float partialPairsWeight;
    float key81PairDepth;
    float key80PairDepth;
    float key87PairDepth;

    // extraModes (18 ExtraMode records).
    ExtraMode extraModes[18];

    // Extra-mode list parameters and damping followers.
    int32_t extraModeCount;
    int32_t extraModeAge;
    int32_t extraModeSplit;
    int32_t extraModeSwitchCountdown;
    int32_t extraModeSwitchIndex;
    float extraModeSwitchFactor;
    int32_t extraModeTimerCountdowns[2];
    int32_t extraModeTimerIndices[2];
    float extraModeTimerFactors[2];
    int32_t key34SplitPartial;
    float key34SplitWeight;
    float extraModeDamping;
    float extraModeDampingA;
    int32_t extraModeSensitiveIndex;
    float extraModeSensitivity;
    float extraModeDampingB;

    // Per-key sets (key-36 rotation list, ring components, key-102 pair, key-56 tone and gains,
    // key-64 curve, key-108 curves and other single-key values).
    int32_t key36RotIndices[2];
    int32_t key36RotCount;
    int32_t key36RotFrame;
    float key36RotRe[2][2];
    float key36RotIm[2][2];
    double ring5649Mix[4][3];
    int32_t key102ShapedPartials[2];
    int32_t key102ShapedCount;
    int32_t key102ShapedFrame;
    float key102FirstDepth;
    float key102SecondDepth;
    double ring10230Mix[4][3];
    int32_t keyStageFrame;
    int32_t rotationListPartials[2];
    int32_t rotationListCount;
    int32_t ring10230Frames;
    int32_t listedKeyFrames;
    float listedKeyGain;
    float key104Level;
    double key56ToneRe;
    double key56ToneIm;
    double key56RotRe;
    double key56RotIm;
    double firstPartialDamping;
    float key56Gains[4][4];
    int32_t key56Frame;
    int32_t key56ToneFrame;
    int32_t key56ToneSegment;
    int32_t key56Row;
    int32_t key56PartialCount;
    float key56Fraction;
    float key56ToneDepth;
    int32_t key64CurveFrame;
    int32_t key64PartialFirst;
    int32_t key64PartialSecond;
    float key64SetGains[7];
    int32_t key77PartialFirst;
    int32_t key77PartialSecond;
    float key77SetGains[7];
    float key77LevelA;
    float key77LevelB;
    float key74Level;
    float key76LevelA;
    float key76LevelB;
    float key76LevelC;
    float key75LevelA;
    float key75LevelB;
    int32_t ring5020Frames;
    double ring5020State[2];
    double ring5020Rot[2];
    double ring5020Envelope;
    double ring5020EnvelopeCoef;
    double ring5020Gains[2][2];
    double ring10230State[2];
    double ring10230Rot[2];
    double ring10230Envelope;
    double ring10230EnvelopeCoef;
    float key78Level;
    float key78Decay;
    float key69SwellWeight;
    float key64RampWeight;
    int32_t fundamentalCurveOffset;
    int32_t decayAgeFrames;
    int32_t fundamentalCurveSegment;
    int32_t key89Partial;
    int32_t key89Frame;
    int32_t perEntryDecayCountdown;
    int32_t perEntryDecayPartials[2];
    int32_t perEntryDecayCount;
    float perEntryDecayFactors[2];
    float key89Depth;
    int32_t key89ThirdFrame;
    float key89ThirdDepth;
    int32_t ring5649Frames;
    double ring5649State[2];
    double ring5649Rot[2];
    double ring5649Envelope;
    double ring5649EnvelopeCoef;
    int32_t key103Frame;
    float key103GainInverse;
    float key103Gain;
    int32_t key79Partials[2];
    int32_t key79Count;
    int32_t key79Frame;
    float key79Depth;
    int32_t key108Partials[2];
    int32_t key108Count;
    int32_t key108Frame;
    float key108LateCurve[6];
    float key108Curve[30];

    // onsetGainCurve and its attack curve.
    float onsetGainCurve[21];
    float trebleCurveGain;
    int32_t trebleCurveFrame;
    int32_t trebleCurveLength;

    // Partial lists with timed decay and fade changes.
    int32_t kickPartial;
    int32_t kickPartials[4];
    int32_t kickPartialCount;
    int32_t kickRampFrame;
    int32_t kickFadeStart;
    int32_t kickFadeEnd;
    int32_t kickDecayFrame;
    int32_t twoStepDecayPartials[3];
    int32_t twoStepDecayCount;
    int32_t twoStepFirstCountdown;
    int32_t onsetRampPartials[6];
    int32_t onsetRampCount;
    int32_t onsetRampFrames;
    float onsetRampFactor;
    float twoStepFirstFactor;
    int32_t twoStepSecondCountdown;
    float twoStepSecondFactor;
    int32_t delayedDecayPartials[2];
    int32_t delayedDecayCount;
    int32_t delayedDecayCountdown;
    float delayedDecayFactor;
    int32_t key100PartialList[2];
    int32_t key100PartialCount;
    int32_t key100Frame;
    int32_t key100FadeIndex;
    int32_t key100FadeStart;
    int32_t key100FadeEnd;
    int32_t key100FadeFrame;
    float key100FadeFactor;
    float kickDecayFactor;
    float kickFadeWeights[3];

    // Partial bank (1 of 3): oscillator states and rotations.
    alignas(kPartialBankAlignment) float stateRe[kVoicePartials];
    alignas(kPartialBankAlignment) float stateIm[kVoicePartials];
    alignas(kPartialBankAlignment) float rotRe[kVoicePartials];
    alignas(kPartialBankAlignment) float rotIm[kVoicePartials];

    // Per-key values (key-41 list, onset tilt, keys 24, 69 and 72).
    int32_t key41PartialList[2];
    int32_t key41PartialCount;
    int32_t key41Frame;
    float key41DampRate;
    int32_t onsetTiltFrames;
    float onsetTiltStep;
    int32_t key24BumpFrames;
    int32_t key72WidthFrames;
    int32_t key69WidthFrames;
    float key69WidthDepth;
    float key72DampRate;
    float key24BumpDepth;

    // Partial bank (2 of 3): mix weights and amplitude terms.
    alignas(kPartialBankAlignment) float mixA[kVoicePartials];
    alignas(kPartialBankAlignment) float mixB[kVoicePartials];
    alignas(kPartialBankAlignment) float mixC[kVoicePartials];
    alignas(kPartialBankAlignment) float combLevel[kVoicePartials];
    alignas(kPartialBankAlignment) float amplitude[kVoicePartials];
    alignas(kPartialBankAlignment) float comb[kVoicePartials];

    // randomSeed, the treble envelope values and the level envelope.
    uint32_t randomSeed;
    float trebleEnvelopeCosMinusOne;
    float trebleEnvelopeSin;
    float trebleRotRamp;
    float trebleEnvelopeRateA;
    float trebleEnvelopeA;
    float trebleEnvelopeB;
    float trebleEnvelopeC;
    float trebleEnvelopeRateB;
    float trebleMixRamp;
    float envelopeLevels[9];
    float envelopeLevel;
    float envelopeStep;
    int32_t envelopeEnds[9];
    int32_t envelopeStageCount;
    int32_t envelopeStage;
    int32_t envelopeFrame;

    // Partial bank (3 of 3): base rotations, damper decays, weights.
    alignas(kPartialBankAlignment) float rotReBase[kVoicePartials];
    alignas(kPartialBankAlignment) float rotImBase[kVoicePartials];
    alignas(kPartialBankAlignment) float damperDecayA[kVoicePartials];
    alignas(kPartialBankAlignment) float damperDecayB[kVoicePartials];
    alignas(kPartialBankAlignment) float partialWeight[kVoicePartials];

    // Late decay set, pair decays and damperKeyRelease.
    float lateDecayFactors[4];
    int32_t lateDecayFrame;
    int32_t lateDecayCount1;
    int32_t lateDecayCount2;
    float pairDecayA[2];
    float pairDecayB[2];
    int32_t pairPartialIndex;
    uint8_t damperKeyRelease;
    uint8_t trebleExtraWindowOpen;

    // Treble extra-partial range, long gain curve, pair boost, onset shape and key-68 curve.
    int32_t trebleExtraCountdown;
    int32_t trebleExtraFirst;
    int32_t trebleExtraEnd;
    int32_t longCurveCounter;
    float longCurve[40];
    int32_t pairBoostCounter;
    int32_t pairBoostReleaseFrames;
    double pairBoostEnergyPlain;
    double pairBoostEnergyShaped;
    double pairBoostSmoothing;
    float pairBoostRatio;
    float pairBoostGains[9][2];
    int32_t onsetShapeCounter;
    double onsetShapeDepthDb;
    double onsetShapeOffsetDb;
    int32_t key68CurveTimer;
    float key68Curve[46];

    // markedPartials.
    int32_t markTimer;
    float markCurves[128][4];
    uint8_t markFollowsCurve[128];
    double key36EnergyA;
    double key36EnergyB;
    float key36EnergyGain;
    int32_t markCount;
    int32_t key36EnergyFrame;
    int32_t markPartialIndex[128];
    float markGain[128];
    float markGainStep[128];

    // timedLevelCurve.
    int32_t levelCurveCounter;
    int32_t levelCurveReleaseCounter;
    float levelCurveDb[25];

    // voiceGainCurves.
    int32_t gainCurve6Counter;
    float gainCurve6[6];
    int32_t gainCurve10Counter;
    float gainCurve10[10];
    int32_t gainCurve9Counter;
    float gainCurve9[9];
    float gainCurve9Current;
    int32_t onsetLevelCounter;
    double onsetLevelDb;
    double onsetLevelTime;
    int32_t onsetLevel2Counter;
    double onsetLevel2Db;
    int32_t onsetPulseCounter;
    double onsetPulseWeight;
    double onsetPulseDb;
    int32_t boostPartials[3];
    int32_t gainCurve12Counter;
    int32_t gainCurve12Segment;
    float gainCurve12[12];
    int32_t boostCounter;
    int32_t secondStringOffset;
    float boostGains[4][3];

    // Per-key sets (keys 55 and 53, onset dip).
    int32_t key55Frame;
    float onsetDipLowL;
    float onsetDipLowR;
    float key55FilterCoef;
    float key55Cut;
    float key55Boost;
    int32_t key53Frame;
    float key53StartGain;
    float key53GainStep;

    // Damper, hammer and strike values.
    float key36Decay;
    int32_t damperTimers[3];
    uint8_t damperEngaged;
    int32_t paddedPartialCount;
    int32_t onsetDelay;
    float bodyExciteSends[4];
    float lowModeSend;
    uint8_t hammerTouched;
    float strikeShape[2];
    float strikeStrength;
    float hammerCompression;
    float strikeFactor;
    float msPerSample;
    float stringAtStrike;

    // Identity and extraDecay.
    int32_t key;
    int32_t noteId;
    int32_t channel;
    float extraDecay;

    // Damping rates, the key-67 tone, the key-37 and key-69 release sets, envelope depth and onset
    // gain.
    float lateDecayRate;
    float damperRateA;
    float key61DamperDepth;
    float damperRateAOffset;
    float damperRateB;
    int32_t lateDecayAgeFrames;
    int32_t damperRateBAgeFrames;
    int32_t key67ToneFrame;
    int32_t key67ToneRow;
    int32_t key67TonePoint;
    double key67ToneRe;
    double key67ToneIm;
    double key67ToneRotRe;
    double key67ToneRotIm;
    double partial7Damping;
    float key67ToneDepth;
    float key67ToneFraction;
    float key67ToneCoefs[2][2][2];
    int32_t coefSetCount;
    float key37ReleaseCurve[4];
    float key37ReleaseGain;
    float key37ReleaseStart;
    int32_t key37ReleaseFrames;
    int32_t key69ReleaseFrames;
    float key69ReleaseGainsA[5];
    float key69ReleaseGainsB[5];
    float key69ReleaseFraction;
    float key69ReleaseSmoothed;
    float envelopeDepth;
    float onsetGain;
    float onsetGainStep;
    int32_t onsetCountdown;
    int32_t onsetGainRampFrames;

    // gainEnvelope5 and gainEnvelope8.
    GainEnvelope5 gainEnvelope5;
    GainEnvelope8 gainEnvelope8;

    // Key-37 sets.
    float key37PairGains[13][2];
    int32_t key37LiftedFrames;
    int32_t key37AgeFrames;
    float key37ModeGains[7];
    float lateSetReleaseGain;
    float key37LiftDecay;
    float key37ModeRamp;
    float key37Level;

    // The key-37 engage curve: the level at the damper engage (element 0) followed by
    // the six gains it falls through (elements 1 to 6); the renderer reads all seven
    // points as one curve. key37EngageGains() names elements 1 to 6.
    float key37LevelAtEngage[7];
    int32_t key37HoldFrames;
    int32_t key37State;
    int32_t key37Frame;
    int32_t key37PartialCount;
    float key37Curve[9];
    float key37Gains[4][4];

    // lowKeyBank (keys 21 to 24).
    LowKeyBank lowKeyBank;

    // coefSets.
    float key27FirstPartialGain;
    CoefSets coefSets;  // partial pairs and gain curves of the coefficient sets
    int32_t coefSetFrame;
    float coefSetLevel;

    // partialIndexMaps and per-key sets (pair curves, keys 54, 56 and 61, side boost, a seven-
    // point gain curve).
    int32_t curveSetFrame;
    int32_t loudPairPartials[8][2];
    int32_t loudPairFrame;
    float loudPairCurves[8][19];
    float loudPairGainA;
    float key54Decay;
    float loudPairGainB;
    float key54FastDecay;
    int32_t key54Frames;
    float key61FundamentalGain;
    float key61Decay;
    float key61SixthGain;
    float key61FastDecay;
    int32_t sideBoostCounter;
    double sideBoostDb;
    int32_t gainCurve7Counter;
    float gainCurve7[7];
    float gainCurve7Current;
    float key56PairLevel;
    float voiceGain;
    int32_t key56PairPartials[3][2];
    int32_t key56PairFrame;
    float key56PairCurves[3][4];
    float bassPairLevel;
    int32_t bassPairPartials[12][2];
    int32_t bassPairFrame;
    float bassPairCurves[12][4];
    int32_t midPairPartials[2];
    int32_t midPairFrame;
    float midPairCurve[4];
    int32_t key61SixthPartials[2];

    // sideModes and midModes (two HarmonicModes records).
    HarmonicModes sideModes;
    HarmonicModes midModes;

    // Per-key per-partial sets.
    int32_t key61PartialIndices[4];
    int32_t key61AgeFrames;
    int32_t key82PairPartials[2];
    int32_t key82PairFrame;
    float key82PairCurve[12][2];
    int32_t key56FirstPartialFrame;
    int32_t key68PairPartials[2];
    int32_t key68PairFrame;
    int32_t key68PairSegment;
    float key68PairCurve[11];
    int32_t key36SetState;
    int32_t key36SetSegment;
    float key36SetGains[9];
    float key56SideDepth;
    float key56LevelBoost;
    float key56ReleaseGain;
    float key56ReleaseDecay;
    float key56ReleaseDepth;

    // The key-56 first-partial curve: its first gain (element 0) followed by the six
    // later gains (elements 1 to 6); the renderer reads all seven points as one curve.
    // key56SetGains() names elements 1 to 6.
    float key56SetGain0[7];
    float pairRate;
    float pairRateB;
    int32_t key63PartialFirst;
    int32_t key63PartialSecond;
    float curveSetGains[21];
    int32_t key67PartialIndices[2][2];
    int32_t key67CurveSetFrame;
    float key67PartialCurves[2][31];
    int32_t key62PartialFirst;
    int32_t key62PartialSecond;
    int32_t key62CurveFrame;
    float key62CurveGains[23];
    int32_t pairedPartialFirst;
    int32_t pairedPartialSecond;
    int32_t pairedCurveFrame;
    float pairedPartialGains[8];
    float pairedPartialGains2[8];
    float pairedPartialAngle1;
    float pairedPartialAngle2;
    int32_t key60AgeFrames;
    int32_t attackDipFrame;
    int32_t key70BandPartials[32];
    int32_t key70BandCount;
    int32_t onsetCutFrame;
    float key70BandDepth;
    float attackDipDepth;
    int32_t key60Partials[2];
    int32_t key85Partials[2];
    int32_t pairDipFrame;
    float key85DepthA;
    float key85DepthB;
    float key60Depth;
    float key104Gains[3];
    int32_t groupGainPartials[3][2];
    int32_t key76AgeFrames;
    int32_t key61Partials[2][2];
    int32_t key61CurveFrame;
    int32_t key61CurveSegment;
    float key61Gains[15][3];
    float key61CurveLevel;
    int32_t key62Partials[2][2];
    int32_t key62TwistFrame;
    float key62Depths[2];
    float key62Weight;
    int32_t key84Partials[2];
    int32_t key84CurveFrame;
    float key84Gains[26];

    // Group gains (groupGains: two arrays of fifteen gains, with the level before them).
    float key84CurveLevel;
    float groupGainsA[15];
    float groupGainsB[15];

    // Holding state, stealing, channel values and re-strike carries, serial.
    float key71CurveLevel;
    uint8_t keyHeld;
    uint8_t sostenutoLatch;
    float stealStrength;
    float restrikeLevel;
    float equalPowerPair[2];
    float channelB;
    float channelBCarry;
    float levelDecay;
    float noteDecay;
    float channelA;
    float channelACarry;
    uint64_t serial;
};

static_assert(std::is_trivially_copyable_v<Voice>, "Voice is copied as raw bytes");
static_assert(std::is_standard_layout_v<Voice>, "Voice is a plain record");
static_assert(alignof(Voice) == kPartialBankAlignment, "every Voice places its partial bank on cache lines");

// Whether a damper timer is running (it switches the partials' decays when it runs out).
inline bool damperTimersRun(const Voice& voice) {
    return voice.damperTimers[0] > 0 || voice.damperTimers[1] > 0 || voice.damperTimers[2] > 0;
}

// Copies the whole record, padding included.
inline void copyVoice(Voice& target, const Voice& source) noexcept {
    std::memcpy(static_cast<void*>(&target), static_cast<const void*>(&source), sizeof(Voice));
}

// Replaces the record by the default one, byte for byte as Voice() builds it: a copy of a
// default record built while the program loads, cheaper than zeroing and setting the
// defaults again.
void resetVoice(Voice& voice) noexcept;

// Replaces the record of a voice that has freed itself by the default one but for what the
// next note in its slot takes over from it (the seed chain and the channel values, see
// NoteOnContext). Note-on reads those and then sets them to their defaults
// (clearTakenOverValues), which leaves the default record byte for byte.
void resetFreedVoice(Voice& voice) noexcept;
void clearTakenOverValues(Voice& voice) noexcept;

} // namespace kiro
