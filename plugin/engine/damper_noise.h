// Key and damper noise: every note-on starts a slot whose third-octave band levels fall
// over time (faster once the key and the pedal let go); a sustain-pedal lift adds a short
// burst from 3 kHz up for released keys. Every 32 frames the slots are summed into band
// gains for two independent noise components A and B; per frame, two white-noise sources
// run through 25 band-pass chains each. A + B goes left, A - B right. Fixed size, no
// allocation; the level tables are built before the first unit exists (by its
// constructor), never on the audio thread. The inner loops run over lanes
// (damper_noise_lanes.h).
#pragma once

#include "engine/damper_noise_lanes.h"
#include "engine/damper_noise_tables.h"
#include "engine/dsp_math.h"

#include <cstdint>

namespace kiro {

// State of one struck key.
struct DamperSlot {
    std::uint8_t active = 0;     // the slot is sounding
    std::uint8_t held = 0;       // the key is still down
    std::uint8_t releasing = 0;  // in its release: falls by 200 dB/s while key or pedal holds it
    std::int32_t keyIndex = 0;   // key - 21
    std::int32_t layer = 0;      // lower of the two velocity layers blended (0..6)
    float layerWeight = 0.0f;    // weight of layer + 1
    double elapsed = 0.0;        // seconds since the note-on
    double releaseDb = 0.0;      // attenuation accumulated during the release
    double releaseRate = 0.0;    // release rate in dB per second, set at the key release
    float gain = 1.0f;           // onset gain, ramps from 0 to 1
    float lowVelocityDb = 0.0f;  // extra level for velocities below 8
};

// One band-pass section (b1 = 0): y = b0 x + b2 x2 - a1 y1 - a2 y2.
struct DamperBandFilter {
    float b0 = 0.0f;
    float b2 = 0.0f;
    float a1 = 0.0f;
    float a2 = 0.0f;
    float x1 = 0.0f;
    float x2 = 0.0f;
    float y1 = 0.0f;
    float y2 = 0.0f;
};

class DamperNoise {
public:
    static constexpr int kSlotCount = 64;
    static constexpr int kSectionCount = kDamperSectionCount;  // cascaded band-pass sections per band
    static constexpr int kBlockFrames = 32;   // band gains are recomputed every block
    static constexpr std::uint32_t kNoiseSeed = 0x9e3779b9u;
    static constexpr double kNoLevel = kDamperNoLevel;  // band level of a missing table value

    DamperNoise() { setBlockFactors(); }

    void prepare(double sampleRate);
    void reset();

    // velocity127: the note-on velocity x 127, rounded. Keys outside 21..108 and
    // velocities below 1 are ignored; velocities above 127 count as 127.
    void keyDown(int key, int velocity127);
    void keyUp(int key);
    void releaseAll();
    void setSustain(float value);
    // pedalNoise: the engine's pedal-noise value (0..2).
    void setGain(float pedalNoise);
    // Adds the noise to both channels; layerGain scales it (output^2 / 0.49).
    void render(float* left, float* right, int frames, float layerGain);

    // Sums the slots into the band targets of the next block and advances the slots.
    void updateBands();

    // Where a slot's time lies among the table's time points.
    struct TimeSegment {
        int index;        // points 1..10 below elapsed (0..10)
        double fraction;  // position within the segment, extrapolating past its end
    };
    static TimeSegment timeSegment(double elapsed);

    // Everything one table lookup needs besides the velocity layer.
    struct BandLookup {
        const DamperSlot* slot;
        int band;
        TimeSegment segment;
    };
    // Levels in dB of one band for component A and, with the table's correction, for
    // component B; kNoLevel where the table has no value.
    struct BandLevels {
        double a;
        double b;
    };

    // Level in dB of a slot in one band (kNoLevel when the table has no value), blended
    // over the slot's two velocity layers, less the release attenuation.
    double bandLevel(const DamperSlot& slot, int band, bool withOffset) const;
    // Both components' levels of a slot in one band, at a time segment found once per slot.
    BandLevels bandLevels(const DamperSlot& slot, const TimeSegment& segment, int band) const;
    // Table levels of one velocity layer at the lookup's time.
    BandLevels bandLevelAt(const BandLookup& lookup, int layer) const;

    // The noise generator: one xorshift32 step, and a state read as a value in [-1, 1).
    static std::uint32_t nextNoiseState(std::uint32_t s) { return nextDamperNoiseState(s); }
    static float noiseValue(std::uint32_t s) { return damperNoiseValue(s); }

    // Section `section` of band `band`'s chain of component 0 (A) or 1 (B). A later
    // section's inputs are the section before's outputs: setting one sets its
    // coefficients and outputs, and for the first section its inputs too.
    DamperBandFilter bandFilter(int band, int component, int section) const;
    void setBandFilter(int band, int component, int section, const DamperBandFilter& filter);

    // Release rate in dB per second of a key let go: full below the treble, fading over
    // keys 91 and 92, none for the undamped keys above.
    static double releaseRateForKey(int key);

    DamperSlot slots[kSlotCount];
    DamperSlotRows slotRows[kSlotCount];  // each slot's table values and powers in lanes
    DamperChainBank chains;               // the band-pass chains (bandFilter() reads one section)
    DamperNoiseJump frameJump;            // over one frame's draws of the enabled bands
    float bandEnabled[kDamperBandCount] = {};
    float bandTargetA[kDamperBandCount] = {};
    float bandTargetB[kDamperBandCount] = {};
    float bandGainA[kDamperBandCount] = {};
    float bandGainB[kDamperBandCount] = {};
    double sampleRate = 48000.0;
    double sustainFollow = 0.0;   // share of the way to the pedal's value the sustain goes in a block
    double envelopeDecay = 0.0;   // the burst envelope's factor per block
    std::uint32_t noiseState = kNoiseSeed;
    // The noise of a whole block drawn at once when a short run starts it (a render cut by
    // note-ons or points every few frames): frame i of noiseAhead was drawn for
    // noiseAheadChains chains from noiseAheadStarts[i]. A run whose state is
    // noiseAheadStarts[noiseAheadNext] takes its frames from there; the draw depends on
    // nothing but the state and the chain count.
    DamperChainRows noiseAhead;
    std::uint32_t noiseAheadStarts[kDamperRunFrames + 1] = {};
    std::int32_t noiseAheadChains = -1;  // -1: nothing drawn ahead
    std::int32_t noiseAheadNext = 0;
    std::int32_t frameCounter = 0;
    float sustainValue = 0.0f;
    std::int32_t cursor = 0;
    std::uint8_t idle = 1;
    float smoothedSustain = 0.0f;
    float gain = 1.0f;               // pedal-release gain h^2
    float releaseEnvelope = 0.0f;    // pedal-up burst envelope
    float releaseTimer = -1.0f;      // seconds until the burst starts; -1 = off
    const DamperNoiseKernel* kernel = &damperNoiseKernel();  // this processor's; tests may pick another

private:
    // The level tables, built by the constructor (off the audio thread) and shared by all units.
    const DamperNoiseLevels* levels = &damperNoiseLevels();

    // Enabled bands are always the lowest ones (centres ascend), so a count describes them.
    int enabledBandCount() const;
    int slotForKeyDown() const;
    void setBlockFactors();
    void renderRun(float* left, float* right, int frames, int bands, float layerGain);
    void drawRunNoise(int chainCount, int frames, DamperChainRows& rows);
    bool takeNoiseAhead(int chainCount, int frames, DamperChainRows& rows);
    void accumulateSlot(DamperSlot& slot, DamperSlotRows& rows, int bands, double blockSeconds, float burstEnvelope,
                        double* accA, double* accB, bool& alive);
    void fillSlotRows(const DamperSlot& slot, int segment, int bands, DamperSlotRows& rows) const;
};

} // namespace kiro
