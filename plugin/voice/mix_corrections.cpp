// Spectral corrections of a finished voice and its final weights.
//
// The corrections multiply the three mix weights of chosen partials by a gain read from
// per-key tables at the note's raw velocity u (single precision): the soft fundamentals
// of key 104, the bass above 1.6 kHz, the second string's harmonics 9 to 16 and the high
// harmonics of loud bass notes, the mid register's 1.2 to 9.6 kHz band and its harmonics
// 2 to 12. Keys 82 to 94 then get level and decay corrections of harmonics 2 to 8; the
// decay change goes into the rotations and the partial weight, and never lets a rotation
// reach the unit circle.
#include "voice/mix_corrections.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "engine/dsp_math.h"
#include "voice/lookup_routines.h"
#include "voice/mix_correction_tables.h"
#include "voice/partial_amplitude_tables.h"

namespace kiro {
namespace {

// Largest rotation magnitude a decay correction may leave.
constexpr float kLargestRotation = 0.9999995f;

void scaleMix(Voice& voice, int32_t p, float g) {
    voice.mixA[p] *= g;
    voice.mixB[p] *= g;
    voice.mixC[p] *= g;
}

float coarseGain(double db) { return static_cast<float>(gainFromDbCoarse(db)); }

// Column c of a key's velocity rows in segment s of their velocities (found once for all
// the columns a correction reads).
template <typename Rows>
double rowValue(const Rows& rows, const Segment& s, int c) {
    const double a = rows[s.index][c];
    const double b = rows[s.index + 1][c];
    return a + (b - a) * s.fraction;
}

// Frequency of a built partial read back from its rotation (single precision).
float partialHz(const Voice& voice, int32_t p, double fs) {
    return std::atan2(voice.rotIm[p], voice.rotRe[p]) * static_cast<float>(fs) / static_cast<float>(kTwoPi);
}

// The band corrections act on partials from 1200 Hz up only.
constexpr double kLowestCorrectedHz = 1200.0;
// A partial whose rotation turns by less than this frequency's angle is below the bands
// for certain: the margin dwarfs the rounding of the rotation and of atan2f.
constexpr double kSurelyBelowBandsHz = 1190.0;

// The frequencies of all partials of a voice, read back once for the band corrections
// (which change no rotation). A partial surely below the bands is given 0 Hz instead of
// its read-back frequency, which the corrections treat alike (both leave it as it is):
// only partials that can reach the bands pay for the atan2f.
struct PartialFrequencies {
    float hz[kVoicePartials];

    explicit PartialFrequencies(const NoteOnContext& ctx) noexcept {
        const double fs = ctx.engine.sampleRate;
        const int32_t count = ctx.partialCount1 + ctx.partialCount2;
        // The bound's angle must stay below a quarter turn for its tangent to order the angles.
        if (!(kSurelyBelowBandsHz / fs < 0.2)) {
            for (int32_t p = 0; p < count; ++p) hz[p] = partialHz(ctx.voice, p, fs);
            return;
        }
        // Turning by less than the bound's angle (and forward): re < 0 ruled out, im / re < tan.
        const double boundTangent = std::tan(kTwoPi * kSurelyBelowBandsHz / fs);
        for (int32_t p = 0; p < count; ++p) {
            const double re = ctx.voice.rotRe[p];
            const double im = ctx.voice.rotIm[p];
            hz[p] = re > 0.0 && im < re * boundTangent ? 0.0f : partialHz(ctx.voice, p, fs);
        }
    }
};

// Partial of harmonic h on the first (0) or second (1) string, or -1 when that string
// has no such harmonic.
int32_t harmonicPartial(const NoteOnContext& ctx, int string, int h) {
    if (string == 0) return h <= ctx.partialCount1 ? h - 1 : -1;
    return h <= ctx.partialCount2 ? ctx.partialCount1 + h - 1 : -1;
}

void correctKey104SoftFundamentals(NoteOnContext& ctx) {
    const double v = ctx.curvedVelocity127;
    const double y = clamp(v - 8.0, 0.0, 24.0);
    const int j = std::min(truncToInt(y), 23);
    const float g =
        static_cast<float>(gainFromDb(kKey104LowVelocityDb[j] + (y - j) * (kKey104LowVelocityDb[j + 1] - kKey104LowVelocityDb[j])));
    scaleMix(ctx.voice, 0, g);
    if (ctx.partialCount2 >= 1) scaleMix(ctx.voice, ctx.partialCount1, g);
}

void correctBassUpperBand(NoteOnContext& ctx, float u, const PartialFrequencies& partials) {
    const double y = clamp<double>(u, 8.0, 127.0);
    const Segment s = findSegment(kBassUpperGainPoints, y);
    const double a = kBassUpperGainDb[s.index] + (kBassUpperGainDb[s.index + 1] - kBassUpperGainDb[s.index]) * s.fraction;
    const double k = clamp01((47.0 - ctx.key) / 3.0);
    // Every partial from 2.5 kHz up (w = 1) takes the same gain: worked out once.
    const float fullGain = coarseGain(a * 1.0f * k);
    for (int32_t p = 0; p < ctx.partialCount1 + ctx.partialCount2; ++p) {
        const float w = clamp01((partials.hz[p] - 1600.0f) / 900.0f);
        if (w > 0.0f) scaleMix(ctx.voice, p, w == 1.0f ? fullGain : coarseGain(a * w * k));
    }
}

void correctBassSecondString(NoteOnContext& ctx, float u) {
    const auto& rows = kBassSecondStringDb[ctx.key - kBassSecondStringFirstKey];
    const Segment s = findSegment(kBassSecondStringRows, clamp<double>(u, 16.0, 120.0));
    for (int h = 9; h <= 16 && h <= ctx.partialCount2; ++h)
        scaleMix(ctx.voice, ctx.partialCount1 + h - 1, coarseGain(rowValue(rows, s, h - 9)));
}

void correctBassHighHarmonics(NoteOnContext& ctx, double u) {
    const double q = clamp01((u - 64.0) / 24.0) * kLowCombFloor[ctx.key - kLowCombFloorFirstKey];
    const auto& rows = kBassHighHarmonicDb[ctx.key - kLowCombFloorFirstKey];
    const Segment s = findSegment(kBassHighHarmonicRows, clamp(u, 72.0, 120.0));
    // Harmonic h0 + 1 of both strings takes the same gain.
    const int32_t end = std::min(std::max(ctx.partialCount1, ctx.partialCount2), 48);
    for (int h0 = 12; h0 < end; ++h0) {
        const float g = static_cast<float>(gainFromDb(q * rowValue(rows, s, h0)));
        if (h0 < ctx.partialCount1) scaleMix(ctx.voice, h0, g);
        if (h0 < ctx.partialCount2) scaleMix(ctx.voice, ctx.partialCount1 + h0, g);
    }
}

// log of each span's frequency ratio in the mid band's frequency rows, worked out once at load.
struct MidBandSpanLogs {
    double values[std::size(kMidBandFrequencies) - 1];
    MidBandSpanLogs() noexcept {
        for (std::size_t i = 0; i + 1 < std::size(kMidBandFrequencies); ++i)
            values[i] = std::log(kMidBandFrequencies[i + 1] / kMidBandFrequencies[i]);
    }
};
const MidBandSpanLogs kMidBandSpanLogs;

void correctMidBand(NoteOnContext& ctx, float u, const PartialFrequencies& partials) {
    const auto& rows = kMidBandDb[ctx.key - kMidBandFirstKey];
    const Segment s = findSegment(kMidBandRows, clamp<double>(u, 16.0, 120.0));
    double c[6];
    for (int i = 0; i < 6; ++i) c[i] = rowValue(rows, s, i);
    for (int32_t p = 0; p < ctx.partialCount1 + ctx.partialCount2; ++p) {
        const double f = partials.hz[p];
        if (f < kLowestCorrectedHz) continue;
        double d = 0.0;
        if (f <= 1700.0) {
            d = (f - 1200.0) * c[0] / 500.0;
        } else if (f >= 9600.0) {
            d = c[5];
        } else {
            const Segment band = findSegment(kMidBandFrequencies, f);
            const double L = std::log(f / kMidBandFrequencies[band.index]) / kMidBandSpanLogs.values[band.index];
            d = (1.0 - L) * c[band.index] + L * c[band.index + 1];
        }
        scaleMix(ctx.voice, p, coarseGain(d));
    }
}

void correctMidHarmonics(NoteOnContext& ctx, float u) {
    const auto& rows = kMidHarmonicDb[ctx.key - kMidHarmonicFirstKey];
    const Segment s = findSegment(kMidHarmonicRows, clamp<double>(u, 16.0, 96.0));
    for (int h = 2; h <= 12; ++h) {
        const float g = coarseGain(rowValue(rows, s, h - 2));
        if (g == 1.0f) continue;
        for (int string = 0; string < 2; ++string) {
            const int32_t p = harmonicPartial(ctx, string, h);
            if (p >= 0) scaleMix(ctx.voice, p, g);
        }
    }
}

// The late-decay set of keys 60 to 74: four per-sample factors the renderer applies
// from one second on.
void setLateDecay(NoteOnContext& ctx, float u) {
    Voice& voice = ctx.voice;
    const auto& rows = kLateDecayDb[ctx.key - kLateDecayFirstKey];
    const Segment s = findSegment(kFiveRows, clamp<double>(u, 24.0, 120.0));
    const double fs = ctx.engine.sampleRate;
    bool any = false;
    for (int j = 0; j < 4; ++j) {
        const double m = rowValue(rows, s, j);
        voice.lateDecayFactors[j] = static_cast<float>(std::pow(10.0, m / (20.0 * fs)));
        any = any || voice.lateDecayFactors[j] != 1.0f;
    }
    if (any) {
        voice.lateDecayFrame = 0;
        voice.lateDecayCount1 = ctx.partialCount1;
        voice.lateDecayCount2 = ctx.partialCount2;
    }
}

// Keys 82 to 94: level and decay corrections of harmonics 2 to 8 of both strings.
void correctUpperHarmonics(NoteOnContext& ctx, float u) {
    Voice& voice = ctx.voice;
    const auto& levels = kUpperHarmonicDb[ctx.key - kUpperHarmonicFirstKey];
    const auto& slopes = kUpperDecayDb[ctx.key - kUpperHarmonicFirstKey];
    const Segment s = findSegment(kFiveRows, clamp<double>(u, 24.0, 120.0));
    const double fs = ctx.engine.sampleRate;
    for (int h = 2; h <= 8; ++h) {
        const float gA = coarseGain(rowValue(levels, s, h - 2));
        const float gB = static_cast<float>(std::pow(10.0, rowValue(slopes, s, h - 2) / (20.0 * fs)));
        for (int string = 0; string < 2; ++string) {
            const int32_t p = harmonicPartial(ctx, string, h);
            if (p < 0) continue;
            scaleMix(voice, p, gA);
            if (gB == 1.0f) continue;
            const float m = std::sqrt(voice.rotReBase[p] * voice.rotReBase[p] + voice.rotImBase[p] * voice.rotImBase[p]);
            const float g = m * gB >= kLargestRotation ? kLargestRotation / std::max(m, 1e-9f) : gB;
            voice.rotReBase[p] *= g;
            voice.rotImBase[p] *= g;
            voice.rotRe[p] *= g;
            voice.rotIm[p] *= g;
            voice.partialWeight[p] *= g;
        }
    }
}

} // namespace

void applySpectralCorrections(NoteOnContext& ctx) {
    const int32_t key = ctx.key;
    const float u = ctx.velocity * 127.0f;
    if (key == 104 && ctx.curvedVelocity127 < 32.0) correctKey104SoftFundamentals(ctx);
    if (key >= 21 && key <= 64) {
        const PartialFrequencies partials(ctx);
        if (key <= 47) correctBassUpperBand(ctx, u, partials);
        if (key >= 28 && key <= 52) correctBassSecondString(ctx, u);
        if (key <= 47 && static_cast<double>(u) > 64.0) correctBassHighHarmonics(ctx, u);
        if (key >= 33) correctMidBand(ctx, u, partials);
    }
    if (key >= 55 && key <= 84) correctMidHarmonics(ctx, u);
}

void setFinalWeights(NoteOnContext& ctx) {
    Voice& voice = ctx.voice;
    std::fill(std::begin(voice.partialWeight), std::end(voice.partialWeight), 1.0f);
    voice.lateDecayFrame = -1;
    const float u = ctx.velocity * 127.0f;
    if (ctx.key >= 60 && ctx.key <= 74) setLateDecay(ctx, u);
    if (ctx.key >= 82 && ctx.key <= 94) correctUpperHarmonics(ctx, u);
}

} // namespace kiro
