// An exact decimal number read from the text of a JSON number: the digits the back office sent, never a
// binary float, so that sums and differences come out as an accountant would write them by hand.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv::import {

class Decimal {
public:
    // More digits than this (before or after the point, once the exponent is applied) are not read:
    // "1e999999999" would otherwise ask for a billion digits.
    static constexpr int kMaxDigits = 400;

    Decimal() = default;   // zero
    // A JSON number's text ("-12.50", "1e20", "2.5E-3"). nullopt when it is not one, or is too long.
    static std::optional<Decimal> parse(std::string_view jsonNumber);
    // units × 10^-scale, e.g. (5, 3) is 0.005.
    static Decimal fromScaled(std::int64_t units, int scale);

    bool isZero() const { return digits_.empty(); }
    bool isNegative() const { return negative_; }
    int scale() const { return scale_; }   // digits after the point, as received (trailing zeros kept)
    Decimal abs() const;

    friend Decimal operator+(const Decimal& a, const Decimal& b);
    friend Decimal operator-(const Decimal& a, const Decimal& b);
    friend Decimal operator-(const Decimal& a);
    // By value: 1.50 and 1.5 are equal.
    friend int compare(const Decimal& a, const Decimal& b);
    friend bool operator<(const Decimal& a, const Decimal& b) { return compare(a, b) < 0; }
    friend bool operator>(const Decimal& a, const Decimal& b) { return compare(a, b) > 0; }
    friend bool operator==(const Decimal& a, const Decimal& b) { return compare(a, b) == 0; }

    // As Romanian accountants write it: "." between thousands, "," before the decimals, every received
    // decimal kept and at least minDecimals shown ("1234.5" with 2 -> "1.234,50").
    QString formatted(int minDecimals = 0) const;
    // Plain text with a point, for tests and messages ("-1234.50").
    std::string plain() const;

private:
    // The value is digits_ × 10^-scale_; digits_ has no leading zeros and is empty for zero.
    bool negative_ = false;
    std::string digits_;
    int scale_ = 0;
};

}  // namespace qv::import
