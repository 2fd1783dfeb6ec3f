#include "voice/first_partial_set_tables.h"

#include "engine/table_math.h"

namespace kiro {
namespace {

namespace tm = tablemath;

constexpr double smooth(double x) { return (3.0 - 2.0 * x) * x * x; }

// Key 72's fundamental sinks over two seconds. Row 96 keeps its given start (0, -0.54,
// -1.10, -1.60, -2.69) and end (-3.37, -4.04) and runs between them in a straight line
// with a slow +-0.35 dB swell; the louder rows sink 25 % and 45 % deeper, with +-0.1 dB
// scatter after the first point (0 dB at every row).
constexpr Key72FirstPartialTable makeKey72Table() {
    Key72FirstPartialTable t{};
    const double start[5] = {0, -0.54, -1.10, -1.60, -2.69};
    double row96[21] = {};
    for (int i = 0; i < 21; ++i) {
        if (i < 5) row96[i] = start[i];
        else row96[i] = -2.69 + (-3.37 + 2.69) * (i - 4) / 15.0 + 0.35 * tm::sin(tm::kPi * (i - 4) / 5.0);
    }
    row96[19] = -3.37;
    row96[20] = -4.04;
    const double depth[3] = {1.0, 1.25, 1.45};
    for (int r = 0; r < 3; ++r)
        for (int i = 0; i < 21; ++i) {
            const double noise = (r == 0 || i == 0) ? 0.0 : 0.1 * tm::scatter(uint32_t(r), uint32_t(i), 0, 72);
            t.db[r][i] = static_cast<float>(row96[i] * depth[r] + noise);
        }
    return t;
}

// Key 62's seventh harmonic swells by about 20 dB over two seconds. Row 96 keeps its
// given start (-2.59, -2.40, -4.19) and end (16.11, 17.23) and rises between them along a
// smooth S-curve with +-0.3 dB scatter; the louder rows lie higher (x 1.1 + 1.5 dB and
// x 1.2 + 2.5 dB) and are held at 18 dB, so that they end in a run of 18.
constexpr Key62SeventhPartialTable makeKey62Table() {
    Key62SeventhPartialTable t{};
    double row96[22] = {-2.59, -2.40, -4.19};
    for (int i = 3; i < 20; ++i)
        row96[i] = -4.19 + (16.11 + 4.19) * smooth((i - 2) / 18.0) + 0.3 * tm::scatter(uint32_t(i), 0, 0, 62);
    row96[20] = 16.11;
    row96[21] = 17.23;
    const double scale[3] = {1.0, 1.1, 1.2};
    const double offset[3] = {0.0, 1.5, 2.5};
    for (int r = 0; r < 3; ++r)
        for (int i = 0; i < 22; ++i) {
            const double db = row96[i] * scale[r] + offset[r];
            t.db[r][i] = static_cast<float>(r == 0 ? db : (db < 18.0 ? db : 18.0));
        }
    return t;
}

// Key 93's fundamental: ratios over 38 time points. Row 88 starts at its given 0.99,
// 0.89, 0.87 and recovers toward 1 (time constant 8 points) with a +-0.02 ripple; rows
// 104 and 127 start at 1.00 and sag by up to 15 % and 22 % before recovering. Every
// ratio stays between 0.75 and 1.05.
constexpr Key93FirstPartialTable makeKey93Table() {
    Key93FirstPartialTable t{};
    const double sag[3] = {0.0, 0.15, 0.22};
    for (int i = 0; i < 38; ++i) {
        const double ripple = 0.02 * tm::sin(i / 3.0);
        t.ratio[0][i] = static_cast<float>(0.87 + 0.13 * (1.0 - tm::exp(-(i - 2) / 8.0)) + ripple);
        for (int r = 1; r < 3; ++r) {
            const double x = i / 6.0;
            t.ratio[r][i] = static_cast<float>(1.0 - sag[r] * x * tm::exp(1.0 - x) + ripple * (i > 0 ? 1.0 : 0.0));
        }
    }
    t.ratio[0][0] = 0.99f;
    t.ratio[0][1] = 0.89f;
    t.ratio[0][2] = 0.87f;
    return t;
}

} // namespace

const float kKey36FirstPartialDb[7][9] = {
    {0, -0.608f, -1.285f, -1.348f, -1.465f, -2.325f, -3.313f, 0.229f, 1.175f},
    {0, -0.071f, 0.144f, 0.027f, 0.059f, -0.044f, -0.452f, 2.616f, 3.377f},
    {0, 0.517f, 1.271f, 2.151f, 2.94f, 3.682f, 3.187f, 3.796f, 3.87f},
    {0, 0.474f, 1.268f, 2.142f, 2.89f, 3.921f, 3.103f, 2.714f, 3.753f},
    {0, -0.083f, 0.036f, -0.164f, -0.239f, -0.171f, -2.545f, -1.934f, 0.648f},
    {0, -0.139f, -0.112f, -0.336f, -0.468f, -0.375f, -2.964f, -2.287f, 0.143f},
    {0, -0.215f, -0.251f, -0.492f, -0.571f, -0.51f, -3.149f, -2.471f, -0.077f},
};

const float kKey56FirstPartialDb[7][6] = {
    {-1.48f, -4.35f, -9.23f, -7.1f, 0.59f, 3.44f},
    {-0.04f, -1.86f, -4.19f, -1.95f, 3.72f, 6.65f},
    {-0.24f, -1.67f, -3.37f, -1.2f, 4.06f, 7.3f},
    {-0.05f, -0.83f, -0.86f, 1.58f, 5.86f, 8.7f},
    {-0.01f, -0.88f, -1.35f, 1.1f, 5.8f, 8.85f},
    {0.02f, -1.27f, -2.25f, 0.02f, 4.94f, 8.17f},
    {-0.14f, -1.47f, -2.67f, -0.41f, 4.65f, 7.92f},
};

const float kKey64FirstPartialDb[6][5] = {
    {0.311f, 0.453f, 0.774f, 1.053f, 0.496f},
    {0.594f, 0.924f, 1.5f, 1.5f, 1.041f},
    {0.363f, 0.68f, 1.5f, 1.5f, 1.5f},
    {0.313f, 0.527f, 1.5f, 1.5f, 1.471f},
    {0.366f, 0.535f, 1.5f, 1.5f, 1.5f},
    {0.31f, 0.345f, 1.305f, 1.406f, 1.5f},
};

const float kKey77SecondPartialDb[6][5] = {
    {-2.134f, -4.402f, -6, -6, -3.953f},
    {-2.391f, -4.653f, -6, -6, -4.812f},
    {-0.94f, -3.305f, -6, -6, -4.691f},
    {0, -0.062f, -1.677f, -3.025f, -1.473f},
    {0, -0.023f, -1.765f, -2.127f, -0.618f},
    {0, -0.053f, -1.557f, -2.041f, -0.46f},
};

constinit const Key72FirstPartialTable kKey72FirstPartialDb = makeKey72Table();
constinit const Key62SeventhPartialTable kKey62SeventhPartialDb = makeKey62Table();
constinit const Key93FirstPartialTable kKey93FirstPartialRatios = makeKey93Table();

} // namespace kiro
