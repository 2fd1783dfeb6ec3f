// The note's scalar set-up: stereo placement, register and velocity-layer values, the
// re-strike carries, the Touch curve, pitch, inharmonicity, decay time, the strike
// values, the onset delay, the stealing strength, the note decay and the equal-power pair.
#include <algorithm>
#include <cmath>

#include "engine/dsp_math.h"
#include "voice/key_pitch.h"
#include "voice/key_range.h"
#include "voice/note_on_stages.h"
#include "voice/pan_angle_table.h"
#include "voice/strike_shape_table.h"
#include "voice/velocity_layer_tables.h"

namespace kiro {
namespace {

// Keys from here up use the shorter decay-shaping ramps of the treble.
constexpr int32_t kTrebleRegisterKey = 92;
constexpr float kTrebleRegister[3] = {6.0f, 18.0f, 9.3f};
constexpr float kLowerRegister[3] = {15.0f, 30.0f, 18.3f};

// Interpolates the six layer tables at the raw velocity (single precision, like the
// tables): layer i and fraction f of velocity x 127 clamped to the layer range.
void setVelocityLayers(Voice& voice, int32_t key, float velocity) {
    const float x = clamp(velocity * 127.0f, kVelocityLayers.front(), kVelocityLayers.back());
    int i = 0;
    while (i < kVelocityLayerCount - 2 && x > kVelocityLayers[i + 1]) ++i;
    const float f = (x - kVelocityLayers[i]) / (kVelocityLayers[i + 1] - kVelocityLayers[i]);
    for (int table = 0; table < kLayerTableCount; ++table) {
        const VelocityLayerRow& row = kVelocityLayerTables[table][key - kLowestKey];
        voice.layerParams[kLayerTableElements[table]] = (1.0f - f) * row[i] + f * row[i + 1];
    }
}

} // namespace

void setPlacementAndVelocity(NoteOnContext& ctx) {
    Voice& voice = ctx.voice;

    const float angle = kPanAngle[ctx.key - kLowestKey];
    voice.panCos = std::cos(angle);
    voice.panSin = std::sin(angle);

    const float* reg = ctx.key >= kTrebleRegisterKey ? kTrebleRegister : kLowerRegister;
    std::copy(reg, reg + 3, voice.registerParams);

    setVelocityLayers(voice, ctx.key, ctx.velocity);

    // Re-strike carries: the sostenuto latch only from a re-struck voice, the two
    // channel values from whatever the slot held.
    voice.sostenutoLatch = ctx.isRestrike && ctx.oldVoice().sostenutoLatch == 1 ? 1 : 0;
    voice.channelACarry = ctx.oldChannelA;
    voice.channelBCarry = ctx.oldChannelB;

    // Touch 0.5 keeps the velocity linear, 0 squares it, 1 takes its square root.
    const double exponent = std::exp2(1.0 - 2.0 * ctx.engine.touch);
    ctx.curvedVelocity = std::pow(clamp(static_cast<double>(ctx.velocity), 0.001, 1.0), exponent);
    // The onset gain curve, which runs before pitch and strike, reads it.
    ctx.curvedVelocity127 = ctx.curvedVelocity * 127.0;
}

void setPitchAndStrike(NoteOnContext& ctx) {
    Voice& voice = ctx.voice;
    const PianoEngine& engine = ctx.engine;
    const double key = ctx.key;
    const double v = ctx.curvedVelocity;
    const double softPedal = engine.softPedal;

    ctx.fundamental = keyFundamental(ctx.key);
    ctx.inharmonicity = keyInharmonicity(ctx.key);
    ctx.decayTime = keyDecayTime(ctx.key);

    voice.strikeStrength = static_cast<float>((std::pow(v, 1.25) * 3.9 + 0.1) * (1.0 - softPedal * 0.095));
    voice.msPerSample = static_cast<float>(1000.0 / engine.sampleRate);
    const double strikeFactor =
        std::exp2((key - 48.0) / 9.0) * 2.8 * (engine.tone + 0.55) * (1.0 - softPedal * 0.15);
    voice.strikeFactor = static_cast<float>(clamp(strikeFactor, 0.4, 320.0));

    voice.key95Frame = 0;
    voice.key95Velocity =
        ctx.key == 95 && engine.sustainValue == 0.0f ? static_cast<float>(ctx.curvedVelocity127) : 0.0f;
    voice.key95Latch = 0;
}

void setStrikeShapeAndOnset(NoteOnContext& ctx) {
    Voice& voice = ctx.voice;
    const double fs = ctx.engine.sampleRate;
    const double v = ctx.curvedVelocity127;

    // Band 0 runs from the pair at 32 to the pair at 64 (the pair at 32 holds below),
    // band 1 from 64 to 96, band 2 from 96 to 127.
    const int band = v < 64.0 ? 0 : v < 96.0 ? 1 : 2;
    const double width = band == 2 ? 31.0 : 32.0;
    const double t = clamp((v - (32.0 * band + 32.0)) / width, 0.0, 1.0);
    const StrikeShapeRow& row = kStrikeShapeTable[keyRow(ctx.key)];
    const StrikeShapePair& lo = row[band];
    const StrikeShapePair& hi = row[band + 1];
    double shape0 = 1.0 - lo.a * (1.0 - t) - hi.a * t;
    if (ctx.key == 104 && v > 8.0 && v < 16.0) {
        const double s = std::sin(kTwoPi * (v - 8.0) / 16.0);
        shape0 *= 1.0 - 0.006 * s * s;
    }
    const double shape1 = lo.b * (1.0 - t) + hi.b * t;
    voice.strikeShape[0] = static_cast<float>(shape0);
    voice.strikeShape[1] = static_cast<float>(shape1);

    // A re-strike waits one more period of the fundamental before the hammer lands.
    const double restrikeDelay = ctx.isRestrike ? 1.0 / ctx.fundamental : 0.0;
    voice.onsetDelay = truncToInt((restrikeDelay + 0.012) * fs);

    voice.stealStrength = voice.strikeStrength;
    voice.noteDecay = static_cast<float>(std::exp(-1.0 / (fs * ctx.decayTime)));

    const double p = clamp((ctx.key - 60) * 0.004 + 0.49, 0.23, 0.78);
    voice.equalPowerPair[0] = static_cast<float>(std::sqrt(1.0 - p));
    voice.equalPowerPair[1] = static_cast<float>(std::sqrt(p));
}

} // namespace kiro
