#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

// Integer and float operations with a defined result for every input: no trap, no
// undefined behaviour. Integer overflow wraps (two's complement).
namespace genapi_formula::arith {

inline constexpr int64_t kInt64Min = std::numeric_limits<int64_t>::min();
inline constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();

// Truncates toward zero, saturates out-of-range values; NaN gives 0.
inline int64_t ToInt(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 9223372036854775808.0) return kInt64Max;
    if (v < -9223372036854775808.0) return kInt64Min;
    return static_cast<int64_t>(v);
}

inline int64_t Add(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
inline int64_t Subtract(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}
inline int64_t Multiply(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}
inline int64_t Negate(int64_t a) { return Subtract(0, a); }
inline int64_t Abs(int64_t a) { return a < 0 ? Negate(a) : a; }
inline int64_t Sign(int64_t a) { return (a > 0) - (a < 0); }

// Division by zero gives 0; INT64_MIN / -1 wraps to INT64_MIN.
inline int64_t Divide(int64_t a, int64_t b) {
    if (b == 0) return 0;
    if (b == -1) return Negate(a);
    return a / b;
}

// Remainder with the sign of the dividend, as C; by zero gives 0.
inline int64_t Modulo(int64_t a, int64_t b) {
    if (b == 0 || b == -1) return 0;
    return a % b;
}

// Shifts by a negative count or by 64 or more shift every bit out.
inline int64_t ShiftLeft(int64_t a, int64_t count) {
    if (count < 0 || count >= 64) return 0;
    return static_cast<int64_t>(static_cast<uint64_t>(a) << count);
}
inline int64_t ShiftRight(int64_t a, int64_t count) {
    if (count < 0 || count >= 64) return a < 0 ? -1 : 0;
    return a >> count; // arithmetic shift
}

// Exact integer power with wrapping. A negative exponent gives the truncated quotient
// 1 / base**-exponent: 1 for base 1, +-1 for base -1, 0 otherwise (0 also for base 0).
inline int64_t Power(int64_t base, int64_t exponent) {
    if (exponent < 0) {
        if (base == 1) return 1;
        if (base == -1) return (exponent & 1) ? -1 : 1;
        return 0;
    }
    int64_t result = 1;
    while (exponent > 0) {
        if (exponent & 1) result = Multiply(result, base);
        exponent >>= 1;
        if (exponent > 0) base = Multiply(base, base);
    }
    return result;
}

// Rounds to `digits` decimals, half away from zero. A negative count rounds to tens,
// hundreds...; a count so large that scaling overflows leaves the value as it is.
inline double RoundDigits(double v, double digits) {
    if (std::isnan(digits) || !std::isfinite(v)) return v;
    const double n = std::trunc(std::fmax(-400.0, std::fmin(400.0, digits)));
    if (n >= 0) {
        const double scale = std::pow(10.0, n);
        const double scaled = v * scale;
        if (!std::isfinite(scaled)) return v;
        return std::round(scaled) / scale;
    }
    const double scale = std::pow(10.0, -n);
    if (!std::isfinite(scale)) return std::copysign(0.0, v);
    return std::round(v / scale) * scale;
}

// Integer form of RoundDigits: non-negative digit counts leave an integer unchanged.
inline int64_t RoundDigits(int64_t v, int64_t digits) {
    if (digits >= 0) return v;
    if (digits < -18) return 0; // 10**19 exceeds every int64 magnitude
    int64_t scale = 1;
    for (int64_t k = 0; k < -digits; ++k) scale *= 10;
    const int64_t quotient = v / scale;
    const int64_t remainder = v % scale;
    const uint64_t twiceRemainder = 2 * (remainder < 0 ? 0 - static_cast<uint64_t>(remainder)
                                                       : static_cast<uint64_t>(remainder));
    const int64_t rounded = twiceRemainder >= static_cast<uint64_t>(scale)
                                ? quotient + (v < 0 ? -1 : 1)
                                : quotient;
    return Multiply(rounded, scale);
}

inline double Sign(double v) { return (v > 0) - (v < 0); }

} // namespace genapi_formula::arith
