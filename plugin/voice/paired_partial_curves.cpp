// Gain curves of partial pairs (one harmonic on both strings).
//
// Each rule records one harmonic of its key on both strings in a pair slot and, while it
// handles the first string, writes the pair's curve values: gains minus one, already
// weighted by velocity. The first string's partials all come before the second's, so a
// pair's values are complete before its second index is recorded.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>

#include "voice/key_range.h"
#include "voice/key_set.h"
#include "voice/note_on_caches.h"
#include "voice/note_on_stages.h"
#include "voice/paired_partial_tables.h"
#include "voice/rule_reach.h"

namespace kiro {
namespace {

// A negative w turns the ramp round: ramp(v, 48.0, -8.0) is 1 at 40 and below, 0.5 at 44 and 0
// from 48 up. w must not be 0.
double ramp(double v, double a, double w) { return std::clamp((v - a) / w, 0.0, 1.0); }
// 20 log10(2) is about 6.0206, so 6.02 dB doubles the gain. The two variants round that divisor
// differently, and swapping them would slightly change a rule's stored values.
double gainOfDb(double db) { return std::exp2(db / 6.020599913); }
double gainOfDbShort(double db) { return std::exp2(db / 6.0206); }

struct RowPosition {
    int row;
    double fraction;
};
// L16 rows (v = 48, 64, 80, 96, 112, 127) or, from 32, the seven rows v = 32 to 127.
RowPosition sixteenRows(double v, double first, int lastSegment) {
    // A v below `first` clamps to row 0 with fraction 0, so a rule that starts below its first row
    // uses that row unchanged and only its ramp fades it.
    const int r = std::clamp(static_cast<int>(std::trunc((v - first) / 16.0)), 0, lastSegment);
    // The last segment is 15 wide because it ends at 127, not 128. With first 48 and lastSegment
    // 4, v = 120 gives row 4 and fraction 8/15, and v = 127 gives fraction 1.
    return {r, std::clamp((v - first - 16.0 * r) / (r == lastSegment ? 15.0 : 16.0), 0.0, 1.0)};
}
// Reads p.row and the row after it, so a table needs lastSegment + 2 rows: six from 48, seven from
// 32.
template <class Entry>
double atVelocity(RowPosition p, Entry entry) {
    const double low = entry(p.row);
    return low + (entry(p.row + 1) - low) * p.fraction;
}

void writeSlot(const NoteOnContext& ctx, int32_t (&slot)[2], int32_t value) { slot[ctx.firstString ? 0 : 1] = value; }

// Indexed by the harmonic number of key 54; -1 marks harmonics without a pair (8, and the unused
// entry 0). The values are out of harmonic order: harmonic 5 takes set 2.
constexpr int kLoudPairSetOfHarmonic[10] = {-1, 0, 1, 3, 4, 2, 5, 7, -1, 6};

// The block numbers start again at 0 for each value of fixedBlock, so a block is identified only
// by both fields together.
struct BassKey {
    int key;
    bool fixedBlock;
    int block;
};
constexpr BassKey kBassKeys[] = {
    {21, true, 0},  {24, true, 1},  {22, true, 2},  {42, true, 3},  {50, true, 4},  {43, true, 5},
    {23, false, 0}, {26, false, 1}, {27, false, 2}, {28, false, 3}, {29, false, 4}, {30, false, 5},
    {31, false, 6}, {32, false, 7}, {34, false, 8}, {35, false, 9}, {38, false, 10}, {39, false, 11},
    {40, false, 12}, {41, false, 13}, {44, false, 14}, {45, false, 15}, {46, false, 16}, {47, false, 17},
    {48, false, 18}, {49, false, 19}, {51, false, 20}, {52, false, 21}, {60, false, 22}, {73, false, 23},
    {78, false, 24}, {82, false, 25},
};

// The curve is computed rather than read from a table. At v = 60, d is still 3.4 and the outer
// ramp is 0.5, so the second value is -1.7 dB, stored as about -0.178.
void key72Pair(NoteOnContext& ctx, double v, int h) {
    Voice& voice = ctx.voice;
    if (ctx.key != 72 || h != 2 || !(v > 48.0)) return;
    (ctx.firstString ? voice.pairedPartialFirst : voice.pairedPartialSecond) = ctx.partialIndex;
    if (!ctx.firstString) return;
    const double d = 3.4 + 2.4 * ramp(v, 80.0, 32.0);
    const double q[8] = {0.0, -d, -d, 2.5, 2.0, 0.0, 0.0, 0.0};
    for (int j = 0; j < 8; ++j) voice.pairedPartialGains[j] = static_cast<float>(gainOfDb(q[j] * ramp(v, 48.0, 24.0)) - 1.0);
}

// Both keys can share one slot and one curve because a note has only one key. Between 16 and 32
// the position stays on row 0 while the ramp fades it in.
void key68Pair(NoteOnContext& ctx, double v, int h) {
    const int block = (ctx.key == 68 && h == 2) ? 0 : (ctx.key == 69 && h == 4) ? 1 : -1;
    if (block < 0 || !(v > 16.0)) return;
    writeSlot(ctx, ctx.voice.key68PairPartials, ctx.partialIndex);
    if (!ctx.firstString) return;
    const RowPosition p = sixteenRows(v, 32.0, 5);
    for (int j = 0; j < 11; ++j) {
        const double x = atVelocity(p, [&](int row) { return key68PairDb(block, row, j); });
        // The table value is negated: a positive entry lowers the gain.
        ctx.voice.key68PairCurve[j] = static_cast<float>(gainOfDb(-x * ramp(v, 16.0, 16.0)) - 1.0);
    }
}

// c picks the voice's slot and tableSet the table's block. Key 52 uses sets 0 to 2 for both; key
// 54 starts at table set 3, so its harmonic 6 has c = 5 and tableSet = 8.
void loudPair(NoteOnContext& ctx, double v, int h) {
    int c = -1;
    int tableSet = -1;
    if (ctx.key == 52 && h >= 1 && h <= 3) tableSet = c = h - 1;
    if (ctx.key == 54 && h >= 1 && h <= 9 && kLoudPairSetOfHarmonic[h] >= 0) {
        c = kLoudPairSetOfHarmonic[h];
        tableSet = 3 + c;
    }
    if (c < 0 || !(v > 32.0)) return;
    writeSlot(ctx, ctx.voice.loudPairPartials[c], ctx.partialIndex);
    if (!ctx.firstString) return;
    const RowPosition p = sixteenRows(v, 48.0, 4);
    for (int j = 0; j < 19; ++j) {
        const double x = atVelocity(p, [&](int row) { return loudPairDb(tableSet, row, j); });
        ctx.voice.loudPairCurves[c][j] = static_cast<float>(gainOfDb(x * ramp(v, 32.0, 16.0)) - 1.0);
    }
}

// This pair belongs to soft strikes: full weight up to 40, gone at 48. For harmonic 1, midPair
// fades in over the same 8 steps, so at v = 44 both curves have weight 0.5.
void key56Pair(NoteOnContext& ctx, double v, int h) {
    if (ctx.key != 56 || h < 1 || h > 3 || !(v < 48.0)) return;
    writeSlot(ctx, ctx.voice.key56PairPartials[h - 1], ctx.partialIndex);
    if (!ctx.firstString) return;
    // The three columns stand at v = 8, 32 and 48. Both segments give t[1] at 32, so the curve has
    // no jump there.
    const int b = v >= 32.0 ? 1 : 0;
    const double x = b == 0 ? std::clamp((v - 8.0) / 24.0, 0.0, 1.0) : std::clamp((v - 32.0) / 16.0, 0.0, 1.0);
    for (int j = 0; j < 4; ++j) {
        const double* t = kKey56PairDb[h - 1][j];
        const double y = t[b] + (t[b + 1] - t[b]) * x;
        ctx.voice.key56PairCurves[h - 1][j] = static_cast<float>(gainOfDbShort(y * ramp(v, 48.0, -8.0)) - 1.0);
    }
}

// Each key has a single harmonic here, so one slot and one curve are enough for the note.
void midPair(NoteOnContext& ctx, double v, int h) {
    int block = -1;
    if (ctx.key == 55 && h == 2) block = 0;
    if (ctx.key == 56 && h == 1) block = 1;
    if (ctx.key == 57 && h == 1) block = 2;
    if (ctx.key == 67 && h == 2) block = 5;
    if (block < 0 || !(v > 40.0)) return;
    writeSlot(ctx, ctx.voice.midPairPartials, ctx.partialIndex);
    if (!ctx.firstString) return;
    const RowPosition p = sixteenRows(v, 48.0, 4);
    for (int j = 0; j < 4; ++j) {
        const double x = atVelocity(p, [&](int row) { return midPairDb(block, row, j); });
        ctx.voice.midPairCurve[j] = static_cast<float>(gainOfDbShort(x * ramp(v, 40.0, 8.0)) - 1.0);
    }
}

// Each key's entry in kBassKeys (-1: none).
constexpr auto kBassKeyOfKey = [] {
    // Inverts kBassKeys at compile time, so bassPair finds its entry without a search. A key
    // listed twice would keep its later entry.
    std::array<int8_t, kKeyCount> entries{};
    entries.fill(-1);
    for (int n = 0; n < static_cast<int>(std::size(kBassKeys)); ++n) {
        entries[kBassKeys[n].key - kLowestKey] = static_cast<int8_t>(n);
    }
    return entries;
}();

void bassPair(NoteOnContext& ctx, double v, int h) {
    const int entry = isPianoKey(ctx.key) ? kBassKeyOfKey[ctx.key - kLowestKey] : -1;
    const BassKey* bass = entry >= 0 ? &kBassKeys[entry] : nullptr;
    if (bass == nullptr || h < 1 || h > 12 || !(v > 40.0)) return;
    // Unlike the other rules, this one stores the index plus one, so a recorded partial is never
    // 0. Readers of bassPairPartials must subtract it again.
    writeSlot(ctx, ctx.voice.bassPairPartials[h - 1], ctx.partialIndex + 1);
    if (!ctx.firstString) return;
    const RowPosition p = sixteenRows(v, 48.0, 4);
    double low[kBassPairValues];
    double high[kBassPairValues];
    // Fetches both neighbouring rows whole and blends them value by value, with the same result as
    // atVelocity.
    bassPairDbRow(bass->fixedBlock, bass->block, p.row, h - 1, low);
    bassPairDbRow(bass->fixedBlock, bass->block, p.row + 1, h - 1, high);
    for (int j = 0; j < kBassPairValues; ++j) {
        const double x = low[j] + (high[j] - low[j]) * p.fraction;
        ctx.voice.bassPairCurves[h - 1][j] = static_cast<float>(gainOfDbShort(x * ramp(v, 40.0, 8.0)) - 1.0);
    }
}

void key61Pairs(NoteOnContext& ctx, int h) {
    if (ctx.key != 61 || (h != 1 && h != 2)) return;
    // The order is first string harmonics 1 and 2, then second string harmonics 1 and 2; harmonic
    // 2 of the second string goes to entry 3. Only indices are recorded, at every velocity.
    ctx.voice.key61PartialIndices[(ctx.firstString ? 0 : 2) + h - 1] = ctx.partialIndex;
}

void key61SixthPair(NoteOnContext& ctx, int h) {
    if (ctx.key == 61 && h == 6) writeSlot(ctx, ctx.voice.key61SixthPartials, ctx.partialIndex);
}

void key82Pair(NoteOnContext& ctx, double v, int h) {
    if (ctx.key != 82 || h != 1 || !(v > 32.0)) return;
    writeSlot(ctx, ctx.voice.key82PairPartials, ctx.partialIndex);
    if (!ctx.firstString) return;
    const RowPosition p = sixteenRows(v, 48.0, 4);
    for (int i = 0; i < 11; ++i) {
        for (int k = 0; k < 2; ++k) {
            const double x = atVelocity(p, [&](int row) { return key82PairDb(row, i, k); });
            // The eleven table points fill entries 1 to 11; entry 0 is not written here.
            ctx.voice.key82PairCurve[i + 1][k] = static_cast<float>(gainOfDb(-x * ramp(v, 32.0, 16.0)) - 1.0);
        }
    }
}

// Built from kBassKeys, so a key added there enters the rule's reach as well.
constexpr KeySet bassPairKeys() {
    KeySet set;
    for (const BassKey& b : kBassKeys) set.insert(b.key);
    return set;
}
// The keys and harmonics each rule can act on, in the order of PairRule.
constexpr RuleReach kPairRuleReach[] = {
    {keys({72}), harmonics({2})},
    {keys({68, 69}), harmonics({2, 4})},
    {keys({52, 54}), harmonics({1, 2, 3, 4, 5, 6, 7, 9})},
    {keys({56}), harmonicRange(1, 3)},
    {keys({55, 56, 57, 67}), harmonics({1, 2})},
    {bassPairKeys(), harmonicRange(1, 12)},
    {keys({61}), harmonics({1, 2})},
    {keys({61}), harmonics({6})},
    {keys({82}), harmonics({1})},
};
// This checks the number of entries, not their order, and relies on kKey82Pair staying the last
// enumerator. A reach at the wrong position would filter another rule.
static_assert(std::size(kPairRuleReach) == static_cast<std::size_t>(PairRule::kKey82Pair) + 1, "one reach per rule");

} // namespace

// Takes the lowest set bit, runs its rule and clears it, so rules run in PairRule order. For key
// 56, harmonic 1, the mask 0b11000 runs kKey56Pair, then kMidPair. Key and harmonic lists are
// matched separately, so a bit may be set for a pair no rule wants (key 55, harmonic 1); each rule
// therefore repeats its exact test.
void applyListedPairRules(NoteOnContext& ctx, uint32_t rules) {
    const double v = ctx.curvedVelocity127;
    const int h = ctx.harmonicNumber;
    for (; rules != 0; rules &= rules - 1) {
        switch (static_cast<PairRule>(std::countr_zero(rules))) {
        case PairRule::kKey72Pair: key72Pair(ctx, v, h); break;
        case PairRule::kKey68Pair: key68Pair(ctx, v, h); break;
        case PairRule::kLoudPairs: loudPair(ctx, v, h); break;
        case PairRule::kKey56Pair: key56Pair(ctx, v, h); break;
        case PairRule::kMidPair: midPair(ctx, v, h); break;
        case PairRule::kBassPairs: bassPair(ctx, v, h); break;
        case PairRule::kKey61Pairs: key61Pairs(ctx, h); break;
        case PairRule::kKey61SixthPair: key61SixthPair(ctx, h); break;
        case PairRule::kKey82Pair: key82Pair(ctx, v, h); break;
        }
    }
}

// Bit n stands for entry n of kPairRuleReach, the numbering applyListedPairRules decodes. The nine
// rules fit the 32-bit word.
uint32_t pairRulesOf(int32_t key) { return static_cast<uint32_t>(rulesOnKey(kPairRuleReach, key)); }
uint32_t pairRulesOfHarmonic(int32_t h) { return static_cast<uint32_t>(rulesOnHarmonic(kPairRuleReach, h)); }

} // namespace kiro
