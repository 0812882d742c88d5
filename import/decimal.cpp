/*
 * Exact decimal arithmetic on digit strings. parse splits a JSON number's text into a sign, digits
 * without leading zeros and a scale, and applies the exponent either to the scale or as appended
 * zeros. Addition, subtraction and compare first align both operands to the larger scale, then
 * work on the magnitudes digit by digit from the right. plain and formatted place the point scale_
 * digits from the right. Every function here keeps zero as an empty digit string that is never
 * negative.
 */
#include "import/decimal.h"

#include <algorithm>

namespace qv::import {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Magnitudes as digit strings without leading zeros, at the same scale.
int compareMagnitude(const std::string& a, const std::string& b) {
    // With no leading zeros, the longer string is the larger magnitude; equal lengths compare
    // character by character, which orders digit strings numerically.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

std::string addMagnitude(const std::string& a, const std::string& b) {
    std::string out;
    out.reserve(std::max(a.size(), b.size()) + 1);
    int carry = 0;
    // Digits come out least significant first and are reversed afterwards; the loop runs on while
    // a carry remains, so "999" + "1" gives "1000".
    for (std::size_t i = 0; i < std::max(a.size(), b.size()) || carry; ++i) {
        int d = carry;
        if (i < a.size()) d += a[a.size() - 1 - i] - '0';
        if (i < b.size()) d += b[b.size() - 1 - i] - '0';
        out.push_back(char('0' + d % 10));
        carry = d / 10;
    }
    std::reverse(out.begin(), out.end());
    return out;
}

// a - b with a >= b.
std::string subtractMagnitude(const std::string& a, const std::string& b) {
    std::string out;
    out.reserve(a.size());
    int borrow = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // One is borrowed from the next digit whenever a digit drops below zero: "100" - "1"
        // yields 9, 9, 0, which is trimmed to "99".
        int d = a[a.size() - 1 - i] - '0' - borrow;
        if (i < b.size()) d -= b[b.size() - 1 - i] - '0';
        borrow = d < 0 ? 1 : 0;
        out.push_back(char('0' + (d + 10) % 10));
    }
    while (out.size() > 0 && out.back() == '0') out.pop_back();
    // The zeros trimmed just above were the most significant digits, so two equal inputs give the
    // empty string, which is zero.
    std::reverse(out.begin(), out.end());
    return out;
}

std::string stripLeadingZeros(std::string s) {
    std::size_t i = 0;
    while (i < s.size() && s[i] == '0') ++i;
    return s.substr(i);
}

}  // namespace

std::optional<Decimal> Decimal::parse(std::string_view s) {
    std::size_t i = 0;
    bool negative = false;
    if (i < s.size() && s[i] == '-') negative = true, ++i;
    const std::size_t intStart = i;
    while (i < s.size() && isDigit(s[i])) ++i;
    const std::size_t intLen = i - intStart;
    // JSON: one or more digits, no leading zero unless it is the only one.
    if (intLen == 0 || (intLen > 1 && s[intStart] == '0')) return std::nullopt;
    std::string mantissa(s.substr(intStart, intLen));
    long long fracLen = 0;
    if (i < s.size() && s[i] == '.') {
        const std::size_t fracStart = ++i;
        while (i < s.size() && isDigit(s[i])) ++i;
        fracLen = static_cast<long long>(i - fracStart);
        if (fracLen == 0) return std::nullopt;
        mantissa.append(s.substr(fracStart, std::size_t(fracLen)));
    }
    long long exponent = 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        bool expNegative = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) expNegative = s[i] == '-', ++i;
        const std::size_t expStart = i;
        while (i < s.size() && isDigit(s[i])) {
            // Saturates far beyond anything kMaxDigits lets through.
            if (exponent < 100000000) exponent = exponent * 10 + (s[i] - '0');
            ++i;
        }
        if (i == expStart) return std::nullopt;
        if (expNegative) exponent = -exponent;
    }
    if (i != s.size()) return std::nullopt;

    Decimal d;
    d.digits_ = stripLeadingZeros(std::move(mantissa));
    // "2.5E-3" gives mantissa "25", fracLen 1 and exponent -3, so scale 4 and value 0.0025. "1e20"
    // gives scale -20, which becomes twenty appended zeros at scale 0.
    long long scale = fracLen - exponent;
    if (scale < 0) {
        // Zero gets no appended zeros, so it stays empty whatever its exponent.
        if (!d.digits_.empty()) {
            if (static_cast<long long>(d.digits_.size()) - scale > kMaxDigits) return std::nullopt;
            d.digits_.append(std::size_t(-scale), '0');
        }
        scale = 0;
    }
    // Refuses more than kMaxDigits digits after the point (as in "1e-401") or before it.
    if (scale > kMaxDigits || static_cast<long long>(d.digits_.size()) - scale > kMaxDigits) return std::nullopt;
    d.scale_ = int(scale);
    d.negative_ = negative && !d.digits_.empty();
    return d;
}

Decimal Decimal::fromScaled(std::int64_t units, int scale) {
    Decimal d;
    d.negative_ = units < 0;
    // Through unsigned so that the lowest int64 has a magnitude too.
    std::uint64_t m = units < 0 ? 0 - static_cast<std::uint64_t>(units) : static_cast<std::uint64_t>(units);
    d.digits_ = m == 0 ? std::string() : std::to_string(m);
    d.scale_ = std::max(0, scale);
    return d;
}

Decimal Decimal::abs() const {
    Decimal d = *this;
    d.negative_ = false;
    return d;
}

namespace {

// Both magnitudes at the larger scale.
std::pair<std::string, std::string> aligned(const std::string& a, int sa, const std::string& b, int sb) {
    std::string x = a, y = b;
    // Zeros are appended only on the lower-scale side, and an empty magnitude stays empty. 1.5
    // ("15", scale 1) beside 1.50 ("150", scale 2) becomes "150" and "150".
    if (!x.empty() && sa < sb) x.append(std::size_t(sb - sa), '0');
    if (!y.empty() && sb < sa) y.append(std::size_t(sa - sb), '0');
    return {x, y};
}

}  // namespace

Decimal operator+(const Decimal& a, const Decimal& b) {
    Decimal r;
    r.scale_ = std::max(a.scale_, b.scale_);
    auto [x, y] = aligned(a.digits_, a.scale_, b.digits_, b.scale_);
    if (a.negative_ == b.negative_) {
        r.digits_ = addMagnitude(x, y);
        r.negative_ = a.negative_;
    } else {
        // With opposite signs, the smaller magnitude is taken from the larger and the larger's
        // sign wins: -3 + 1.25 aligns to "300" and "125" and gives -1.75.
        const int c = compareMagnitude(x, y);
        // Equal magnitudes cancel to zero, which keeps the larger scale already set and is not
        // negative.
        if (c == 0) return r;
        r.digits_ = c > 0 ? subtractMagnitude(x, y) : subtractMagnitude(y, x);
        r.negative_ = c > 0 ? a.negative_ : b.negative_;
    }
    if (r.digits_.empty()) r.negative_ = false;
    return r;
}

Decimal operator-(const Decimal& a) {
    Decimal r = a;
    r.negative_ = !a.negative_ && !a.digits_.empty();
    return r;
}

Decimal operator-(const Decimal& a, const Decimal& b) { return a + (-b); }

int compare(const Decimal& a, const Decimal& b) {
    // Zero is never negative, so differing signs alone settle the order.
    if (a.negative_ != b.negative_) return a.negative_ ? -1 : 1;
    auto [x, y] = aligned(a.digits_, a.scale_, b.digits_, b.scale_);
    const int c = compareMagnitude(x, y);
    // Between two negatives, the larger magnitude is the smaller value.
    return a.negative_ ? -c : c;
}

std::string Decimal::plain() const {
    std::string m = digits_;
    // Pads with zeros so a digit stands before the point: "5" at scale 3 becomes "0005", written
    // "0.005".
    if (m.size() <= std::size_t(scale_)) m.insert(0, std::size_t(scale_) + 1 - m.size(), '0');
    std::string out = negative_ ? "-" : "";
    out.append(m, 0, m.size() - std::size_t(scale_));
    if (scale_ > 0) {
        out += '.';
        out.append(m, m.size() - std::size_t(scale_), std::string::npos);
    }
    return out;
}

QString Decimal::formatted(int minDecimals) const {
    // Written straight into the result: an invoice view formats thousands of amounts.
    const std::size_t n = digits_.size(), scale = std::size_t(scale_);
    const std::size_t wholeDigits = n > scale ? n - scale : 1;
    const std::size_t decimals = std::max(scale, std::size_t(std::max(minDecimals, 0)));
    // For 1234.5 with minDecimals 2: four whole digits, one separator ((4 - 1) / 3), a comma and
    // two decimals make 8 characters, "1.234,50". The loops below must write exactly this many
    // into the uninitialised string.
    const std::size_t length = (negative_ ? 1 : 0) + wholeDigits + (wholeDigits - 1) / 3 + (decimals ? decimals + 1 : 0);
    QString out(qsizetype(length), Qt::Uninitialized);
    QChar* o = out.data();
    // The k-th digit of the value counted from the point: k >= 0 before it, k < 0 after it.
    auto digitAt = [&](long long k) -> char16_t {
        // k = 0 is the units digit. Positions outside digits_ read as '0', which supplies the
        // leading 0 and the padding decimals.
        const long long i = static_cast<long long>(n) - static_cast<long long>(scale) - 1 - k;
        return i >= 0 && i < static_cast<long long>(n) ? char16_t(digits_[std::size_t(i)]) : u'0';
    };
    if (negative_) *o++ = u'-';
    for (std::size_t i = 0; i < wholeDigits; ++i) {
        // A '.' goes before each group of three whole digits, counted from the point.
        if (i > 0 && (wholeDigits - i) % 3 == 0) *o++ = u'.';
        *o++ = digitAt(static_cast<long long>(wholeDigits - 1 - i));
    }
    if (decimals) {
        *o++ = u',';
        for (std::size_t i = 0; i < decimals; ++i) *o++ = digitAt(-1 - static_cast<long long>(i));
    }
    return out;
}

}  // namespace qv::import
