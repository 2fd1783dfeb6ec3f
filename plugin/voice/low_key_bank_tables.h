// The five components of the low-key bank (keys 21 to 24): their frequencies and their
// complex envelopes at 13 time points 5 ms apart, for each output and the velocity rows
// at v = 96, 112 and 127.
#pragma once

namespace kiro {

inline constexpr int kLowKeyBankKeys = 4;  // keys 21..24
inline constexpr int kLowKeyBankRows = 3;  // v = 96, 112, 127

// Each component entry holds re(output 0), re(output 1), im(output 0), im(output 1).
struct LowKeyBankEnvelopeTable {
    float entries[kLowKeyBankKeys][kLowKeyBankRows][13][5][4];
};

extern const float kLowKeyBankFrequencies[kLowKeyBankKeys][5];
extern const LowKeyBankEnvelopeTable kLowKeyBankEnvelopes;

} // namespace kiro
