// The two once-per-note steps at the end of the hammer's contact.
#include "engine/hammer.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kiro {

namespace {

// Levels at or below this take no part in the median check.
constexpr float kMedianFloorDb = -390.0f;
// Level of a partial with zero magnitude.
constexpr float kSilentPartialDb = -400.0f;
// Neighbours on either side of a partial that form its median.
constexpr int kMedianReach = 3;
// The largest raise of one partial, in dB.
constexpr float kMedianMaxRaiseDb = 30.0f;

// Puts six values in ascending order (an optimal network of twelve exchanges; the values
// are never NaN).
void sortSix(float (&v)[6]) {
    const auto exchange = [&v](int a, int b) {
        const float low = std::min(v[a], v[b]);
        v[b] = std::max(v[a], v[b]);
        v[a] = low;
    };
    exchange(0, 5), exchange(1, 3), exchange(2, 4);
    exchange(1, 2), exchange(3, 4);
    exchange(0, 3), exchange(2, 5);
    exchange(0, 1), exchange(2, 3), exchange(4, 5);
    exchange(1, 2), exchange(3, 4);
}

// Raises the partials first .. first+count-1 (one string) that lie more than threshold dB
// below the median of their neighbours.
void checkString(Voice& voice, int first, int count, float threshold) {
    // The levels, with kMedianReach silent places on either side of the string.
    float padded[kVoicePartials + 2 * kMedianReach];
    std::fill(padded, padded + count + 2 * kMedianReach, kSilentPartialDb);
    float* level = padded + kMedianReach;
    for (int k = 0; k < count; ++k) {
        const int p = first + k;
        const float mix = std::sqrt(voice.mixA[p] * voice.mixA[p] + voice.mixB[p] * voice.mixB[p] +
                                    voice.mixC[p] * voice.mixC[p]);
        const float state =
            std::sqrt(voice.stateRe[p] * voice.stateRe[p] + voice.stateIm[p] * voice.stateIm[p]);
        const float magnitude = mix * state;
        level[k] = magnitude > 0.0f ? 20.0f * std::log10(magnitude) : kSilentPartialDb;
    }

    constexpr int kOffsets[2 * kMedianReach] = {-3, -2, -1, 1, 2, 3};
    static_assert(kMedianReach == 3);
    for (int k = 1; k < count; ++k) {
        if (!(level[k] >= kMedianFloorDb)) {
            continue;
        }
        // The audible neighbours' levels in ascending order, the others' places (+inf)
        // after them.
        float neighbours[2 * kMedianReach];
        int n = 0;
        for (int j = 0; j < 2 * kMedianReach; ++j) {
            const float l = level[k + kOffsets[j]];
            const bool audible = l > kMedianFloorDb;
            neighbours[j] = audible ? l : std::numeric_limits<float>::infinity();
            n += audible ? 1 : 0;
        }
        if (n < 3) {
            continue;
        }
        sortSix(neighbours);
        const float median =
            (n % 2 != 0) ? neighbours[n / 2] : (neighbours[n / 2 - 1] + neighbours[n / 2]) * 0.5f;
        if (level[k] < median - threshold) {
            const float raiseDb = std::min(median - threshold - level[k], kMedianMaxRaiseDb);
            const float gain = std::pow(10.0f, raiseDb * 0.05f);
            voice.stateRe[first + k] *= gain;
            voice.stateIm[first + k] *= gain;
        }
    }
}

} // namespace

void runMedianCheck(Voice& voice) {
    voice.medianChecked = 1;
    const float threshold = voice.medianThreshold;
    if (!(threshold > 0.0f)) {
        return;
    }
    // String 0 holds partials 0 .. partialCount1-1, string 1 the next partialCount2.
    // Both ranges are kept inside the 64 partials of the bank.
    const int first1 = std::clamp(voice.partialCount1, 0, kVoicePartials);
    checkString(voice, 0, first1, threshold);
    const int count2 = std::clamp(voice.partialCount2, 0, kVoicePartials - first1);
    checkString(voice, first1, count2, threshold);
}

void kickPartials(Voice& voice) {
    const float kick =
        std::sqrt(voice.stateRe[0] * voice.stateRe[0] + voice.stateIm[0] * voice.stateIm[0]);
    if (voice.kickPartial >= 0) {
        voice.stateRe[voice.kickPartial] += kick;
    }
    for (int j = 0; j < voice.kickPartialCount; ++j) {
        voice.stateRe[voice.kickPartials[j]] += kick;
    }
}

} // namespace kiro
