// Building the note-on caches (note_on_caches.h): every value is formed by the same
// function and from the same arguments as the stage that reads it forms it.
#include "voice/note_on_caches.h"

#include <cmath>
#include <limits>

#include "engine/dsp_math.h"
#include "voice/key_pitch.h"
#include "voice/key_range.h"

namespace kiro {
// Fills the tables that note-on looks up in place of costly functions, and can put them out of use
// again. prepare() works from values per harmonic to values per key row, because later tables are
// formed from earlier ones. bypass() replaces the stored arguments with NaN and opens the rule
// masks, and the next prepare() overwrites all of that. Both write the tables in place without a
// lock, so neither may run while a note is being built.
static_assert(kCachedKeys == kKeyCount, "one cache row per key");

namespace {

// NaN compares unequal to every number, itself included, so an equality test such as the one in
// cachedOr() fails and the value is worked out afresh.
constexpr double kNoArgument = std::numeric_limits<double>::quiet_NaN();

CachedValue cachedExp(double argument) { return {argument, std::exp(argument)}; }

} // namespace

NoteOnCaches::NoteOnCaches() noexcept { prepare(48000.0); }

void NoteOnCaches::prepareLowKeyBank(int row, double sampleRate) noexcept {
    for (int j = 0; j < LowKeyBank::kComponents; ++j) {
        // The angle stays in single precision, so cos and sin are the float overloads and the
        // stored argument is the exact float they were formed from.
        const float w = lowKeyBankAngleOf(row, j, sampleRate);
        lowBankRotation[row][j] = {w, std::cos(w), std::sin(w)};
    }
    for (int span = 0; span < kCachedLowBankSpans; ++span)
        for (int m = 0; m < LowKeyBank::kPoints; ++m)
            for (int j = 0; j < LowKeyBank::kComponents; ++j)
                for (int o = 0; o < LowKeyBank::kOutputs; ++o) lowBankArc[row][span][m][j][o] = lowKeyBankArcOf(row, span, m, j, o);
}

void NoteOnCaches::preparePartialStages(int row) noexcept {
    const int32_t key = kLowestKey + row;
    partialKeySteps[row] = firstPartialSetsActOn(key) ? kFirstPartialSetsStep : 0u;
    const double decayTime = keyDecayTime(key);
    decayTimeOfTerms[row] = decayTime;
    // String index 0 is the first string, hence the test string == 0 wherever a function asks for
    // firstString.
    for (int string = 0; string < 2; ++string) {
        for (int32_t n = 1; n <= kCachedHarmonics; ++n)
            lengthDecayTerm[row][string][n - 1] = lengthDecayTermOf(decayTime, string == 0, n, *this);
        for (int32_t n = 1; n <= kCachedPairHarmonics; ++n)
            tabulatedDecayTerm[row][string][n - 1] = tabulatedDecayTermOf(key, string == 0, n);
    }
}

void NoteOnCaches::prepare(double sampleRate) noexcept {
    const double fs = sampleRate;
    preparedRate = fs;
    for (int32_t n = 0; n <= kVoicePartials; ++n) {
        harmonicRollOff[n] = std::pow(static_cast<double>(n), 0.61);
        // n = 1 gives 0. Entry 0 is NaN, a negative base with a fractional exponent, and only
        // fills the index, as harmonics count from 1.
        decayTimeShortening[n] = std::pow(n - 1.0, 1.32);
    }
    for (int32_t h = 1; h <= kVoicePartials; ++h) {
        // The kiro:: prefix is needed: inside a member function the plain name means the member
        // array, which hides the free function.
        secondGroupRulesOfHarmonic[h - 1] = kiro::secondGroupRulesOfHarmonic(h);
        firstGroupRulesOfHarmonic[h - 1] = kiro::firstGroupRulesOfHarmonic(h);
        lateRulesOfHarmonic[h - 1] = kiro::lateRulesOfHarmonic(h);
        pairRulesOfHarmonic[h - 1] = kiro::pairRulesOfHarmonic(h);
        markFamiliesOfHarmonic[h - 1] = kiro::markFamiliesOfHarmonic(h);
    }
    for (int row = 0; row < kKeyCount; ++row) {
        const int32_t key = kLowestKey + row;
        secondGroupRules[row] = secondGroupRulesOf(key, false);
        firstGroupRules[row] = firstGroupRulesOf(key);
        lateRules[row] = lateRulesOf(key);
        pairRules[row] = pairRulesOf(key);
        markFamilies[row] = markFamiliesOf(key);
        combLevelScale[row] = keyCombLevelScale(key);

        // Must come before the harmonic loop, which passes this row to basePartialPitch().
        keyPitch[row] = {keyFundamental(key), keyInharmonicity(key), keyTrebleBlend(key)};
        const double strikePosition = keyStrikePosition(key);
        combStrikePosition[row] = strikePosition;
        for (int32_t n = 1; n <= kCachedHarmonics; ++n) {
            for (int string = 0; string < 2; ++string) {
                const PartialPitch partialPitch = basePartialPitch(key, string == 0, n, keyPitch[row]);
                pitch[row][string][n - 1] = partialPitch;
                // Radians per sample: 1000 Hz at 48000 Hz gives about 0.1309.
                const double angle = kTwoPi * partialPitch.frequency / fs;
                turn[row][string][n - 1] = {angle, std::cos(angle), std::sin(angle)};
                envelope[row][string][n - 1] = envelopePartsOf(partialPitch.frequency, harmonicRollOff[n]);
            }
            registerGain[row][n - 1] = registerGainOf(key, n);
            combSine[row][n - 1] = std::sin(kPi * n * strikePosition);
        }
        // The low-key tables have only four rows, keys 21 to 24; a higher row would write past
        // their end.
        if (row < kCachedLowBankKeys) prepareLowKeyBank(row, fs);
        preparePartialStages(row);
        for (int32_t n = 1; n <= kCachedDamperRows; ++n) {
            const PartialDamping d = partialDampingOf(key, n);
            damping[row][n - 1] = d;
            // Decay per sample from a rate in nepers per second: a rate of 48 at 48000 Hz gives
            // the argument -0.001 and a factor of about 0.9990.
            damperFactorA[row][n - 1] = cachedExp(-d.appliedA() / fs);
            damperFactorB[row][n - 1] = cachedExp(-d.appliedB() / fs);
        }
    }
}

// Only the arguments are spoiled, while the values beside them stay. combLevelScale,
// harmonicRollOff and decayTimeShortening are left alone because note-on uses them without any
// comparison.
void NoteOnCaches::bypass() noexcept {
    preparedRate = kNoArgument;
    for (int row = 0; row < kVoicePartials; ++row) {
        secondGroupRulesOfHarmonic[row] = BitSet128{{~uint64_t{0}, ~uint64_t{0}}};
        firstGroupRulesOfHarmonic[row] = ~uint32_t{0};
        lateRulesOfHarmonic[row] = ~uint64_t{0};
        pairRulesOfHarmonic[row] = ~uint32_t{0};
        markFamiliesOfHarmonic[row] = ~uint32_t{0};
    }
    for (int row = 0; row < kKeyCount; ++row) {
        partialKeySteps[row] = ~uint32_t{0};
        decayTimeOfTerms[row] = kNoArgument;
        // Not simply all bits, unlike the other groups: a rule that does not test its own keys
        // relies on this list to keep it off other keys.
        secondGroupRules[row] = secondGroupRulesOf(kLowestKey + row, true);
        firstGroupRules[row] = ~uint32_t{0};
        lateRules[row] = ~uint64_t{0};
        pairRules[row] = ~uint32_t{0};
        markFamilies[row] = ~uint32_t{0};
        keyPitch[row].fundamental = kNoArgument;
        for (int string = 0; string < 2; ++string) {
            for (CachedTurn& t : turn[row][string]) t.angle = kNoArgument;
            // This also puts the envelope parts out of use, as the pitch's frequency is their
            // argument.
            for (PartialPitch& p : pitch[row][string]) p.frequency = kNoArgument;
        }
        combStrikePosition[row] = kNoArgument;
        for (double& g : registerGain[row]) g = kNoArgument;
        for (PartialDamping& d : damping[row]) d.rateA = kNoArgument;
        for (CachedValue& c : damperFactorA[row]) c.argument = kNoArgument;
        for (CachedValue& c : damperFactorB[row]) c.argument = kNoArgument;
    }
    for (int row = 0; row < kCachedLowBankKeys; ++row) {
        for (CachedFloatTurn& t : lowBankRotation[row]) t.angle = std::numeric_limits<float>::quiet_NaN();
        for (auto& span : lowBankArc[row])
            for (auto& point : span)
                for (auto& component : point)
                    for (LowKeyBankArc& arc : component) arc.startPhase = kNoArgument;
    }
}

} // namespace kiro
