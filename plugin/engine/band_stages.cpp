// The damped modes, the key-95 curve and the late decay set of a voice's frame.
#include "engine/band_stages.h"

#include <algorithm>
#include <cmath>

#include <immintrin.h>

#include "engine/dsp_math.h"
#include "engine/partial_bank.h"
#include "engine/voice_gains.h"

namespace kiro {

bool usesBandProcessors(const Voice& voice) {
    const auto rings = [](const HarmonicModes& modes) { return modes.mode >= 0 && modes.level > 0.0; };
    return voice.quadratureBands.enabled != 0 || rings(voice.sideModes) || rings(voice.midModes) ||
           voice.dampedModeCount != 0 || (voice.resonatorCount != 0 && voice.resonatorDepth > 0.0) ||
           (voice.key95Velocity >= 80.0f && voice.key95Velocity <= 120.0f);
}

namespace {

// Radius of a partial's pole, in double precision.
double radius(float re, float im) { return std::sqrt(double(re) * re + double(im) * im); }

} // namespace

// ---- Damped modes -------------------------------------------------------------------

namespace {

// The damped modes fade in over their first 10 ms.
constexpr double kDampedModeFadeInRate = 100.0;
constexpr int kMaxDampedModes = 5;

// While the damper acts the modes decay with partial 0: the ratio of its current pole
// radius to its undamped one (at most 1); 1 while the damper is off.
double dampedModeDecay(const Voice& voice) {
    if (voice.damperEngaged == 0) {
        return 1.0;
    }
    const double base = radius(voice.rotReBase[0], voice.rotImBase[0]);
    if (!(base > 0.0)) {
        return 1.0;
    }
    return std::min(radius(voice.rotRe[0], voice.rotIm[0]) / base, 1.0);
}

} // namespace

namespace {

// The modes' states (re, im) at each frame of a run, mode by mode.
struct DampedModeStates {
    double re[kMaxDampedModes][kMaxChunkFrames];
    double im[kMaxDampedModes][kMaxChunkFrames];
};

// The values of modes 2v and 2v + 1 of kModes side by side (0 for a mode past the last),
// and back.
template <int kModes>
inline __m128d modePair(const double* values, int v) {
    return _mm_setr_pd(values[2 * v], 2 * v + 1 < kModes ? values[2 * v + 1] : 0.0);
}
template <int kModes>
inline void keepModePair(__m128d pair, double* values, int v) {
    _mm_storel_pd(values + 2 * v, pair);
    if (2 * v + 1 < kModes) {
        _mm_storeh_pd(values + 2 * v + 1, pair);
    }
}

// Turns kModes modes through frames first .. end - 1 from the voice's states, keeping each
// frame's states before its turn. The modes' decay is left out while it is 1 (a product
// with 1 changes nothing).
template <int kModes, bool kDecays>
void turnDampedModes(Voice& voice, DampedModeStates& states, int32_t first, int32_t end, double decay) {
    // Modes in pairs, two to a vector (a missing last mode turns as zeros).
    constexpr int kPairs = (kModes + 1) / 2;
    __m128d re[kPairs];
    __m128d im[kPairs];
    __m128d c[kPairs];
    __m128d s[kPairs];
    for (int v = 0; v < kPairs; ++v) {
        re[v] = modePair<kModes>(voice.dampedModeRe, v);
        im[v] = modePair<kModes>(voice.dampedModeIm, v);
        c[v] = modePair<kModes>(voice.dampedModeCos, v);
        s[v] = modePair<kModes>(voice.dampedModeSin, v);
    }
    const __m128d d = _mm_set1_pd(decay);
    for (int32_t i = first; i < end; ++i) {
        for (int v = 0; v < kPairs; ++v) {
            _mm_storel_pd(&states.re[2 * v][i], re[v]);
            _mm_storel_pd(&states.im[2 * v][i], im[v]);
            if (2 * v + 1 < kModes) {
                _mm_storeh_pd(&states.re[2 * v + 1][i], re[v]);
                _mm_storeh_pd(&states.im[2 * v + 1][i], im[v]);
            }
            __m128d nextRe = _mm_sub_pd(_mm_mul_pd(c[v], re[v]), _mm_mul_pd(s[v], im[v]));
            __m128d nextIm = _mm_add_pd(_mm_mul_pd(c[v], im[v]), _mm_mul_pd(s[v], re[v]));
            if constexpr (kDecays) {
                nextRe = _mm_mul_pd(nextRe, d);
                nextIm = _mm_mul_pd(nextIm, d);
            }
            re[v] = nextRe;
            im[v] = nextIm;
        }
    }
    for (int v = 0; v < kPairs; ++v) {
        keepModePair<kModes>(re[v], voice.dampedModeRe, v);
        keepModePair<kModes>(im[v], voice.dampedModeIm, v);
    }
}

#define KIRO_AVX __attribute__((target("avx")))

// Adds the kModes modes' output through their states to the buses' frames `first` ..
// frames - 1, each frame's buses taking the modes in mode order (held in registers from
// the first mode to the last); the fade is left out once it has reached 1.
template <int kModes, bool kFades>
void addDampedModes(const DampedModeStates& states, const double (*gains)[2][2], const double* fade,
                    float* __restrict left, float* __restrict right, int32_t first, int32_t frames) {
    for (int32_t i = first; i < frames; ++i) {
        float busLeft = left[i];
        float busRight = right[i];
        for (int m = 0; m < kModes; ++m) {
            const double re = states.re[m][i];
            const double im = states.im[m][i];
            double l = re * gains[m][0][0] - im * gains[m][0][1];
            double r = re * gains[m][1][0] - im * gains[m][1][1];
            if constexpr (kFades) {
                l *= fade[i];
                r *= fade[i];
            }
            busLeft += static_cast<float>(l);
            busRight += static_cast<float>(r);
        }
        left[i] = busLeft;
        right[i] = busRight;
    }
}

// The same with AVX, four frames to a vector: every product and sum as above (no fused
// multiply-add), so that both agree bit for bit. Only called where partialBankRunsAvx2()
// holds.
template <int kModes, bool kFades>
KIRO_AVX void addDampedModesAvx(const DampedModeStates& states, const double (*gains)[2][2], const double* fade,
                                float* __restrict left, float* __restrict right, int32_t first, int32_t frames) {
    int32_t i = first;
    for (; i + 4 <= frames; i += 4) {
        __m128 busLeft = _mm_loadu_ps(left + i);
        __m128 busRight = _mm_loadu_ps(right + i);
        for (int m = 0; m < kModes; ++m) {
            const __m256d re = _mm256_loadu_pd(states.re[m] + i);
            const __m256d im = _mm256_loadu_pd(states.im[m] + i);
            __m256d l = _mm256_sub_pd(_mm256_mul_pd(re, _mm256_set1_pd(gains[m][0][0])),
                                      _mm256_mul_pd(im, _mm256_set1_pd(gains[m][0][1])));
            __m256d r = _mm256_sub_pd(_mm256_mul_pd(re, _mm256_set1_pd(gains[m][1][0])),
                                      _mm256_mul_pd(im, _mm256_set1_pd(gains[m][1][1])));
            if constexpr (kFades) {
                const __m256d w = _mm256_loadu_pd(fade + i);
                l = _mm256_mul_pd(l, w);
                r = _mm256_mul_pd(r, w);
            }
            busLeft = _mm_add_ps(busLeft, _mm256_cvtpd_ps(l));
            busRight = _mm_add_ps(busRight, _mm256_cvtpd_ps(r));
        }
        _mm_storeu_ps(left + i, busLeft);
        _mm_storeu_ps(right + i, busRight);
    }
    addDampedModes<kModes, kFades>(states, gains, fade, left, right, i, frames);
}

// renderDampedModeFrames for kModes modes in a short run: frame after frame, the modes'
// states held in registers two to a vector, each frame's buses taking the modes in mode
// order; the same sums as a long run's, without its stores.
template <int kModes>
void renderShortDampedModeRun(Voice& voice, float* left, float* right, int32_t frames, const double* fade,
                              double decay) {
    constexpr int kPairs = (kModes + 1) / 2;
    __m128d re[kPairs];
    __m128d im[kPairs];
    for (int v = 0; v < kPairs; ++v) {
        re[v] = modePair<kModes>(voice.dampedModeRe, v);
        im[v] = modePair<kModes>(voice.dampedModeIm, v);
    }
    const __m128d d = _mm_set1_pd(decay);
    for (int32_t i = 0; i < frames; ++i) {
        const __m128d w = _mm_set1_pd(fade != nullptr ? fade[i] : 1.0);
        float l = left[i];
        float r = right[i];
        for (int v = 0; v < kPairs; ++v) {
            // Both modes' additions to each bus, as floats, added in mode order.
            const auto gains = [&voice, v](int o, int k) {
                const int m = 2 * v;
                return _mm_setr_pd(voice.dampedModeGains[m][o][k],
                                   m + 1 < kModes ? voice.dampedModeGains[m + 1][o][k] : 0.0);
            };
            const __m128 a = _mm_cvtpd_ps(
                _mm_mul_pd(_mm_sub_pd(_mm_mul_pd(re[v], gains(0, 0)), _mm_mul_pd(im[v], gains(0, 1))), w));
            const __m128 b = _mm_cvtpd_ps(
                _mm_mul_pd(_mm_sub_pd(_mm_mul_pd(re[v], gains(1, 0)), _mm_mul_pd(im[v], gains(1, 1))), w));
            l += _mm_cvtss_f32(a);
            r += _mm_cvtss_f32(b);
            if (2 * v + 1 < kModes) {
                l += _mm_cvtss_f32(_mm_shuffle_ps(a, a, 1));
                r += _mm_cvtss_f32(_mm_shuffle_ps(b, b, 1));
            }
            const __m128d c = modePair<kModes>(voice.dampedModeCos, v);
            const __m128d s = modePair<kModes>(voice.dampedModeSin, v);
            const __m128d nextRe = _mm_mul_pd(_mm_sub_pd(_mm_mul_pd(c, re[v]), _mm_mul_pd(s, im[v])), d);
            const __m128d nextIm = _mm_mul_pd(_mm_add_pd(_mm_mul_pd(c, im[v]), _mm_mul_pd(s, re[v])), d);
            re[v] = nextRe;
            im[v] = nextIm;
        }
        left[i] = l;
        right[i] = r;
    }
    for (int v = 0; v < kPairs; ++v) {
        keepModePair<kModes>(re[v], voice.dampedModeRe, v);
        keepModePair<kModes>(im[v], voice.dampedModeIm, v);
    }
}

// Where the processor runs AVX, the long runs' additions go four frames to a vector.
const bool gDampedModeAddsAvx = partialBankRunsAvx2();

template <int kModes, bool kFades>
void addDampedModeRun(const DampedModeStates& states, const double (*gains)[2][2], const double* fade, float* left,
                      float* right, int32_t first, int32_t frames) {
    if (gDampedModeAddsAvx) {
        addDampedModesAvx<kModes, kFades>(states, gains, fade, left, right, first, frames);
    } else {
        addDampedModes<kModes, kFades>(states, gains, fade, left, right, first, frames);
    }
}

// renderDampedModeFrames for kModes modes onto the buses' frames from `left` and `right`
// on (fade null: 1 throughout) in a long run, a block of frames at a time: first the
// modes' states through the block's frames, then onto the buses, each frame's taking the
// modes in mode order (a block's additions run while the next block's turns wait on the
// modes' serial chain).
constexpr int32_t kDampedModeBlock = 16;

template <int kModes>
void renderLongDampedModeRun(Voice& voice, float* left, float* right, int32_t frames, const double* fade,
                             double decay) {
    DampedModeStates states;
    for (int32_t first = 0; first < frames; first += kDampedModeBlock) {
        const int32_t end = std::min(first + kDampedModeBlock, frames);
        if (decay == 1.0) {
            turnDampedModes<kModes, false>(voice, states, first, end, decay);
        } else {
            turnDampedModes<kModes, true>(voice, states, first, end, decay);
        }
        if (fade != nullptr) {
            addDampedModeRun<kModes, true>(states, voice.dampedModeGains, fade, left, right, first, end);
        } else {
            addDampedModeRun<kModes, false>(states, voice.dampedModeGains, fade, left, right, first, end);
        }
    }
}

using DampedModeRun = void (*)(Voice&, float*, float*, int32_t, const double*, double);
constexpr DampedModeRun kShortDampedModeRuns[kMaxDampedModes] = {
    renderShortDampedModeRun<1>, renderShortDampedModeRun<2>, renderShortDampedModeRun<3>,
    renderShortDampedModeRun<4>, renderShortDampedModeRun<5>};
constexpr DampedModeRun kLongDampedModeRuns[kMaxDampedModes] = {
    renderLongDampedModeRun<1>, renderLongDampedModeRun<2>, renderLongDampedModeRun<3>,
    renderLongDampedModeRun<4>, renderLongDampedModeRun<5>};
// Runs shorter than this go frame after frame.
constexpr int32_t kLongDampedModeRun = 8;

} // namespace

void renderDampedModeFrames(Voice& voice, RenderBuses& buses, int32_t first, int32_t frames, double sampleRate) {
    static_assert(sizeof(Voice::dampedModeRe) / sizeof(double) == kMaxDampedModes);
    const int count = std::min(voice.dampedModeCount, kMaxDampedModes);
    if (count <= 0) {
        return;
    }
    const int32_t age = voice.dampedModeFrame;
    voice.dampedModeFrame = age + frames;
    // The fade rises with the age; once the first frame's is 1, all are.
    double fade[kMaxChunkFrames];
    const bool fades = kDampedModeFadeInRate * age / sampleRate < 1.0;
    if (fades) {
        for (int32_t i = 0; i < frames; ++i) {
            fade[i] = std::min(kDampedModeFadeInRate * (age + i) / sampleRate, 1.0);
        }
    }
    const DampedModeRun run = (frames < kLongDampedModeRun ? kShortDampedModeRuns : kLongDampedModeRuns)[count - 1];
    run(voice, buses.dampedModeBusLeft + first, buses.dampedModeBusRight + first, frames, fades ? fade : nullptr,
        dampedModeDecay(voice));
}

// ---- Key-95 curve -----------------------------------------------------------------------

namespace {

// Level curve of key 95 in dB at the points below, for velocities 80 (row 0) and 120
// (row 1); 0 dB at the end point 3.4 s.
constexpr double kKey95Curve[2][6] = {{0, 0, -8.81791282, -9, -9, -9},
                                      {0, 0, -1.7448872, -3.655977, -4.80977836, -6.86007066}};
constexpr double kKey95Points[7] = {0.55, 0.75, 0.95, 1.15, 1.4, 1.7, 3.4};
// The curve is blended in along a smoothstep from 0.86 s over 0.2 s.
constexpr double kKey95BlendStart = 0.86;
constexpr double kKey95BlendRate = 5.0;
// Its counter stops at 4 s.
constexpr double kKey95CounterLimit = 4.0;

} // namespace

void renderKey95Curve(Voice& voice, float sustainValue, double sampleRate, float& left, float& right) {
    voice.key95Latch = voice.key95Latch != 0 || voice.keyHeld == 0 || sustainValue > 0.0f;
    const double t = voice.key95Frame / sampleRate;
    if (t > kKey95Points[0] && t < kKey95Points[6]) {
        const double w = (voice.key95Velocity - 80.0) * 0.025;
        const int n = static_cast<int>(firstAbove(kKey95Points, 7, t)) - 1;  // 0 .. 5
        const auto valueAt = [w](int point) {
            return point < 6 ? lerp(kKey95Curve[0][point], kKey95Curve[1][point], w) : 0.0;
        };
        const double f = (t - kKey95Points[n]) / (kKey95Points[n + 1] - kKey95Points[n]);
        const double v = lerp(valueAt(n), valueAt(n + 1), f);
        const double m = clamp01((t - kKey95BlendStart) * kKey95BlendRate);
        const double gain = std::exp2((0.49828921425624717 - 0.3321928095041648 * m) * m * v * m);
        left = static_cast<float>(left * gain);
        right = static_cast<float>(right * gain);
    }
    if (voice.key95Latch == 0 && t < kKey95CounterLimit) {
        voice.key95Frame += 1;
    }
}

// ---- Late decay set ---------------------------------------------------------------------

namespace {

// No late factor lifts a pole radius to this or above.
constexpr double kMaxLateRadius = 0.9999995;
constexpr int kLateHarmonics = 4;

// Scales the pole of partial p by factor, capped below kMaxLateRadius.
void scaleLatePartial(Voice& voice, int p, float factor) {
    const double r = radius(voice.rotReBase[p], voice.rotImBase[p]);
    const double scale = r * factor >= kMaxLateRadius ? kMaxLateRadius / std::max(r, 1e-9) : double(factor);
    const float s = static_cast<float>(scale);
    voice.rotReBase[p] *= s;
    voice.rotImBase[p] *= s;
    voice.partialWeight[p] *= s;
    if (voice.damperEngaged == 0) {
        voice.rotRe[p] *= s;
        voice.rotIm[p] *= s;
    }
}

} // namespace

void applyLateDecaySet(Voice& voice) {
    for (int h = 1; h <= kLateHarmonics; ++h) {
        const float factor = voice.lateDecayFactors[h - 1];
        if (factor == 1.0f) {
            continue;
        }
        if (voice.lateDecayCount1 > h) {
            scaleLatePartial(voice, h, factor);
        }
        if (voice.lateDecayCount2 > 0 && voice.lateDecayCount2 > h) {
            scaleLatePartial(voice, voice.lateDecayCount1 + h, factor);
        }
    }
    voice.lateDecayFrame = -1;
}

} // namespace kiro
