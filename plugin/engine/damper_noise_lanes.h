// The damper noise unit's inner loops over lanes, and the data they run on.
//
// Per frame the unit runs 2 x 25 independent band-pass chains. In a run of frames (at
// most one 32-frame block) their noise is drawn first, one frame per lane from each
// frame's first state (a jump of the generator over a frame's draws), into rows in the
// generator's order; then each of the four sections runs through all frames of the run,
// the vectors of chains side by side; then each frame's outputs are added band by band.
// Every value and sum is the one the plain frame-by-frame code gives, bit for bit.
//
// Every 32 frames each sounding slot's band levels (in dB, to the bit as bandLevels()
// gives them) become powers and add to the band sums in slot order. Where no layer level
// is floored, a band's power grows by a fixed factor a block within a time segment and is
// kept from block to block; elsewhere it is an exponential of the level. The band targets
// come out within a float's last place of the plain code's (in practice equal).
//
// Three kernels, chosen once while the program loads: 4-wide chains and 2-wide powers
// (SSE2) on every x86-64; 8-wide (AVX) and 4-wide (AVX2) where partialBankRunsAvx2()
// holds; 16-wide chains (AVX-512F) where partialBankRunsAvx512() holds. All compute every
// product and sum of a lane in the same order and without fused multiply-add, so they
// give the same values bit for bit.
#pragma once

#include "engine/damper_noise_tables.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace kiro {

inline constexpr int kDamperSectionCount = 4;                  // cascaded band-pass sections per band
inline constexpr int kDamperChainCount = 2 * kDamperBandCount;  // chain 2k: band k of component A, 2k + 1: of B
inline constexpr int kDamperChainLanes = 64;                   // chains padded to whole 16-lane vectors
inline constexpr int kDamperLevelLanes = 28;                   // bands padded to whole 4-lane vectors
inline constexpr int kDamperRunFrames = 32;                    // the longest run: one block

inline constexpr double kDamperNoLevel = -300.0;      // band level of a missing table value
inline constexpr double kDamperLevelFloorDb = -150.0;  // band levels at or below add no power
inline constexpr double kDamperMissingBelowDb = -250.0;  // a layer level below this is a missing value
inline constexpr double kDamperBurstMinCentre = 3000.0;
inline constexpr double kDamperExponentPerDb = 0.23025850929940458;  // 10^(dB / 10) = exp(dB x ln(10) / 10)

// exp(x) for the band powers, in lanes: x = n ln 2 + r with n whole and |r| <= ln(2) / 2,
// exp(r) by its Taylor series to r^13 (truncated after less than 1e-17, summed in
// Estrin's order), times 2^n from n's bits. Within a few units of the last place of a
// double for |x| < 700.
namespace damper_exp {
inline constexpr double kLog2E = 1.4426950408889634;
inline constexpr double kShifter = 6755399441055744.0;     // 1.5 x 2^52: adding it rounds to a whole number
inline constexpr double kLn2High = 6.93147180369123816490e-01;  // ln 2 in 32 bits: n x kLn2High is exact
inline constexpr double kLn2Low = 1.90821492927058770002e-10;
inline constexpr double kMinArgument = -707.0;
inline constexpr double kMaxArgument = 709.0;
inline constexpr long long kOneBits = 0x3ff0000000000000LL;  // 1.0; plus n << 52: 2^n
inline constexpr int kTerms = 14;
// 1 / k!, k = 0 .. 13.
inline constexpr double kTaylor[kTerms] = {1.0,
                                           1.0,
                                           1.0 / 2.0,
                                           1.0 / 6.0,
                                           1.0 / 24.0,
                                           1.0 / 120.0,
                                           1.0 / 720.0,
                                           1.0 / 5040.0,
                                           1.0 / 40320.0,
                                           1.0 / 362880.0,
                                           1.0 / 3628800.0,
                                           1.0 / 39916800.0,
                                           1.0 / 479001600.0,
                                           1.0 / 6227020800.0};
} // namespace damper_exp

// Per band lane: 1 where the pedal-up burst reaches the band, else 0 (padded lanes too).
struct DamperBurstLanes {
    alignas(32) double reaches[kDamperLevelLanes] = {};
    int first = kDamperLevelLanes;  // the lowest band it reaches
};
inline constexpr DamperBurstLanes kDamperBurstLanes = [] {
    DamperBurstLanes lanes;
    for (int j = kDamperBandCount - 1; j >= 0 && kDamperBandCentres[j] >= kDamperBurstMinCentre; --j) {
        lanes.reaches[j] = 1.0;
        lanes.first = j;
    }
    return lanes;
}();

// The chains' coefficients and states, lane c holding chain c. Lanes past the enabled
// chains have zero coefficients. Section s + 1's last inputs are section s's last outputs,
// so only the first section keeps its inputs.
struct DamperChainBank {
    alignas(64) float b0[kDamperSectionCount][kDamperChainLanes] = {};
    alignas(64) float b2[kDamperSectionCount][kDamperChainLanes] = {};
    alignas(64) float a1[kDamperSectionCount][kDamperChainLanes] = {};
    alignas(64) float a2[kDamperSectionCount][kDamperChainLanes] = {};
    alignas(64) float x1[kDamperChainLanes] = {};
    alignas(64) float x2[kDamperChainLanes] = {};
    alignas(64) float y1[kDamperSectionCount][kDamperChainLanes] = {};
    alignas(64) float y2[kDamperSectionCount][kDamperChainLanes] = {};
};

// One value per chain for each frame of a run, after two rows for the two frames before
// it: frame(i) is row i + 2.
struct DamperChainRows {
    static constexpr int kHistory = 2;
    alignas(64) float rows[kHistory + kDamperRunFrames][kDamperChainLanes];

    float* frame(int i) { return rows[i + kHistory]; }
    const float* frame(int i) const { return rows[i + kHistory]; }
};

// The gain ramp of a run: chain c's gain in frame i of the run is
// start[c] + step[c] * ((firstFrame + i + 1) / 32), firstFrame being the run's place in its block.
struct DamperRunGains {
    alignas(64) float start[kDamperChainLanes] = {};
    alignas(64) float step[kDamperChainLanes] = {};
    int firstFrame = 0;
};

// 10^(dB / 10) of one value, as the plain code takes it.
inline double damperPowerRatio(double db) { return std::exp(db * kDamperExponentPerDb); }

// damperPowerRatio(), evaluated again only for another dB than the last one's.
class DamperPowerMemo {
public:
    double operator()(double db) {
        if (db != db_) {
            db_ = db;
            power_ = damperPowerRatio(db);
        }
        return power_;
    }

private:
    double db_ = std::numeric_limits<double>::quiet_NaN();
    double power_ = 0.0;
};

// A slot's table values at its time segment, bands in lanes, for its two velocity layers:
// layer l's level in band j is start[l][j] + step[l][j] x (x the segment fraction, or the
// seconds past the table's end), its second component's correction offset[l][j]. A value
// the table lacks, and every band past the enabled ones, is -infinity (step 0).
//
// Within a segment x grows by the same dx every block, so where no level is floored the
// power of the blended level, 10^(((1 - w) lower + w upper) / 10), grows by the same factor
// every block: linearPower holds it for the slot's next block and powerStep the factor.
// offsetPower is the power of the blended correction, 10^(((1 - w) offset[0] + w offset[1])
// / 10), component B's power over A's where no level is floored. The kernel starts these
// when the rows are filled.
struct DamperSlotRows {
    std::int32_t keyIndex = -1;  // what the rows were filled for; -1: nothing
    std::int32_t layer = 0;
    float layerWeight = 0.0f;
    std::int32_t segment = 0;    // the slot's time segment, or one of DamperNoise's codes around the table
    std::int32_t bands = 0;
    std::int32_t blocksLeft = 0;  // blocks until the powers are started afresh
    double elapsed = 0.0;         // the slot's time at its next block
    double keySustainDb = 0.0;    // damperSustainDb() of the slot's key
    double keyPedalUpPower = 0.0;  // 10^(damperPedalUpDb() / 10) of the slot's key
    DamperPowerMemo sustainPower;  // of the sustain pedal's raise
    DamperPowerMemo shiftPower;    // of DamperSlotTerms::shift
    alignas(32) double start[2][kDamperLevelLanes] = {};
    alignas(32) double step[2][kDamperLevelLanes] = {};
    alignas(32) double offset[2][kDamperLevelLanes] = {};
    alignas(32) double offsetPower[kDamperLevelLanes] = {};
    alignas(32) double linearPower[kDamperLevelLanes] = {};
    alignas(32) double powerStep[kDamperLevelLanes] = {};
};

// What besides its rows makes a slot's band powers in one block.
struct DamperSlotTerms {
    double x;            // where the slot is in its rows
    double layerWeight;  // weight of the upper layer
    double shift;        // added to the blended levels: low-velocity level less the release attenuation
    double shiftPower;   // 10^(shift / 10)
    double level;        // factor of both components' band powers
    bool burst;          // the pedal-up burst adds to the bands from 3 kHz up
    double burstGain;    // factor of the burst's band powers
    double releaseDb;    // the release attenuation, which the burst does not follow
};

struct DamperNoiseKernel {
    // Draws the noise of all kDamperRunFrames frames of a run into rows, frame i from
    // starts[i] on, in chain order as one generator gives it; lanes past `chains` get 0.
    void (*drawNoise)(const std::uint32_t* starts, int chains, DamperChainRows& rows);
    // Runs the first `chains` chains (rounded up to whole vectors) through `frames` frames
    // of rows, which hold their noise on entry and on return each output times its ramped
    // gain; scratch holds a section's outputs on the way. One section at a time runs
    // through all frames, every vector of chains in turn.
    void (*filterChains)(DamperChainBank& bank, int chains, DamperChainRows& rows, DamperChainRows& scratch,
                         const DamperRunGains& gains, int frames);
    // Sets the rows' power steps for a slot of upper-layer weight w whose x grows by dx a
    // block, and their correction powers; then starts their powers at x.
    void (*startSlotSteps)(DamperSlotRows& rows, double dx, double layerWeight);
    void (*startSlotPowers)(DamperSlotRows& rows, double x, double layerWeight);
    // A slot's band levels a (component A) and b (B) in dB: its layers' levels at x
    // blended by layerWeight, floored at -150 dB, plus shift (kNoLevel where both layers
    // lack the value), as DamperNoise::bandLevels() gives them to the bit. Adds their
    // powers 10^(dB / 10) x level to accA and accB (levels at or below -150 dB add nothing),
    // and the burst's: 10^((a + releaseDb) / 10) x burstGain to accA and half of it to
    // accB, for bands from 3 kHz up with a level; advances the rows' powers by a block.
    // Returns the loudest level a. Where no level is floored the powers come from the
    // rows (A's: linearPower x shiftPower, B's: A's x offsetPower), elsewhere from the
    // levels; the two differ by the rounding of the levels' sums and of the steps since
    // the powers were started (within about 1e-13 of the power).
    double (*addSlotPowers)(DamperSlotRows& rows, const DamperSlotTerms& terms, double* accA, double* accB);
    const char* name;
};

void drawDamperNoiseSse(const std::uint32_t* starts, int chains, DamperChainRows& rows);
void drawDamperNoiseAvx2(const std::uint32_t* starts, int chains, DamperChainRows& rows);
void filterDamperChainsSse(DamperChainBank& bank, int chains, DamperChainRows& rows, DamperChainRows& scratch,
                           const DamperRunGains& gains, int frames);
void filterDamperChainsAvx(DamperChainBank& bank, int chains, DamperChainRows& rows, DamperChainRows& scratch,
                           const DamperRunGains& gains, int frames);
void filterDamperChainsAvx512(DamperChainBank& bank, int chains, DamperChainRows& rows, DamperChainRows& scratch,
                              const DamperRunGains& gains, int frames);
void startDamperSlotStepsSse(DamperSlotRows& rows, double dx, double layerWeight);
void startDamperSlotStepsAvx2(DamperSlotRows& rows, double dx, double layerWeight);
void startDamperSlotPowersSse(DamperSlotRows& rows, double x, double layerWeight);
void startDamperSlotPowersAvx2(DamperSlotRows& rows, double x, double layerWeight);
double addDamperSlotPowersSse(DamperSlotRows& rows, const DamperSlotTerms& terms, double* accA, double* accB);
double addDamperSlotPowersAvx2(DamperSlotRows& rows, const DamperSlotTerms& terms, double* accA, double* accB);

inline constexpr DamperNoiseKernel kSseDamperNoise{drawDamperNoiseSse,      filterDamperChainsSse,
                                                   startDamperSlotStepsSse, startDamperSlotPowersSse,
                                                   addDamperSlotPowersSse,  "sse"};
inline constexpr DamperNoiseKernel kAvxDamperNoise{drawDamperNoiseAvx2,      filterDamperChainsAvx,
                                                   startDamperSlotStepsAvx2, startDamperSlotPowersAvx2,
                                                   addDamperSlotPowersAvx2,  "avx2"};
inline constexpr DamperNoiseKernel kAvx512DamperNoise{drawDamperNoiseAvx2,      filterDamperChainsAvx512,
                                                      startDamperSlotStepsAvx2, startDamperSlotPowersAvx2,
                                                      addDamperSlotPowersAvx2,  "avx512"};

// The kernel for this processor, chosen when the program starts.
const DamperNoiseKernel& damperNoiseKernel();

// A jump of the noise generator over a whole frame's draws (2 x bands steps), as the
// images of each byte of the state.
struct DamperNoiseJump {
    std::uint32_t byteImages[4][256] = {};
    int steps = 0;

    std::uint32_t operator()(std::uint32_t s) const {
        return byteImages[0][s & 0xffu] ^ byteImages[1][(s >> 8) & 0xffu] ^ byteImages[2][(s >> 16) & 0xffu] ^
               byteImages[3][s >> 24];
    }
};
// The jump over `steps` draws.
DamperNoiseJump damperNoiseJump(int steps);

// The generator's state before each frame's draws of a run from `state` on: starts[i]
// for frame i, and starts[kDamperRunFrames] after the last frame.
inline void damperNoiseStarts(std::uint32_t state, const DamperNoiseJump& frameJump,
                              std::uint32_t (&starts)[kDamperRunFrames + 1]) {
    starts[0] = state;
    for (int i = 0; i < kDamperRunFrames; ++i) starts[i + 1] = frameJump(starts[i]);
}

// Adds each frame's chain outputs band by band (component A: even chains, B: odd ones,
// from band 0 up, as one running sum each), then (A + B) x layerGain to left and
// (A - B) x layerGain to right.
void addDamperChainSums(DamperChainRows& outputs, int chains, int frames, float layerGain, float* left,
                        float* right);

// The xorshift32 step of the noise generator, and a state read as a value in [-1, 1).
inline std::uint32_t nextDamperNoiseState(std::uint32_t s) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}
inline float damperNoiseValue(std::uint32_t s) {
    return static_cast<float>(static_cast<std::int32_t>(s)) * 4.656612873077392578125e-10f;  // 2^-31
}

} // namespace kiro
