// The first stages on a voice's partial sums: marked partials, the partial gain-curve
// sets (held, released, timed), the single-key set stages, the fundamental curve of keys
// 61, 64 and 69 and the partial pairs. Also the entry of all stages on the partial sums.
#include "engine/partial_sum_stages.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <span>
#include <type_traits>

namespace kiro {

namespace partial_sums {

namespace {

// Gains of the released set by key row (60, 61, 64, other keys), set and time point.
constexpr float kReleaseSetCurves[4][4][6] = {
    {{1, 0.887f, 0.8606f, 0.8848f, 0.9141f, 0.9533f},
     {1, 0.8188f, 0.9189f, 1.016f, 1.199f, 1.283f},
     {1, 0.7978f, 0.834f, 0.9334f, 1.047f, 1.114f},
     {1, 0.8169f, 0.809f, 0.8321f, 0.7581f, 0.7579f}},
    {{1, 0.6532f, 0.6166f, 1.118f, 1.403f, 1.622f},
     {1, 1.148f, 1.353f, 1.418f, 1.559f, 1.622f},
     {1, 1.005f, 0.9724f, 1.011f, 1.046f, 1.237f},
     {1, 1.069f, 1.113f, 1.128f, 1.145f, 1.126f}},
    {{1, 1.127f, 1.081f, 1.01f, 0.9641f, 0.7162f},
     {1, 1.021f, 1.111f, 1.258f, 1.488f, 1.622f},
     {1, 0.731f, 0.6166f, 0.6166f, 0.7044f, 0.6166f},
     {1, 0.8112f, 0.6166f, 0.6166f, 0.6166f, 0.6166f}},
    {{1, 1.152f, 1.46f, 1.622f, 1.622f, 1.622f},
     {1, 1.157f, 1.201f, 1.293f, 1.28f, 1.36f},
     {1, 0.8614f, 0.7833f, 0.7172f, 0.7499f, 0.751f},
     {1, 0.934f, 0.8495f, 0.8394f, 0.8423f, 0.7683f}},
};

// Gains of the held set for keys 60 to 66, by key, set (harmonic group) and the time
// points 0.1227, 0.2627, 0.4427 and 0.6927 s.
//
// Three rows are measured (key 60 set 0, key 61 set 1, key 62 set 0); the others come
// from a fixed rule of the same scale: each row has a depth d between 0.05 and 0.26
// and one of three shapes, chosen by key and set so that neighbours differ: a gentle
// fall (1 + 0.3d down to 1 - 0.7d), a swell (1 + 0.1d up to 1 + 1.1d) or a dip that
// recovers above 1 (1 + 0.2d, 1 - 0.4d, 1 - 0.1d, 1 + 0.5d).
using PartialSetCurves = std::array<std::array<std::array<float, 4>, 6>, 7>;

constexpr PartialSetCurves makePartialSetCurves() {
    PartialSetCurves curves{};
    for (int key = 0; key < 7; ++key) {
        for (int set = 0; set < 6; ++set) {
            const double d = 0.05 + 0.035 * ((3 * key + 5 * set) % 7);
            const double shapes[3][4] = {{0.3, 0.0, -0.35, -0.7}, {0.1, 0.45, 0.8, 1.1}, {0.2, -0.4, -0.1, 0.5}};
            const double* shape = shapes[(key + 2 * set) % 3];
            for (int i = 0; i < 4; ++i) {
                curves[key][set][i] = static_cast<float>(1.0 + d * shape[i]);
            }
        }
    }
    curves[0][0] = {1.036f, 0.994f, 0.944f, 0.906f};
    curves[1][1] = {1.054f, 1.224f, 1.352f, 1.462f};
    curves[2][0] = {1.124f, 1.017f, 1.235f, 1.462f};
    return curves;
}

constexpr PartialSetCurves kPartialSetCurves = makePartialSetCurves();

// Row gains of the partial pairs over their nine time points.
constexpr float kPartialPairCurves[16][9] = {
    {1, 0.861f, 0.741f, 0.543f, 0.437f, 0.457f, 0.437f, 0.417f, 0.417f},
    {1, 0.841f, 0.575f, 0.343f, 0.407f, 0.495f, 0.638f, 0.861f, 0.851f},
    {0.645f, 0.557f, 0.454f, 0.342f, 0.296f, 0.176f, 0.119f, 0.075f, 0.085f},
    {0.992f, 0.783f, 0.642f, 0.513f, 0.448f, 0.459f, 0.483f, 0.517f, 0.516f},
    {1.088f, 0.611f, 0.46f, 0.373f, 0.332f, 0.303f, 0.289f, 0.272f, 0.272f},
    {1.009f, 0.845f, 0.753f, 0.666f, 0.631f, 0.614f, 0.608f, 0.6f, 0.6f},
    {0.925f, 0.49f, 0.398f, 0.408f, 0.415f, 0.597f, 0.796f, 1.14f, 1.14f},
    {0.53f, 0.435f, 0.4f, 0.514f, 0.688f, 0.704f, 0.673f, 0.637f, 0.637f},
    {0.193f, 0.071f, 0.031f, 0.036f, 0.07f, 0.162f, 0.276f, 0.538f, 0.538f},
    {1, 1, 1, 0.84f, 0.54f, 0.6f, 0.66f, 0.75f, 0.75f},
    {0.56f, 0.95f, 0.79f, 0.46f, 0.55f, 0.88f, 1, 1, 1},
    {0.63f, 0.68f, 0.8f, 0.93f, 0.98f, 1, 1, 1, 1},
    {1.55f, 0.96f, 0.81f, 0.55f, 0.68f, 0.97f, 1, 1, 1},
    {1, 1, 1, 0.82f, 0.72f, 0.47f, 0.49f, 0.94f, 1},
    {1.23f, 1.52f, 1.91f, 0.56f, 0.29f, 0.92f, 0.69f, 0.38f, 0.5f},
    {1, 1.29f, 1.42f, 1.8f, 1.5f, 1.06f, 1.18f, 1.9f, 1},
};

// Time points of the key-68/69 mark curve: 0.14, 0.18 to 1.04 in steps of 0.02, 1.18.
constexpr std::array<double, 46> makeKey68CurveTimes() {
    std::array<double, 46> times{};
    times[0] = 0.14;
    for (int i = 1; i < 45; ++i) {
        times[i] = 0.18 + 0.02 * (i - 1);
    }
    times[45] = 1.18;
    return times;
}

constexpr std::array<double, 46> kKey68CurveTimes = makeKey68CurveTimes();

void scaleSums(Sums& sums, double factor) {
    const float f = static_cast<float>(factor);
    sums.a *= f;
    sums.b *= f;
}

// The marks' release fade: 1 while held, to 0 within 0.16 s after release.
double markReleaseFade(const Voice& voice, double period) {
    return 1.0 - smoothstep(std::min(voice.key36EnergyFrame * 6.25 * period, 1.0));
}

// The held fade of the marks that fade: from 1 down to 0.5 between 1.2 and 1.9 s held.
double markHeldFade(int32_t heldFrames, double period) {
    return 1.0 - 0.5 * smoothstep(clamp01((heldFrames * period - 1.2) * 1.428571429));
}

// Mark j's weight on its partial, with the release fade and the held fade (fadeWeights[1]
// for the marks that fade, fadeWeights[0] for the others).
double markWeight(const Voice& voice, int32_t j, const double* fadeWeights) {
    return (voice.markGain[j] - 1.0) * fadeWeights[voice.markFades[j] != 0];
}

// Where a curve refresh at the marks' timer count c reads their curves.
struct MarkCurvePoint {
    double age;
    int s;      // the segment
    double f;   // the fraction within it
};

MarkCurvePoint markCurvePointAt(const Voice& voice, const RenderPass& pass, int32_t c) {
    constexpr double kTimes[4] = {0.02, 0.15, 0.4, 0.8};
    const double age = c * pass.samplePeriod;
    const double t = age - (voice.key == 25 ? 0.09287981859 : 0.0464399093);
    const int s = t < 0.15 ? 0 : (t < 0.4 ? 1 : 2);
    return {age, s, spanFraction(t, kTimes[s], kTimes[s + 1])};
}

// Mark j's gain as a refresh at that point sets it (for a mark that follows its curve).
float markCurveGain(const Voice& voice, int32_t j, const MarkCurvePoint& point) {
    double g = lerp<double>(voice.markCurves[j][point.s], voice.markCurves[j][point.s + 1], point.f);
    if (voice.key == 58) {
        g = 1.0 + (1.0 - smoothstep(clamp01((point.age - 0.75) * 4.545454545))) * (g - 1.0) *
                      (1.0 - 0.3 * clamp01((point.age - 0.16) * 12.5));
    }
    return static_cast<float>(g);
}

// The first `count` marks' held-frame counter and curve refreshes, one held frame on.
void stepHeldMarks(Voice& voice, const RenderPass& pass, int32_t count) {
    if (voice.markHeldFrames < pass.stages.partial.twoSecondsFrames) {
        ++voice.markHeldFrames;
    }
    if (voice.markTimer >= 0 && voice.markTimer < pass.sampleRate) {
        const int32_t c = voice.markTimer++;
        if (c % 32 == 0) {
            const MarkCurvePoint point = markCurvePointAt(voice, pass, c);
            for (int32_t j = 0; j < count; ++j) {
                if (voice.markFollowsCurve[j] != 0) {
                    voice.markGain[j] = markCurveGain(voice, j, point);
                }
            }
        }
    }
}

// While held, key 36 follows the energies of its sums without the marks (plain) and with
// them.
void followKey36Energies(Voice& voice, double period, Sums plain, Sums marked) {
    const double c = 13.33333333 * period;
    voice.key36EnergyA += (double(plain.a) * plain.a + double(plain.b) * plain.b - voice.key36EnergyA) * c;
    voice.key36EnergyB += (double(marked.a) * marked.a + double(marked.b) * marked.b - voice.key36EnergyB) * c;
}

// M1: the marked partials, their key-68/69 and time curves, the key-36 energy match
// (only on the sums themselves: a voice that matches energy is not additive).
template <typename Sink>
void runMarkedPartials(Voice& voice, const RenderPass& pass, Sink& sums) {
    constexpr bool kSums = std::is_same_v<Sink, Sums>;
    const double period = pass.samplePeriod;
    const bool held = voice.keyHeld != 0;
    const bool key36Energy = voice.key == 36 && voice.markTimer >= 0;
    if (voice.markCount <= 0) {
        if constexpr (kSums) {
            if (key36Energy && !held) {
                scaleSums(sums, voice.key36EnergyGain);
            }
        }
        return;
    }
    int32_t count = std::min(voice.markCount, 128);

    if (voice.key68CurveTimer >= 0 && held) {
        const double t = voice.key68CurveTimer * period;
        ++voice.key68CurveTimer;
        double g = 1.0;
        if (t > 0.14 && t < 1.18) {
            const std::size_t k = firstAbove(kKey68CurveTimes.data(), kKey68CurveTimes.size(), t);
            g = lerp<double>(voice.key68Curve[k - 1], voice.key68Curve[k],
                             (t - kKey68CurveTimes[k - 1]) / (kKey68CurveTimes[k] - kKey68CurveTimes[k - 1]));
        }
        std::fill(voice.markGain, voice.markGain + count, static_cast<float>(g));
        if (t >= 1.18) {
            voice.markCount = 0;
            count = 0;
        }
    }

    if (held) {
        stepHeldMarks(voice, pass, count);
    }

    const double e = markReleaseFade(voice, period);
    [[maybe_unused]] const Sink plain = sums;
    // Each mark's weight as markWeight gives it, in single precision so that the loop runs
    // on whole vectors.
    const auto fade = static_cast<float>(e);
    const auto heldFade = static_cast<float>(e * markHeldFade(voice.markHeldFrames, period));
    float weights[128];
    const auto weigh = [&](int32_t j) {
        const float g = voice.markGain[j];
        weights[j] = (g - 1.0f) * (voice.markFades[j] != 0 ? heldFade : fade);
        return g;
    };
    if (held) {
        for (int32_t j = 0; j < count; ++j) {
            voice.markGain[j] = std::clamp(weigh(j) * voice.markGainStep[j], 0.08f, 4.0f);
        }
    } else {
        for (int32_t j = 0; j < count; ++j) {
            weigh(j);
        }
    }
    addWeightedPartials(voice.markPartialIndex, weights, count, sums);

    // Key 36 keeps the energy of its sums through the release: while held it follows
    // the energy with and without the marks, and after release it scales the sums by
    // the square root of their ratio as the marks fade out.
    if constexpr (kSums) {
        if (key36Energy) {
            if (held) {
                followKey36Energies(voice, period, plain, sums);
            } else if (voice.key36EnergyFrame == 0 && voice.key36EnergyA > 1e-20) {
                voice.key36EnergyGain =
                    static_cast<float>(std::sqrt(std::clamp(voice.key36EnergyB / voice.key36EnergyA, 0.5, 2.0)));
            }
            scaleSums(sums, (voice.key36EnergyGain - 1.0) * (1.0 - e) + 1.0);
        }
    }

    if (!held) {
        ++voice.key36EnergyFrame;
        if (voice.key36EnergyFrame >= 0.16 * pass.sampleRate) {
            voice.markCount = 0;
        }
    }
}

// 1 for a mark's gain inside its clamp range, else 0 (a value, not a branch).
int32_t markGainInside(float g) { return static_cast<int32_t>(g >= 0.08f) & static_cast<int32_t>(g <= 4.0f); }

// Whether the first `count` gains are all inside the clamp range, every one looked at
// without a branch (so that the loop runs on whole vectors).
bool markGainsInRange(const float* gains, int32_t count) {
    int32_t inside = 1;
    for (int32_t j = 0; j < count; ++j) {
        inside &= markGainInside(gains[j]);
    }
    return inside != 0;
}

// The marks' held-frame counter after n held frames from `held`, as the frames advance it
// (up to two seconds).
int32_t markHeldFramesAfter(int32_t held, int32_t n, const RenderPass& pass) {
    return countedBelow(held, n, pass.stages.partial.twoSecondsFrames);
}

// Whether the marks' weights hold still from frame to frame of the pass but for their
// curve refreshes and held fade: the key is held, with no key-68/69 curve and (unless
// energyAllowed) no key-36 energy match, every gain step is 1 (any step with
// stepsAllowed) with the gain inside its clamp range and every marked partial is one the
// bank turns. fades: whether any mark fades.
bool marksHoldApartFromFade(const Voice& voice, bool stepsAllowed, bool energyAllowed, bool& fades) {
    if (voice.keyHeld == 0 || voice.markCount <= 0 || (voice.key == 36 && voice.markTimer >= 0 && !energyAllowed) ||
        voice.key68CurveTimer >= 0) {
        return false;
    }
    const int32_t count = std::min(voice.markCount, 128);
    // Every mark is looked at, without a branch, so that the loop runs on whole vectors.
    const int32_t padded = voice.paddedPartialCount;
    int32_t holds = 1;
    int32_t anyFades = 0;
    for (int32_t j = 0; j < count; ++j) {
        const int32_t k = voice.markPartialIndex[j];
        // (see gatherWeights)
        const int32_t turned = static_cast<int32_t>(k < padded) | static_cast<int32_t>(k >= kVoicePartials);
        const int32_t stepOk = static_cast<int32_t>(voice.markGainStep[j] == 1.0f) | static_cast<int32_t>(stepsAllowed);
        holds &= turned & markGainInside(voice.markGain[j]) & stepOk;
        anyFades |= voice.markFades[j];
    }
    fades = anyFades != 0;
    return holds != 0;
}

// The same with no key-36 energy match, and a held fade that is the same through the
// whole pass. last: the held-frame counter after the pass, as the frames advance it.
bool marksHoldBetweenRefreshes(const Voice& voice, const RenderPass& pass, int32_t& last, bool stepsAllowed = false) {
    bool fades = false;
    if (!marksHoldApartFromFade(voice, stepsAllowed, false, fades)) {
        return false;
    }
    // The held-frame counter in the pass's first and last frame.
    const int32_t first = markHeldFramesAfter(voice.markHeldFrames, 1, pass);
    last = markHeldFramesAfter(voice.markHeldFrames, pass.frames, pass);
    return !fades || markHeldFade(first, pass.samplePeriod) == markHeldFade(last, pass.samplePeriod);
}

bool marksRefreshing(const Voice& voice, const RenderPass& pass) {
    return voice.markTimer >= 0 && voice.markTimer < pass.sampleRate;
}

// M1 held still: no curve refresh is left, and the weights hold still (above). Then
// every frame of the pass adds the same weights: adds them to `weights`, advances the
// held-frame counter over the pass as the frames would and returns true; else changes
// nothing and returns false.
bool foldMarkedPartials(Voice& voice, const RenderPass& pass, float* weights) {
    int32_t last = 0;
    if (marksRefreshing(voice, pass) || !marksHoldBetweenRefreshes(voice, pass, last)) {
        return false;
    }
    const int32_t count = std::min(voice.markCount, 128);
    const double period = pass.samplePeriod;
    const double e = markReleaseFade(voice, period);
    const double fadeWeights[2] = {e, e * markHeldFade(last, period)};
    for (int32_t j = 0; j < count; ++j) {
        const int32_t k = voice.markPartialIndex[j];
        if (static_cast<uint32_t>(k) < static_cast<uint32_t>(kVoicePartials)) {
            weights[k] += static_cast<float>(markWeight(voice, j, fadeWeights));
        }
    }
    voice.markHeldFrames = last;
    return true;
}

// M1 moving along straight lines, for marks whose gains step: held, no curve refresh left
// and the weights holding still but for the steps (as above), no gain reaching its clamp
// range's ends within the pass, and every step so close to 1 that the gains' geometric
// course departs from the straight line through the pass's first and last frame by less
// than half a float step of the gain: (N - 1)^2 / 8 (1 - step)^2 <= 2^-24 for a pass of N
// frames. The ramp then weighs the partials as the frames do, to within rounding, and
// leaves the gains as the frames leave them.
// Whether every gain step of the first `count` marks is close enough to 1 for a pass
// of `frames` frames (see rampMarkedPartials); steps: whether any is not 1.
bool markStepsNearlyStraight(const Voice& voice, int32_t count, int32_t frames, bool& steps) {
    const double span = frames - 1;
    steps = false;
    for (int32_t j = 0; j < count; ++j) {
        const double d = 1.0 - voice.markGainStep[j];
        steps = steps || d != 0.0;
        if (span * span * 0.125 * d * d > 0x1p-24) {
            return false;
        }
    }
    return true;
}

// The marks' gains before the pass's last frame and after it, stepped as the frames
// step them; false where the clamp would take hold (a gain after the pass not strictly
// inside its range). A positive step moves a gain one way only, so a gain that ends
// inside the range stayed inside it all along, where the clamp changes nothing: only
// the marks that step are stepped, without it.
bool stepMarkGains(const Voice& voice, int32_t count, int32_t frames, float* beforeLast, float* after) {
    // The stepping marks' gains step in groups of kGroup that stay in registers through
    // the frames; the last group is filled up with gains that step by 1.
    constexpr int32_t kGroup = 16;
    int32_t stepping[128];
    float gains[128];
    float steps[128];
    int32_t n = 0;
    for (int32_t j = 0; j < count; ++j) {
        const float step = voice.markGainStep[j];
        if (step != 1.0f) {
            if (!(step > 0.0f)) {
                return false;  // the clamp takes hold at once
            }
            stepping[n] = j;
            gains[n] = voice.markGain[j];
            steps[n] = step;
            ++n;
        }
    }
    std::copy(voice.markGain, voice.markGain + count, beforeLast);
    std::copy(voice.markGain, voice.markGain + count, after);
    std::fill(gains + n, gains + (n + kGroup - 1) / kGroup * kGroup, 1.0f);
    std::fill(steps + n, steps + (n + kGroup - 1) / kGroup * kGroup, 1.0f);
    for (int32_t first = 0; first < n; first += kGroup) {
        std::array<float, kGroup> group;
        std::copy(gains + first, gains + first + kGroup, group.begin());
        for (int32_t i = 0; i + 1 < frames; ++i) {
            for (int32_t m = 0; m < kGroup; ++m) {
                group[m] *= steps[first + m];
            }
        }
        std::copy(group.begin(), group.end(), gains + first);
    }
    for (int32_t m = 0; m < n; ++m) {
        beforeLast[stepping[m]] = gains[m];
        after[stepping[m]] = frames > 0 ? gains[m] * steps[m] : gains[m];
    }
    return markGainsInRange(voice.markGain, count) &&
           std::all_of(after, after + count, [](float g) { return g > 0.08f && g < 4.0f; });
}

bool rampMarkedPartials(Voice& voice, const RenderPass& pass, float* weights, float* slopes) {
    int32_t last = 0;
    if (marksRefreshing(voice, pass) || !marksHoldBetweenRefreshes(voice, pass, last, true)) {
        return false;
    }
    const int32_t count = std::min(voice.markCount, 128);
    const int32_t frames = pass.frames;
    bool steps = false;
    if (!markStepsNearlyStraight(voice, count, frames, steps) || !steps) {
        return false;  // without steps they hold still: the fold takes them
    }
    // The gains before the pass, before its last frame and after it.
    float start[128];
    float beforeLast[128];
    float after[128];
    std::copy(voice.markGain, voice.markGain + count, start);
    if (!stepMarkGains(voice, count, frames, beforeLast, after)) {
        return false;
    }
    const int32_t heldFrames = voice.markHeldFrames;
    const auto place = [&](int32_t i) {  // gatherRamp places the pass's first and last frame
        const float* gains = i == 0 ? start : beforeLast;
        std::copy(gains, gains + count, voice.markGain);
        voice.markHeldFrames = markHeldFramesAfter(heldFrames, i, pass);
    };
    return gatherRamp(voice, frames, weights, slopes, place,
                      [&](PartialWeights& sink) { runMarkedPartials(voice, pass, sink); });
}

// The first frame from i on at which a counter that stands at `count` in frame 0 is a
// multiple of `period` (count + j may be negative).
int32_t nextOnGrid(int32_t count, int32_t i, int32_t period) {
    return i + ((-(count + i)) % period + period) % period;
}

// Gathers a stage whose weights hold still but at refreshes on fixed frames of the pass:
// nextRefresh(i) gives the first frame from i on that refreshes them (`frames` or more
// when none does); place(i) sets the stage's counters as they stand before frame i
// (place(frames): after the pass); run(sink) runs one frame into a PartialWeights sink
// and returns whether the weights then hold still until the next refresh; restore() puts
// the stage back as it was. Adds the first frame's weights to `weights` and the change at
// each refresh to `changes`; unless the weights do not hold, the stage weighs a partial
// the bank does not turn (see gatherWeights) or there is no room for its changes: then
// restores and returns false. unchanged(i), after place(i), may tell cheaply that the
// refresh at frame i leaves every weight as it is (leaving the stage as run would): it
// then changes nothing.
template <typename NextRefresh, typename Place, typename Run, typename Restore,
          typename Unchanged = bool (*)(int32_t)>
bool gatherSchedule(const Voice& voice, int32_t frames, float* weights, PartialGainChanges& changes,
                    NextRefresh nextRefresh, Place place, Run run, Restore restore,
                    Unchanged unchanged = [](int32_t) { return false; }) {
    float first[kVoicePartials] = {};
    PartialWeights firstSink = {first};
    bool holds = run(firstSink) && weighsTurnedPartials(voice, first);
    float before[kVoicePartials];
    std::copy(first, first + kVoicePartials, before);
    // The stage's own changes, in frame order, join `changes` once the whole schedule
    // holds (so that a schedule that fails leaves `changes` as it was).
    const int32_t room = PartialGainChanges::kCapacity - changes.count;
    int32_t own = 0;
    int32_t ownFrames[PartialGainChanges::kCapacity];
    float ownDeltas[PartialGainChanges::kCapacity][kVoicePartials];
    for (int32_t i = nextRefresh(1); holds && i < frames; i = nextRefresh(i + 1)) {
        place(i);
        if (unchanged(i)) {
            continue;
        }
        float after[kVoicePartials] = {};
        PartialWeights sink = {after};
        holds = run(sink) && weighsTurnedPartials(voice, after);
        if (!holds) {
            break;
        }
        float delta[kVoicePartials];
        int32_t changed = 0;
        for (int32_t k = 0; k < kVoicePartials; ++k) {
            delta[k] = after[k] - before[k];
            before[k] = after[k];
            changed |= static_cast<int32_t>(delta[k] != 0.0f);
        }
        // A refresh that changes no weight (the set not yet or no longer sounding, a curve
        // between its steps) leaves the bank's gains as they are: no change to make.
        if (changed != 0) {
            holds = own < room;  // else no room for the change
            if (holds) {
                ownFrames[own] = i;
                std::copy(delta, delta + kVoicePartials, ownDeltas[own]);
                ++own;
            }
        }
    }
    if (!holds) {
        restore();
        return false;
    }
    for (int32_t k = 0; k < kVoicePartials; ++k) {
        weights[k] += first[k];
    }
    for (int32_t n = 0; n < own; ++n) {
        changes.add(ownFrames[n], ownDeltas[n]);
    }
    place(frames);
    return true;
}

// The marks' weights in the pass's first frame and their changes at its curve refreshes
// (see gatherSchedule), while each refresh leaves the gains inside their clamp range; the
// counters and gains are left as the frames leave them (as they stand, with keepState).
bool gatherMarkRefreshes(Voice& voice, const RenderPass& pass, float* weights, PartialGainChanges& changes,
                         bool keepState) {
    const int32_t count = std::min(voice.markCount, 128);
    const int32_t timer = voice.markTimer;
    const int32_t heldFrames = voice.markHeldFrames;
    float gains[128];
    std::copy(voice.markGain, voice.markGain + count, gains);
    const auto oneSecond = static_cast<int32_t>(std::ceil(pass.sampleRate));
    const auto restore = [&] {
        voice.markTimer = timer;
        voice.markHeldFrames = heldFrames;
        std::copy(gains, gains + count, voice.markGain);
    };
    const bool gathered = gatherSchedule(
        voice, pass.frames, weights, changes,
        [&](int32_t i) {
            const int32_t next = nextOnGrid(timer, i, 32);
            return timer + next < oneSecond ? next : pass.frames;
        },
        [&](int32_t i) {
            voice.markTimer = std::min(timer + i, oneSecond);
            voice.markHeldFrames = markHeldFramesAfter(heldFrames, i, pass);
        },
        [&](PartialWeights& sink) {
            runMarkedPartials(voice, pass, sink);
            return markGainsInRange(voice.markGain, count);
        },
        restore,
        [&](int32_t) {
            // The refresh sets each gain that follows its curve to the value it holds (one
            // strictly inside the clamp range, which the last frame's clamp left as it was),
            // and the fades hold through the pass: every weight stays. Looked for only
            // before the curves' first point and past their last, where they hold.
            const MarkCurvePoint point = markCurvePointAt(voice, pass, voice.markTimer);
            if (point.f > 0.0 && point.f < 1.0) {
                return false;
            }
            for (int32_t j = 0; j < count; ++j) {
                const float g = voice.markGain[j];
                if (voice.markFollowsCurve[j] != 0 && !(markCurveGain(voice, j, point) == g && g > 0.08f && g < 4.0f)) {
                    return false;
                }
            }
            return true;
        });
    if (keepState) {
        restore();
    }
    return gathered;
}

// M1 between its curve refreshes (every 32 frames in its first second): while the
// weights hold still between them (above) and each refresh leaves the gains inside their
// clamp range, the weights of the pass's first frame go to `weights`, and each refresh
// inside the pass is a change of them at its frame. Given `slopes`, marks whose gains
// step (none of which follows the curves) may move along straight lines beside them, as
// in rampMarkedPartials: their first frame's weights go to `weights` and their steps to
// `slopes`. The counters and gains are left as the frames leave them. Else changes
// nothing and returns false.
bool scheduleMarkedPartials(Voice& voice, const RenderPass& pass, float* weights, float* slopes,
                            PartialGainChanges& changes) {
    int32_t lastHeldFrames = 0;
    if (!marksRefreshing(voice, pass) || !marksHoldBetweenRefreshes(voice, pass, lastHeldFrames, slopes != nullptr)) {
        return false;
    }
    const int32_t count = std::min(voice.markCount, 128);
    const int32_t frames = pass.frames;
    bool steps = false;
    if (!markStepsNearlyStraight(voice, count, frames, steps)) {
        return false;
    }
    // The stepping marks' gains and weights in the pass's first and last frame, as the
    // frames weigh them (held: the release fade is e, and the held fade holds through the
    // pass); they step on their own, so the refreshes see them at a gain and step of 1.
    float stepSizes[128];
    float stepGains[128];
    float beforeLast[128];
    float after[128];
    float firstWeights[kVoicePartials] = {};
    float lastWeights[kVoicePartials] = {};
    if (steps) {
        if (!stepMarkGains(voice, count, frames, beforeLast, after)) {
            return false;
        }
        const double e = markReleaseFade(voice, pass.samplePeriod);
        const auto fade = static_cast<float>(e);
        const auto heldFade = static_cast<float>(
            e * markHeldFade(markHeldFramesAfter(voice.markHeldFrames, 1, pass), pass.samplePeriod));
        for (int32_t j = 0; j < count; ++j) {
            if (voice.markGainStep[j] == 1.0f) {
                continue;
            }
            const int32_t k = voice.markPartialIndex[j];
            if (voice.markFollowsCurve[j] != 0) {
                return false;
            }
            if (static_cast<uint32_t>(k) < static_cast<uint32_t>(kVoicePartials)) {
                const float w = voice.markFades[j] != 0 ? heldFade : fade;
                firstWeights[k] += (voice.markGain[j] - 1.0f) * w;
                lastWeights[k] += (beforeLast[j] - 1.0f) * w;
            }
        }
        for (int32_t j = 0; j < count; ++j) {
            stepSizes[j] = voice.markGainStep[j];
            stepGains[j] = voice.markGain[j];
            if (stepSizes[j] != 1.0f) {
                voice.markGain[j] = 1.0f;
                voice.markGainStep[j] = 1.0f;
            }
        }
    }
    const bool scheduled = gatherMarkRefreshes(voice, pass, weights, changes, false);
    if (steps) {
        // The stepping marks back to their steps, at their gains after the pass (or before
        // it, where the schedule failed).
        for (int32_t j = 0; j < count; ++j) {
            if (stepSizes[j] != 1.0f) {
                voice.markGainStep[j] = stepSizes[j];
                voice.markGain[j] = scheduled ? after[j] : stepGains[j];
            }
        }
        if (scheduled) {
            const float span = static_cast<float>(std::max(frames - 1, 1));
            for (int32_t k = 0; k < kVoicePartials; ++k) {
                weights[k] += firstWeights[k];
                slopes[k] += (lastWeights[k] - firstWeights[k]) / span;
            }
        }
    }
    return scheduled;
}

// M1 tracked, held with no curve refresh left and the weights holding still but for the
// held fade (above): with key 36's energy match, all the marks are its taps (the frames
// follow the energies with and without them); else the marks that fade are (the frames
// scale them by their held fade) and the others' weights hold still.
bool gatherMarkedPartials(Voice& voice, const RenderPass& pass, float* weights, SumStageTaps& taps) {
    bool fades = false;
    if (!marksHoldApartFromFade(voice, false, true, fades)) {
        return false;
    }
    const bool energy = voice.key == 36 && voice.markTimer >= 0;
    if (marksRefreshing(voice, pass)) {
        // Key 36's taps hold still between the refreshes, each a change of them at its
        // frame (see scheduleMarkedPartials).
        return energy && !fades && gatherMarkRefreshes(voice, pass, taps.gains, taps.changes, true);
    }
    if (energy == fades) {
        return false;  // neither: the fold takes them; both: no form for it
    }
    const auto fade = static_cast<float>(markReleaseFade(voice, pass.samplePeriod));
    const int32_t count = std::min(voice.markCount, 128);
    for (int32_t j = 0; j < count; ++j) {
        const int32_t k = voice.markPartialIndex[j];
        if (static_cast<uint32_t>(k) >= static_cast<uint32_t>(kVoicePartials)) {
            continue;
        }
        const float g = voice.markGain[j] - 1.0f;
        if (energy) {
            taps.gains[k] += g * fade;
        } else if (voice.markFades[j] != 0) {
            taps.gains[k] += g;
        } else {
            weights[k] += g * fade;
        }
    }
    return true;
}

void markedPartialsFrames(Voice& voice, const RenderPass& pass, int32_t frames, const TapSums& taps, float* sumA,
                          float* sumB, float*) {
    const double period = pass.samplePeriod;
    const double e = markReleaseFade(voice, period);
    const bool energy = voice.key == 36 && voice.markTimer >= 0;
    const int32_t count = std::min(voice.markCount, 128);
    if (!energy) {
        // No curve refresh is left (see gatherMarkedPartials): each frame only moves the
        // held-frame counter on, here in a register, and the fade reads it.
        const double twoSeconds = pass.stages.partial.twoSecondsFrames;
        int32_t held = voice.markHeldFrames;
        for (int32_t i = 0; i < frames; ++i) {
            held += static_cast<int32_t>(held < twoSeconds);  // as stepHeldMarks counts
            const auto heldFade = static_cast<float>(e * markHeldFade(held, period));
            sumA[i] += heldFade * taps.a[i];
            sumB[i] += heldFade * taps.b[i];
        }
        voice.markHeldFrames = held;
        return;
    }
    for (int32_t i = 0; i < frames; ++i) {
        stepHeldMarks(voice, pass, count);
        const Sums plain = {sumA[i], sumB[i], nullptr};
        Sums sums = {plain.a + taps.a[i], plain.b + taps.b[i], nullptr};
        followKey36Energies(voice, period, plain, sums);
        scaleSums(sums, (voice.key36EnergyGain - 1.0) * (1.0 - e) + 1.0);
        sumA[i] = sums.a;
        sumB[i] = sums.b;
    }
}

// Q3: after release, key 67's listed partials fall back as the sustain pedal rises.
template <typename Sink>
void runKey67Sustain(Voice& voice, float sustainValue, Sink& sums) {
    if (voice.key67Count == 0 || voice.keyHeld != 0) {
        return;
    }
    float x = voice.key67SustainLevel;
    x += (sustainValue * 0.8f - x) * voice.key67Smoothing;
    voice.key67SustainLevel = x;
    addPartials(voice, voice.key67Partials, voice.key67Count, 8, -x, sums);
}

// Q4: the timed set's band gains refreshed at time t.
void timedSetBandGainsAt(const Voice& voice, double t, float* bandGains) {
    const double p = std::clamp((t - 0.355) * 20.0, 0.0, 25.0);
    const double envelope = clamp01((1.9 - t) * 3.389830508) * clamp01((t - 0.18) * 5.714285714);
    for (int n = 0; n < 8; ++n) {
        bandGains[n] = static_cast<float>(stepCurve(voice.timedSetCurves[n], p, 25) * envelope);
    }
}

// Q4: the timed set, eight band curves refreshed every 16 frames.
template <typename Sink>
void runTimedSet(Voice& voice, const RenderPass& pass, Sink& sums) {
    if (voice.timedSetCount == 0) {
        return;
    }
    const double period = pass.samplePeriod;
    const int32_t c = voice.timedSetFrame;
    if (c % 16 == 0) {
        timedSetBandGainsAt(voice, c * period, voice.timedSetBandGains);
    }
    const double r = std::max(1.0 - voice.timedSetReleaseFrames * 8.333333333 * period, 0.0);
    float bandWeights[8];
    for (int n = 0; n < 8; ++n) {
        bandWeights[n] = static_cast<float>(r * voice.timedSetBandGains[n]);
    }
    addGroupWeightedPartials(voice.timedSetPartials, voice.timedSetHarmonics, bandWeights, 8,
                             std::min(voice.timedSetCount, 48), sums);
    if (voice.keyHeld == 0) {
        ++voice.timedSetReleaseFrames;
    }
    ++voice.timedSetFrame;
    if (voice.timedSetFrame >= 1.9 * pass.sampleRate || r == 0.0) {
        voice.timedSetCount = 0;
    }
}

// Q5: the released set, following the sustain pedal after release.
template <typename Sink>
void runReleaseSet(Voice& voice, float sustainValue, const RenderPass& pass, Sink& sums) {
    if (voice.releaseSetCount == 0 || voice.keyHeld != 0) {
        return;
    }
    constexpr double kTimes[6] = {0, 0.0463, 0.1213, 0.2213, 0.3713, 0.5713};
    const int row = voice.key == 60 ? 0 : (voice.key == 61 ? 1 : (voice.key == 64 ? 2 : 3));
    const double t = voice.releaseSetFrame * pass.samplePeriod;
    if (t < 0.572) {
        ++voice.releaseSetFrame;
    }
    int32_t s = std::clamp(voice.releaseSetSegment, 0, 4);
    if (s < 4 && t >= kTimes[s + 1]) {
        ++s;
    }
    voice.releaseSetSegment = s;
    float l = voice.releaseSetLevel;
    l += (sustainValue - l) * voice.releaseSetSmoothing;
    voice.releaseSetLevel = l;
    const double f = spanFraction(t, kTimes[s], kTimes[s + 1]);
    const double scale = static_cast<double>(l) * voice.releaseSetWeight;
    const int32_t count = std::min(voice.releaseSetCount, 32);
    for (int32_t j = 0; j < count; ++j) {
        const int32_t set = voice.releaseSetHarmonics[j];
        if (static_cast<uint32_t>(set) < 4u) {
            const float* g = kReleaseSetCurves[row][set];
            addPartial(voice, voice.releaseSetPartials[j], (lerp<double>(g[s], g[s + 1], f) - 1.0) * scale, sums);
        }
    }
}

// Keys 60, 62, 65 and 66 match the energy of the sums with and without the held set,
// unless the set never sounds: with no weight its level holds at 0 (its target is the
// weight times the sustain value) and the match never scales.
bool heldSetMatchesEnergy(const Voice& voice, float level) {
    const int32_t key = voice.key;
    return (key == 60 || key == 62 || key == 65 || key == 66) && !(voice.heldSetWeight == 0.0f && level == 0.0f);
}

bool heldSetMatchesEnergy(const Voice& voice) { return heldSetMatchesEnergy(voice, voice.heldSetLevel); }

// What the held set's frames move: its counter, its level and the energies its match
// follows, kept apart from the voice through a run of frames (so that they stay in
// registers rather than go through the voice's memory in every frame).
struct HeldSetState {
    int32_t frame;
    float level;
    double energyPlain;
    double energyShaped;
};

HeldSetState heldSetStateOf(const Voice& voice) {
    return {voice.heldSetFrame, voice.heldSetLevel, voice.heldSetEnergyPlain, voice.heldSetEnergyShaped};
}

void keepHeldSetState(Voice& voice, const HeldSetState& state) {
    voice.heldSetFrame = state.frame;
    voice.heldSetLevel = state.level;
    voice.heldSetEnergyPlain = state.energyPlain;
    voice.heldSetEnergyShaped = state.energyShaped;
}

// The held set's time points, and the time its counter stops at.
constexpr double kHeldSetTimes[4] = {0.1227, 0.2627, 0.4427, 0.6927};
constexpr double kHeldSetEnd = 0.694;

// The held set's weights at time t, by set (harmonic group), times `level`.
void heldSetWeights(int32_t key, double t, double level, float* setWeights) {
    const int s = t < kHeldSetTimes[1] ? 0 : (t < kHeldSetTimes[2] ? 1 : 2);
    const double f = spanFraction(t, kHeldSetTimes[s], kHeldSetTimes[s + 1]);
    // Two sets side by side in one vector, each lane as lerp<double> forms it.
    const auto& curves = kPartialSetCurves[key - 60];
    for (int n = 0; n < 6; n += 2) {
        const __m128d from = _mm_setr_pd(curves[n][s], curves[n + 1][s]);
        const __m128d to = _mm_setr_pd(curves[n][s + 1], curves[n + 1][s + 1]);
        const __m128d g = _mm_add_pd(from, _mm_mul_pd(_mm_sub_pd(to, from), _mm_set1_pd(f)));
        const __m128d w = _mm_mul_pd(_mm_sub_pd(g, _mm_set1_pd(1.0)), _mm_set1_pd(level));
        _mm_storel_pi(reinterpret_cast<__m64*>(setWeights + n), _mm_cvtpd_ps(w));
    }
}

// Adds the listed partials of the held set, each with its set's weight.
template <typename Sink>
void addHeldSetPartials(const Voice& voice, const float* setWeights, Sink& sums) {
    addGroupWeightedPartials(voice.heldSetPartials, voice.heldSetHarmonics, setWeights, 6,
                             std::min(voice.heldSetCount, 40), sums);
}

// The held set's level one frame on: it follows the weight times the sustain value
// while the key is held, 0 after.
float heldSetLevelAfter(const Voice& voice, float level, float sustainValue) {
    const float target = voice.keyHeld != 0 ? voice.heldSetWeight * sustainValue : 0.0f;
    return level + (target - level) * voice.heldSetSmoothing;
}

float heldSetLevelAfter(const Voice& voice, float sustainValue) {
    return heldSetLevelAfter(voice, voice.heldSetLevel, sustainValue);
}

// Whether the held set runs, stepping its level in each frame.
bool heldSetRuns(const Voice& voice) { return voice.heldSetCount != 0 && voice.key >= 60 && voice.key <= 66; }

// Whether a step of the held set's level leaves it where it is in every frame of the pass
// (with the sustain value of the frame).
bool heldSetLevelHolds(const Voice& voice, const RenderPass& pass) {
    const int32_t frames = pass.sustainMoves ? pass.frames : std::min(pass.frames, 1);
    for (int32_t i = 0; i < frames; ++i) {
        if (heldSetLevelAfter(voice, pass.sustainValues[i]) != voice.heldSetLevel) {
            return false;
        }
    }
    return true;
}

// The held set's counter and level one frame on; returns the level its weights take.
double stepHeldSet(const Voice& voice, HeldSetState& state, float sustainValue, double period, double& t) {
    const bool held = voice.keyHeld != 0;
    t = state.frame * period;
    if (held && t < kHeldSetEnd) {
        ++state.frame;
    }
    state.level = heldSetLevelAfter(voice, state.level, sustainValue);
    return clamp01(10.0 * t) * state.level;
}

// The energy match of the held set: follows the energies of the sums without the set
// (plain) and with it (shaped), and scales the shaped sums towards the plain energy.
void matchHeldSetEnergy(const Voice& voice, HeldSetState& state, double level, Sums plain, Sums& shaped) {
    const double c = voice.heldSetSmoothing;
    state.energyPlain += (double(plain.a) * plain.a + double(plain.b) * plain.b - state.energyPlain) * c;
    state.energyShaped += (double(shaped.a) * shaped.a + double(shaped.b) * shaped.b - state.energyShaped) * c;
    if (state.energyPlain > 1e-20 && state.energyShaped > 1e-20 && level > 0.0) {
        const double ratio = std::clamp(state.energyPlain / state.energyShaped, 0.25, 4.0);
        scaleSums(shaped, (std::sqrt(ratio) - 1.0) * std::min(4.0 * level, 1.0) * 0.85 + 1.0);
    }
}

// Q6: the held set of keys 60 to 66, with an energy match (above; only on the sums
// themselves: a voice that matches energy is not additive). Only a voice that matches
// follows the energies of the sums with and without the set.
template <typename Sink>
void runHeldSet(Voice& voice, float sustainValue, const RenderPass& pass, Sink& sums) {
    constexpr bool kSums = std::is_same_v<Sink, Sums>;
    const int32_t key = voice.key;
    if (voice.heldSetCount == 0 || key < 60 || key > 66) {
        return;
    }
    double t = 0.0;
    HeldSetState state = heldSetStateOf(voice);
    const double level = stepHeldSet(voice, state, sustainValue, pass.samplePeriod, t);
    Sink shaped = sums;
    float setWeights[6];
    heldSetWeights(key, t, level, setWeights);
    addHeldSetPartials(voice, setWeights, shaped);
    if constexpr (kSums) {
        if (heldSetMatchesEnergy(voice, state.level)) {
            matchHeldSetEnergy(voice, state, level, sums, shaped);
        }
    }
    keepHeldSetState(voice, state);
    if (voice.keyHeld == 0 && voice.heldSetLevel < 0.0001f) {
        voice.heldSetCount = 0;
    }
    sums = shaped;
}

// Q6a: key 34 adds the real part of one partial to A.
void runKey34Split(const Voice& voice, Sums& sums) {
    const int32_t k = voice.key34SplitPartial;
    if (static_cast<uint32_t>(k) < static_cast<uint32_t>(kVoicePartials)) {
        sums.a += voice.stateRe[k] * voice.key34SplitWeight;
    }
}

// Q6a tracked: its tap is the partial's real part, by its weight.
bool gatherKey34Split(Voice& voice, const RenderPass&, float*, SumStageTaps& taps) {
    const int32_t k = voice.key34SplitPartial;
    if (static_cast<uint32_t>(k) >= static_cast<uint32_t>(voice.paddedPartialCount)) {
        return false;  // outside the bank, or a partial it does not turn
    }
    taps.realParts[k] += voice.key34SplitWeight;
    return true;
}

void key34SplitFrames(Voice&, const RenderPass&, int32_t frames, const TapSums& taps, float* sumA, float*, float*) {
    for (int32_t i = 0; i < frames; ++i) {
        sumA[i] += taps.realParts[i];
    }
}

// Q6b: key 78 draws its two sums together, less and less as its level decays.
void runKey78Blend(Voice& voice, Sums& sums) {
    if (voice.key != 78) {
        return;
    }
    const float x = voice.key78Level;
    const float a = (sums.a - sums.b) * (1.0f - x) * 0.5f;
    sums.a -= a;
    sums.b += a;
    voice.key78Level = std::max(x * voice.key78Decay, 0.15f);
}

// A fundamental curve: values at the time points below, up to point `last`.
struct FundamentalCurve {
    double values[12];
    int32_t last;
};

constexpr double kFundamentalCurveTimes[12] = {0.1, 0.26, 0.46, 0.71, 0.96, 1.21,
                                               1.46, 1.71, 1.86, 2.06, 2.26, 2.41};
constexpr FundamentalCurve kKey61FundamentalCurve = {
    {1, 0.832, 0.716, 0.496, 0.295, 0.164, 0.106, 0.117, 0.173, 0.257, 0.349, 0.413}, 11};
constexpr FundamentalCurve kKey64FundamentalCurve = {
    {1, 0.741, 0.513, 0.343, 0.224, 0.257, 0.49, 2.54, 2.3, 0.741, 0.477, 0.394}, 11};
// Key 69's curve; it has eight points, so it ends at point 7 for any other key too.
constexpr FundamentalCurve kOtherFundamentalCurve = {{1, 0.638, 0.452, 0.285, 0.15, 0.0355, 0.112, 0.195}, 7};

const FundamentalCurve& fundamentalCurveOf(int32_t key) {
    return key == 61 ? kKey61FundamentalCurve : (key == 64 ? kKey64FundamentalCurve : kOtherFundamentalCurve);
}

// Whether the curve swells up to 1.71 s (key 64, key 69 with a swell weight).
bool fundamentalCurveSwells(const Voice& voice) {
    return (voice.key == 69 && voice.key69SwellWeight > 0.0f) || voice.key == 64;
}

// The fundamental curve's value on its points at time t, from segment s on.
double fundamentalCurveValue(const FundamentalCurve& curve, double t, int32_t& s) {
    const int32_t last = curve.last;
    s = std::clamp(s, 0, last);
    while (s < last && t >= kFundamentalCurveTimes[s + 1]) {
        ++s;
    }
    const double* v = curve.values;
    double w = v[s];
    if (s < last) {
        w += spanFraction(t, kFundamentalCurveTimes[s], kFundamentalCurveTimes[s + 1]) * (v[s + 1] - v[s]);
    }
    return w;
}

// One frame of the fundamental curve: steps its counter, its segment and key 61's
// decaying factor m; returns the curve's value on its points and leaves m (1 for other
// keys) and the swell of keys 64 and 69 (1 without it) in m and swell.
double stepFundamentalCurve(Voice& voice, const RenderPass& pass, double& m, double& swell) {
    const int32_t key = voice.key;
    const FundamentalCurve& curve = fundamentalCurveOf(key);
    const double t = voice.decayAgeFrames * pass.samplePeriod;
    if (t < kFundamentalCurveTimes[curve.last]) {
        ++voice.decayAgeFrames;
    }
    const double w = fundamentalCurveValue(curve, t, voice.fundamentalCurveSegment);
    m = 1.0;
    if (key == 61) {
        const float decayed = std::max(voice.key61FundamentalGain * voice.key61Decay, 0.365173995f);
        voice.key61FundamentalGain = decayed;
        m = decayed;
    }
    swell = 1.0;
    if (fundamentalCurveSwells(voice)) {
        const double a = clamp01((t - 0.15) * 1.538461538);
        const double b = clamp01((1.71 - t) * 1.408450704);
        if (key == 69) {
            swell = std::exp2(0.1660964048 * 2.5 * voice.key69SwellWeight * a * a * b);
        } else {
            swell = std::exp2(0.1328771238 * voice.key64RampWeight * a * a * b);
        }
    }
    return w;
}

// Q6c: the gain curve of both strings' fundamentals (keys 61, 64, 69); key 61's value
// goes to key61Curve.
template <typename Sink>
void runFundamentalCurve(Voice& voice, const RenderPass& pass, float& key61Curve, Sink& sums) {
    if (voice.fundamentalCurveOffset < 0) {
        return;
    }
    double m = 1.0;
    double swell = 1.0;
    double w = stepFundamentalCurve(voice, pass, m, swell) * m;  // (x 1 is exact for the others)
    if (voice.key == 61) {
        key61Curve = static_cast<float>(w);
    }
    w *= swell;
    addPartial(voice, 0, w - 1.0, sums);
    addPartial(voice, voice.fundamentalCurveOffset, w - 1.0, sums);
}

// Q6d: a damping dip of up to two listed partials (key 41 and others).
template <typename Sink>
void runKey41Dip(Voice& voice, const RenderPass& pass, Sink& sums) {
    if (voice.key41PartialCount == 0) {
        return;
    }
    const bool key41 = voice.key == 41;
    const double t = voice.key41Frame * pass.samplePeriod;
    if (voice.key41Frame < pass.sampleRate * (key41 ? 0.95 : 0.18)) {
        ++voice.key41Frame;
    }
    double a;
    if (key41) {
        a = -0.8 * clamp01((0.95 - t) * 3.333333333);
        if (t < 0.38) {
            a += 0.72 * std::min({1.0, 15.38461538 * t, 5.0 * (0.38 - t)});
        }
    } else {
        a = 0.44 * clamp01((0.18 - t) * 6.896551724);
    }
    addPartials(voice, voice.key41PartialList, voice.key41PartialCount, 2, -a * voice.key41DampRate, sums);
}

// Q7: a 38-point curve of two partials (key 93), 40 ms apart from 25 ms on.
template <typename Sink>
void runKey93Curve(Voice& voice, const RenderPass& pass, Sink& sums) {
    if (voice.key93PartialFirst < 0) {
        return;
    }
    addTwoPartialCurve(voice, voice.key93CurveFrame, pass.samplePeriod, 0.025, 25.0, voice.key93SetValues, 37,
                       voice.key93PartialFirst, voice.key93PartialSecond, sums);
}

// One frame of key 64's curve: steps its counter; returns whether the frame weighs its
// two partials, by w.
bool stepKey64Curve(Voice& voice, const RenderPass& pass, float heldSetLevel, double& w) {
    constexpr double kTimes[7] = {0, 0.446, 0.546, 0.72, 0.82, 0.9, 0.98};
    const double t = voice.key64CurveFrame * pass.samplePeriod;
    if (voice.key64CurveFrame < 0.98 * pass.sampleRate) {
        ++voice.key64CurveFrame;
    }
    if (!(t < 0.98)) {
        return false;  // the curve has faded out
    }
    const std::size_t k = firstAbove(kTimes, 7, t);
    const float* v = voice.key64SetGains;
    w = lerp<double>(v[k - 1], v[k], (t - kTimes[k - 1]) / (kTimes[k] - kTimes[k - 1])) *
        clamp01((0.98 - t) * 3.846153846) * heldSetLevel * 0.65;
    return true;
}

// Q8: a seven-point curve of two partials (key 64), scaled by the held set's level.
void runKey64Curve(Voice& voice, const RenderPass& pass, Sums& sums) {
    double w = 0.0;
    if (voice.key64PartialFirst < 0 || !stepKey64Curve(voice, pass, voice.heldSetLevel, w)) {
        return;
    }
    addPartial(voice, voice.key64PartialFirst, w, sums);
    addPartial(voice, voice.key64PartialSecond, w, sums);
}

int partialPairsRow(int32_t key) {
    switch (key) {
        case 46: return 4;
        case 47: return 5;
        case 50: return 6;
        case 51: return 15;
        case 53: return 14;
        case 60: return 3;
        case 62: return 0;
        case 64: return 11;
        case 65: return 12;
        case 73: return 13;
        case 80: return 10;
        case 81: return 7;
        default: return 8;
    }
}

// Q9: gain curves of up to three partial pairs over nine time points.
template <typename Sink>
void runPartialPairs(Voice& voice, const RenderPass& pass, Sink& sums) {
    if (!(voice.partialPairsWeight > 0.0f)) {
        return;
    }
    constexpr double kTimes[9] = {0.056, 0.166, 0.286, 0.496, 0.646, 0.886, 1.046, 1.296, 1.546};
    const int32_t key = voice.key;
    const double t = voice.partialPairsFrame * pass.samplePeriod;
    if (t < (voice.key80PairDepth > 0.0f ? 1.68 : 1.546)) {
        ++voice.partialPairsFrame;
    }
    int32_t s = std::clamp(voice.partialPairsSegment, 0, 7);
    if (s < 7 && t >= kTimes[s + 1]) {
        ++s;
    }
    voice.partialPairsSegment = s;
    const double f = spanFraction(t, kTimes[s], kTimes[s + 1]);
    double shape = 1.0;
    if (voice.key80PairDepth > 0.0f) {
        shape *= 1.0 - (window(t, 0.67, 2.173913043, 1.32, 5.263157895) + window(t, 1.47, 10.0, 1.68, 9.090909091)) *
                           voice.key80PairDepth;
    }
    if (voice.key81PairDepth > 0.0f) {
        shape *= window(t, 0.7, 4.0, 1.19, 4.347826087) * voice.key81PairDepth + 1.0;
    }
    const int row = partialPairsRow(key);
    const int passes = key == 62 ? 3 : (key == 87 ? 2 : 1);
    for (int p = 0; p < passes; ++p) {
        const float* g = kPartialPairCurves[row + p];
        double w = lerp<double>(g[s], g[s + 1], f);
        const bool key87Second = key == 87 && p == 1;
        const double scale = key87Second ? voice.key87PairDepth : voice.partialPairsWeight;
        if (key == 64 && t < 0.056 && !key87Second) {
            w = clamp01((t - 0.03) * 38.46153846) * (w - 1.0) + 1.0;
        }
        w *= shape;
        addPartial(voice, voice.partialPairs[p][0], (w - 1.0) * scale, sums);
        addPartial(voice, voice.partialPairs[p][1], (w - 1.0) * scale, sums);
    }
}

// Q9 held still: the curves' counter has stopped and their segment is final.
bool foldPartialPairs(Voice& voice, const RenderPass& pass, float* weights) {
    constexpr double kSegmentEnds[8] = {0.166, 0.286, 0.496, 0.646, 0.886, 1.046, 1.296, 1.546};
    const double t = voice.partialPairsFrame * pass.samplePeriod;
    const int32_t s = std::clamp(voice.partialPairsSegment, 0, 7);
    if (!(voice.partialPairsWeight > 0.0f) || t < (voice.key80PairDepth > 0.0f ? 1.68 : 1.546) ||
        (s < 7 && t >= kSegmentEnds[s])) {
        return false;
    }
    return gatherWeights(voice, weights, [&](PartialWeights& sink) { runPartialPairs(voice, pass, sink); });
}

// Q9 moving along straight lines: the counter runs on through the whole pass and none of
// the time points (nor the ends of key 64's onset ramp) falls inside it. Keys 80 and 81
// shape the curves by windows and stay frame by frame.
bool rampPartialPairs(Voice& voice, const RenderPass& pass, float* weights, float* slopes) {
    constexpr double kBends[10] = {0.03, 0.056, 0.166, 0.286, 0.496, 0.646, 0.886, 1.046, 1.296, 1.546};
    if (!(voice.partialPairsWeight > 0.0f) || voice.key80PairDepth > 0.0f || voice.key81PairDepth > 0.0f) {
        return false;
    }
    const int32_t start = voice.partialPairsFrame;
    const int32_t segment = voice.partialPairsSegment;
    const double t0 = start * pass.samplePeriod;
    const double tLast = (start + pass.frames - 1) * pass.samplePeriod;
    if (!(tLast < kBends[9]) || bendsWithin(kBends, 10, t0, tLast)) {
        return false;
    }
    return gatherRamp(
        voice, pass.frames, weights, slopes,
        [&](int32_t i) {
            voice.partialPairsFrame = start + i;
            if (i == 0) {
                voice.partialPairsSegment = segment;
            }
        },
        [&](PartialWeights& sink) { runPartialPairs(voice, pass, sink); });
}

// Q6d: its counter stops at its end (0.95 s for key 41, 0.18 s for the others), and
// its weights hold still from there; before, they move along straight lines between
// the bends of its windows.
double key41DipEnd(const Voice& voice) { return voice.key == 41 ? 0.95 : 0.18; }

bool foldKey41Dip(Voice& voice, const RenderPass& pass, float* weights) {
    if (voice.key41PartialCount == 0 || voice.key41Frame < pass.sampleRate * key41DipEnd(voice)) {
        return false;
    }
    return gatherWeights(voice, weights, [&](PartialWeights& sink) { runKey41Dip(voice, pass, sink); });
}

bool rampKey41Dip(Voice& voice, const RenderPass& pass, float* weights, float* slopes) {
    constexpr double kKey41Bends[5] = {0.065, 0.18, 0.38, 0.65, 0.95};
    constexpr double kOtherBends[2] = {0.035, 0.18};
    if (voice.key41PartialCount == 0) {
        return false;
    }
    const int32_t start = voice.key41Frame;
    const double end = key41DipEnd(voice);
    if (!((start + pass.frames - 1) < pass.sampleRate * end)) {
        return false;  // the counter stops inside the pass
    }
    const bool key41 = voice.key == 41;
    return rampCounter(voice, voice.key41Frame, pass.samplePeriod, pass.frames, key41 ? kKey41Bends : kOtherBends,
                       key41 ? 5 : 2, end, weights, slopes,
                       [&](PartialWeights& sink) { runKey41Dip(voice, pass, sink); });
}

// Q4 between its refreshes: while the key is held its release factor stays 1, and the
// set must not end inside the pass.
bool scheduleTimedSet(Voice& voice, const RenderPass& pass, float* weights, float*, PartialGainChanges& changes) {
    if (voice.timedSetCount == 0 || voice.keyHeld == 0 || voice.timedSetReleaseFrames != 0) {
        return false;
    }
    const int32_t start = voice.timedSetFrame;
    if (!(start + pass.frames < 1.9 * pass.sampleRate)) {
        return false;
    }
    float bandGains[8];
    std::copy(voice.timedSetBandGains, voice.timedSetBandGains + 8, bandGains);
    return gatherSchedule(
        voice, pass.frames, weights, changes, [&](int32_t i) { return nextOnGrid(start, i, 16); },
        [&](int32_t i) { voice.timedSetFrame = start + i; },
        [&](PartialWeights& sink) {
            runTimedSet(voice, pass, sink);
            return true;
        },
        [&] {
            voice.timedSetFrame = start;
            std::copy(bandGains, bandGains + 8, voice.timedSetBandGains);
        },
        [&](int32_t i) {
            // Held, the release factor stays 1: band gains equal to the last ones weigh
            // every partial alike. Looked for only before 0.18 s, where the envelope keeps
            // them 0 (they move at every refresh after it).
            const double t = (start + i) * pass.samplePeriod;
            if (!(t < 0.18)) {
                return false;
            }
            float refreshed[8];
            timedSetBandGainsAt(voice, t, refreshed);
            if (!std::equal(refreshed, refreshed + 8, voice.timedSetBandGains)) {
                return false;
            }
            std::copy(refreshed, refreshed + 8, voice.timedSetBandGains);
            return true;
        });
}

// Q5 held still: its counter stopped (from 0.572 s on), on its last segment, and a level
// that every frame's sustain value leaves as it is (it has settled on the pedal's value,
// to as near as its steps can reach).
bool foldReleaseSet(Voice& voice, const RenderPass& pass, float* weights) {
    if (voice.releaseSetCount == 0 || voice.keyHeld != 0 || voice.releaseSetSegment < 4 ||
        !(voice.releaseSetFrame * pass.samplePeriod >= 0.572)) {
        return false;
    }
    const float level = voice.releaseSetLevel;
    const bool settled = std::all_of(pass.sustainValues, pass.sustainValues + pass.frames, [&](float sustainValue) {
        return level + (sustainValue - level) * voice.releaseSetSmoothing == level;
    });
    return settled && gatherWeights(voice, weights, [&](PartialWeights& sink) {
               runReleaseSet(voice, pass.sustainValues[0], pass, sink);
           });
}

// Q3 held still: released, with a level that every frame's sustain value leaves as it is
// (settled on the pedal's value, to as near as its steps reach).
bool foldKey67Sustain(Voice& voice, const RenderPass& pass, float* weights) {
    if (voice.key67Count == 0 || voice.keyHeld != 0) {
        return false;
    }
    const float level = voice.key67SustainLevel;
    const bool settled = std::all_of(pass.sustainValues, pass.sustainValues + pass.frames, [&](float sustainValue) {
        return level + (sustainValue * 0.8f - level) * voice.key67Smoothing == level;
    });
    return settled && gatherWeights(voice, weights, [&](PartialWeights& sink) {
               runKey67Sustain(voice, pass.sustainValues[0], sink);
           });
}

// Q3 tracked while its level moves: its taps are its partials at weight 1, which each
// frame weighs by minus the level it steps to with the frame's sustain value.
bool gatherKey67Sustain(Voice& voice, const RenderPass&, float*, SumStageTaps& taps) {
    if (voice.key67Count == 0 || voice.keyHeld != 0) {
        return false;
    }
    return gatherWeights(voice, taps.gains, [&](PartialWeights& sink) {
        addPartials(voice, voice.key67Partials, voice.key67Count, 8, 1.0, sink);
    });
}

void key67SustainFrames(Voice& voice, const RenderPass& pass, int32_t frames, const TapSums& taps, float* sumA,
                        float* sumB, float*) {
    float x = voice.key67SustainLevel;
    for (int32_t i = 0; i < frames; ++i) {
        x += (pass.sustainValues[i] * 0.8f - x) * voice.key67Smoothing;
        sumA[i] += -x * taps.a[i];
        sumB[i] += -x * taps.b[i];
    }
    voice.key67SustainLevel = x;
}

// Q7 held still once its counter stops at the curve's last point; before, moving along
// straight lines between the curve's points.
bool foldKey93Curve(Voice& voice, const RenderPass& pass, float* weights) {
    return voice.key93PartialFirst >= 0 &&
           foldCurveAtEnd(voice, voice.key93CurveFrame, pass.samplePeriod, 0.025, 25.0, 37.0, weights,
                          [&](PartialWeights& sink) { runKey93Curve(voice, pass, sink); });
}

bool rampKey93Curve(Voice& voice, const RenderPass& pass, float* weights, float* slopes) {
    return voice.key93PartialFirst >= 0 &&
           rampCurveCounter(voice, voice.key93CurveFrame, pass.samplePeriod, pass.frames, 0.025, 25.0, 37.0, weights,
                            slopes, [&](PartialWeights& sink) { runKey93Curve(voice, pass, sink); });
}

bool marksAdditive(const Voice& v) { return !(v.key == 36 && v.markTimer >= 0); }

// The held set of the keys that do not match energy only weighs partials.
bool heldSetAdditive(const Voice& v) { return !heldSetMatchesEnergy(v); }

// Q6 held still: for a key that only weighs partials, once a frame leaves the set as it
// found it (the key held, its counter stopped past its last time point and its level
// settled on its target, so that a smoothing step no longer moves it), every frame of
// the pass weighs the same. Else changes nothing and returns false.
bool foldHeldSet(Voice& voice, const RenderPass& pass, float* weights) {
    if (voice.keyHeld == 0 || !heldSetAdditive(voice) || !heldSetLevelHolds(voice, pass)) {
        return false;
    }
    const int32_t frame = voice.heldSetFrame;
    const float level = voice.heldSetLevel;
    float probe[kVoicePartials] = {};
    PartialWeights probeSink = {probe};
    runHeldSet(voice, pass.sustainValues[0], pass, probeSink);
    if (voice.heldSetFrame != frame || voice.heldSetLevel != level) {
        voice.heldSetFrame = frame;
        voice.heldSetLevel = level;
        return false;
    }
    return gatherWeights(voice, weights,
                         [&](PartialWeights& sink) { runHeldSet(voice, pass.sustainValues[0], pass, sink); });
}

// Q6 tracked, while the key is held: its taps are the sets' weights at level 1 (each
// frame scales their sums by the level it steps to, and matches energy with them), held
// still once its counter has stopped, else moving along straight lines while the counter
// runs on through the whole pass with no time point inside it.
bool gatherHeldSet(Voice& voice, const RenderPass& pass, float*, SumStageTaps& taps) {
    if (voice.keyHeld == 0) {
        return false;
    }
    const int32_t frames = pass.frames;
    const double t0 = voice.heldSetFrame * pass.samplePeriod;
    const double tLast = (voice.heldSetFrame + frames - 1) * pass.samplePeriod;
    double t1 = t0;
    if (!curveStraightThroughPass(t0, tLast, kHeldSetTimes, 4, kHeldSetEnd, t1)) {
        return false;
    }
    float setWeights[2][6];
    float weights[2][kVoicePartials] = {};
    for (int end = 0; end < 2; ++end) {
        heldSetWeights(voice.key, end == 0 ? t0 : t1, 1.0, setWeights[end]);
        PartialWeights sink = {weights[end]};
        addHeldSetPartials(voice, setWeights[end], sink);
        if (!weighsTurnedPartials(voice, weights[end])) {
            return false;
        }
    }
    const float steps = static_cast<float>(std::max(frames - 1, 1));
    for (int32_t k = 0; k < kVoicePartials; ++k) {
        taps.gains[k] += weights[0][k];
        taps.slopes[k] += (weights[1][k] - weights[0][k]) / steps;
    }
    return true;
}

void heldSetFrames(Voice& voice, const RenderPass& pass, int32_t frames, const TapSums& taps, float* sumA,
                   float* sumB, float*) {
    HeldSetState state = heldSetStateOf(voice);
    for (int32_t i = 0; i < frames; ++i) {
        double t = 0.0;
        const double level = stepHeldSet(voice, state, pass.sustainValues[i], pass.samplePeriod, t);
        const auto scale = static_cast<float>(level);
        const Sums plain = {sumA[i], sumB[i], nullptr};
        Sums shaped = {plain.a + scale * taps.a[i], plain.b + scale * taps.b[i], nullptr};
        if (heldSetMatchesEnergy(voice, state.level)) {
            matchHeldSetEnergy(voice, state, level, plain, shaped);
        }
        sumA[i] = shaped.a;
        sumB[i] = shaped.b;
    }
    keepHeldSetState(voice, state);
}

// Q6c holding still or moving along straight lines, for keys other than 61 (whose curve
// also follows a decaying factor, and which a later stage reads) while the late swell of
// the sums, which reads the curve's counter, is off: held still once its counter has
// stopped at the last point; moving while its counter runs on through the pass with no
// point inside it and no swell on the curve (key 64's and key 69's end at 1.71 s).
bool fundamentalCurveFolds(const Voice& voice) {
    return voice.fundamentalCurveOffset >= 0 && voice.key != 61 && !(voice.damperRateA > 0.0f);
}

bool foldFundamentalCurve(Voice& voice, const RenderPass& pass, float* weights) {
    const int32_t last = fundamentalCurveOf(voice.key).last;
    if (!fundamentalCurveFolds(voice) || voice.decayAgeFrames * pass.samplePeriod < kFundamentalCurveTimes[last]) {
        return false;
    }
    float key61Curve = 1.0f;
    return gatherWeights(voice, weights,
                         [&](PartialWeights& sink) { runFundamentalCurve(voice, pass, key61Curve, sink); });
}

bool rampFundamentalCurve(Voice& voice, const RenderPass& pass, float* weights, float* slopes) {
    const int32_t last = fundamentalCurveOf(voice.key).last;
    if (!fundamentalCurveFolds(voice) ||
        (fundamentalCurveSwells(voice) && voice.decayAgeFrames * pass.samplePeriod < 1.71)) {
        return false;
    }
    float key61Curve = 1.0f;
    return rampCounter(voice, voice.decayAgeFrames, pass.samplePeriod, pass.frames, kFundamentalCurveTimes, last + 1,
                       kFundamentalCurveTimes[last], weights, slopes,
                       [&](PartialWeights& sink) { runFundamentalCurve(voice, pass, key61Curve, sink); });
}

// Q6c tracked, while the late swell of the sums (which reads its counter frame by frame)
// is off or its counter has stopped: its taps are the curve's value on its points, held
// still once its counter has stopped, else moving along straight lines while the counter
// runs on through the pass with no point inside it; each frame scales them by key 61's
// decaying factor and the swell of keys 64 and 69. The -1 of its weights holds still.
bool gatherFundamentalCurve(Voice& voice, const RenderPass& pass, float* weights, SumStageTaps& taps) {
    const int32_t offset = voice.fundamentalCurveOffset;
    if (offset < 0 || offset >= voice.paddedPartialCount || voice.paddedPartialCount == 0) {
        return false;
    }
    const FundamentalCurve& curve = fundamentalCurveOf(voice.key);
    const double end = kFundamentalCurveTimes[curve.last];
    const int32_t frames = pass.frames;
    const double t0 = voice.decayAgeFrames * pass.samplePeriod;
    if (voice.damperRateA > 0.0f && t0 < end) {
        return false;
    }
    const double tLast = (voice.decayAgeFrames + frames - 1) * pass.samplePeriod;
    double t1 = t0;
    if (!curveStraightThroughPass(t0, tLast, kFundamentalCurveTimes, curve.last + 1, end, t1)) {
        return false;
    }
    int32_t s = voice.fundamentalCurveSegment;
    const auto first = static_cast<float>(fundamentalCurveValue(curve, t0, s));
    const auto last = static_cast<float>(fundamentalCurveValue(curve, t1, s));
    const float slope = (last - first) / static_cast<float>(std::max(frames - 1, 1));
    for (const int32_t k : {0, offset}) {
        weights[k] -= 1.0f;
        taps.gains[k] += first;
        taps.slopes[k] += slope;
    }
    return true;
}

void fundamentalCurveFrames(Voice& voice, const RenderPass& pass, int32_t frames, const TapSums& taps, float* sumA,
                            float* sumB, float*) {
    for (int32_t i = 0; i < frames; ++i) {
        double m = 1.0;
        double swell = 1.0;
        stepFundamentalCurve(voice, pass, m, swell);
        const auto scale = static_cast<float>(m * swell);
        sumA[i] += scale * taps.a[i];
        sumB[i] += scale * taps.b[i];
    }
}

// Q8 tracked: its taps are its two partials at weight 1, which each frame weighs by the
// curve and the held set's level. The held set steps that level before this stage in
// each frame (tracked, or holding still); the frames step it again from where it stood
// before the pass (the taps' start value), as the held set did.
bool gatherKey64Curve(Voice& voice, const RenderPass&, float*, SumStageTaps& taps) {
    if (voice.key64PartialFirst < 0) {
        return false;
    }
    taps.start = voice.heldSetLevel;
    return gatherWeights(voice, taps.gains, [&](PartialWeights& sink) {
        addPartial(voice, voice.key64PartialFirst, 1.0, sink);
        addPartial(voice, voice.key64PartialSecond, 1.0, sink);
    });
}

void key64CurveFrames(Voice& voice, const RenderPass& pass, int32_t frames, const TapSums& taps, float* sumA,
                      float* sumB, float*) {
    const bool levelSteps = heldSetRuns(voice);
    float level = taps.start;
    for (int32_t i = 0; i < frames; ++i) {
        if (levelSteps) {
            level = heldSetLevelAfter(voice, level, pass.sustainValues[i]);
        }
        double w = 0.0;
        if (stepKey64Curve(voice, pass, level, w)) {
            sumA[i] += static_cast<float>(w) * taps.a[i];
            sumB[i] += static_cast<float>(w) * taps.b[i];
        }
    }
}

// Q8 once its curve has faded out and its counter stopped: it adds nothing.
bool foldKey64Curve(Voice& voice, const RenderPass& pass, float*) {
    return voice.key64PartialFirst >= 0 && !(voice.key64CurveFrame < 0.98 * pass.sampleRate) &&
           !(voice.key64CurveFrame * pass.samplePeriod < 0.98);
}

} // namespace

extern const SumStageFold kSetStageFolds[kSetStageCount] = {
    {marksAdditive, foldMarkedPartials, rampMarkedPartials, scheduleMarkedPartials,
     {gatherMarkedPartials, markedPartialsFrames}},  // marked partials
    // key-67 sustain
    {alwaysAdditive, foldKey67Sustain, nullptr, nullptr, {gatherKey67Sustain, key67SustainFrames}},
    {alwaysAdditive, nullptr, nullptr, scheduleTimedSet},  // timed set
    {alwaysAdditive, foldReleaseSet},                      // released set
    {heldSetAdditive, foldHeldSet, nullptr, nullptr, {gatherHeldSet, heldSetFrames}},  // held set: keys 60, 62,
                                                                                        // 65, 66 match energy
    {alwaysAdditive, nullptr, nullptr, nullptr, {gatherKey34Split, key34SplitFrames}},  // key-34 split
    {nullptr, nullptr},                                    // key-78 blend: mixes the sums
    {alwaysAdditive, foldFundamentalCurve, rampFundamentalCurve, nullptr,
     {gatherFundamentalCurve, fundamentalCurveFrames}},  // fundamental curve
    {alwaysAdditive, foldKey41Dip, rampKey41Dip},          // key-41 dip
    {alwaysAdditive, foldKey93Curve, rampKey93Curve},      // key-93 curve
    {alwaysAdditive, foldKey64Curve, nullptr, nullptr, {gatherKey64Curve, key64CurveFrames}},  // key-64 curve
    {alwaysAdditive, foldPartialPairs, rampPartialPairs},  // partial pairs
};

extern constexpr SumStage kSetStages[kSetStageCount] = {
    {[](const Voice& v, const RenderPass&) { return v.markCount > 0 || (v.key == 36 && v.markTimer >= 0); },
     [](StageContext& c, Sums s) { runMarkedPartials(c.voice, c.pass, s); return s; }},
    {[](const Voice& v, const RenderPass&) { return v.key67Count != 0 && v.keyHeld == 0; },
     [](StageContext& c, Sums s) { runKey67Sustain(c.voice, c.pass.sustainValues[c.frame.index], s); return s; }},
    {[](const Voice& v, const RenderPass&) { return v.timedSetCount != 0; },
     [](StageContext& c, Sums s) { runTimedSet(c.voice, c.pass, s); return s; }},
    {[](const Voice& v, const RenderPass&) { return v.releaseSetCount != 0 && v.keyHeld == 0; },
     [](StageContext& c, Sums s) { runReleaseSet(c.voice, c.pass.sustainValues[c.frame.index], c.pass, s); return s; }},
    {[](const Voice& v, const RenderPass&) { return v.heldSetCount != 0 && v.key >= 60 && v.key <= 66; },
     [](StageContext& c, Sums s) { runHeldSet(c.voice, c.pass.sustainValues[c.frame.index], c.pass, s); return s; }},
    {[](const Voice& v, const RenderPass&) { return v.key34SplitPartial >= 0; },
     [](StageContext& c, Sums s) { runKey34Split(c.voice, s); return s; }},
    {[](const Voice& v, const RenderPass&) { return v.key == 78; },
     [](StageContext& c, Sums s) { runKey78Blend(c.voice, s); return s; }},
    {[](const Voice& v, const RenderPass&) { return v.fundamentalCurveOffset >= 0; },
     [](StageContext& c, Sums s) {
         runFundamentalCurve(c.voice, c.pass, c.frame.key61FundamentalCurve, s);
         return s;
     }},
    {[](const Voice& v, const RenderPass&) { return v.key41PartialCount != 0; },
     [](StageContext& c, Sums s) { runKey41Dip(c.voice, c.pass, s); return s; }},
    {[](const Voice& v, const RenderPass&) { return v.key93PartialFirst >= 0; },
     [](StageContext& c, Sums s) { runKey93Curve(c.voice, c.pass, s); return s; }},
    {[](const Voice& v, const RenderPass&) { return v.key64PartialFirst >= 0; },
     [](StageContext& c, Sums s) { runKey64Curve(c.voice, c.pass, s); return s; }},
    {[](const Voice& v, const RenderPass&) { return v.partialPairsWeight > 0.0f; },
     [](StageContext& c, Sums s) { runPartialPairs(c.voice, c.pass, s); return s; }},
};

uint64_t setStageGates(const Voice& voice, const RenderPass& pass) { return gatesOf<kSetStages>(voice, pass); }

} // namespace partial_sums

uint64_t partialSumStageMask(const Voice& voice, const RenderPass& pass) {
    using namespace partial_sums;
    return setStageGates(voice, pass) | pairStageGates(voice, pass) << kSetStageCount;
}

FoldedSumStages foldSteadyPartialSumStages(Voice& voice, const RenderPass& pass, uint64_t stages, float* gains,
                                           float* slopes, PartialGainChanges* changes) {
    using namespace partial_sums;
    if (changes != nullptr) {
        changes->count = 0;
        changes->next = 0;
    }
    // A stage's additions may move to the bank only while every stage before it also just
    // adds: the first one that changes the sums otherwise ends the folding.
    float weights[kVoicePartials] = {};
    float steps[kVoicePartials] = {};
    uint64_t folded = 0;
    bool ramped = false;
    for (uint64_t rest = stages; rest != 0; rest &= rest - 1) {
        const int i = std::countr_zero(rest);
        const SumStageFold& stage = foldOfStage(i);
        if (stage.fold != nullptr && stage.fold(voice, pass, weights)) {
            folded |= uint64_t{1} << i;
        } else if (slopes != nullptr && stage.ramp != nullptr && stage.ramp(voice, pass, weights, steps)) {
            folded |= uint64_t{1} << i;
            ramped = true;
        } else if (changes != nullptr && stage.schedule != nullptr &&
                   stage.schedule(voice, pass, weights, slopes != nullptr ? steps : nullptr, *changes)) {
            folded |= uint64_t{1} << i;
            ramped = ramped || (slopes != nullptr && std::any_of(steps, steps + kVoicePartials,
                                                                 [](float step) { return step != 0.0f; }));
        } else if (stage.additive == nullptr || !stage.additive(voice)) {
            break;
        }
    }
    if (folded == 0) {
        return {stages, false};
    }
    for (int k = 0; k < kVoicePartials; ++k) {
        gains[k] = 1.0f + weights[k];
    }
    if (ramped) {
        std::copy(steps, steps + kVoicePartials, slopes);
    }
    return {stages & ~folded, true, ramped};
}

namespace {

// Whether a tracked stage weighs partial k: in its taps, or in the sums added after it.
bool weighsPartial(const TrackedSumStage& stage, int32_t k) {
    const SumStageTaps& taps = stage.taps;
    const PartialGainChanges& changes = taps.changes;
    return taps.gains[k] != 0.0f || taps.slopes[k] != 0.0f || taps.quadrature[k] != 0.0f ||
           taps.realParts[k] != 0.0f || stage.after[k] != 0.0f || stage.afterSlopes[k] != 0.0f ||
           std::any_of(changes.deltas, changes.deltas + changes.count, [k](const float* delta) { return delta[k] != 0.0f; });
}

} // namespace

bool trackSteadyPartialSumStages(Voice& voice, const RenderPass& pass, uint64_t stages, float* weights,
                                 TrackedSumStages& tracked, Voice& scratch, std::span<const int32_t> apart) {
    using namespace partial_sums;
    tracked.count = 0;
    tracked.setGainProduct = false;
    // A stage that neither folds nor is tracked changes nothing, nor does a gather; a fold
    // does, so the voice is put aside before the first fold that a later stage may undo.
    bool restores = false;
    float own[kVoicePartials] = {};
    for (uint64_t rest = stages; rest != 0; rest &= rest - 1) {
        const int i = std::countr_zero(rest);
        const SumStageFold& stage = foldOfStage(i);
        TrackedSumStage* last = tracked.count > 0 ? &tracked.stages[tracked.count - 1] : nullptr;
        if (stage.track.gather != nullptr && tracked.count < TrackedSumStages::kCapacity) {
            TrackedSumStage& next = tracked.stages[tracked.count];
            next.taps.clear();
            std::fill(next.after, next.after + kVoicePartials, 0.0f);
            std::fill(next.afterSlopes, next.afterSlopes + kVoicePartials, 0.0f);
            if (stage.track.gather(voice, pass, last != nullptr ? last->after : own, next.taps)) {
                if (last != nullptr) {
                    last->hasAfter = true;  // (a gather adds nothing where it fails)
                }
                next.stage = i;
                next.hasAfter = false;
                tracked.setGainProduct = tracked.setGainProduct || stage.track.setsGainProduct;
                ++tracked.count;
                continue;
            }
        }
        if (last != nullptr && !restores && (!apart.empty() || (rest & (rest - 1)) != 0)) {
            copyVoice(scratch, voice);
            restores = true;
        }
        if (last != nullptr && ((stage.fold != nullptr && stage.fold(voice, pass, last->after)) ||
                                (stage.ramp != nullptr && stage.ramp(voice, pass, last->after, last->afterSlopes)))) {
            last->hasAfter = true;
            continue;
        }
        if (restores) {
            copyVoice(voice, scratch);
        }
        tracked.count = 0;
        return false;
    }
    const bool weighsApart = std::any_of(tracked.stages, tracked.stages + tracked.count, [&](const TrackedSumStage& stage) {
        return std::any_of(apart.begin(), apart.end(), [&](int32_t k) { return weighsPartial(stage, k); });
    });
    if (weighsApart) {
        if (restores) {
            copyVoice(voice, scratch);
        }
        tracked.count = 0;
        return false;
    }
    // Where every tracked stage only adds terms of its own to the sums (none reads them),
    // the weights that hold still of the stages folded after them join the bank's gains
    // with the stages' own (only the order of the additions changes), rather than turn
    // in a pass of their own.
    const bool onlyAdd = std::all_of(tracked.stages, tracked.stages + tracked.count, [&](const TrackedSumStage& stage) {
        const auto additive = foldOfStage(stage.stage).additive;
        return additive != nullptr && additive(voice);
    });
    for (int32_t n = 0; onlyAdd && n < tracked.count; ++n) {
        TrackedSumStage& stage = tracked.stages[n];
        const bool still = std::all_of(stage.afterSlopes, stage.afterSlopes + kVoicePartials,
                                       [](float slope) { return slope == 0.0f; });
        if (stage.hasAfter && still) {
            for (int32_t k = 0; k < kVoicePartials; ++k) {
                own[k] += stage.after[k];
                stage.after[k] = 0.0f;
            }
            stage.hasAfter = false;
        }
    }
    for (int32_t k = 0; k < kVoicePartials; ++k) {
        weights[k] += own[k];
    }
    return tracked.count > 0;
}

void runTrackedPartialSumStage(Voice& voice, const RenderPass& pass, const TrackedSumStage& tracked,
                               int32_t frames, const TapSums& taps, float* sumA, float* sumB, float* gainProduct) {
    using namespace partial_sums;
    TapSums withStart = taps;
    withStart.start = tracked.taps.start;
    foldOfStage(tracked.stage).track.frames(voice, pass, frames, withStart, sumA, sumB, gainProduct);
}

void runPartialSumStages(PianoEngine& engine, Voice& voice, const RenderPass& pass, VoiceFrame& frame,
                         uint64_t stages) {
    using namespace partial_sums;
    StageContext context = {engine, voice, pass, frame, 1.0};
    Sums sums = {frame.partialSumA, frame.partialSumB, pass.partialTerms};
    for (uint64_t rest = stages; rest != 0; rest &= rest - 1) {
        const int i = std::countr_zero(rest);
        const SumStage& stage = stageAt(i);
        sums = stage.run(context, sums);
    }
    frame.partialSumA = sums.a;
    frame.partialSumB = sums.b;
}

} // namespace kiro
