// Hammer strike shape of every key: four (a, b) pairs at curvedVelocity127 = 32, 64, 96
// and 127, row key - 21. Every pair is one of five shapes; the table is written as runs
// of keys that share their four shapes and expanded at compile time.
#pragma once

#include <array>
#include <cstdint>

#include "voice/key_range.h"

namespace kiro {

struct StrikeShapePair {
    float a;  // taken off 1 for strikeShape[0]
    float b;  // strikeShape[1]
};

inline constexpr int kStrikeShapePoints = 4;  // at curvedVelocity127 32, 64, 96, 127
using StrikeShapeRow = std::array<StrikeShapePair, kStrikeShapePoints>;

namespace strike_shape_detail {

inline constexpr StrikeShapePair kShapes[] = {
    {0.0f, 0.0f}, {0.12f, 0.16f}, {0.24f, 0.55f}, {0.27f, 0.3f}, {0.4f, -0.18f},
};

struct KeyRun {
    int32_t firstKey;
    int32_t lastKey;
    uint8_t shapes[kStrikeShapePoints];  // indices into kShapes
};

inline constexpr KeyRun kRuns[] = {
    {21, 26, {1, 2, 2, 2}},   {27, 27, {1, 3, 2, 2}},   {28, 28, {1, 4, 2, 2}},
    {29, 29, {1, 4, 3, 2}},   {30, 31, {1, 4, 2, 2}},   {32, 32, {1, 4, 3, 2}},
    {33, 36, {1, 3, 4, 4}},   {37, 37, {1, 1, 4, 4}},   {38, 43, {1, 1, 4, 2}},
    {44, 50, {1, 1, 3, 4}},   {51, 51, {1, 2, 2, 4}},   {52, 52, {1, 3, 2, 4}},
    {53, 53, {3, 3, 2, 4}},   {54, 55, {1, 3, 2, 4}},   {56, 57, {1, 3, 3, 4}},
    {58, 67, {1, 3, 4, 4}},   {68, 68, {1, 3, 3, 4}},   {69, 70, {1, 3, 4, 2}},
    {71, 71, {1, 3, 4, 4}},   {72, 72, {1, 1, 4, 4}},   {73, 75, {1, 1, 2, 2}},
    {76, 80, {1, 1, 2, 4}},   {81, 81, {0, 1, 1, 4}},   {82, 82, {0, 0, 1, 4}},
    {83, 83, {0, 0, 1, 3}},   {84, 97, {0, 0, 1, 2}},   {98, 98, {0, 0, 1, 1}},
    {99, 105, {0, 0, 0, 1}},  {106, 107, {0, 0, 1, 1}}, {108, 108, {0, 0, 0, 1}},
};

constexpr std::array<StrikeShapeRow, kKeyCount> expand() {
    std::array<StrikeShapeRow, kKeyCount> table{};
    for (const KeyRun& run : kRuns) {
        for (int32_t key = run.firstKey; key <= run.lastKey; ++key) {
            for (int point = 0; point < kStrikeShapePoints; ++point) {
                table[key - kLowestKey][point] = kShapes[run.shapes[point]];
            }
        }
    }
    return table;
}

} // namespace strike_shape_detail

inline constexpr std::array<StrikeShapeRow, kKeyCount> kStrikeShapeTable = strike_shape_detail::expand();

} // namespace kiro
