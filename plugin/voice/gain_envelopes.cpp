// The gain envelopes of the voice and the onset gain of keys 21, 96 and 103.
//
// Three time-varying gains shape the level of the whole voice during its first second
// and a half; the renderer steps them frame by frame. All three are given in dB at six
// velocity rows and faded in over soft strikes (0 dB at curvedVelocity127 32, full at
// 48); softer notes keep the default record's neutral values.
#include <algorithm>
#include <cmath>
#include <iterator>

#include "engine/dsp_math.h"
#include "voice/gain_envelope_tables.h"
#include "voice/key_range.h"
#include "voice/note_on_stages.h"

namespace kiro {
namespace {

// Break times (s) of gainEnvelope5 before the per-key offset, and its last break.
constexpr double kEnvelope5Times[4] = {0.02, 0.15, 0.4, 0.8};
constexpr double kEnvelope5End = 1.08;
// The first four breaks come later on the lowest strings (fundamental below 60 Hz).
constexpr double kEnvelope5Offset = 2048.0 / 44100.0;
constexpr double kEnvelope5LowOffset = 4096.0 / 44100.0;
// Break times (s) of gainEnvelope8.
constexpr double kEnvelope8Times[8] = {0.01, 0.055, 0.15, 0.32, 0.55, 0.85, 1.25, 1.65};
// The onset gain holds for 65 ms and ramps back to 1 over the last 44 ms of them.
constexpr double kOnsetGainTime = 0.065;
constexpr double kOnsetRampTime = 0.044;

// x[j] + (x[j+1] - x[j]) t between two velocity rows, the difference in single
// precision.
double rowValue(float lo, float hi, double fraction) { return lo + static_cast<double>(hi - lo) * fraction; }

// Linear gain of d dB, faded in by the soft-note scale.
double scaledGain(double db, double scale) { return amplitudeFromDb(db * scale); }

void setEnvelope5(NoteOnContext& ctx, RowPosition at, double scale) {
    const double fs = ctx.engine.sampleRate;
    const double offset = ctx.fundamental >= 60.0 ? kEnvelope5Offset : kEnvelope5LowOffset;
    const auto& rows = kEnvelope5Levels[keyRow(ctx.key)];
    GainEnvelope5& envelope = ctx.voice.gainEnvelope5;

    float previousLevel = 1.0f;
    int32_t previousFrame = 0;
    for (int i = 0; i < GainEnvelope5::kBreaks; ++i) {
        const bool last = i == GainEnvelope5::kBreaks - 1;
        const double time = last ? kEnvelope5End : kEnvelope5Times[i] + offset;
        const float level =
            last ? 1.0f : static_cast<float>(scaledGain(rowValue(rows[at.row][i], rows[at.row + 1][i], at.fraction), scale));
        envelope.breakFrames[i] = roundToInt(fs * time);
        envelope.slopes[i] = (level - previousLevel) / static_cast<float>(std::max(1, envelope.breakFrames[i] - previousFrame));
        previousLevel = level;
        previousFrame = envelope.breakFrames[i];
    }
    envelope.frame = 0;
}

void setOnsetGain(NoteOnContext& ctx, int table, RowPosition at, double scale) {
    const double fs = ctx.engine.sampleRate;
    Voice& voice = ctx.voice;
    const float* row = kOnsetGainDb[table];
    voice.onsetGain = static_cast<float>(scaledGain(rowValue(row[at.row], row[at.row + 1], at.fraction), scale));
    voice.onsetCountdown = roundToInt(fs * kOnsetGainTime);
    voice.onsetGainRampFrames = std::max(1, roundToInt(fs * kOnsetRampTime));
    voice.onsetGainStep = (1.0f - voice.onsetGain) / static_cast<float>(voice.onsetGainRampFrames);
}

void setEnvelope8(NoteOnContext& ctx, int listPosition, RowPosition at, double scale) {
    const double fs = ctx.engine.sampleRate;
    const auto& rows = kEnvelope8Levels[listPosition];
    GainEnvelope8& envelope = ctx.voice.gainEnvelope8;

    float levels[GainEnvelope8::kBreaks];
    for (int i = 0; i < GainEnvelope8::kBreaks; ++i) {
        levels[i] = static_cast<float>(scaledGain(rowValue(rows[at.row][i], rows[at.row + 1][i], at.fraction), scale));
        envelope.breakFrames[i] = roundToInt(kEnvelope8Times[i] * fs);
    }
    envelope.gain = levels[0];
    for (int i = 1; i < GainEnvelope8::kBreaks; ++i) {
        const int32_t frames = std::max(1, envelope.breakFrames[i] - envelope.breakFrames[i - 1]);
        envelope.slopes[i - 1] = (levels[i] - levels[i - 1]) / static_cast<float>(frames);
    }
    envelope.frame = 0;
}

} // namespace

void setGainEnvelopes(NoteOnContext& ctx) {
    const double v = ctx.curvedVelocity127;
    if (!(v > 32.0)) return;
    const double scale = rampAbove(v, 32.0, 16.0);
    const RowPosition at = sixRowPosition(v);

    setEnvelope5(ctx, at, scale);

    switch (ctx.key) {
    case 21: setOnsetGain(ctx, 0, at, scale); break;
    case 96: setOnsetGain(ctx, 1, at, scale); break;
    case 103: setOnsetGain(ctx, 2, at, scale); break;
    default: break;
    }

    const int32_t* listEnd = std::end(kEnvelope8KeyList);
    const int32_t* listed = std::find(std::begin(kEnvelope8KeyList), listEnd, ctx.key);
    if (listed == listEnd) return;
    RowPosition at8 = at;
    // Key 62 reaches its row-96 levels already at 88.
    if (ctx.key == 62 && at8.row == 2) at8.fraction = clamp01((v - 80.0) / 8.0);
    setEnvelope8(ctx, static_cast<int>(listed - std::begin(kEnvelope8KeyList)), at8, scale);
}

} // namespace kiro
