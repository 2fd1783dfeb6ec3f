// Compile-time arithmetic for the generators of the instrument tables (the engine's and the voice builder's).
//
// The standard library's elementary functions cannot run in constant expressions, so the
// tables that are computed rather than written out use these small series instead. They
// are accurate to a few units in the last place over the ranges the generators use,
// which is far finer than the data needs; what matters is that they are deterministic,
// so every build holds the same tables bit for bit. Nothing here runs at note-on.
#pragma once

#include <cstdint>

namespace kiro::tablemath {

inline constexpr double kPi = 3.14159265358979323846;
inline constexpr double kLn2 = 0.69314718055994530942;

constexpr double abs(double x) { return x < 0.0 ? -x : x; }

// Square root by Newton's iteration (0 for x <= 0).
constexpr double sqrt(double x) {
    if (x <= 0.0) return 0.0;
    double r = x > 1.0 ? x : 1.0;
    for (int i = 0; i < 64; ++i) {
        const double next = 0.5 * (r + x / r);
        if (next == r) break;
        r = next;
    }
    return r;
}

// e^x: x = k ln 2 + r with |r| <= ln 2 / 2, a Taylor series for e^r, then k doublings.
constexpr double exp(double x) {
    const double q = x / kLn2;
    const int64_t k = static_cast<int64_t>(q < 0.0 ? q - 0.5 : q + 0.5);
    const double r = x - static_cast<double>(k) * kLn2;
    double term = 1.0;
    double sum = 1.0;
    for (int i = 1; i < 24; ++i) {
        term *= r / i;
        sum += term;
    }
    for (int64_t i = 0; i < k; ++i) sum *= 2.0;
    for (int64_t i = 0; i > k; --i) sum *= 0.5;
    return sum;
}

// Natural logarithm of x > 0: x = m 2^k with m in [0.75, 1.5), then
// ln m = 2 atanh((m - 1) / (m + 1)) as a series.
constexpr double log(double x) {
    int k = 0;
    while (x >= 1.5) {
        x *= 0.5;
        ++k;
    }
    while (x < 0.75) {
        x *= 2.0;
        --k;
    }
    const double z = (x - 1.0) / (x + 1.0);
    const double z2 = z * z;
    double power = z;
    double sum = 0.0;
    for (int i = 1; i < 60; i += 2) {
        sum += power / i;
        power *= z2;
    }
    return 2.0 * sum + k * kLn2;
}

constexpr double exp2(double x) { return exp(x * kLn2); }
// a^b for a > 0.
constexpr double pow(double a, double b) { return exp(b * log(a)); }

// sin and cos after reducing the angle to [-pi, pi].
constexpr double reduceAngle(double x) {
    const double turns = x / (2.0 * kPi);
    const int64_t k = static_cast<int64_t>(turns < 0.0 ? turns - 0.5 : turns + 0.5);
    return x - static_cast<double>(k) * 2.0 * kPi;
}
constexpr double sin(double x) {
    x = reduceAngle(x);
    double term = x;
    double sum = x;
    for (int i = 1; i < 20; ++i) {
        term *= -x * x / ((2 * i) * (2 * i + 1));
        sum += term;
    }
    return sum;
}
constexpr double cos(double x) { return sin(x + 0.5 * kPi); }

// Semitone ratio of the equal-tempered scale: 440 Hz times this to the (key - 69).
constexpr double equalTemperedFrequency(int key) { return 440.0 * exp2((key - 69) / 12.0); }

// A fixed pseudo-random value in [-1, 1] for a tuple of small integers: the scatter that
// makes generated instrument data look measured rather than drawn with a ruler. The
// same arguments always give the same value.
constexpr double scatter(uint32_t a, uint32_t b = 0, uint32_t c = 0, uint32_t salt = 0) {
    uint32_t h = 0x9E3779B9u ^ salt;
    const uint32_t parts[3] = {a, b, c};
    for (uint32_t p : parts) {
        h ^= p + 0x7F4A7C15u + (h << 6) + (h >> 2);
        h *= 0x85EBCA6Bu;
        h ^= h >> 13;
        h *= 0xC2B2AE35u;
        h ^= h >> 16;
    }
    return static_cast<double>(h) / 2147483647.5 - 1.0;
}

} // namespace kiro::tablemath
