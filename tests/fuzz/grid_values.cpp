// The grid's reading of cell values and of the filter row, against plain references: folding keeps bytes
// that are not UTF-8 as they are and agrees with Qt's case-insensitive comparison; the LIKE matcher agrees
// with a simple recursive matcher over characters; numbers, dates and timestamps are read exactly when the
// server could have written them, to the value Qt's own calendar gives.
//
// Input: a value and a typed pattern, cut at the first line break. Both are also read as numbers, dates
// and timestamps; the first eight bytes are also a day number.
#include <QDate>
#include <QRegularExpression>
#include <QString>
#include <QStringDecoder>
#include <QTime>

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "platform/grid/values.h"

using namespace qv::grid;

namespace {

// UTF-8 to QString with a leading U+FEFF kept: QString::fromUtf8 drops it.
QString qs(std::string_view s) {
    QStringDecoder d(QStringConverter::Utf8,
                     QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    return d.decode(QByteArrayView(s.data(), qsizetype(s.size())));
}

// ---- characters: a well-formed UTF-8 sequence, or one byte of text that is not UTF-8

// Qt's UTF-8 decoder is the reference: a sequence is well-formed when it reads as one code point and
// writes back to the same bytes.
size_t charAt(std::string_view s, size_t i) {
    for (size_t n = 2; n <= 4 && i + n <= s.size(); ++n) {
        const QString q = qs(s.substr(i, n));
        const QByteArray back = q.toUtf8();
        const bool one = q.size() == 1 || (q.size() == 2 && q.at(0).isHighSurrogate());
        if (one && back == QByteArray(s.data() + i, qsizetype(n))) return n;
    }
    return 1;
}

std::vector<std::string_view> characters(std::string_view s) {
    std::vector<std::string_view> out;
    for (size_t i = 0; i < s.size();) {
        const size_t n = charAt(s, i);
        out.push_back(s.substr(i, n));
        i += n;
    }
    return out;
}

bool isUtf8(std::string_view s) { return qs(s).toUtf8() == QByteArray(s.data(), qsizetype(s.size())); }

// "%" any run of characters, "_" exactly one, anything else itself; the whole value.
bool referenceLike(const std::vector<std::string_view>& v, size_t vi, const std::vector<std::string_view>& p, size_t pi,
                   std::vector<signed char>& memo) {
    signed char& m = memo[vi * (p.size() + 1) + pi];
    if (m >= 0) return m;
    bool r;
    if (pi == p.size()) r = vi == v.size();
    else if (p[pi] == "%")
        r = referenceLike(v, vi, p, pi + 1, memo) || (vi < v.size() && referenceLike(v, vi + 1, p, pi, memo));
    else if (vi == v.size()) r = false;
    else if (p[pi] == "_" || p[pi] == v[vi]) r = referenceLike(v, vi + 1, p, pi + 1, memo);
    else r = false;
    m = r;
    return r;
}

bool referenceLike(std::string_view value, std::string_view pattern) {
    const auto v = characters(value), p = characters(pattern);
    std::vector<signed char> memo((v.size() + 1) * (p.size() + 1), -1);
    return referenceLike(v, 0, p, 0, memo);
}

void checkFolding(std::string_view s) {
    const std::string f = folded(s);
    // Character by character: each well-formed one folds on its own, each other byte stays.
    std::string expected;
    for (std::string_view c : characters(s)) {
        const bool notUtf8 = c.size() == 1 && static_cast<unsigned char>(c[0]) >= 0x80;
        expected += notUtf8 ? std::string(c) : folded(c);
    }
    FUZZ_CHECK(f == expected);
    FUZZ_CHECK(folded(std::string_view(f)) == f);
    if (isUtf8(s)) {
        const QString q = qs(s);
        FUZZ_CHECK(folded(q) == f);
        FUZZ_CHECK(isUtf8(f));
        FUZZ_CHECK(QString::compare(qs(f), q, Qt::CaseInsensitive) == 0);
    }
}

void checkPattern(std::string_view value, std::string_view typed) {
    // What the grid compares: the cell folded, the typed text (always UTF-16 from the box) folded.
    const std::string v = folded(value);
    const std::string p = folded(qs(typed));
    FUZZ_CHECK(likeMatch(v, p) == referenceLike(v, p));
    FUZZ_CHECK(TextPattern(p).matches(v) == referenceLike(v, p + "%"));
}

// ---- numbers

std::string_view trimmed(std::string_view t) {
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
    return t;
}

bool digitsOnly(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

void checkInt(std::string_view text) {
    std::string_view t = trimmed(text);
    bool negative = false;
    if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
        negative = t.front() == '-';
        t.remove_prefix(1);
    }
    std::optional<std::int64_t> expected;
    if (digitsOnly(t)) {
        __int128 v = 0;
        for (char c : t) {
            v = v * 10 + (c - '0');
            if (v > (__int128(1) << 64)) break;
        }
        if (negative) v = -v;
        if (v >= std::numeric_limits<std::int64_t>::min() && v <= std::numeric_limits<std::int64_t>::max())
            expected = std::int64_t(v);
    }
    FUZZ_CHECK(parseInt64(text) == expected);
}

void checkDouble(std::string_view text) {
    const std::string_view t = trimmed(text);
    const std::optional<double> got = parseDouble(text);
    if (t == "NaN") { FUZZ_CHECK(got && std::isnan(*got)); return; }
    if (t == "Infinity" || t == "-Infinity") {
        FUZZ_CHECK(got && *got == (t[0] == '-' ? -HUGE_VAL : HUGE_VAL));
        return;
    }
    // [sign] digits [(. or ,) digits] [e [sign] digits], with a digit before or after the point.
    std::string s(t);
    size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const size_t intStart = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    bool anyDigit = i > intStart;
    if (i < s.size() && (s[i] == '.' || s[i] == ',')) {
        s[i] = '.';
        const size_t fracStart = ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        anyDigit = anyDigit || i > fracStart;
    }
    bool ok = anyDigit;
    if (ok && i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        const size_t expStart = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        ok = i > expStart;
    }
    ok = ok && i == s.size();
    if (!ok) {
        FUZZ_CHECK(!got);
        return;
    }
    errno = 0;
    const double v = std::strtod(s.c_str(), nullptr);
    // Out of range both ways (an overflow, or a value too small for a normal double) may be refused.
    if (errno == ERANGE) {
        if (got) FUZZ_CHECK(*got == v || std::fpclassify(*got) == FP_SUBNORMAL || *got == 0);
        return;
    }
    FUZZ_CHECK(got && *got == v);
}

// ---- dates and timestamps, against QDate and QTime

// The server's year (BC as written) as QDate counts it, or nothing for year 0.
std::optional<QDate> serverDate(const QString& y, const QString& m, const QString& d, bool bc) {
    const int year = y.toInt();
    if (year == 0) return std::nullopt;
    const QDate date(bc ? -year : year, m.toInt(), d.toInt());
    if (!date.isValid()) return std::nullopt;
    return date;
}

std::int64_t daysOf(const QDate& d) { return d.toJulianDay() - QDate(1970, 1, 1).toJulianDay(); }

QString iso(const QDate& d) {
    const int y = d.year();
    return QStringLiteral("%1-%2-%3%4")
        .arg(y < 0 ? -y : y, 4, 10, QLatin1Char('0'))
        .arg(d.month(), 2, 10, QLatin1Char('0'))
        .arg(d.day(), 2, 10, QLatin1Char('0'))
        .arg(y < 0 ? QStringLiteral(" BC") : QString());
}

void checkDate(std::string_view text) {
    static const QRegularExpression form(
        QRegularExpression::anchoredPattern(QStringLiteral("([0-9]{4})-([0-9]{2})-([0-9]{2})( BC)?")));
    const std::optional<std::int64_t> got = parseIsoDate(text);
    if (text == "infinity" || text == "-infinity") return;
    std::optional<QDate> expected;
    if (isUtf8(text)) {
        const auto m = form.match(qs(text));
        if (m.hasMatch()) expected = serverDate(m.captured(1), m.captured(2), m.captured(3), !m.captured(4).isEmpty());
    }
    FUZZ_CHECK(got.has_value() == expected.has_value());
    if (!got) return;
    FUZZ_CHECK(*got == daysOf(*expected));
    FUZZ_CHECK(dateOfDayNumber(*got) == *expected);
    FUZZ_CHECK(dayNumber(*expected) == *got);
    FUZZ_CHECK(iso(*expected).toUtf8() == QByteArray(text.data(), qsizetype(text.size())));
}

void checkTimestamp(std::string_view text) {
    static const QRegularExpression form(QRegularExpression::anchoredPattern(QStringLiteral(
        "([0-9]{4})-([0-9]{2})-([0-9]{2})[ T]([0-9]{2}):([0-9]{2}):([0-9]{2})(?:\\.([0-9]{1,6}))?"
        "(?:[+-][0-9]{2}(?::[0-5][0-9]){0,2})?( BC)?")));
    const std::optional<std::int64_t> got = parseIsoTimestamp(text);
    if (text == "infinity" || text == "-infinity") return;
    std::optional<std::int64_t> expected;
    if (isUtf8(text)) {
        const auto m = form.match(qs(text));
        if (m.hasMatch()) {
            const auto date = serverDate(m.captured(1), m.captured(2), m.captured(3), !m.captured(8).isEmpty());
            const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
            if (date && time.isValid()) {
                const QString fraction = m.captured(7);
                const std::int64_t micros = (fraction + QString(6 - fraction.size(), QLatin1Char('0'))).toLongLong();
                expected = daysOf(*date) * kMicrosPerDay + std::int64_t(time.msecsSinceStartOfDay()) * 1000 + micros;
            }
        }
    }
    FUZZ_CHECK(got == expected);
}

void checkDayNumber(std::string_view text) {
    if (text.size() < 8) return;
    std::int64_t raw;
    std::memcpy(&raw, text.data(), 8);
    // Some five million years either way: far more than the server writes, well inside QDate.
    const std::int64_t days = raw % (std::int64_t(2000000000));
    const QDate d = dateOfDayNumber(days);
    FUZZ_CHECK(d.isValid());
    FUZZ_CHECK(dayNumber(d) == days);
    FUZZ_CHECK(daysOf(d) == days);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool cLocale = std::setlocale(LC_NUMERIC, "C") != nullptr;   // strtod reads "." only
    (void)cLocale;
    const std::string_view in = qvfuzz::bytes(data, size);
    const auto [value, typed] = qvfuzz::cut(in, '\n');
    checkFolding(in);
    // The references are quadratic: keep their inputs short.
    checkPattern(value.substr(0, 256), typed.substr(0, 64));
    for (std::string_view part : {value, typed}) {
        checkInt(part);
        checkDouble(part);
        checkDate(part);
        checkTimestamp(part);
    }
    checkDayNumber(in);
    return 0;
}
