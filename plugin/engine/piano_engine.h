// The piano engine: 128 voices and the engine-wide state of the master stage, the
// pedal-noise voice and the pedal controllers, plus the current parameter values that
// note-on and the renderer read.
//
// PianoEngine is a plain record (about 3 MB, nearly all of it voices) embedded in the
// processor. Its fields are public: the voice builder, the shell and the renderer write
// them directly. It owns no heap memory, is never copied, and must never be placed on a
// thread's stack.
#pragma once

#include <cstdint>

#include "engine/repeated_exp2.h"
#include "engine/voice.h"
#include "voice/note_on_caches.h"

namespace kiro {

inline constexpr int kVoiceCount = 128;
// What the renderer has done to a slot's record since the last reset (voiceTouched).
inline constexpr uint8_t kRecordUntouched = 0;
inline constexpr uint8_t kRecordTouched = 1;
inline constexpr uint8_t kRecordFreed = 2;
inline constexpr int kSympatheticResonators = 12;
inline constexpr int kLowModes = 4;
inline constexpr int kBodyModes = 8;
inline constexpr int kBodyExcitationInputs = 4;
// The largest renderer pass in frames; also the length of the per-frame master-stage
// input buffers of the engine.
inline constexpr int kMaxChunkFrames = 128;

// Chooses between two variants so that four calls return x, 1 - x, 1 - x, x with a
// fresh random x for every group of four.
struct AlternatingPicker {
    uint32_t seed;          // linear congruential state
    int32_t pendingFirst;   // -1 = none
    int32_t pendingSecond;  // -1 = none

    // Returns 0 or 1.
    int next();
};

// A change that takes effect at a frame inside one renderBlock call, counted from the
// call's first frame: of the master stage's Output or Pedal Noise value, or of the sustain
// pedal's value where it does not switch the pedal (see sustainValueSwitches).
struct MasterChange {
    enum Kind : uint8_t { kOutput, kPedalNoise, kSustain };
    int32_t frame;
    Kind kind;
    double value;  // the new output, pedalNoise or sustain value
};

// A note-on at a frame inside one renderBlock call, counted from the call's first frame,
// with the arguments of PianoEngine::noteOn.
struct NoteStart {
    int32_t frame;
    int32_t key;
    int32_t noteId;
    int32_t channel;
    float velocity;
};

// The sustain pedal as its controller keeps it: the value, the state (1 while the pedal
// holds the dampers off) and the arming of the two pedal noises.
struct SustainPedal {
    float value;
    float state;
    uint8_t downArmed;
    uint8_t upArmed;
};

// Moves the pedal on to the value x (0 to 1) as PianoEngine::applyController does, and
// returns whether that switches its state or fires a pedal noise. A value for which it
// returns false changes nothing but the value, the arming and the release measurement:
// the dampers stay, and renderBlock can take it in at its frame.
bool sustainValueSwitches(SustainPedal& pedal, float x);

inline constexpr int kRestrikeTails = 16;
// Length of the crossfade of a re-struck voice: over before the new hammer touches the
// string (12 ms and one period after the note-on).
inline constexpr double kRestrikeCrossfadeSeconds = 0.01;

struct PianoEngine {
    // Leaves every voice free and the engine at its defaults; the engine runs at
    // 48000 Hz with the construction-time coefficients until the first prepare.
    PianoEngine() noexcept;
    PianoEngine(const PianoEngine&) = delete;
    PianoEngine& operator=(const PianoEngine&) = delete;

    // Stores the sample rate (raised to kMinSampleRate when lower) and every
    // rate-dependent coefficient and note-on cache, and resets the engine.
    void prepare(double sampleRate) noexcept;
    // Silences every voice and the running state; keeps the settings, the parameter
    // values, the voice serial, the output gain and every coefficient. Only the voice
    // records that may have changed since the last reset are rewritten, so a reset of a
    // silent engine costs little.
    void reset() noexcept;
    // Copies the whole record into each of the 128 voices, in slot order.
    void copyVoiceToAll(const Voice& source) noexcept;
    // Whether the slot's record is a default one but for what the next note takes over
    // from it (see resetFreedVoice): no note has been built into it and the renderer has
    // left it alone since the last reset, or reset it once its voice had freed itself.
    // Note-on builds into such a record without resetting it.
    bool holdsFreeRecord(int32_t slot) const noexcept;

    // Starts a note: chooses a voice and fills it for the key and velocity (0 to 1).
    void noteOn(int32_t key, int32_t noteId, int32_t channel, float velocity);
    // Releases the oldest held voice of the key (or note id) on the channel.
    void noteOff(int key, int noteId, int channel);
    // Sustain (64), sostenuto (66), soft pedal (67) and all notes off (123); value 0 to 1.
    void applyController(int controller, float value);
    // Whether applyController(controller, value) would change anything that renderBlock
    // reads; false when the value only repeats the state in force (or is not finite).
    bool controllerChangesRender(int controller, float value) const;
    // The sustain pedal's value, state and noise arming.
    SustainPedal sustainPedal() const { return {sustainValue, sustainState, pedalDownArmed, pedalUpArmed}; }
    // Applies a sustain value (0 to 1) that does not switch the pedal (sustainValueSwitches
    // is false for it): the value, the noise arming and the release measurement move as
    // applyController would move them; nothing else changes.
    void moveSustain(float x);
    // Re-evaluates whether the voice's damper rests on the string and switches its
    // decays and damper timers when that changes.
    void updateDamper(Voice& voice, bool pedalReleased);
    // Rewrites every partial's rotation from the decay set (null, the voice's
    // damperDecayA or damperDecayB) times scale.
    void updateVoiceDamping(Voice& voice, const float* decays, float scale);
    // Starts a pedal noise of type 0 to 3 at the given level.
    void triggerPedalNoise(int type, float level);
    // Advances the pedal-noise voice by one frame: returns the left sample and leaves
    // the right one in pedalNoiseRight.
    float renderPedalNoise();
    // Overwrites left[0..frames) and right[0..frames) with the engine's output.
    void renderBlock(float* left, float* right, int32_t frames);
    // The same, with the changes (in frame order) taking effect at their frames, as if the
    // block were cut there and the values set between the parts. Output and Pedal Noise
    // changes reach the master stage and leave output and pedalNoise as they are; sustain
    // changes (none of which may switch the pedal, each after the one before) are applied
    // with moveSustain at their frames, so the pedal's state moves on as the cut block's
    // applyController calls would move it.
    void renderBlock(float* left, float* right, int32_t frames, const MasterChange* changes, int32_t changeCount);
    // The same, with the note-ons (in frame order) started at their frames: as if the block
    // were cut at each note's frame and noteOn called between the parts. At one frame a
    // note-on comes before the changes of that frame; notes at or after the block's end
    // start after its last frame. A note-on that would do at a later frame of a pass what it
    // does at the pass's first frame starts the voice before the pass, which then sounds
    // from the note's frame on; the other voices render on through it.
    void renderBlock(float* left, float* right, int32_t frames, const MasterChange* changes, int32_t changeCount,
                     const NoteStart* notes, int32_t noteCount);

    Voice voices[kVoiceCount];
    // kRecordTouched for a slot whose record the renderer (or copyVoiceToAll) may have
    // changed since the last reset, kRecordFreed for one the renderer has reset since then
    // once its voice had freed itself (resetFreedVoice). With key and serial (note-on
    // numbers every note from 1) it tells reset which records may differ from a default
    // one (the others are default already), and note-on which are free records.
    uint8_t voiceTouched[kVoiceCount] = {};

    // Settings and parameter values (normalised 0 to 1; pedalNoise is 0 to 2).
    uint8_t toneTiltEnabled = 1;
    double sampleRate = 48000.0;
    double tone = 0.48;
    double body = 0.57;
    double touch = 0.5;
    double output = 0.7;

    // Pedals.
    float sustainValue = 0.0f;
    float sustainState = 0.0f;
    float softPedal = 0.0f;
    float pedalNoise = 1.0f;
    float pedalNoiseGain = 1.0f;
    float pedalNoiseGainCoef = 0.001f;
    uint8_t sostenutoOn = 0;
    uint64_t voiceSerial = 0;

    // Master stage: sympathetic resonators, sustain smoothing, bus resonators, side
    // low-passes and the output gain.
    float sympatheticRe[kSympatheticResonators] = {};
    float sympatheticIm[kSympatheticResonators] = {};
    float sympatheticCos[kSympatheticResonators] = {};
    float sympatheticSin[kSympatheticResonators] = {};
    float smoothedSustain = 0.0f;
    float smoothedSustainCoef = 0.0f;
    float busResonatorRe = 0.0f;
    float busResonatorIm = 0.0f;
    float busResonator2Re = 0.0f;
    float busResonator2Im = 0.0f;
    float sideLowPassSlow = 0.0f;
    float sideLowPassFast = 0.0f;
    float sideLowPassSlowCoef = 0.0f;
    float sideLowPassFastCoef = 0.0f;
    float outputGain = 0.8f;
    float outputGainCoef = 0.003f;

    // Pedal-noise voice.
    float pedalNoisePosition = kPedalNoiseIdlePosition;
    float pedalNoiseRotARe = 0.0f;
    float pedalNoiseRotAIm = 0.0f;
    float pedalNoiseRotCos = 0.0f;
    float pedalNoiseRotSin = 0.0f;
    float pedalNoiseDrive = 0.0f;
    uint32_t pedalNoiseSeedB = kPedalNoiseSeedB;
    float pedalNoiseRotBRe = 0.0f;
    float pedalNoiseRotBIm = 0.0f;
    float pedalNoiseRight = 0.0f;
    float pedalNoiseEnvelope = 0.0f;
    float pedalNoiseFadeFrom = 0.0f;
    int32_t pedalReleaseFrames = -1;
    int32_t sustainEventAge = 0;
    float pedalNoiseLevel = 1.0f;
    uint8_t pedalDownArmed = 1;
    uint8_t pedalUpArmed = 0;
    float pedalNoiseWeights[3] = {};
    float pedalNoiseFadeWeights[3] = {};
    int32_t pedalNoiseFadeCount = 0;
    int32_t pedalNoiseFadeLength = 1;
    AlternatingPicker downNoisePicker = {kPedalNoiseSeedA, -1, -1};
    AlternatingPicker upNoisePicker = {kPedalNoiseSeedB, -1, -1};
    uint32_t pedalNoiseSeedA = kPedalNoiseSeedA;
    int32_t pedalNoiseType = 0;
    float pedalNoiseSmoothL = 0.0f;
    float pedalNoiseSmoothR = 0.0f;

    // The last gains of the dB stages on the voices' output pairs (the renderer's).
    PairStageExp2 pairStageExp2;

    // Low modes and body modes (per-frame inputs of the current renderer pass).
    float lowModeInput[kMaxChunkFrames] = {};
    float lowModeRe[kLowModes] = {};
    float lowModeIm[kLowModes] = {};
    float lowModeCos[kLowModes] = {};
    float lowModeSin[kLowModes] = {};
    int32_t trebleCountdown = 0;
    float bodyExcitation[kMaxChunkFrames][kBodyExcitationInputs] = {};
    float bodyModeRe[kBodyModes] = {};
    float bodyModeIm[kBodyModes] = {};
    float bodyModeCos[kBodyModes] = {};
    float bodyModeSin[kBodyModes] = {};

    // The sound of re-struck voices as it was before their new notes (tails): a tail
    // renders on beside the new voice of its slot, with a copy of the new voice that no
    // hammer strikes, and the old vibration crossfades from the tail into that copy's
    // while the new strike sounds in full; so the old vibration goes on without a step
    // whatever the new note's gains, bands and stages start with. A tail is in use while
    // it has frames of its crossfade left.
    Voice restrikeTailVoices[kRestrikeTails];
    Voice restrikeUnstruckVoices[kRestrikeTails];
    int32_t restrikeTailSlots[kRestrikeTails] = {};       // slot of the new voice
    int32_t restrikeTailFramesLeft[kRestrikeTails] = {};  // 0 = unused
    int32_t activeRestrikeTails = 0;

    // Key-, harmonic- and rate-only values and per-key rule lists of note-on, built with
    // every prepare.
    NoteOnCaches noteOnCaches;

    // Start values of the pedal-noise state (construction and reset).
    static constexpr float kPedalNoiseIdlePosition = 152.0f;
    static constexpr uint32_t kPedalNoiseSeedA = 531;
    static constexpr uint32_t kPedalNoiseSeedB = 71937;
};

// Pedal-noise gain for the stored pedalNoise value x (0 to 2): x up to 1, steeper above.
inline float pedalNoiseGainFor(float pedalNoise) {
    return pedalNoise <= 1.0f ? pedalNoise : 1.0f + (pedalNoise - 1.0f) * 7.0f;
}

} // namespace kiro
