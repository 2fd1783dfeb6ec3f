// Generators of the per-key scalar set tables (compile time, deterministic).
//
// Onset curves: a note of the top keys starts quieter than its held level (point 0, -24
// dB at the softest row, rising by about 4 dB per velocity row towards -8 dB) and climbs
// back within the first two milliseconds; the measured rows then ripple around 0 dB by
// up to about 3 dB early on and less than 1 dB towards the end, where point 20 is 0 dB.
// The generated rows follow that shape with a fixed scatter; the measured rows of keys
// 96, 100 and 108 are kept exactly.
//
// Mid-key gains: every set is the blend of the measured sets of keys 53 and 69 by the
// key's place between them, with a +-0.35 dB scatter, held inside the range of the two
// measured sets.
#include "voice/key_scalar_tables.h"

#include "engine/table_math.h"

namespace kiro {
namespace {

constexpr uint32_t kOnsetSalt = 0x0a5e7001u;
constexpr uint32_t kOnsetStartSalt = 0x0a5e7002u;
constexpr uint32_t kMidGainSalt = 0x0a5e7003u;

struct MeasuredOnsetRow {
    int32_t key;
    int row;
    OnsetCurveRow db;
};
constexpr MeasuredOnsetRow kMeasuredOnsetRows[] = {
    {96, 2, {-16, -4.5192394, 1.8309301, 3.7260706, -1.051524, 2.656024, 2.183691, 0.6023269, 0.93481076,
             2.0653243, 1.4334933, -2.020312, 0.08037854, -1.5129153, 0.6541858, -1.177048, -0.8613332,
             -0.49965793, 0.33830774, 0.172831, 0}},
    {100, 0, {-24, -23.715122, -5.060765, -1.1791266, -4.467849, -5.1393037, 4.0870466, -4.7844586, 0.75807047,
              1.7107059, -2.1006613, -2.683194, 0.4883341, -2.8181803, 0.8416569, 0.4845301, -1.9083867,
              -1.0126822, 0.6541899, -0.2775919, 0}},
    {108, 4, {-24, -10.349399, -2.8096473, -0.13506441, 0.88536197, 2.97532, 1.6007179, 1.5219779, 2.0013657,
              0.60705984, 0.74187756, 0.08048068, -0.71493316, 0.1744959, -0.057630323, -0.47620612, 0.26130015,
              0.11250974, 0.17305978, -0.013824868, 0}},
};

constexpr OnsetCurveTable makeOnsetCurves() {
    OnsetCurveTable table{};
    for (int k = 0; k < kOnsetCurveKeys; ++k) {
        const auto key = static_cast<uint32_t>(kOnsetCurveFirstKey + k);
        for (int r = 0; r < kOnsetCurveRows; ++r) {
            const auto row = static_cast<uint32_t>(r);
            double start = -24.0 + 4.0 * r + 3.0 * tablemath::scatter(key, row, 0, kOnsetStartSalt);
            start = start < -24.0 ? -24.0 : (start > -8.0 ? -8.0 : start);
            OnsetCurveRow& out = table[k][r];
            out[0] = static_cast<float>(start);
            for (int b = 1; b < kOnsetCurvePoints - 1; ++b) {
                const double rise = start * tablemath::exp(-1.2 * b);
                const double ripple = (2.7 * tablemath::exp(-b / 9.0) + 0.3) *
                                      tablemath::scatter(key, row, static_cast<uint32_t>(b), kOnsetSalt);
                out[b] = static_cast<float>(rise + ripple);
            }
            out[kOnsetCurvePoints - 1] = 0.0f;
        }
    }
    for (const MeasuredOnsetRow& m : kMeasuredOnsetRows) table[m.key - kOnsetCurveFirstKey][m.row] = m.db;
    return table;
}

constexpr float kMidGainKey53[kMidGainRows][kMidGainPoints] = {
    {-2.828251f, -1.806341f, 1.25183f, 2.079826f},  {-2.702242f, -1.983992f, 1.123899f, 1.792424f},
    {-1.347908f, -1.545408f, 1.062579f, 1.627116f}, {-1.337022f, -1.113319f, 0.938143f, 1.705737f},
    {-1.159511f, -0.822385f, 0.769787f, 1.805208f}, {-1.264461f, -1.06048f, 0.37611f, 1.597302f},
};
constexpr float kMidGainKey69[kMidGainRows][kMidGainPoints] = {
    {-5.0f, -3.8294f, -3.973447f, -3.241989f},      {-5.0f, -3.761852f, -4.162211f, -3.534479f},
    {-5.0f, -3.257011f, -4.001489f, -4.589585f},    {-2.297492f, 0.4373f, -3.687148f, -4.354342f},
    {-2.060596f, 0.343067f, -3.254418f, -2.708829f}, {-2.322057f, 0.207434f, -2.518795f, -2.204224f},
};
constexpr double kMidGainLowest = -5.0;
constexpr double kMidGainHighest = 2.079826;

constexpr MidGainTable makeMidGains() {
    MidGainTable table{};
    for (int32_t key = kMidGainFirstKey; key <= kMidGainLastKey; ++key) {
        const int32_t set = kMidGainSet[key - kMidGainFirstKey];
        if (set < 0) continue;
        const double t = double(key - kMidGainFirstKey) / double(kMidGainLastKey - kMidGainFirstKey);
        const bool measured = key == kMidGainFirstKey || key == kMidGainLastKey;
        for (int r = 0; r < kMidGainRows; ++r) {
            for (int j = 0; j < kMidGainPoints; ++j) {
                const double a = kMidGainKey53[r][j];
                const double b = kMidGainKey69[r][j];
                double db = a + (b - a) * t;
                if (!measured) {
                    db += 0.35 * tablemath::scatter(static_cast<uint32_t>(key), static_cast<uint32_t>(r),
                                                    static_cast<uint32_t>(j), kMidGainSalt);
                    db = db < kMidGainLowest ? kMidGainLowest : (db > kMidGainHighest ? kMidGainHighest : db);
                }
                table[set][r][j] = measured ? (t == 0.0 ? kMidGainKey53[r][j] : kMidGainKey69[r][j])
                                            : static_cast<float>(db);
            }
        }
    }
    return table;
}

constexpr bool onsetRowsKeepTheirEnds(const OnsetCurveTable& table) {
    for (const auto& key : table)
        for (const OnsetCurveRow& row : key)
            if (row[0] < -24.0f || row[0] > -8.0f || row[kOnsetCurvePoints - 1] != 0.0f) return false;
    return true;
}

} // namespace

constinit const OnsetCurveTable kOnsetCurveDb = makeOnsetCurves();
constinit const MidGainTable kMidGainDb = makeMidGains();
static_assert(onsetRowsKeepTheirEnds(makeOnsetCurves()), "onset rows start at -24 to -8 dB and end at 0 dB");

} // namespace kiro
