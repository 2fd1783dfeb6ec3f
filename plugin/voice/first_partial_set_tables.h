// Velocity-row tables (dB, or ratios for key 93) of the single-key first-partial sets.
// Row layouts: R7 rows at v = 32, 48, ..., 112, 127; L16 rows at v = 48, 64, ..., 112, 127;
// upper rows at v = 96, 112, 127; key 93 at v = 88, 104, 127.
#pragma once

namespace kiro {

struct Key72FirstPartialTable {
    float db[3][21];
};
struct Key62SeventhPartialTable {
    float db[3][22];
};
struct Key93FirstPartialTable {
    float ratio[3][38];
};

extern const float kKey36FirstPartialDb[7][9];
extern const float kKey56FirstPartialDb[7][6];
extern const float kKey64FirstPartialDb[6][5];
extern const float kKey77SecondPartialDb[6][5];
extern const Key72FirstPartialTable kKey72FirstPartialDb;
extern const Key62SeventhPartialTable kKey62SeventhPartialDb;
extern const Key93FirstPartialTable kKey93FirstPartialRatios;

} // namespace kiro
