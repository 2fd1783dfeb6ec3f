// Generators of the timed level curve tables (compile time, deterministic).
//
// Treble rows: key 82's rows between its measured rows at v = 48 and 127 are their blend
// by velocity with a +-0.6 dB scatter. The 33 rows of keys 88, 89 and 99 run, in that
// order, from the measured row of key 88 at v = 48 to the measured row of key 99 at v =
// 127: each row is the blend of the two by its place in that run, with a +-0.5 dB
// scatter; the two measured rows are kept exactly.
//
// Soft rows: the measured keys 22, 40, 60, 62, 76 and 90 are kept; every other key is
// the blend of its two neighbouring measured keys (the nearest one outside them), with
// a +-0.2 dB scatter. Keys 55 to 57 read only their bump row; key 55's is measured and
// keys 56 and 57 take it with the scatter.
#include "voice/timed_level_curve_tables.h"

#include "engine/table_math.h"

namespace kiro {
namespace {

constexpr uint32_t kKey82Salt = 0x71c0c001u;
constexpr uint32_t kTrebleSalt = 0x71c0c002u;
constexpr uint32_t kSoftSalt = 0x71c0c003u;

using Key82Row = std::array<float, kKey82CurveValues>;
constexpr Key82Row kKey82Row48 = {-1.855f, -0.167f, -0.471f, -0.734f, -2.190f, -3.630f, -5.568f, -7.294f,
                                  -11.200f, -14.606f, -8.691f, -6.999f, -6.751f, -6.914f, -6.078f, -2.748f,
                                  -0.984f, -0.537f, 0.751f, -0.318f, -4.033f, 0.434f};
constexpr Key82Row kKey82Row127 = {-1.202f, -1.217f, -1.786f, -1.700f, -1.786f, -3.126f, -3.066f, -4.772f,
                                   -5.758f, -7.812f, -5.928f, -6.443f, -6.441f, -6.177f, -3.978f, -1.132f,
                                   0.313f,  1.659f,  1.992f,  0.837f,  0.703f,  3.131f};

constexpr Key82CurveTable makeKey82Curve() {
    constexpr double kRowVelocity[kKey82CurveRows] = {48, 64, 80, 96, 112, 127};
    Key82CurveTable table{};
    table[0] = kKey82Row48;
    table[kKey82CurveRows - 1] = kKey82Row127;
    for (int r = 1; r < kKey82CurveRows - 1; ++r) {
        const double t = (kRowVelocity[r] - 48.0) / (127.0 - 48.0);
        for (int i = 0; i < kKey82CurveValues; ++i) {
            const double a = kKey82Row48[i];
            const double b = kKey82Row127[i];
            table[r][i] = static_cast<float>(a + (b - a) * t +
                                             0.6 * tablemath::scatter(82, static_cast<uint32_t>(r),
                                                                      static_cast<uint32_t>(i), kKey82Salt));
        }
    }
    return table;
}

using TrebleRow = std::array<float, kTrebleCurveValues>;
constexpr TrebleRow kKey88Row48 = {-0.163f, -0.341f, 0.025f, 0.666f, 0.360f, 1.601f, 0.442f, 0.501f,
                                   1.102f,  1.488f,  0.755f, -4.234f, 0.495f, 3.880f, -0.361f, 0.397f};
constexpr TrebleRow kKey99Row127 = {2.080f, 1.426f, 0.501f, 2.716f, 2.500f, -2.203f, 5.702f, 3.795f,
                                    4.768f, 8.721f, 3.535f, 6.310f, 3.778f, 4.893f, 4.045f, 1.802f};

constexpr TrebleCurveTable makeTrebleCurves() {
    TrebleCurveTable table{};
    constexpr int kLast = kTrebleCurveBlocks * kTrebleCurveRows - 1;
    for (int block = 0; block < kTrebleCurveBlocks; ++block) {
        for (int r = 0; r < kTrebleCurveRows; ++r) {
            const int place = block * kTrebleCurveRows + r;
            const double t = double(place) / kLast;
            for (int i = 0; i < kTrebleCurveValues; ++i) {
                const double a = kKey88Row48[i];
                const double b = kKey99Row127[i];
                const double s = 0.5 * tablemath::scatter(static_cast<uint32_t>(place), static_cast<uint32_t>(i), 0,
                                                          kTrebleSalt);
                table[block][r][i] = static_cast<float>(a + (b - a) * t + s);
            }
        }
    }
    table[0][0] = kKey88Row48;
    table[kTrebleCurveBlocks - 1][kTrebleCurveRows - 1] = kKey99Row127;
    return table;
}

struct SoftAnchor {
    int32_t key;
    SoftLevelRows rows;
};
constexpr SoftAnchor kSoftAnchors[] = {
    {22,
     {{-2.5156f, -2.4404f, -1.8912f, -0.7752f, -0.1381f, 0.3875f},
      {-1.9992f, -1.1634f, -0.1966f, 1.1713f, 2.5272f, -0.2575f},
      {-1.6163f, -1.4437f, -0.9431f, -0.4322f, -0.7864f, -0.3428f}}},
    {40,
     {{-4.3132f, -4.1637f, -3.8574f, -3.4528f, -1.9482f, -0.3436f},
      {1.2618f, 1.0197f, 0.7636f, 0.7598f, 0.4977f, 0.2263f},
      {-0.1302f, -0.7777f, -0.5813f, -0.4467f, -0.3317f, -0.2040f}}},
    {60,
     {{-4.0529f, -3.9789f, -3.8194f, -3.7158f, -2.1064f, -0.5663f},
      {0.9071f, 0.6648f, 0.6467f, 0.7154f, 0.6236f, 0.6384f},
      {-1.0509f, -0.8502f, -0.3748f, -0.0697f, 0.0565f, 0.0860f}}},
    {62,
     {{-3.3287f, -3.1316f, -4.0587f, -6.0000f, -2.2953f, 0.0169f},
      {-5.2008f, -4.5369f, -3.8291f, -2.4304f, -1.2128f, 0.5759f},
      {1.1676f, 3.1074f, 2.9871f, 1.4552f, 0.4814f, -0.4625f}}},
    {76,
     {{-6.5383f, -6.3734f, -6.4177f, -6.0949f, -3.7434f, 0.0187f},
      {-2.1331f, -1.2687f, -1.0882f, -0.9921f, -1.1630f, -1.1123f},
      {-1.1248f, -1.4673f, -1.5062f, -1.4457f, -0.4727f, 0.3009f}}},
    {90,
     {{4.9738f, 2.6787f, 2.0022f, 1.2761f, 0.5156f, -0.2829f},
      {-14.3553f, -1.0739f, 0.0768f, -0.1507f, -0.1111f, -0.2040f},
      {6.0629f, -1.4013f, -0.0018f, 0.1662f, -0.5908f, 0.0079f}}},
};
constexpr std::array<float, kSoftCurveRows> kKey55Bump = {-1.3870f, -1.6737f, -1.3796f, -0.6296f, -0.4903f, -0.9786f};

constexpr std::array<float, kSoftCurveRows> softRow(const std::array<float, kSoftCurveRows>& lo,
                                                    const std::array<float, kSoftCurveRows>& hi, double t,
                                                    int32_t key, uint32_t component) {
    std::array<float, kSoftCurveRows> out{};
    for (int m = 0; m < kSoftCurveRows; ++m) {
        const double s =
            0.2 * tablemath::scatter(static_cast<uint32_t>(key), component, static_cast<uint32_t>(m), kSoftSalt);
        out[m] = static_cast<float>(lo[m] + (hi[m] - lo[m]) * t + s);
    }
    return out;
}

constexpr SoftLevelTable makeSoftCurves() {
    SoftLevelTable table{};
    constexpr int kAnchors = sizeof(kSoftAnchors) / sizeof(kSoftAnchors[0]);
    for (int32_t key = kLowestKey; key <= kHighestKey; ++key) {
        int a = 0;
        while (a < kAnchors - 2 && key > kSoftAnchors[a + 1].key) ++a;
        const SoftAnchor& lo = kSoftAnchors[a];
        const SoftAnchor& hi = kSoftAnchors[a + 1];
        double t = double(key - lo.key) / double(hi.key - lo.key);
        t = t < 0.0 ? 0.0 : (t > 1.0 ? 1.0 : t);
        SoftLevelRows& rows = table[key - kLowestKey];
        rows.bump = softRow(lo.rows.bump, hi.rows.bump, t, key, 0);
        rows.onset = softRow(lo.rows.onset, hi.rows.onset, t, key, 1);
        rows.sustain = softRow(lo.rows.sustain, hi.rows.sustain, t, key, 2);
    }
    for (const SoftAnchor& anchor : kSoftAnchors) table[anchor.key - kLowestKey] = anchor.rows;
    for (int32_t key = 55; key <= 57; ++key)
        table[key - kLowestKey].bump = softRow(kKey55Bump, kKey55Bump, 0.0, key, 3);
    table[55 - kLowestKey].bump = kKey55Bump;
    return table;
}

} // namespace

constinit const Key82CurveTable kKey82LevelCurveDb = makeKey82Curve();
constinit const TrebleCurveTable kTrebleLevelCurveDb = makeTrebleCurves();
constinit const SoftLevelTable kSoftLevelCurveDb = makeSoftCurves();

} // namespace kiro
