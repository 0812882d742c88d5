#include "platform/grid/values.h"

#include <QChar>

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

namespace qv::grid {
namespace {

constexpr std::array<char, 128> makeAsciiFold() {
    std::array<char, 128> t{};
    for (int i = 0; i < 128; ++i) t[size_t(i)] = char(i >= 'A' && i <= 'Z' ? i + 32 : i);
    return t;
}
constexpr std::array<char, 128> kAsciiFold = makeAsciiFold();

// Decodes the well-formed UTF-8 sequence at `s[i]`; returns its length, or 0 when there is none. Overlong
// forms ("C0 A5" for "%"), surrogates and values above U+10FFFF are not UTF-8: read as text they would
// let bad bytes pass for a wildcard or a letter.
size_t decode(std::string_view s, size_t i, char32_t& cp) {
    const unsigned char b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    size_t n = 0;
    unsigned char lo = 0x80, hi = 0xBF;   // the second byte's range
    if (b0 >= 0xC2 && b0 <= 0xDF) n = 2;
    else if (b0 == 0xE0) { n = 3; lo = 0xA0; }
    else if (b0 == 0xED) { n = 3; hi = 0x9F; }
    else if (b0 >= 0xE1 && b0 <= 0xEF) n = 3;
    else if (b0 == 0xF0) { n = 4; lo = 0x90; }
    else if (b0 >= 0xF1 && b0 <= 0xF3) n = 4;
    else if (b0 == 0xF4) { n = 4; hi = 0x8F; }
    else return 0;
    if (i + n > s.size()) return 0;
    char32_t v = b0 & (0xFF >> (n + 1));
    for (size_t k = 1; k < n; ++k) {
        const unsigned char b = static_cast<unsigned char>(s[i + k]);
        if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return 0;
        v = (v << 6) | (b & 0x3F);
    }
    cp = v;
    return n;
}

// The bytes of the character at `s[i]`: a whole UTF-8 sequence, or one byte of text that is not (so that
// a walk over bad text still moves on).
size_t charLength(std::string_view s, size_t i) {
    char32_t cp;
    const size_t n = decode(s, i, cp);
    return n ? n : 1;
}

void encode(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(char(cp));
    } else if (cp < 0x800) {
        out.push_back(char(0xC0 | (cp >> 6)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(char(0xE0 | (cp >> 12)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (cp >> 18)));
        out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    }
}

std::string_view trimmed(std::string_view t) {
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
    return t;
}

// Reads exactly `n` digits at `s[i]`.
bool digits(std::string_view s, size_t i, size_t n, int& v) {
    if (i + n > s.size()) return false;
    v = 0;
    for (size_t k = 0; k < n; ++k) {
        const char c = s[i + k];
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    return true;
}

// A day of the proleptic Gregorian calendar, `y` counted with a year 0 (1 BC).
bool isDate(int y, int m, int d) {
    if (m < 1 || m > 12 || d < 1) return false;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return d <= kDays[m - 1] + (m == 2 && leap ? 1 : 0);
}

}  // namespace

void appendFolded(std::string& out, std::string_view utf8) {
    size_t i = 0;
    const size_t n = utf8.size();
    while (i < n) {
        const unsigned char b = static_cast<unsigned char>(utf8[i]);
        if (b < 0x80) {
            out.push_back(kAsciiFold[b]);
            ++i;
            continue;
        }
        char32_t cp = 0;
        const size_t len = decode(utf8, i, cp);
        if (len == 0) {
            out.push_back(char(b));
            ++i;
            continue;
        }
        encode(out, QChar::toCaseFolded(cp));
        i += len;
    }
}

std::string folded(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    appendFolded(out, utf8);
    return out;
}

std::string folded(const QString& text) {
    const QByteArray u = text.toUtf8();
    return folded(std::string_view(u.constData(), size_t(u.size())));
}

bool likeMatch(std::string_view s, std::string_view p) {
    size_t si = 0, pi = 0;
    size_t starP = std::string_view::npos, starS = 0;
    while (si < s.size()) {
        if (pi < p.size() && p[pi] == '%') {
            starP = ++pi;
            starS = si;
            continue;
        }
        if (pi < p.size() && p[pi] == '_') {
            si += charLength(s, si);
            ++pi;
            continue;
        }
        if (pi < p.size() && p[pi] == s[si]) {
            ++si;
            ++pi;
            continue;
        }
        if (starP == std::string_view::npos) return false;
        // Let the last "%" swallow one more character and try again from there.
        pi = starP;
        starS += charLength(s, starS);
        si = starS;
    }
    while (pi < p.size() && p[pi] == '%') ++pi;
    return pi == p.size();
}

TextPattern::TextPattern(std::string foldedPattern) : pattern_(std::move(foldedPattern)) {
    const bool hasUnderscore = pattern_.find('_') != std::string::npos;
    const size_t lead = pattern_.find_first_not_of('%');
    const bool innerPercent = lead != std::string::npos && pattern_.find('%', lead) != std::string::npos;
    if (hasUnderscore || innerPercent) {
        mode_ = Mode::General;
        pattern_ += '%';  // "begins with"
    } else if (lead == 0) {
        mode_ = Mode::Prefix;
        literal_ = pattern_;
    } else {
        mode_ = Mode::Contains;  // "%abc" or only "%"
        literal_ = lead == std::string::npos ? std::string() : pattern_.substr(lead);
    }
}

bool TextPattern::matches(std::string_view v) const {
    switch (mode_) {
    case Mode::Prefix:
        return v.size() >= literal_.size() && std::char_traits<char>::compare(v.data(), literal_.data(), literal_.size()) == 0;
    case Mode::Contains:
        return v.find(literal_) != std::string_view::npos;
    case Mode::General:
        return likeMatch(v, pattern_);
    }
    return false;
}

std::optional<std::int64_t> parseInt64(std::string_view text) {
    text = trimmed(text);
    // One sign: from_chars would take the "-" of "+-5".
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    }
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return v;
}

std::optional<double> parseDouble(std::string_view text) {
    text = trimmed(text);
    // The server's spellings of the values that are not numbers, and only those: from_chars would also
    // take "nan", "INF", "infinity" and "nan(...)".
    if (text == "NaN") return std::numeric_limits<double>::quiet_NaN();
    if (text == "Infinity") return std::numeric_limits<double>::infinity();
    if (text == "-Infinity") return -std::numeric_limits<double>::infinity();
    std::string_view body = text;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) body.remove_prefix(1);
    if (body.empty() || !((body.front() >= '0' && body.front() <= '9') || body.front() == '.' || body.front() == ','))
        return std::nullopt;
    if (text.front() == '+') text.remove_prefix(1);   // from_chars takes "-" only
    std::string t(text);
    std::replace(t.begin(), t.end(), ',', '.');
    double v = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
    return v;
}

std::int64_t dayNumber(int y, int m, int d) {
    // Days from the civil calendar (proleptic Gregorian), 1970-01-01 = 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = unsigned((153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1);
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + std::int64_t(doe) - 719468;
}

// QDate has no year 0: its year -1 is 1 BC, which the civil count calls year 0.
std::int64_t dayNumber(const QDate& d) {
    return dayNumber(d.year() < 0 ? d.year() + 1 : d.year(), d.month(), d.day());
}

QDate dateOfDayNumber(std::int64_t days) { return QDate(1970, 1, 1).addDays(days); }

std::optional<std::int64_t> parseIsoDate(std::string_view t) {
    if (t == "infinity") return std::numeric_limits<std::int64_t>::max();
    if (t == "-infinity") return std::numeric_limits<std::int64_t>::min();
    int y = 0, m = 0, d = 0;
    if (t.size() < 10 || !digits(t, 0, 4, y) || t[4] != '-' || !digits(t, 5, 2, m) || t[7] != '-' ||
        !digits(t, 8, 2, d))
        return std::nullopt;
    // The server writes no year 0: its 1 BC is "0001-01-01 BC".
    if (y == 0 || (t.size() > 10 && t.substr(10) != " BC")) return std::nullopt;
    if (t.size() > 10) y = 1 - y;
    if (!isDate(y, m, d)) return std::nullopt;
    return dayNumber(y, m, d);
}

std::optional<std::int64_t> parseIsoTimestamp(std::string_view t) {
    if (t == "infinity") return std::numeric_limits<std::int64_t>::max();
    if (t == "-infinity") return std::numeric_limits<std::int64_t>::min();
    const bool bc = t.size() > 3 && t.substr(t.size() - 3) == " BC";
    if (bc) t.remove_suffix(3);
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    if (t.size() < 19 || !digits(t, 0, 4, y) || t[4] != '-' || !digits(t, 5, 2, mo) || t[7] != '-' ||
        !digits(t, 8, 2, d) || (t[10] != ' ' && t[10] != 'T') || !digits(t, 11, 2, h) || t[13] != ':' ||
        !digits(t, 14, 2, mi) || t[16] != ':' || !digits(t, 17, 2, s))
        return std::nullopt;
    if (y == 0) return std::nullopt;
    if (bc) y = 1 - y;
    if (!isDate(y, mo, d) || h > 23 || mi > 59 || s > 59) return std::nullopt;
    std::int64_t micros = 0;
    size_t i = 19;
    if (i < t.size() && t[i] == '.') {
        int scale = 100000;
        const size_t first = ++i;
        for (; i < t.size() && t[i] >= '0' && t[i] <= '9' && i - first < 6; ++i) {
            micros += (t[i] - '0') * scale;
            scale /= 10;
        }
        if (i == first) return std::nullopt;
    }
    // A time-zone suffix ("+03", "-05:30", "+01:44:24") is the session's own offset: the wall-clock value
    // is what the user sees, so it is what we compare. Nothing else may follow.
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
        int part = 0;
        if (!digits(t, i + 1, 2, part)) return std::nullopt;
        i += 3;
        for (int k = 0; k < 2 && i < t.size() && t[i] == ':'; ++k) {
            if (!digits(t, i + 1, 2, part) || part > 59) return std::nullopt;
            i += 3;
        }
    }
    if (i != t.size()) return std::nullopt;
    return dayNumber(y, mo, d) * kMicrosPerDay + (h * 3600 + mi * 60 + s) * kMicrosPerSecond + micros;
}

}  // namespace qv::grid
