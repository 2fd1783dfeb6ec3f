// The mark families: partials with their own gain curves.
//
// Each family puts single partials of its keys on the voice's marked-partial list with a
// four-point gain curve (the curve families), a start gain and per-frame factor (keys 37
// and 53) or a plain entry driven by the key-68/69 curve. The list takes 64 marks
// from note-on; the families that test the count stop adding once it is full.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "voice/key_range.h"
#include "voice/marked_partial_tables.h"
#include "voice/note_on_caches.h"
#include "voice/note_on_stages.h"
#include "voice/rule_reach.h"

namespace kiro {
namespace {

constexpr int32_t kMarkLimit = 64;
constexpr int32_t kMarkCapacity = 128;

enum class Rows { L8, L16, S8 };

// Row r and fraction t of a row set at v.
struct RowPosition {
    int row;
    double fraction;
};

RowPosition rowPosition(Rows rows, double v) {
    const double first = rows == Rows::S8 ? 8.0 : 48.0;
    const double step = rows == Rows::L16 ? 16.0 : 8.0;
    const int lastSegment = rows == Rows::L8 ? 9 : 4;
    const int r = std::clamp(static_cast<int>(std::trunc((v - first) / step)), 0, lastSegment);
    const double width = (rows != Rows::S8 && r == lastSegment) ? step - 1.0 : step;
    return {r, std::clamp((v - first - step * r) / width, 0.0, 1.0)};
}

template <class Entry>
double atVelocity(RowPosition p, Entry entry) {
    const double low = entry(p.row);
    return low + (entry(p.row + 1) - low) * p.fraction;
}

// s(a, w) = clamp((v - a) / w, 0, 1); a negative width counts down from a.
double ramp(double v, double a, double w) { return std::clamp((v - a) / w, 0.0, 1.0); }

double decibelGain(double db) { return std::exp2(db / 6.0206); }

// A family of curve-following marks: its keys with their blocks, gate and weight.
struct CurveFamily {
    MarkFamily family;
    Rows rows;
    int (*block)(int key);  // -1: not a key of the family
    bool (*gate)(double v);
    double (*weight)(int key, double v);
    bool fades;  // fade flag for keys 60 to 84
};

bool softGate(double v) { return v > 1.0 && v < 48.0; }
double softWeight(int, double v) { return ramp(v, 1.0, 7.0) * ramp(v, 48.0, -8.0); }

constexpr int indexIn(std::initializer_list<int> keys, int key) {
    int i = 0;
    for (int k : keys) {
        if (k == key) return i;
        ++i;
    }
    return -1;
}

constexpr CurveFamily kCurveFamilies[] = {
    {MarkFamily::kLoudKeys25And62, Rows::L8, [](int k) { return indexIn({25, 62}, k); },
     [](double v) { return v > 40.0; }, [](int, double v) { return ramp(v, 40.0, 8.0); }, false},
    {MarkFamily::kSoftKeys55To61, Rows::S8, [](int k) { return indexIn({55, 56, 57, 61}, k); }, softGate,
     [](int k, double v) { return softWeight(k, v) * (k == 61 ? 0.75 : 1.0); }, false},
    {MarkFamily::kSoftKeys54To62, Rows::S8, [](int k) { return indexIn({54, 58, 60, 62}, k); }, softGate, softWeight,
     false},
    {MarkFamily::kSoftLowKeys, Rows::S8,
     [](int k) {
         if (indexIn({22, 23, 25, 27, 28, 29, 30, 31, 32, 33, 34, 35, 39, 40, 42, 43, 44, 45, 47, 50, 51, 52}, k) < 0)
             return -1;
         return k < 24 ? k - 21 : (k <= 35 ? k - 22 : k - 24);
     },
     softGate, softWeight, false},
    {MarkFamily::kSoftUpperKeys, Rows::S8,
     [](int k) {
         if (k == 66) return 0;
         if (k >= 70 && k <= 76) return k - 69;
         if (k >= 78 && k <= 80) return k - 70;
         if (k >= 85 && k <= 90) return k - 72;
         return -1;
     },
     softGate, softWeight, false},
    {MarkFamily::kLoudMiddleKeys, Rows::L16,
     [](int k) { return indexIn({53, 54, 57, 58, 59, 60, 61, 62, 63, 64, 65, 66, 67, 70, 71, 72, 74}, k) < 0 ? -1 : k - 53; },
     [](double v) { return v > 32.0; }, [](int, double v) { return 0.65 * ramp(v, 32.0, 16.0); }, true},
    {MarkFamily::kLoudKeys22To81, Rows::L8, [](int k) { return indexIn({22, 24, 36, 79, 80, 81}, k); },
     [](double v) { return v > 48.0; }, [](int, double v) { return ramp(v, 48.0, 8.0); }, true},
    {MarkFamily::kSoftKeys36And37, Rows::S8, [](int k) { return indexIn({36, 37}, k); }, softGate, softWeight, false},
};

// Each key's block in each curve family (-1: not a key of the family), formed at compile time.
constexpr auto kCurveBlocks = [] {
    std::array<std::array<int8_t, kKeyCount>, std::size(kCurveFamilies)> blocks{};
    for (std::size_t f = 0; f < std::size(kCurveFamilies); ++f) {
        for (int32_t key = kLowestKey; key <= kHighestKey; ++key) {
            blocks[f][key - kLowestKey] = static_cast<int8_t>(kCurveFamilies[f].block(key));
        }
    }
    return blocks;
}();
int curveBlock(int familyIndex, int32_t key) { return kCurveBlocks[familyIndex][keyRow(key)]; }

bool hasRoom(const Voice& voice) { return voice.markCount < kMarkCapacity; }

void addCurveMark(NoteOnContext& ctx, const CurveFamily& f, int block) {
    Voice& voice = ctx.voice;
    const double v = ctx.curvedVelocity127;
    const double w = f.weight(ctx.key, v);
    const RowPosition p = rowPosition(f.rows, v);
    const int h = ctx.harmonicNumber - 1;
    const int32_t m = voice.markCount;
    voice.markCount = m + 1;
    voice.markFades[m] = (f.fades && ctx.key >= 60 && ctx.key <= 84) ? 1 : 0;
    voice.markFollowsCurve[m] = 1;
    voice.markPartialIndex[m] = ctx.partialIndex;
    double low[kMarkCurvePoints];
    double high[kMarkCurvePoints];
    markCurvePoints(f.family, block, p.row, h, low);
    markCurvePoints(f.family, block, p.row + 1, h, high);
    for (int j = 0; j < kMarkCurvePoints; ++j) {
        const double x = low[j] + (high[j] - low[j]) * p.fraction;
        voice.markCurves[m][j] = static_cast<float>(1.0 + (x - 1.0) * w);
    }
    voice.markGain[m] = voice.markCurves[m][0];
    voice.markGainStep[m] = 1.0f;
    voice.markTimer = 0;
}

// The 6th harmonic of key 68 and the 5th of key 69 follow the key-68/69 curve.
void applyKey68Family(NoteOnContext& ctx) {
    Voice& voice = ctx.voice;
    const double v = ctx.curvedVelocity127;
    const int block = ctx.key == 68 ? 0 : (ctx.key == 69 ? 1 : -1);
    if (block < 0 || ctx.harmonicNumber != (block == 0 ? 6 : 5) || !(v > 40.0) || !hasRoom(voice)) return;
    if (voice.key68CurveTimer < 0) {
        const double w = ramp(v, 40.0, 8.0);
        const RowPosition p = rowPosition(Rows::L8, v);
        for (int j = 0; j < 46; ++j) {
            const double db = atVelocity(p, [&](int row) { return key68CurveDbEntry(block, row, j); });
            voice.key68Curve[j] = static_cast<float>(decibelGain(w * db));
        }
        voice.key68CurveTimer = 0;
    }
    const int32_t m = voice.markCount;
    voice.markCount = m + 1;
    voice.markPartialIndex[m] = ctx.partialIndex;
    voice.markGainStep[m] = 1.0f;
    voice.markGain[m] = 1.0f;
}

// The lowest twelve harmonics of keys 37 and 53 start at a table gain whose
// correction fades at a total rate of at least 0.2 Np/s.
void applyDecayFamily(NoteOnContext& ctx) {
    Voice& voice = ctx.voice;
    const double v = ctx.curvedVelocity127;
    const int block = ctx.key == 37 ? 0 : (ctx.key == 53 ? 1 : -1);
    const int h = ctx.harmonicNumber;
    if (block < 0 || h < 1 || h > 12 || !(v > 40.0) || !hasRoom(voice)) return;
    const double w = ramp(v, 40.0, 8.0);
    const RowPosition p = rowPosition(Rows::L16, v);
    const double d = atVelocity(p, [&](int row) { return markDecayEntry(block, row, h - 1, 0); });
    const double k = atVelocity(p, [&](int row) { return markDecayEntry(block, row, h - 1, 1); });
    const int32_t m = voice.markCount;
    voice.markCount = m + 1;
    voice.markPartialIndex[m] = ctx.partialIndex;
    voice.markGain[m] = static_cast<float>(decibelGain(d * w));
    const double y = std::max(0.2 - ctx.partialDecayRate, k * w);
    voice.markGainStep[m] = static_cast<float>(std::exp(-y / ctx.engine.sampleRate));
}

} // namespace

void applyListedMarkFamilies(NoteOnContext& ctx, uint32_t families) {
    for (; families != 0; families &= families - 1) {
        const int n = std::countr_zero(families);
        const auto family = static_cast<MarkFamily>(n);
        if (family == MarkFamily::kKey68And69Curve) {
            applyKey68Family(ctx);
            continue;
        }
        if (family == MarkFamily::kDecayingKeys37And53) {
            applyDecayFamily(ctx);
            continue;
        }
        const int familyIndex = n - static_cast<int>(MarkFamily::kLoudKeys25And62);
        const CurveFamily& f = kCurveFamilies[familyIndex];
        const int block = curveBlock(familyIndex, ctx.key);
        if (block < 0 || ctx.harmonicNumber < 1 || ctx.harmonicNumber > 12) continue;
        if (!f.gate(ctx.curvedVelocity127) || ctx.voice.markCount >= kMarkLimit) continue;
        addCurveMark(ctx, f, block);
    }
}

// Every family marks harmonics 1 to 12 only; the key-68/69 curve the 6th and the 5th.
uint32_t markFamiliesOfHarmonic(int32_t h) {
    constexpr uint32_t kEveryFamily = (uint32_t{1} << (static_cast<int>(MarkFamily::kDecayingKeys37And53) + 1)) - 1;
    constexpr uint32_t kKey68Curve = uint32_t{1} << static_cast<int>(MarkFamily::kKey68And69Curve);
    if (h < 1 || h > 12) return 0;
    return h == 5 || h == 6 ? kEveryFamily : kEveryFamily & ~kKey68Curve;
}

uint32_t markFamiliesOf(int32_t key) {
    uint32_t families = 0;
    for (int n = 0; n <= static_cast<int>(MarkFamily::kDecayingKeys37And53); ++n) {
        const auto family = static_cast<MarkFamily>(n);
        bool acts = false;
        if (family == MarkFamily::kKey68And69Curve) acts = key == 68 || key == 69;
        else if (family == MarkFamily::kDecayingKeys37And53) acts = key == 37 || key == 53;
        else acts = curveBlock(n - static_cast<int>(MarkFamily::kLoudKeys25And62), key) >= 0;
        if (acts) families |= uint32_t{1} << n;
    }
    return families;
}

} // namespace kiro
