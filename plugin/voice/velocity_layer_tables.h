// Per-key, per-velocity-layer values of the voice's decay-shaping and onset-boost
// parameters (layerParams elements 0, 1, 2, 3, 5 and 6; element 4 is the renderer's
// running gain and has no table).
//
// Each table is generated at compile time from a few anchor rows (one value per velocity
// layer) by linear interpolation across the keys between them (anchor_rows.h), so it
// never leaves the range its anchors span. Anchors marked "shaped" set the register
// trend and reach the ends of each parameter's range; the others are measured rows of
// the instrument. The ranges:
//   element 0  onset boost, dB                    -5.394 to 0
//   element 1  level offset, dB                   -10 to 18.354
//   element 2  early ramp (0.2 to 0.8 s), dB      -6 to 18
//   element 3  late ramp (0.8 to 3.5 s), dB       -24 to 15
//   element 5  tail slope after 0.8 s, dB/s       0 to 4
//   element 6  undamped slope after 3.3 s, dB/s   0 to 6
#pragma once

#include <array>
#include <cstdint>

#include "voice/anchor_rows.h"
#include "voice/key_range.h"

namespace kiro {

inline constexpr int kVelocityLayerCount = 8;
// Velocity x 127 of the eight layers.
inline constexpr std::array<float, kVelocityLayerCount> kVelocityLayers = {16, 24, 40, 56, 72, 88, 104, 120};

using VelocityLayerRow = std::array<float, kVelocityLayerCount>;
using VelocityLayerTable = std::array<VelocityLayerRow, kKeyCount>;

// The layerParams element each table fills, in table order.
inline constexpr int kLayerTableCount = 6;
inline constexpr std::array<int, kLayerTableCount> kLayerTableElements = {0, 1, 2, 3, 5, 6};

namespace velocity_layer_detail {

using Anchor = AnchorRow<kVelocityLayerCount>;

// Element 0: a short boost of the onset; strongest in the bass, none in the treble.
inline constexpr Anchor kOnsetBoost[] = {
    {21, {-1.993f, -0.414f, -1.242f, -2.32f, -2.49f, -5.394f, -3.179f, -2.013f}},
    {60, {-0.186f, -0.516f, -0.532f, -0.205f, 0.0f, 0.0f, 0.0f, -0.023f}},
    {108, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},
};

// Element 1: level offset of the whole note; lifts soft notes of the upper middle
// register and pulls the top octave down.
inline constexpr Anchor kLevelOffset[] = {
    {21, {4.694f, 3.52f, 0.971f, 0.962f, 2.354f, 0.275f, -0.405f, -1.293f}},
    {60, {2.1f, 1.6f, 0.9f, 0.5f, 0.3f, 0.0f, -0.4f, -0.8f}},           // shaped
    {88, {18.354f, 9.8f, 4.6f, 2.2f, 1.0f, 0.4f, -2.5f, -4.8f}},        // shaped
    {108, {-10.0f, -5.844f, -9.93f, -10.0f, -10.0f, 0.321f, -7.878f, -10.0f}},
};

// Element 2: level change between 0.2 s and 0.8 s; grows towards the treble, where
// soft notes swell and loud notes fall.
inline constexpr Anchor kEarlyRamp[] = {
    {21, {1.2f, 1.0f, 0.8f, 0.6f, 0.5f, 0.4f, 0.3f, 0.2f}},             // shaped
    {60, {3.0f, 2.4f, 1.8f, 1.2f, 0.8f, 0.4f, 0.0f, -0.6f}},            // shaped
    {96, {18.0f, 12.5f, 8.0f, 4.5f, 2.0f, 0.0f, -3.0f, -6.0f}},         // shaped
    {108, {14.0f, 10.0f, 6.0f, 3.0f, 1.0f, -1.0f, -3.5f, -5.0f}},       // shaped
};

// Element 3: level change between 0.8 s and 3.5 s.
inline constexpr Anchor kLateRamp[] = {
    {21, {-1.5f, -1.2f, -0.9f, -0.6f, -0.4f, -0.2f, 0.0f, 0.2f}},       // shaped
    {60, {-3.0f, -2.5f, -2.0f, -1.5f, -1.0f, -0.5f, 0.0f, 0.5f}},       // shaped
    {96, {-12.0f, -9.0f, -6.0f, 0.0f, 4.0f, 6.0f, 8.0f, 9.0f}},         // shaped
    {108, {-24.0f, -24.0f, -24.0f, 15.0f, 15.0f, 15.0f, 15.0f, 15.0f}},
};

// Element 5: slope of the tail from 0.8 s on, in dB per second (capped by the register).
inline constexpr Anchor kTailSlope[] = {
    {21, {0.2f, 0.2f, 0.15f, 0.1f, 0.1f, 0.05f, 0.0f, 0.0f}},           // shaped
    {72, {1.0f, 0.9f, 0.7f, 0.5f, 0.4f, 0.3f, 0.2f, 0.1f}},             // shaped
    {108, {4.0f, 3.4f, 2.6f, 1.9f, 1.3f, 0.8f, 0.4f, 0.0f}},            // shaped
};

// Element 6: slope after 3.3 s of undamped sound, in dB per second.
inline constexpr Anchor kUndampedSlope[] = {
    {21, {0.37f, 0.403f, 0.528f, 0.616f, 0.49f, 0.171f, 0.0f, 0.0f}},
    {64, {1.2f, 1.0f, 1.1f, 1.3f, 1.0f, 0.6f, 0.3f, 0.2f}},             // shaped
    {108, {6.0f, 0.0f, 0.0f, 5.22f, 4.231f, 4.241f, 2.271f, 2.69f}},
};

} // namespace velocity_layer_detail

// The six tables in the order of kLayerTableElements.
inline constexpr std::array<VelocityLayerTable, kLayerTableCount> kVelocityLayerTables = {
    interpolateAnchorRows<kKeyCount>(kLowestKey, velocity_layer_detail::kOnsetBoost),
    interpolateAnchorRows<kKeyCount>(kLowestKey, velocity_layer_detail::kLevelOffset),
    interpolateAnchorRows<kKeyCount>(kLowestKey, velocity_layer_detail::kEarlyRamp),
    interpolateAnchorRows<kKeyCount>(kLowestKey, velocity_layer_detail::kLateRamp),
    interpolateAnchorRows<kKeyCount>(kLowestKey, velocity_layer_detail::kTailSlope),
    interpolateAnchorRows<kKeyCount>(kLowestKey, velocity_layer_detail::kUndampedSlope),
};

} // namespace kiro
