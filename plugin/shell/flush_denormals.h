// Flush-to-zero and denormals-are-zero for one scope. The recursive filters, resonators
// and oscillators decay into the denormal range, where arithmetic is slow; the mode
// belongs to the thread, so the caller's control word is restored exactly on exit.
#pragma once

#include <xmmintrin.h>

namespace kiro {

class ScopedFlushDenormals {
public:
    // Bits 15 (flush-to-zero) and 6 (denormals-are-zero) of the SSE control word.
    static constexpr unsigned kFlushBits = 0x8040;

    ScopedFlushDenormals() noexcept : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | kFlushBits); }
    ~ScopedFlushDenormals() { _mm_setcsr(saved_); }
    ScopedFlushDenormals(const ScopedFlushDenormals&) = delete;
    ScopedFlushDenormals& operator=(const ScopedFlushDenormals&) = delete;

private:
    unsigned saved_;
};

} // namespace kiro
