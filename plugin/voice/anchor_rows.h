// Generator for per-key tables that the instrument defines by a few anchor rows.
//
// Anchor keys keep their rows exactly; every key between two anchors gets the linear
// blend of the two rows (computed in double, stored as float). A generated table thus
// never leaves the range its anchors span, and its extremes are those of the anchors.
// Everything is constexpr, so the tables are constant data built by the compiler.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kiro {

template <std::size_t Columns>
struct AnchorRow {
    int32_t key;
    std::array<float, Columns> row;
};

// Rows for keys firstKey to firstKey + Keys - 1; the anchors must be in ascending key
// order and the first and last must be the table's first and last keys.
template <std::size_t Keys, std::size_t Columns, std::size_t Anchors>
constexpr std::array<std::array<float, Columns>, Keys> interpolateAnchorRows(
    int32_t firstKey, const AnchorRow<Columns> (&anchors)[Anchors]) {
    static_assert(Anchors >= 2);
    std::array<std::array<float, Columns>, Keys> table{};
    for (std::size_t a = 0; a + 1 < Anchors; ++a) {
        const AnchorRow<Columns>& lo = anchors[a];
        const AnchorRow<Columns>& hi = anchors[a + 1];
        table[lo.key - firstKey] = lo.row;
        for (int32_t key = lo.key + 1; key < hi.key; ++key) {
            const double t = double(key - lo.key) / double(hi.key - lo.key);
            for (std::size_t c = 0; c < Columns; ++c) {
                const double x = lo.row[c];
                const double y = hi.row[c];
                table[key - firstKey][c] = static_cast<float>(x + (y - x) * t);
            }
        }
    }
    table[anchors[Anchors - 1].key - firstKey] = anchors[Anchors - 1].row;
    return table;
}

} // namespace kiro
