// Second-group rules for timed decay changes and onset ramps.
//
// These rules put the partial being built on one of the voice's small timed lists (delayed
// decay, two-step decay, per-entry decay, onset ramp) or on the key-89 / key-102 shaped
// values, and adjust its level and decay rate to match. A list's countdown and factor are
// shared by its entries: a later append overwrites them, except where a rule keeps the
// smaller factor. A factor exp(x / fs) lowers the partial's decay rate by x nepers per
// second when its countdown runs out; exp(-x / fs) raises it.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>

#include "engine/dsp_math.h"
#include "voice/note_on_stages.h"
#include "voice/numbered_rules.h"
#include "voice/partial_corrections.h"

namespace kiro {
namespace {

using Rule = void (*)(NoteOnContext&);

// The lowest decay rate a timed lowering may leave (the renderer's floor).
constexpr double kLowestRate = 0.05;

double velocity(const NoteOnContext& ctx) { return ctx.curvedVelocity127; }
bool isPartial(const NoteOnContext& ctx, int32_t key, int32_t h) { return ctx.key == key && ctx.harmonicNumber == h; }
double sampleRate(const NoteOnContext& ctx) { return ctx.engine.sampleRate; }
int32_t frames(const NoteOnContext& ctx, double seconds) { return truncToInt(seconds * sampleRate(ctx)); }
// The per-sample rotation factor that lowers the decay rate by x nepers per second.
float rateFactor(const NoteOnContext& ctx, double x) { return static_cast<float>(std::exp(x / sampleRate(ctx))); }
void setFlooredRate(NoteOnContext& ctx, double floor, double y) { ctx.partialDecayRate = std::max(floor, y); }

bool delayedHasRoom(const Voice& v) { return v.delayedDecayCount < 2; }
bool twoStepHasRoom(const Voice& v, int32_t limit = 2) { return v.twoStepDecayCount < limit; }
bool perEntryHasRoom(const Voice& v) { return v.perEntryDecayCount < 2; }

// Appends to the delayed decay list; with keepSmaller the factor stays the smaller of the
// stored one and the new one when the list already held an entry.
void appendDelayed(NoteOnContext& ctx, double seconds, float factor, bool keepSmaller = false) {
    Voice& v = ctx.voice;
    const bool held = v.delayedDecayCount > 0;
    v.delayedDecayPartials[v.delayedDecayCount++] = ctx.partialIndex;
    v.delayedDecayCountdown = frames(ctx, seconds);
    v.delayedDecayFactor = keepSmaller && held ? std::min(v.delayedDecayFactor, factor) : factor;
}
// Appends to the two-step list with its first change; the second change is set apart.
void appendTwoStep(NoteOnContext& ctx, double seconds, float factor) {
    Voice& v = ctx.voice;
    v.twoStepDecayPartials[v.twoStepDecayCount++] = ctx.partialIndex;
    v.twoStepFirstCountdown = frames(ctx, seconds);
    v.twoStepFirstFactor = factor;
}
void setSecondStep(NoteOnContext& ctx, double seconds, float factor) {
    ctx.voice.twoStepSecondCountdown = frames(ctx, seconds);
    ctx.voice.twoStepSecondFactor = factor;
}
void appendPerEntry(NoteOnContext& ctx, double seconds, float factor) {
    Voice& v = ctx.voice;
    v.perEntryDecayFactors[v.perEntryDecayCount] = factor;
    v.perEntryDecayPartials[v.perEntryDecayCount++] = ctx.partialIndex;
    v.perEntryDecayCountdown = frames(ctx, seconds);
}

// Rule 7: the second harmonic of key 102: string balance, a level curve and the shaped pair.
void rule7(NoteOnContext& ctx) {
    if (!isPartial(ctx, 102, 2) || ctx.voice.key102ShapedCount >= 2) return;
    const double v = velocity(ctx);
    const double a = rampAbove(v, 40.0, 8.0) * rampAbove(v, 96.0, -8.0);
    const double e = 0.5 * rampAbove(v, 64.0, 24.0);
    scaleAmplitude(ctx, ctx.firstString ? 0.05 + 0.95 * a : 1.0 - (0.98 - e) * a);
    double d = 0.0;
    if (v >= 46.0 && v <= 50.0) {
        constexpr double kPeak[5] = {10, 16.8, 30.5, 21.5, 15};
        const double x = v - 46.0;
        const int32_t i = std::min(3, truncToInt(x));
        d = kPeak[i] + (x - i) * (kPeak[i + 1] - kPeak[i]);
    } else {
        constexpr double kDb[13] = {0, 2, 4.5, 10, 28, 15, 9, 6, 5, 6, 7.5, 9, 7.5};
        const double x = clamp((v - 40.0) / 2.0, 0.0, 12.0);
        const int32_t i = std::min(11, truncToInt(x));
        d = kDb[i] + (x - i) * (kDb[i + 1] - kDb[i]);
    }
    scaleAmplitude(ctx, gainFromDb(d * rampAbove(v, 72.0, -8.0)));
    const double q = rampAbove(v, 40.0, 8.0) * rampAbove(v, 104.0, -8.0);
    if (q > 0.0) {
        Voice& voice = ctx.voice;
        voice.key102ShapedPartials[voice.key102ShapedCount++] = ctx.partialIndex;
        voice.key102FirstDepth = static_cast<float>(gainFromDb(5.5 * q) - 1.0);
        voice.key102SecondDepth = static_cast<float>(1.0 - gainFromDb(-5.0 * rampAbove(v, 88.0, -32.0) * q));
    }
}

// Rule 9: the fundamental of key 89: a delayed speed-up and the key-89 depth.
void rule9(NoteOnContext& ctx) {
    if (!isPartial(ctx, 89, 1)) return;
    const double v = velocity(ctx);
    const double c = rampAbove(v, 64.0, 48.0);
    const double k = triangle(v, 88.0, 8.0);
    if ((v > 104.0 || k > 0.0) && delayedHasRoom(ctx.voice)) {
        const double x = k > 0.0 ? 0.62 * k : 1.32 * rampAbove(v, 104.0, 16.0);
        appendDelayed(ctx, k > 0.0 ? 1.35 : 0.56, rateFactor(ctx, -x));
    }
    if (!ctx.firstString) {
        const double u = rampAbove(v, 76.0, -44.0);
        ctx.voice.key89Partial = ctx.partialIndex;
        ctx.voice.key89Depth =
            static_cast<float>(gainFromDb(-5.4 * u * u) * (5.4 - 4.55 * rampAbove(v, 80.0, 16.0)) - 1.0);
    }
    const double d = 0.5 * (20.0 - 5.0 * c);
    scaleAmplitude(ctx, gainFromDb(ctx.firstString ? d : -d));
}

// Rule 10: the second harmonic of key 89 decays slower, then faster again later.
void rule10(NoteOnContext& ctx) {
    if (!isPartial(ctx, 89, 2)) return;
    const double v = velocity(ctx);
    const double a = rampAbove(v, 48.0, 8.0);
    const double k = triangle(v, 48.0, 8.0);
    const double t = rampAbove(v, 8.0, 24.0) * rampAbove(v, 64.0, -8.0);
    setFlooredRate(ctx, 0.5, ctx.partialDecayRate - (1.9 - 0.25 * a - 0.45 * k + 0.7 * t));
    if (t > 0.0 && delayedHasRoom(ctx.voice)) {
        appendDelayed(ctx, 0.65, rateFactor(ctx, -(0.65 * rampAbove(v, 40.0, 8.0) + 1.15) * t));
    }
    scaleAmplitude(ctx, gainFromDb(-0.7 * a));
}

// Rule 11: the third harmonic of key 89 decays slower between about 0.3 s and 0.77 s.
// The lowering is held to leave at least the lowest rate, so the partial never grows; the
// second step restores what the first took.
void rule11(NoteOnContext& ctx) {
    if (!isPartial(ctx, 89, 3) || !twoStepHasRoom(ctx.voice)) return;
    const double v = velocity(ctx);
    const double a = rampAbove(v, 88.0, 24.0);
    const double b = rampAbove(v, 48.0, 8.0) * rampAbove(v, 72.0, -8.0);
    const double t1 = 0.32 + 0.115 * a - 0.19 * b;
    double x = std::min(4.0 + 0.85 * a + 0.35 * b, std::max(0.0, ctx.partialDecayRate - kLowestRate));
    Voice& voice = ctx.voice;
    if (voice.twoStepDecayCount > 0) x = std::min(x, std::log(voice.twoStepFirstFactor) * sampleRate(ctx));
    voice.key89ThirdDepth =
        static_cast<float>(1.0 - gainFromDb(-rampAbove(v, 98.0, 14.0) * (6.0 - 2.5 * rampAbove(v, 112.0, 8.0))));
    appendTwoStep(ctx, t1, rateFactor(ctx, x));
    setSecondStep(ctx, 0.77 - t1, rateFactor(ctx, -x));
}

// Rule 12: the fundamental of a louder key 102 decays slower for its first 0.32 s.
void rule12(NoteOnContext& ctx) {
    const double v = velocity(ctx);
    if (!isPartial(ctx, 102, 1) || !(v > 48.0) || !twoStepHasRoom(ctx.voice)) return;
    const double a = rampAbove(v, 88.0, 24.0);
    const double x = 2.8 * rampAbove(v, 48.0, 24.0) + 1.1 * a;
    scaleAmplitude(ctx, gainFromDb(-3.0 * a));
    ctx.partialDecayRate -= x;
    appendTwoStep(ctx, 0.32, rateFactor(ctx, -(0.85 * a + x)));
}

// Rule 16: the second harmonic of key 90 near v = 52: quick early decay, then slower.
void rule16(NoteOnContext& ctx) {
    if (!isPartial(ctx, 90, 2)) return;
    const double c = clamp((12.0 - std::fabs(velocity(ctx) - 52.0)) / 8.0, 0.0, 1.0);
    scaleAmplitude(ctx, gainFromDb(-8.0 * c));
    setFlooredRate(ctx, 0.5, ctx.partialDecayRate - 1.1 * c);
    if (c > 0.0 && twoStepHasRoom(ctx.voice)) {
        const double y = std::min(ctx.partialDecayRate - 0.5, 1.5 * c);
        ctx.partialDecayRate += 2.6 * c;
        appendTwoStep(ctx, 0.31, rateFactor(ctx, 2.6 * c + y));
    }
}

// Rule 18: the second harmonic of a loud key 94 slows down once more after about 0.7 s.
void rule18(NoteOnContext& ctx) {
    const double v = velocity(ctx);
    if (!isPartial(ctx, 94, 2) || !(v > 80.0)) return;
    const double m = rampAbove(v, 80.0, 24.0);
    scaleAmplitude(ctx, gainFromDb(1.5 * m));
    setFlooredRate(ctx, 0.5, ctx.partialDecayRate - 1.7 * m);
    if (perEntryHasRoom(ctx.voice)) {
        const double k = std::max(0.0, 1.0 - std::fabs(v - 112.0) / 20.0);
        const double y = clamp(ctx.partialDecayRate - 0.5, 0.0, rampAbove(v, 80.0, 8.0) * (1.4 - 0.65 * k));
        appendPerEntry(ctx, 0.65 + 0.48 * k, rateFactor(ctx, y));
    }
}

// Rule 19: the fundamental of a loud key 104 slows down at 0.42 s and again at 1.8 s.
void rule19(NoteOnContext& ctx) {
    const double v = velocity(ctx);
    if (!isPartial(ctx, 104, 1) || !(v > 80.0) || !perEntryHasRoom(ctx.voice)) return;
    const double a = rampAbove(v, 80.0, 8.0);
    const double b = rampAbove(v, 88.0, 16.0);
    const double c = rampAbove(v, 104.0, 23.0);
    const double r = ctx.partialDecayRate;
    const double y = clamp(r - 0.45, 0.0, 0.7 + 0.35 * b + 1.45 * c) * a;
    appendPerEntry(ctx, 0.42, rateFactor(ctx, y));
    if (delayedHasRoom(ctx.voice)) {
        const double z = clamp(r - y - 0.25, 0.0, 0.32 + 0.46 * b + 0.45 * c) * a;
        appendDelayed(ctx, 1.8, rateFactor(ctx, z), true);
    }
}

// Rule 20: the second harmonic of key 104 starts fast and settles after 0.34 s.
void rule20(NoteOnContext& ctx) {
    if (!isPartial(ctx, 104, 2)) return;
    const double v = velocity(ctx);
    const double a = rampAbove(v, 80.0, -32.0);
    const double b = rampAbove(v, 64.0, 12.0);
    const double c = rampAbove(v, 96.0, 8.0);
    const double e = rampAbove(v, 32.0, -16.0);
    const double x = (9.0 - 4.0 * e) * a + (2.8 - 0.9 * c) * b;
    ctx.partialDecayRate += x;
    if (x > 0.0 && twoStepHasRoom(ctx.voice)) appendTwoStep(ctx, 0.34, rateFactor(ctx, x));
    scaleAmplitude(ctx, gainFromDb(11.0 * triangle(v, 32.0, 8.0) + 11.0 * rampAbove(v, 24.0, -8.0) +
                                   8.0 * rampAbove(v, 16.0, -8.0) - 4.0 * a + 2.0 * b - 5.0 * c));
}

// Rule 21: the second harmonic of key 108 starts fast and settles after 0.21 s.
void rule21(NoteOnContext& ctx) {
    const double v = velocity(ctx);
    if (!isPartial(ctx, 108, 2) || !(v > 64.0) || !twoStepHasRoom(ctx.voice)) return;
    const double w = rampAbove(v, 96.0, 16.0) * rampAbove(v, 127.0, -15.0);
    const double x = 9.0 * rampAbove(v, 64.0, 8.0) - 6.0 * w;
    const double c = rampAbove(v, 112.0, 15.0);
    const double k1 = triangle(v, 96.0, 16.0);
    const double k2 = triangle(v, 88.0, 8.0);
    setFlooredRate(ctx, 0.05, ctx.partialDecayRate - 5.2 * c - 3.8 * k1 - 2.6 * k2);
    scaleAmplitude(ctx, gainFromDb(-12.2 * w - 4.8 * c - 1.32 * k1 - 5.8 * k2));
    ctx.partialDecayRate += x;
    appendTwoStep(ctx, 0.21, rateFactor(ctx, x));
}

// Rule 22: the fundamental of key 97 starts fast and settles after 0.55 s.
void rule22(NoteOnContext& ctx) {
    if (!isPartial(ctx, 97, 1)) return;
    const double x = 2.1 - 0.8 * rampAbove(velocity(ctx), 88.0, 32.0);
    ctx.partialDecayRate += x;
    // The key has one fundamental per string and no other rule enters this list for it.
    appendDelayed(ctx, 0.55, rateFactor(ctx, x));
    scaleAmplitude(ctx, 1.25);
}

// Rule 23: the key-97 second harmonic: the strings' rates move apart, then change twice.
void rule23(NoteOnContext& ctx) {
    const double w97 = ctx.key97Weight;
    if (!(w97 > 0.0) || !twoStepHasRoom(ctx.voice)) return;
    ctx.partialDecayRate += ctx.firstString ? 4.0 * w97 : -1.8 * w97;
    appendTwoStep(ctx, 0.15, rateFactor(ctx, -11.3 * w97));
    setSecondStep(ctx, 0.17, rateFactor(ctx, 8.3 * w97));
}

// Rule 25: the third harmonic of key 100 decays fast, faster still after 0.18 s when soft.
void rule25(NoteOnContext& ctx) {
    if (!isPartial(ctx, 100, 3)) return;
    ctx.partialDecayRate += 10.0;
    const double v = velocity(ctx);
    if (v > 24.0 && v < 48.0 && twoStepHasRoom(ctx.voice)) {
        appendTwoStep(ctx, 0.18, rateFactor(ctx, -10.0 * velocityWindow(v, 24.0, 8.0, 48.0, 8.0)));
    }
}

// Rule 33: every harmonic of key 43 at medium velocity; the fundamental speeds up later.
void rule33(NoteOnContext& ctx) {
    const double v = velocity(ctx);
    if (ctx.key != 43 || !(v > 32.0 && v < 88.0)) return;
    const double w = velocityWindow(v, 32.0, 24.0, 88.0, 8.0);
    const bool fundamental = ctx.harmonicNumber == 1;
    scaleAmplitude(ctx, std::exp(((fundamental ? 0.24 : 0.0) - 0.14) * w));
    if (fundamental && perEntryHasRoom(ctx.voice)) {
        appendPerEntry(ctx, 0.65, rateFactor(ctx, -(0.48 + 0.57 * rampAbove(v, 56.0, 20.0)) * w));
    }
}

// Rule 35: the second harmonic of key 57 at medium velocity decays slower, then faster.
void rule35(NoteOnContext& ctx) {
    const double v = velocity(ctx);
    if (!isPartial(ctx, 57, 2) || !(v > 32.0 && v < 88.0)) return;
    const double w = velocityWindow(v, 32.0, 16.0, 88.0, 8.0);
    setFlooredRate(ctx, 0.05, ctx.partialDecayRate - 0.38 * w);
    if (v <= 80.0 && twoStepHasRoom(ctx.voice)) appendTwoStep(ctx, 0.46, rateFactor(ctx, -0.46 * w));
}

// Rule 41: treble fundamentals slow down once after a key-dependent time.
void rule41(NoteOnContext& ctx) {
    const int32_t key = ctx.key;
    const double w93 = ctx.key93Weight;
    const bool listed = (key >= 85 && key <= 92) || (key == 93 && w93 > 0.0) || key == 108;
    if (ctx.harmonicNumber != 1 || !listed || !perEntryHasRoom(ctx.voice)) return;
    const double v = velocity(ctx);
    const double r = ctx.partialDecayRate;
    const double c = rampAbove(v, 48.0, 64.0);
    double t = 0.0;
    double y = 0.0;
    switch (key) {
    case 85: t = 0.87, y = std::max(0.0, r - 0.62); break;
    case 86: t = 0.73, y = std::max(0.0, r - 0.81); break;
    case 87: t = 0.52, y = std::max(0.0, r - 0.88); break;
    case 88: t = 2.25, y = clamp(r - 0.5, 0.0, 1.2); break;
    case 89: t = 1.5 - 0.25 * c, y = clamp(r - 0.65, 0.0, 0.72 + 1.64 * c); break;
    case 90: t = 1.5 - 0.4 * c, y = std::max(0.0, r - 0.74); break;
    case 91: t = 0.9, y = clamp(r - 0.5, 0.0, 0.56); break;
    case 92: t = 1.45, y = clamp(r - 0.5, 0.0, 0.45 + 1.2 * rampAbove(v, 32.0, 48.0)); break;
    case 93: t = 0.52, y = w93 * std::max(0.0, r - 1.55); break;
    default: { // key 108
        const double n = rampAbove(v, 80.0, 8.0);
        const double k = rampAbove(v, 88.0, 39.0);
        const double t0 = 1.05 + 0.26 * c;
        const double y0 = clamp(r - 2.1, 0.0, 2.2);
        const double y1 = clamp(r - 0.5, 0.0, 1.32 + 0.78 * k);
        t = t0 + (0.26 - t0) * n;
        y = y0 + (y1 - y0) * n;
        scaleAmplitude(ctx, amplitudeFromDb((4.5 * k - 4.1) * n));
    }
    }
    appendPerEntry(ctx, t, rateFactor(ctx, y));
}

// Rule 43: the second harmonic of soft keys 72 and 74 is cut; key 72's slows down later.
void rule43(NoteOnContext& ctx) {
    const double v = velocity(ctx);
    if ((ctx.key != 72 && ctx.key != 74) || ctx.harmonicNumber != 2 || !(v < 32.0)) return;
    const double c = rampAbove(v, 32.0, -8.0);
    scaleAmplitude(ctx, gainFromDb(-8.0 * c));
    if (ctx.key == 72 && delayedHasRoom(ctx.voice)) {
        appendDelayed(ctx, 0.5, rateFactor(ctx, std::min(0.78 * c, std::max(0.0, ctx.partialDecayRate - 0.25))));
    }
}

// Rule 52: the fundamental of a loud key 79 slows down after about 1.2 s.
void rule52(NoteOnContext& ctx) {
    const double v = velocity(ctx);
    if (!isPartial(ctx, 79, 1) || !(v > 80.0) || !perEntryHasRoom(ctx.voice)) return;
    const double y = clamp(ctx.partialDecayRate - 0.45, 0.0, 2.28) * rampAbove(v, 80.0, 8.0);
    appendPerEntry(ctx, 1.23 + 0.1 * rampAbove(v, 88.0, 39.0), rateFactor(ctx, y));
}

// Rule 81: the second harmonic of louder keys 26 and 28 decays faster; key 26 settles later.
void rule81(NoteOnContext& ctx) {
    const double v = velocity(ctx);
    const bool key26 = ctx.key == 26;
    if ((!key26 && ctx.key != 28) || ctx.harmonicNumber != 2 || !(v > (key26 ? 48.0 : 72.0))) return;
    const double m = key26 ? rampAbove(v, 48.0, 16.0) : rampAbove(v, 72.0, 16.0);
    const double c = key26 ? 2.45 + 1.28 * rampAbove(v, 112.0, 8.0) : 1.31;
    const double d = m * c;
    ctx.partialDecayRate += d;
    scaleAmplitude(ctx, std::exp(0.075 * d));
    if (key26 && v > 80.0 && delayedHasRoom(ctx.voice)) {
        const double n = rampAbove(v, 80.0, 16.0);
        const double y = clamp(ctx.partialDecayRate - 0.35, 0.0, d + 0.3) * n;
        scaleAmplitude(ctx, gainFromDb(-3.8 * n));
        appendDelayed(ctx, 0.33, rateFactor(ctx, y), true);
    }
}

// Rule 86: one harmonic of loud keys 63 to 65 decays fast for a short while.
void rule86(NoteOnContext& ctx) {
    const int32_t key = ctx.key;
    const int32_t h = ctx.harmonicNumber;
    const double v = velocity(ctx);
    if (!((key == 63 && h == 4) || (key == 64 && h == 2) || (key == 65 && h == 3)) || !(v > 80.0)) return;
    const double m = rampAbove(v, 80.0, 8.0);
    if (key == 64) scaleAmplitude(ctx, gainFromDb(4.0 * m));
    if (!twoStepHasRoom(ctx.voice)) return;
    const double rate0 = ctx.partialDecayRate;
    const double t = key == 63 ? 0.33 - 0.18 * ctx.engine.sustainValue : (key == 64 ? 0.105 : 0.145);
    const double a = key == 63 ? 0.726 / t : (key == 64 ? 5.0 : 4.0);
    const double d = a * m;
    scaleAmplitude(ctx, std::exp(d * t));
    ctx.partialDecayRate += d;
    appendTwoStep(ctx, t, rateFactor(ctx, d));
    if (key == 65 && perEntryHasRoom(ctx.voice)) {
        ctx.voice.twoStepFirstFactor = rateFactor(ctx, d - 0.7 * m);
        // The later slowdown acts on the rate left by the first change (rate0 + 0.7 m); it
        // is held to leave at least the lowest rate so the partial never grows.
        const double slow = std::min(0.98 * m, std::max(0.0, rate0 + 0.7 * m - kLowestRate));
        appendPerEntry(ctx, 0.92, rateFactor(ctx, slow));
    }
}

// Rule 90: the third harmonic of loud key 44: the strings take set rates, fast at first.
void rule90(NoteOnContext& ctx) {
    const double v = velocity(ctx);
    if (!isPartial(ctx, 44, 3) || !(v > 80.0) || !twoStepHasRoom(ctx.voice)) return;
    const double m = rampAbove(v, 80.0, 8.0);
    const double g = ctx.firstString ? 0.12 : 1.25;
    ctx.partialDecayRate += (g - ctx.partialDecayRate) * m;
    scaleAmplitude(ctx, gainFromDb(7.0 * m));
    ctx.partialDecayRate += 3.5 * m;
    appendTwoStep(ctx, 0.16, rateFactor(ctx, 3.5 * m));
}

// Rule 91: the second harmonic of loud key 78: slow, faster after 0.18 s, slower after 0.45 s.
void rule91(NoteOnContext& ctx) {
    const double v = velocity(ctx);
    if (!isPartial(ctx, 78, 2) || !(v > 80.0) || !twoStepHasRoom(ctx.voice)) return;
    const double m = rampAbove(v, 80.0, 8.0);
    const double x = 4.4 * m;
    scaleAmplitude(ctx, gainFromDb(-5.4 * m));
    ctx.partialDecayRate -= x;
    appendTwoStep(ctx, 0.18, rateFactor(ctx, -x));
    const double y = clamp(ctx.partialDecayRate + x - 0.6, 0.0, 3.4) * m;
    Voice& voice = ctx.voice;
    const float second = rateFactor(ctx, y);
    const bool set = voice.twoStepSecondCountdown != 0;
    setSecondStep(ctx, 0.45, set ? std::min(voice.twoStepSecondFactor, second) : second);
}

// Rule 93: the 14th harmonic of loud key 52 is cut and decays fast for a moment.
void rule93(NoteOnContext& ctx) {
    const double v = velocity(ctx);
    if (!isPartial(ctx, 52, 14) || !(v > 80.0)) return;
    const double m = rampAbove(v, 80.0, 16.0);
    scaleAmplitude(ctx, gainFromDb(-(12.0 + 3.0 * rampAbove(v, 96.0, 24.0)) * m));
    if (twoStepHasRoom(ctx.voice, 3)) {
        const double x = 5.4 * rampAbove(v, 80.0, 8.0);
        appendTwoStep(ctx, 0.34, rateFactor(ctx, -x));
        setSecondStep(ctx, 0.27, rateFactor(ctx, x));
    }
}

// Rule 105: the second harmonic of loud key 57 is boosted and loses the boost over 0.4 s.
void rule105(NoteOnContext& ctx) {
    const double v = velocity(ctx);
    if (!isPartial(ctx, 57, 2) || !(v > 80.0)) return;
    const double level = 1.2 * rampAbove(v, 80.0, 16.0);
    scaleAmplitude(ctx, gainFromDb(level));
    if (twoStepHasRoom(ctx.voice, 3)) {
        // 0.4 s times kDbPerNeper: over the 0.4 s between the changes the boost decays away.
        const double x = level / 3.4743558552;
        appendTwoStep(ctx, 0.55, rateFactor(ctx, -x));
        setSecondStep(ctx, 0.4, rateFactor(ctx, x));
    }
}

// Rule 106: onset ramps: a level change of listed partials that the renderer fades out.
void rule106(NoteOnContext& ctx) {
    const int32_t key = ctx.key;
    const int32_t h = ctx.harmonicNumber;
    const bool f1 = (key == 45 || (key >= 48 && key <= 51)) && h == 3;
    const bool f2 = (key == 37 || key == 38) && h == 4;
    const bool f3 = (key == 62 || key == 66) && h == 2;
    const bool f4 = key == 73 && h >= 5 && h <= 7;
    const bool f5 = (key == 42 || key == 55 || key == 58 || key == 63 || key == 65) && h == 1;
    const double v = velocity(ctx);
    if (!(f1 || f2 || f3 || f4 || f5) || !(v > 80.0) || ctx.voice.onsetRampCount >= 6) return;
    const double m = rampAbove(v, 80.0, 8.0);
    double d = key == 62 ? -3.2 : (key == 66 ? -2.0 : -5.0);
    if (f1) {
        constexpr double kF1[4] = {-5, 8, -6.5, -4.5}; // keys 48 to 51
        d = key == 45 ? -5.5 : kF1[key - 48];
    }
    if (f2) d = key == 37 ? -6.0 : -4.8;
    if (f4) d = 4.8;
    if (f5) {
        const double k = rampAbove(v, 88.0, 39.0);
        d = key == 55 ? -7.0 - 2.0 * k : -4.0 - 1.5 * k;
        if (key == 42) d = 5.0 + 2.0 * k;
        if (key == 63) d = 3.3;
        if (key == 65) {
            scaleAmplitude(ctx, gainFromDb(1.35 * m));
            d = 2.0;
        }
        if (key == 55 && twoStepHasRoom(ctx.voice, 3)) {
            // 0.14 s times kDbPerNeper.
            const double x = (2.0 + 0.8 * k) * m / 1.21602454932;
            appendTwoStep(ctx, 0.08, rateFactor(ctx, -x));
            setSecondStep(ctx, 0.14, rateFactor(ctx, x));
        }
    }
    d *= m;
    const double t = f5 ? 0.08 : (f4 ? 0.3 : 0.13);
    const int32_t n = std::max(1, frames(ctx, t));
    Voice& voice = ctx.voice;
    voice.onsetRampFrames = n;
    voice.onsetRampPartials[voice.onsetRampCount++] = ctx.partialIndex;
    scaleAmplitude(ctx, gainFromDb(d));
    voice.onsetRampFactor = static_cast<float>(std::exp2(-d / (n * 6.020599913)));
}

// Rule 108: the eighth harmonic of loud key 53 is boosted and decays faster after 0.72 s.
void rule108(NoteOnContext& ctx) {
    const double v = velocity(ctx);
    if (!isPartial(ctx, 53, 8) || !(v > 80.0)) return;
    const double m = rampAbove(v, 80.0, 8.0);
    scaleAmplitude(ctx, gainFromDb(15.0 * m));
    if (twoStepHasRoom(ctx.voice)) appendTwoStep(ctx, 0.72, rateFactor(ctx, -2.1 * m));
}

// Rule 115: the second harmonic of loud key 62 decays faster at first, slower after 1.12 s.
void rule115(NoteOnContext& ctx) {
    const double v = velocity(ctx);
    if (!isPartial(ctx, 62, 2) || !(v > 80.0) || !delayedHasRoom(ctx.voice)) return;
    const double m = rampAbove(v, 80.0, 8.0);
    const double y = clamp(ctx.partialDecayRate - 0.3, 0.0, 1.45) * m;
    ctx.partialDecayRate += 0.45 * m;
    appendDelayed(ctx, 1.12, rateFactor(ctx, y + 0.45 * m));
}

// Rule 116: the second harmonic of loud key 80: pair depth, a late slowdown and speed-up.
void rule116(NoteOnContext& ctx) {
    const double v = velocity(ctx);
    if (!isPartial(ctx, 80, 2) || !(v > 80.0) || !delayedHasRoom(ctx.voice)) return;
    Voice& voice = ctx.voice;
    voice.key80PairDepth = static_cast<float>(0.52 * rampAbove(v, 113.0, -17.0));
    const double m = rampAbove(v, 80.0, 8.0);
    const double y = clamp(ctx.partialDecayRate - 0.45, 0.0, 1.3) * m;
    const bool held = voice.delayedDecayCount > 0;
    voice.delayedDecayPartials[voice.delayedDecayCount++] = ctx.partialIndex;
    voice.delayedDecayCountdown = frames(ctx, 2.13);
    const double z = 1.05 * m * rampAbove(v, 127.0, -31.0);
    if (z > 0.0 && perEntryHasRoom(voice)) appendPerEntry(ctx, 3.2, rateFactor(ctx, -z));
    const float factor = rateFactor(ctx, y);
    voice.delayedDecayFactor = held ? std::min(voice.delayedDecayFactor, factor) : factor;
}

// Rule 117: the second harmonic of loud key 81: pair depth and a late slowdown.
void rule117(NoteOnContext& ctx) {
    const double v = velocity(ctx);
    if (!isPartial(ctx, 81, 2) || !(v > 80.0) || !delayedHasRoom(ctx.voice)) return;
    ctx.voice.key81PairDepth = static_cast<float>(1.25 * rampAbove(v, 96.0, 31.0));
    const double m = rampAbove(v, 80.0, 8.0);
    const double k = rampAbove(v, 88.0, 39.0);
    const double y = clamp(ctx.partialDecayRate - 0.45, 0.0, 1.85 + 0.05 * k) * m;
    appendDelayed(ctx, 1.55 - 0.5 * k, rateFactor(ctx, y), true);
}

struct NumberedRule {
    int number;
    Rule apply;
};
constexpr NumberedRule kRules[] = {
    {7, rule7},     {9, rule9},     {10, rule10},   {11, rule11},   {12, rule12},   {16, rule16},
    {18, rule18},   {19, rule19},   {20, rule20},   {21, rule21},   {22, rule22},   {23, rule23},
    {25, rule25},   {33, rule33},   {35, rule35},   {41, rule41},   {43, rule43},   {52, rule52},
    {81, rule81},   {86, rule86},   {90, rule90},   {91, rule91},   {93, rule93},   {105, rule105},
    {106, rule106}, {108, rule108}, {115, rule115}, {116, rule116}, {117, rule117},
};
static_assert(numbersAscend(kRules), "the rules run in ascending number");

} // namespace

void applyTimedDecayRules(NoteOnContext& ctx, int first, int last) {
    runNumberedRules(kRules, first, last, ctx);
}

} // namespace kiro
