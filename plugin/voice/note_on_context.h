// Working values of one note-on.
//
// PianoEngine::noteOn builds one NoteOnContext on its own stack frame, hands it to every
// stage of the voice builder in run order and drops it when it returns. A stage reads
// the values that earlier stages left here and writes its own; nothing of it outlives
// the call. The record also names the engine and the slot being built, so a stage needs
// no other argument.
//
// Values computed by a later stage keep the start values below until that stage runs;
// the multiplying note levels start neutral (1).
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "engine/piano_engine.h"
#include "engine/repeated_exp2.h"
#include "engine/voice.h"

namespace kiro {

#ifdef KIRO_CHECK_NOTE_ON_ORDER
// Builds that check the order of the stages can start every value below at a value of
// the test's choosing (NaN, a large number): a stage that reads a value before the stage
// that sets it then builds another voice.
struct UnsetNoteValues {
    bool replace = false;
    double real = 0.0;
    int32_t index = 0;
};
inline UnsetNoteValues gUnsetNoteValues;
template <typename T>
T startValue(T value) {
    if (!gUnsetNoteValues.replace) return value;
    if constexpr (std::is_integral_v<T>) {
        return static_cast<T>(gUnsetNoteValues.index);
    } else {
        return static_cast<T>(gUnsetNoteValues.real);
    }
}
#else
template <typename T>
constexpr T startValue(T value) {
    return value;
}
#endif

// Columns of a key's spectrum row (kSpectrumColumns of spectrum_table.h).
inline constexpr int kNoteSpectrumColumns = 32;

struct NoteOnContext {
    // Takes what every new note inherits from the chosen slot; a re-strike's note-on also
    // gives `restruck`, a copy of the slot's voice (the record its tail keeps). The slot
    // itself is left as it is.
    NoteOnContext(PianoEngine& owner, Voice& slot, bool restrike, int32_t noteKey, int32_t hostNoteId,
                  int32_t midiChannel, float rawVelocity, const Voice* restruck = nullptr) noexcept
        : engine(owner), voice(slot), key(noteKey), noteId(hostNoteId), channel(midiChannel),
          velocity(rawVelocity), isRestrike(restrike), oldRandomSeed(slot.randomSeed), oldChannelA(slot.channelA),
          oldChannelB(slot.channelB), restruckVoice(restruck) {}
    NoteOnContext(const NoteOnContext&) = delete;
    NoteOnContext& operator=(const NoteOnContext&) = delete;

    PianoEngine& engine;
    // The slot being built (already reset to the default record when the stages run).
    Voice& voice;

    // The call's arguments: key 21 to 108, the host's note id, the MIDI channel and the
    // raw note-on velocity (0 to 1, not Touch-curved).
    int32_t key;
    int32_t noteId;
    int32_t channel;
    float velocity;

    // The slot was a released voice of the same key and channel.
    bool isRestrike;
    // What every note takes over from the slot as it was before this note-on (free,
    // stolen or re-struck): the seed chain and the channel values.
    uint32_t oldRandomSeed;
    float oldChannelA;
    float oldChannelB;
    // For a re-strike only (isRestrike): byte copy of the slot as it was before this
    // note-on, the source of everything a re-strike inherits. Stage tests of stages that
    // read no old voice may leave it out.
    const Voice& oldVoice() const { return *restruckVoice; }
    const Voice* restruckVoice;

    // Velocity and pitch of the note.
    double curvedVelocity = startValue(0.0);     // Touch-curved velocity, 0.001 to 1
    double curvedVelocity127 = startValue(0.0);  // curvedVelocity x 127
    double fundamental = startValue(0.0);        // Hz
    double inharmonicity = startValue(0.0);      // string stiffness coefficient B
    double decayTime = startValue(0.0);          // seconds

    // Partials of the first and the second string.
    int32_t partialCount1 = startValue(0);
    int32_t partialCount2 = startValue(0);

    // Note-wide levels and positions that the partial loop multiplies in.
    double noteGain = startValue(1.0);
    int32_t velocitySegment = startValue(0);  // segment of curvedVelocity127 on 8, 32, 64, 96, 127
    double velocitySegmentFraction = startValue(0.0);
    double trebleVelocityFactor = startValue(1.0);
    int32_t fineVelocitySegment = startValue(0);  // segment on 1, 16, 32, ..., 112, 127
    double fineVelocityFraction = startValue(0.0);
    double velocityLevel = startValue(1.0);
    int32_t rateIndex = startValue(0);  // position of the sample rate among the table rates
    double rateFraction = startValue(0.0);
    double rateLevel = startValue(1.0);
    double rateFactor = startValue(1.0);
    double trebleBlend = startValue(0.0);
    double strikePosition = startValue(0.0);
    float upperMidFactor = startValue(1.0f);

    // Scratch of the partial loop, indexed by harmonic number: the first string fills
    // them, the second string reads them. Zeroed before the loop.
    double firstStringFrequencies[kVoicePartials] = {};
    double firstStringDecayRates[kVoicePartials] = {};

    // Weight of the first and of the second string in the strike-point value (set once
    // before the partial loop).
    double stringWeights[2] = {startValue(0.0), startValue(0.0)};
    // Set with the strings' weights, for the amplitude of every partial: the key's
    // spectrum at the note's velocity layers (its columns as in spectrum_table.h) and the
    // comb's level scale of the key.
    double spectrumAtVelocity[kNoteSpectrumColumns] = {};
    double combLevelScale = startValue(0.0);

    // The partial being built; reset at the start of every pass of the loop.
    int32_t partialIndex = startValue(0);     // slot in the partial arrays
    bool firstString = true;      // partialIndex < partialCount1
    int32_t harmonicNumber = startValue(0);   // 1-based within its string
    double detuneCents = startValue(0.0);     // detune of the partial (0 on the first string)
    double partialFrequency = startValue(0.0);       // Hz
    double partialDecayRate = startValue(0.0);       // nepers per second
    double partialExtraDecayRate = startValue(0.0);  // extra decay added when the rotation is formed
    double savedDecayRate = startValue(0.0);  // partialDecayRate as the early corrections left it
    double key93Weight = startValue(0.0);     // velocity weight of the key-93 fundamental (0 elsewhere)
    double key97Weight = startValue(0.0);     // velocity weight of the key-97 second harmonic (0 elsewhere)

    // The pivoted level corrections' last factors (partial_corrections.h): neighbouring
    // partials of a band often take the same exponents.
    RepeatedExp pivotLevel;
    RepeatedExp2 pivotGain;
};

} // namespace kiro
