// A function of two small indices, worked out for every cell of a grid once, when the
// program loads, so that note-on only reads it. Indices outside the grid are worked out
// on the spot by the same function, so a reader gets the function's value either way.
#pragma once

namespace kiro {

template <int kRows, int kColumns, double (*kFunction)(int, int)>
class LoadTimeGrid {
public:
    LoadTimeGrid() {
        for (int row = 0; row < kRows; ++row) {
            for (int column = 0; column < kColumns; ++column) values_[row][column] = kFunction(row, column);
        }
    }

    double operator()(int row, int column) const {
        const bool inside = row >= 0 && row < kRows && column >= 0 && column < kColumns;
        return inside ? values_[row][column] : kFunction(row, column);
    }

private:
    double values_[kRows][kColumns];
};

} // namespace kiro
