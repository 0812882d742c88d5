/*
 * Keeps a column-wise cache of a row source's cells and derives from it the filtered, sorted and
 * grouped order a grid view shows. load runs a fixed chain: each column is built (folded text, a
 * text dictionary, compact integers or doubles, plus a null bitmap), then one filter bitmap per
 * column condition, then the sort permutation perm_, then records_ (the rows passing every enabled
 * mask, in sorted order), then the group tree and the visible view rows. Each setter reruns only
 * the tail of that chain it affects, in the same order, because each stage reads the one before
 * it. reload patches a range of changed rows in place instead of rebuilding all of it, and group
 * expansion is remembered by value keys rather than positions.
 */
#include "platform/grid/engine.h"

#include "platform/grid/collation.h"

#include <QDateTime>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <unordered_map>

namespace qv::grid {
namespace {

// kInt64Min marks an Int cell whose text did not parse; both bounds are also treated as unshowable
// dates in displayTextOf.
constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();

// Number of 64-bit words for a bitmap of one bit per row, rounded up: 64 rows need 1 word, 65 need
// 2, 0 need none.
size_t words(int rows) { return (size_t(rows) + 63) / 64; }
// Row r lives in word r/64 at bit r%64; for example row 70 is bit 6 of word 1.
inline void setBit(std::vector<std::uint64_t>& bits, int r) { bits[size_t(r) >> 6] |= std::uint64_t(1) << (r & 63); }
inline bool bit(const std::vector<std::uint64_t>& bits, int r) { return (bits[size_t(r) >> 6] >> (r & 63)) & 1; }

// Flipping the sign bit makes unsigned order agree with signed order: -1 becomes 0x7FFF... and 0
// becomes 0x8000..., so negatives stay below non-negatives.
std::uint64_t orderedBits(std::int64_t v) { return std::uint64_t(v) ^ (std::uint64_t(1) << 63); }
// Negative doubles have every bit inverted so that larger magnitudes sort lower, and non-negative
// ones get the sign bit set so they sort above all negatives. -0.0 lands just below +0.0, and a
// NaN with a clear sign bit sorts above +infinity, giving every value a fixed place.
std::uint64_t orderedBits(double v) {
    std::uint64_t b = std::bit_cast<std::uint64_t>(v);
    return (b >> 63) ? ~b : b | (std::uint64_t(1) << 63);
}

template <class T>
int cmp3(T a, T b) { return a < b ? -1 : (b < a ? 1 : 0); }

// The view borrows b's buffer, so callers keep the QByteArray in a named variable for as long as
// the view is used.
std::string_view utf8View(const QByteArray& b) { return {b.constData(), size_t(b.size())}; }

// The shown format is tried first, then the two fixed forms; the first one that yields a valid
// date wins, and an invalid QDate means none matched.
QDate parseDate(const QString& t, const QString& shownFormat) {
    for (const QString& f : {shownFormat, QStringLiteral("d.M.yyyy"), QStringLiteral("yyyy-M-d")}) {
        QDate d = QDate::fromString(t, f);
        if (d.isValid()) return d;
    }
    return {};
}

// Typed date-times are read to the precision typed: a whole day, minute or second.
bool parseDateTimeRange(const QString& t, const QString& shownFormat, const QString& shownDateFormat,
                        std::int64_t& lo, std::int64_t& hi) {
    // span is how many microseconds one typed value covers, so a typed minute or second matches
    // every stored instant inside it.
    struct Form { QString format; std::int64_t span; };
    const Form forms[] = {
        {shownFormat, kMicrosPerSecond},
        {QStringLiteral("d.M.yyyy H:mm:ss"), kMicrosPerSecond},
        {QStringLiteral("yyyy-M-d H:mm:ss"), kMicrosPerSecond},
        {QStringLiteral("yyyy-M-dTH:mm:ss"), kMicrosPerSecond},
        {QStringLiteral("d.M.yyyy H:mm"), 60 * kMicrosPerSecond},
        {QStringLiteral("yyyy-M-d H:mm"), 60 * kMicrosPerSecond},
    };
    for (const Form& f : forms) {
        QDateTime dt = QDateTime::fromString(t, f.format);
        if (!dt.isValid()) continue;
        const QTime tm = dt.time();
        // lo counts microseconds from day number zero. For example, a time typed as 10:30 in a
        // minute form gives lo = day * kMicrosPerDay + 37800 * kMicrosPerSecond and hi = lo + 60
        // seconds - 1.
        lo = dayNumber(dt.date()) * kMicrosPerDay +
             std::int64_t(tm.hour() * 3600 + tm.minute() * 60 + tm.second()) * kMicrosPerSecond;
        hi = lo + f.span - 1;
        return true;
    }
    // A bare date is the last resort, and its range covers the whole day, from midnight to one
    // microsecond before the next midnight.
    QDate d = parseDate(t, shownDateFormat);
    if (!d.isValid()) return false;
    lo = dayNumber(d) * kMicrosPerDay;
    hi = lo + kMicrosPerDay - 1;
    return true;
}

}  // namespace

GridEngine::GridEngine() = default;

// Integer, Boolean, Date and DateTime all share Int storage, as 0/1 flags, day numbers or
// microsecond counts, so one comparison and one range filter serve all of them.
GridEngine::Storage GridEngine::storageOf(ValueKind k) {
    switch (k) {
    case ValueKind::Text: return Storage::Text;
    case ValueKind::Float: return Storage::Real;
    default: return Storage::Int;
    }
}

// Sort keys, grouping and expansion keys refer to column indexes, so they are dropped along with
// every cached column; load must follow before any rows are shown.
void GridEngine::setColumns(std::vector<ColumnDef> columns) {
    columns_ = std::move(columns);
    cache_.assign(columns_.size(), Column{});
    cond_.assign(columns_.size(), Condition{});
    sort_.clear();
    group_.clear();
    expanded_.clear();
    clear();
}

// The formats only affect later parsing and display; conditions already parsed keep their ranges
// until they are set again.
void GridEngine::setDateFormats(const QString& date, const QString& dateTime) {
    dateFormat_ = date;
    dateTimeFormat_ = dateTime;
}

// A Boolean cell is "True" only for the raw text "t". Dates and timestamps that fail to parse, or
// that parse to either int64 limit, are shown as their raw text.
QString displayTextOf(ValueKind kind, std::string_view raw, const QString& dateFormat, const QString& dateTimeFormat) {
    const QString text = QString::fromUtf8(raw.data(), qsizetype(raw.size()));
    switch (kind) {
    case ValueKind::Boolean:
        return raw == "t" ? QStringLiteral("True") : QStringLiteral("False");
    case ValueKind::Date: {
        auto d = parseIsoDate(raw);
        if (!d || *d == kInt64Min || *d == kInt64Max) return text;
        return dateOfDayNumber(*d).toString(dateFormat);
    }
    case ValueKind::DateTime: {
        auto us = parseIsoTimestamp(raw);
        if (!us || *us == kInt64Min || *us == kInt64Max) return text;
        // Floor division keeps negative timestamps on the right day: -1 gives days 0 and rest -1,
        // corrected to days -1 and rest kMicrosPerDay - 1, the last microsecond of the previous
        // day.
        std::int64_t days = *us / kMicrosPerDay, rest = *us % kMicrosPerDay;
        if (rest < 0) { rest += kMicrosPerDay; --days; }
        // The sub-second part is dropped from the display.
        const int secs = int(rest / kMicrosPerSecond);
        return QDateTime(dateOfDayNumber(days), QTime(secs / 3600, secs / 60 % 60, secs % 60)).toString(dateTimeFormat);
    }
    default:
        return text;
    }
}

// A null cell shows as an empty string, whatever the column's kind.
QString GridEngine::displayText(int col, bool isNull, std::string_view raw) const {
    if (isNull) return {};
    return displayTextOf(columns_[size_t(col)].kind, raw, dateFormat_, dateTimeFormat_);
}

// The column is reset and filled for its storage kind. Text tries a dictionary first and falls
// back to one text span per row; nulls are recorded in a bitmap with one bit per row.
void GridEngine::buildColumn(const RowSource& source, int col) {
    Column& c = cache_[size_t(col)];
    c = Column{};
    c.storage = storageOf(columns_[size_t(col)].kind);
    c.nulls.assign(words(rows_), 0);
    const ValueKind kind = columns_[size_t(col)].kind;
    switch (c.storage) {
    case Storage::Text: {
        if (buildDictionary(source, col)) break;
        // offsets has rows + 1 entries, so row r's text is text[offsets[r], offsets[r + 1]); a
        // null row gets an empty span, as in offsets 0,3,3,7 where row 1 is empty.
        c.offsets.resize(size_t(rows_) + 1);
        for (int r = 0; r < rows_; ++r) {
            c.offsets[size_t(r)] = std::uint32_t(c.text.size());
            if (source.isNull(r, col)) setBit(c.nulls, r);
            else appendMatchFolded(c.text, source.raw(r, col));
        }
        c.offsets[size_t(rows_)] = std::uint32_t(c.text.size());
        c.text.shrink_to_fit();
        break;
    }
    case Storage::Int: {
        std::vector<std::int64_t> ints(static_cast<size_t>(rows_));
        for (int r = 0; r < rows_; ++r) {
            if (source.isNull(r, col)) { setBit(c.nulls, r); continue; }
            const std::string_view v = source.raw(r, col);
            std::optional<std::int64_t> x;
            switch (kind) {
            case ValueKind::Boolean: x = v == "t" ? 1 : 0; break;
            case ValueKind::Date: x = parseIsoDate(v); break;
            case ValueKind::DateTime: x = parseIsoTimestamp(v); break;
            default: x = parseInt64(v); break;
            }
            // Unparsable cells are stored as kInt64Min, which IntCells::assign keeps as missing.
            ints[size_t(r)] = x.value_or(kInt64Min);
        }
        c.ints.assign(std::move(ints));
        break;
    }
    case Storage::Real: {
        c.reals.resize(size_t(rows_));
        for (int r = 0; r < rows_; ++r) {
            if (source.isNull(r, col)) { setBit(c.nulls, r); continue; }
            // Unparsable numbers become NaN, which compareRows orders through orderedBits.
            c.reals[size_t(r)] = parseDouble(source.raw(r, col)).value_or(std::numeric_limits<double>::quiet_NaN());
        }
        break;
    }
    }
}

// Each distinct folded value gets a 16-bit code in order of first appearance, and null rows share
// the code of the empty text. The function returns false so that per-row text is kept instead
// when, at the 4096th row, more than 1024 values are distinct, when a 65537th code would be
// needed, or when distinct values exceed a quarter of all rows.
bool GridEngine::buildDictionary(const RowSource& source, int col) {
    constexpr size_t kMaxCodes = 65536;
    constexpr int kProbeRows = 4096;
    Column& c = cache_[size_t(col)];
    std::unordered_map<std::string, std::uint16_t> codeOf;
    // The pointers refer to keys stored in the node-based map, whose addresses do not move when it
    // rehashes.
    std::vector<const std::string*> values;   // by code
    std::vector<std::uint16_t> codes(static_cast<size_t>(rows_));
    std::string scratch;
    for (int r = 0; r < rows_; ++r) {
        // Mostly distinct values gain nothing from a dictionary: give up early and cheaply.
        if (r == kProbeRows && codeOf.size() * 4 > size_t(kProbeRows)) return false;
        scratch.clear();
        if (source.isNull(r, col)) setBit(c.nulls, r);
        else appendMatchFolded(scratch, source.raw(r, col));
        auto it = codeOf.find(scratch);
        if (it == codeOf.end()) {
            if (codeOf.size() == kMaxCodes) return false;
            it = codeOf.emplace(scratch, std::uint16_t(codeOf.size())).first;
            values.push_back(&it->first);
        }
        codes[size_t(r)] = it->second;
    }
    // For example, 10000 rows with 2600 distinct values give 10400 > 10000, so a dictionary would
    // not pay.
    if (rows_ > 0 && codeOf.size() * 4 > size_t(rows_)) return false;
    c.dict = true;
    c.codes = std::move(codes);
    // Entries are laid out in code order, so code n's text sits between offsets[n] and offsets[n +
    // 1].
    c.offsets.reserve(values.size() + 1);
    for (const std::string* v : values) {
        c.offsets.push_back(std::uint32_t(c.text.size()));
        c.text += *v;
    }
    c.offsets.push_back(std::uint32_t(c.text.size()));
    return true;
}

// The order matters: masks read the columns, applyFilter reads perm_ and the masks, and
// buildGroups reads records_.
void GridEngine::load(const RowSource& source) {
    rows_ = source.rowCount();
    for (int c = 0; c < columnCount(); ++c) buildColumn(source, c);
    for (int c = 0; c < columnCount(); ++c) computeMask(c);
    sortAll();
    applyFilter();
    buildGroups();
}

// Swapping with empty vectors releases capacity, not just size. Conditions keep their typed text
// and value lists; only their masks are dropped.
void GridEngine::clear() {
    rows_ = 0;
    for (Column& c : cache_) c = Column{};
    for (Condition& k : cond_) std::vector<std::uint64_t>().swap(k.mask);
    std::vector<int>().swap(perm_);
    std::vector<int>().swap(records_);
    groups_.clear();
    viewRows_.clear();
}

// Typed text becomes an inclusive Int range or an exact real; text columns need no parsing.
// Outputs are written only on success, and false means the text was not understood.
bool GridEngine::parseValue(int col, const QString& text, Range& range, double& real) const {
    const QString t = text.trimmed();
    switch (columns_[size_t(col)].kind) {
    case ValueKind::Text:
        return true;
    case ValueKind::Integer: {
        const QByteArray u = t.toUtf8();
        if (auto v = parseInt64(utf8View(u))) {
            range = {*v, *v};
            return true;
        }
        auto d = parseDouble(utf8View(u));
        // Only whole, finite doubles are accepted, so "12.0" becomes {12, 12} and "12.5" is
        // rejected. The 9.2e18 bound keeps the cast inside int64, whose limit is about 9.22e18.
        if (!d || !std::isfinite(*d) || std::trunc(*d) != *d || std::fabs(*d) >= 9.2e18) return false;
        range = {std::int64_t(*d), std::int64_t(*d)};
        return true;
    }
    case ValueKind::Float: {
        const QByteArray u = t.toUtf8();
        auto d = parseDouble(utf8View(u));
        if (!d) return false;
        real = *d;
        return true;
    }
    case ValueKind::Boolean: {
        const QString f = t.toCaseFolded();
        // The words are compared after case folding, so "TRUE" and "Yes" are accepted too.
        for (const char* yes : {"true", "t", "1", "da", "yes"})
            if (f == QLatin1String(yes)) { range = {1, 1}; return true; }
        for (const char* no : {"false", "f", "0", "nu", "no"})
            if (f == QLatin1String(no)) { range = {0, 0}; return true; }
        return false;
    }
    case ValueKind::Date: {
        QDate d = parseDate(t, dateFormat_);
        if (!d.isValid()) return false;
        // A date condition is a single day number.
        range = {dayNumber(d), dayNumber(d)};
        return true;
    }
    case ValueKind::DateTime:
        return parseDateTimeRange(t, dateTimeFormat_, dateFormat_, range.lo, range.hi);
    }
    return false;
}

// Surrounding spaces are ignored, so " = " also asks for blank cells and " <> " for non-blank
// ones.
bool GridEngine::typedMeansBlank(const QString& typed) { return typed.trimmed() == QLatin1String("="); }
bool GridEngine::typedMeansNotBlank(const QString& typed) { return typed.trimmed() == QLatin1String("<>"); }

// Blank tests take precedence over parsing. Text columns compile a FilterPattern, and other kinds
// parse the text into typedRange or typedReal. Text that cannot be parsed is still stored, and
// computeMask then lets no row pass. The return value tells the caller whether the text was
// understood.
bool GridEngine::setFilterText(int col, const QString& typed) {
    Condition& k = cond_[size_t(col)];
    k.typed = typed;
    k.typedValid = true;
    k.blankTest = typedMeansBlank(typed)      ? BlankTest::Blank
                  : typedMeansNotBlank(typed) ? BlankTest::NotBlank
                                              : BlankTest::None;
    if (!typed.isEmpty() && k.blankTest == BlankTest::None) {
        if (columns_[size_t(col)].kind == ValueKind::Text) k.pattern = FilterPattern(typed);
        else k.typedValid = parseValue(col, typed, k.typedRange, k.typedReal);
    }
    computeMask(col);
    applyFilter();
    buildGroups();
    return k.typedValid;
}

// This is the checklist filter: each ticked value is folded (text) or parsed (other kinds), and
// values that do not parse are skipped without notice. The lists are sorted so that passesValues
// can binary-search them.
void GridEngine::setValueFilter(int col, const QStringList& values, bool blanks) {
    Condition& k = cond_[size_t(col)];
    k.values = values;
    k.blanks = blanks;
    k.textValues.clear();
    k.ranges.clear();
    k.reals.clear();
    for (const QString& v : values) {
        Range r{0, 0};
        double d = 0;
        if (columns_[size_t(col)].kind == ValueKind::Text) k.textValues.push_back(matchFolded(v));
        else if (!parseValue(col, v, r, d)) continue;
        else if (storageOf(columns_[size_t(col)].kind) == Storage::Real) k.reals.push_back(d);
        else k.ranges.push_back(r);
    }
    std::sort(k.textValues.begin(), k.textValues.end());
    std::sort(k.reals.begin(), k.reals.end());
    // Overlapping ranges (a whole day ticked beside one of its seconds) are merged so that a binary
    // search finds the one that can hold a value.
    std::sort(k.ranges.begin(), k.ranges.end());
    // For example, {10,20}, {15,25} and {30,40} merge into {10,25} and {30,40}; {10,20} and
    // {21,25} stay apart because they do not overlap.
    std::vector<Range> merged;
    for (const Range& r : k.ranges) {
        if (!merged.empty() && r.lo <= merged.back().hi) merged.back().hi = std::max(merged.back().hi, r.hi);
        else merged.push_back(r);
    }
    k.ranges = std::move(merged);
    computeMask(col);
    applyFilter();
    buildGroups();
}

// Default conditions have empty masks, which applyFilter reads as no condition, so no masks need
// recomputing.
void GridEngine::clearFilters() {
    for (Condition& k : cond_) k = Condition{};
    applyFilter();
    buildGroups();
}

// Masks are kept while the filter is off, so switching it back on only reruns applyFilter.
void GridEngine::setFilterEnabled(bool on) {
    filterEnabled_ = on;
    applyFilter();
    buildGroups();
}

bool GridEngine::hasFilter() const {
    return std::any_of(cond_.begin(), cond_.end(), [](const Condition& k) { return k.active(); });
}

// Bit r of the mask is set when row r passes both the typed condition and the value list. An
// inactive condition, or an empty dataset, leaves an empty mask meaning no filtering; typed text
// that did not parse leaves an all-zero mask meaning nothing passes.
void GridEngine::computeMask(int col) {
    Condition& k = cond_[size_t(col)];
    if (!k.active() || rows_ == 0) {
        std::vector<std::uint64_t>().swap(k.mask);
        return;
    }
    const Column& c = cache_[size_t(col)];
    k.mask.assign(words(rows_), 0);
    const bool typed = !k.typed.isEmpty();
    if (typed && !k.typedValid) return;   // nothing passes

    auto passesValues = [&](int r) { return this->passesValues(k, c, r); };

    // With a blank test, the typed part checks only blankness, but the value list still applies.
    if (k.blankTest != BlankTest::None) {
        const bool wantBlank = k.blankTest == BlankTest::Blank;
        for (int r = 0; r < rows_; ++r)
            if (c.isBlank(r) == wantBlank && passesValues(r)) setBit(k.mask, r);
        return;
    }
    // The typed condition is the one evaluated on every keystroke: one tight loop per storage.
    switch (c.storage) {
    case Storage::Text:
        if (c.dict) {
            // Each distinct value is judged once; rows then only look their code up.
            std::vector<std::uint8_t> pass(c.offsets.size() - 1);
            for (size_t code = 0; code < pass.size(); ++code) {
                const std::string_view v = c.entry(code);
                bool ok = !typed || k.pattern.matches(v);
                if (ok && k.hasValues())
                    ok = v.empty() ? k.blanks : std::binary_search(k.textValues.begin(), k.textValues.end(), v,
                                                                   [](std::string_view a, std::string_view b) { return a < b; });
                pass[code] = ok;
            }
            // Null rows never match a typed pattern; without typed text, they follow the blanks
            // tick whenever a value list exists.
            const bool nullPasses = !typed && (!k.hasValues() || k.blanks);
            for (int r = 0; r < rows_; ++r)
                if (c.isNull(r) ? nullPasses : pass[c.codes[size_t(r)]] != 0) setBit(k.mask, r);
            break;
        }
        for (int r = 0; r < rows_; ++r) {
            if (typed && (c.isNull(r) || !k.pattern.matches(c.textAt(r)))) continue;
            if (passesValues(r)) setBit(k.mask, r);
        }
        break;
    case Storage::Int: {
        const std::int64_t lo = k.typedRange.lo, hi = k.typedRange.hi;
        for (int r = 0; r < rows_; ++r) {
            // The typed range is inclusive at both ends, so a minute typed for a DateTime column
            // accepts sixty seconds of stored instants.
            if (typed && (c.isNull(r) || c.ints[size_t(r)] < lo || c.ints[size_t(r)] > hi)) continue;
            if (passesValues(r)) setBit(k.mask, r);
        }
        break;
    }
    case Storage::Real:
        for (int r = 0; r < rows_; ++r) {
            // Reals match only by exact equality, so NaN cells never pass a typed number.
            if (typed && (c.isNull(r) || c.reals[size_t(r)] != k.typedReal)) continue;
            if (passesValues(r)) setBit(k.mask, r);
        }
        break;
    }
}

// Without a value list every row passes, and blank rows follow the blanks tick. For Int storage,
// upper_bound finds the first range starting after v, so only the range before it can hold v. With
// ranges {10,20} and {30,40}: v = 35 lands in {30,40} and passes, while v = 25 stops after {10,20}
// and fails.
bool GridEngine::passesValues(const Condition& k, const Column& c, int r) const {
    if (!k.hasValues()) return true;
    if (c.isBlank(r)) return k.blanks;
    switch (c.storage) {
    case Storage::Text:
        return std::binary_search(k.textValues.begin(), k.textValues.end(), c.textAt(r),
                                  [](std::string_view a, std::string_view b) { return a < b; });
    case Storage::Int: {
        const std::int64_t v = c.ints[size_t(r)];
        auto it = std::upper_bound(k.ranges.begin(), k.ranges.end(), v,
                                   [](std::int64_t x, const Range& rg) { return x < rg.lo; });
        return it != k.ranges.begin() && v <= std::prev(it)->hi;
    }
    case Storage::Real:
        return std::binary_search(k.reals.begin(), k.reals.end(), c.reals[size_t(r)]);
    }
    return false;
}

// This is the single-row form of the typed part of computeMask, used by reload to patch mask bits;
// the two must agree row by row.
bool GridEngine::passesTyped(const Condition& k, const Column& c, int r) const {
    if (k.typed.isEmpty()) return true;
    if (k.blankTest != BlankTest::None) return c.isBlank(r) == (k.blankTest == BlankTest::Blank);
    if (!k.typedValid || c.isNull(r)) return false;
    switch (c.storage) {
    case Storage::Text: return k.pattern.matches(c.textAt(r));
    case Storage::Int: return c.ints[size_t(r)] >= k.typedRange.lo && c.ints[size_t(r)] <= k.typedRange.hi;
    case Storage::Real: return c.reals[size_t(r)] == k.typedReal;
    }
    return false;
}

// Refreshes one cached cell from the source. For per-row text, a differing value is kept in the
// changed map and an equal one removes its entry, and the row is marked unranked so that
// compareRows collates it directly. In a dictionary, existing codes never move, and a new value is
// appended as the next code.
void GridEngine::updateCell(const RowSource& source, int col, int r) {
    Column& c = cache_[size_t(col)];
    const bool null = source.isNull(r, col);
    // The null bit is set or cleared in place, so the mask patches in reload see the new state.
    std::uint64_t& word = c.nulls[size_t(r) >> 6];
    const std::uint64_t bitMask = std::uint64_t(1) << (r & 63);
    word = null ? word | bitMask : word & ~bitMask;
    const std::string_view raw = null ? std::string_view() : source.raw(r, col);
    switch (c.storage) {
    case Storage::Text: {
        std::string f = matchFolded(raw);
        if (!c.dict) {
            if (f == c.entry(size_t(r))) c.changed.erase(r);
            else c.changed[r] = std::move(f);
            if (c.ranked) c.unranked.insert(r);
            break;
        }
        size_t code = 0;
        const size_t codes = c.offsets.size() - 1;
        while (code < codes && c.entry(code) != f) ++code;
        if (code == codes) {
            // Codes are 16-bit, so 65536 entries are the limit; the rebuilt column decides afresh
            // between dictionary and per-row text, and it comes back unranked, which reload's
            // re-ranking step handles.
            if (codes == 65536) {   // no room for another value: back to every value kept
                buildColumn(source, col);
                return;
            }
            c.text += f;
            c.offsets.push_back(std::uint32_t(c.text.size()));
            if (c.ranked) {
                // codeKeys holds one key per code, so a new value only adds its own key before the
                // ranks are recomputed.
                c.codeKeys.push_back(collationKey(f));
                c.rank = denseRanks(c.codeKeys);
            }
        }
        c.codes[size_t(r)] = std::uint16_t(code);
        break;
    }
    case Storage::Int: {
        std::optional<std::int64_t> x;
        if (!null) {
            switch (columns_[size_t(col)].kind) {
            case ValueKind::Boolean: x = raw == "t" ? 1 : 0; break;
            case ValueKind::Date: x = parseIsoDate(raw); break;
            case ValueKind::DateTime: x = parseIsoTimestamp(raw); break;
            default: x = parseInt64(raw); break;
            }
        }
        // set may switch the column to a new base or to 64-bit storage when the value does not
        // fit.
        c.ints.set(size_t(r), x.value_or(kInt64Min));
        break;
    }
    case Storage::Real:
        c.reals[size_t(r)] = null ? 0 : parseDouble(raw).value_or(std::numeric_limits<double>::quiet_NaN());
        break;
    }
}

// Patches rows first..last after they change in the source; a different row count or an invalid
// range falls back to a full load. Rows inside the range are pulled out of perm_, their cells and
// mask bits are refreshed, and then they are inserted again by binary search into the untouched
// order before records_ and groups are rebuilt.
void GridEngine::reload(const RowSource& source, int first, int last) {
    if (source.rowCount() != rows_ || first < 0 || last >= rows_ || first > last) {
        load(source);
        return;
    }
    const std::vector<SortKey> keys = orderKeys();
    // Out of the sorted order first, while the old values still say where the rows are.
    std::vector<int> moved;
    if (!perm_.empty()) {
        std::vector<int> kept;
        kept.reserve(perm_.size());
        for (int r : perm_) (r >= first && r <= last ? moved : kept).push_back(r);
        perm_.swap(kept);
    }
    for (int col = 0; col < columnCount(); ++col)
        for (int r = first; r <= last; ++r) updateCell(source, col, r);
    for (int col = 0; col < columnCount(); ++col) {
        Condition& k = cond_[size_t(col)];
        // An empty mask means the condition filters nothing, so there are no bits to patch.
        if (!k.active() || k.mask.empty()) continue;
        const Column& c = cache_[size_t(col)];
        for (int r = first; r <= last; ++r) {
            std::uint64_t& word = k.mask[size_t(r) >> 6];
            const std::uint64_t bitMask = std::uint64_t(1) << (r & 63);
            word = passesTyped(k, c, r) && passesValues(k, c, r) ? word | bitMask : word & ~bitMask;
        }
    }
    // A column the changed values left without ranks (a dictionary given up) is ranked again; rows
    // changed in a ranked column are compared by their text, not worth a whole new ranking per row.
    for (const SortKey& k : keys)
        if (!cache_[size_t(k.column)].ranked) ensureRanked(k.column);
    // This is sortAll's ordering without the prefix, with ties again broken by row index, so each
    // reinserted row lands where a full sort would place it.
    auto less = [&](int a, int b) {
        for (const SortKey& k : keys)
            if (int x = compareRows(k, a, b)) return x < 0;
        return a < b;
    };
    // Removing rows leaves perm_ sorted, which upper_bound needs; each insertion shifts the tail
    // of the vector.
    for (int r : moved) perm_.insert(std::upper_bound(perm_.begin(), perm_.end(), r, less), r);
    applyFilter();
    buildGroups();
}

// Grouping columns lead, so rows of one group are contiguous; a sort key on a column already
// grouped is dropped, and the grouping direction wins. For example, grouping {2 asc} with sort {5
// desc, 2 desc} gives {2 asc, 5 desc}.
std::vector<SortKey> GridEngine::orderKeys() const {
    std::vector<SortKey> keys = group_;
    for (const SortKey& s : sort_)
        if (std::none_of(group_.begin(), group_.end(), [&](const SortKey& g) { return g.column == s.column; }))
            keys.push_back(s);
    return keys;
}

// Returns -1, 0 or 1 for a single key. Text compares ranks per code or per row, collating directly
// only when a row is still unranked. Numbers put nulls first and compare reals through
// orderedBits. Descending negates the whole result, so nulls then come last.
int GridEngine::compareRows(const SortKey& k, int a, int b) const {
    const Column& c = cache_[size_t(k.column)];
    int r = 0;
    // Null and empty text are the same blank value.
    if (c.storage == Storage::Text && c.dict) {
        // The ranks are only valid after ensureRanked has run for this column.
        r = cmp3(c.rank[c.codes[size_t(a)]], c.rank[c.codes[size_t(b)]]);
    } else if (c.storage == Storage::Text) {
        if (c.unranked.empty() || (!c.unranked.count(a) && !c.unranked.count(b))) {
            r = cmp3(c.rank[size_t(a)], c.rank[size_t(b)]);
        } else {
            r = collate(c.textAt(a), c.textAt(b));
            r = r < 0 ? -1 : (r > 0 ? 1 : 0);
        }
    } else {
        const bool na = c.isNull(a), nb = c.isNull(b);
        if (na || nb) r = na == nb ? 0 : (na ? -1 : 1);
        else if (c.storage == Storage::Int) r = cmp3(c.ints[size_t(a)], c.ints[size_t(b)]);
        else r = cmp3(orderedBits(c.reals[size_t(a)]), orderedBits(c.reals[size_t(b)]));
    }
    return k.order == Qt::DescendingOrder ? -r : r;
}

// Grouping and distinctRows rely on this, so group boundaries follow the sort's own notion of
// equal values.
bool GridEngine::sameValue(int col, int a, int b) const { return compareRows(SortKey{col, Qt::AscendingOrder}, a, b) == 0; }

// Returns a 64-bit key whose unsigned order agrees with compareRows for the first key, so most
// comparisons in sortAll stay on integers. Descending inverts all bits, which reverses unsigned
// order.
std::uint64_t GridEngine::sortPrefix(const SortKey& k, int row) const {
    const Column& c = cache_[size_t(k.column)];
    std::uint64_t p = 0;
    if (c.storage == Storage::Text && c.dict) {
        p = c.rank[c.codes[size_t(row)]];
    } else if (c.storage == Storage::Text) {
        p = c.rank[size_t(row)];   // sortAll ranks every row before sorting
    } else if (!c.isNull(row)) {
        // Nulls sort first: they take 0, and a value that also maps to 0 is told apart by compareRows.
        p = c.storage == Storage::Int ? orderedBits(c.ints[size_t(row)]) : orderedBits(c.reals[size_t(row)]);
    }
    return k.order == Qt::DescendingOrder ? ~p : p;
}

// Although const, this fills the column's mutable rank data through denseRanks over collation
// keys. It does nothing for numeric columns, or for a ranked column with no rows pending.
// Dictionary columns keep their per-code keys so that updateCell can add a code and re-rank
// without recomputing every key.
void GridEngine::ensureRanked(int col) const {
    const Column& c = cache_[size_t(col)];
    if (c.storage != Storage::Text || (c.ranked && c.unranked.empty())) return;
    std::vector<QCollatorSortKey> keys;
    if (c.dict) {
        const size_t codes = c.offsets.empty() ? 0 : c.offsets.size() - 1;
        keys.reserve(codes);
        for (size_t code = 0; code < codes; ++code) keys.push_back(collationKey(c.entry(code)));
        c.rank = denseRanks(keys);
        c.codeKeys = std::move(keys);
    } else {
        // One key per row only while ranking: the ranks are all that sorting and grouping need later.
        keys.reserve(size_t(rows_));
        for (int r = 0; r < rows_; ++r) keys.push_back(collationKey(c.textAt(r)));
        c.rank = denseRanks(keys);
    }
    c.unranked.clear();
    c.ranked = true;
}

// perm_ lists every row in display order; an empty perm_ means dataset order, which applyFilter
// and reload read as unsorted.
void GridEngine::sortAll() {
    const std::vector<SortKey> keys = orderKeys();
    if (keys.empty() || rows_ == 0) {
        std::vector<int>().swap(perm_);
        return;
    }
    for (const SortKey& k : keys) ensureRanked(k.column);
    // Sorting pairs of (first 8 bytes of the first key, row) keeps most comparisons inside one cache line.
    struct Entry { std::uint64_t prefix; int row; };
    std::vector<Entry> e(static_cast<size_t>(rows_));
    for (int r = 0; r < rows_; ++r) e[size_t(r)] = {sortPrefix(keys[0], r), r};
    std::sort(e.begin(), e.end(), [&](const Entry& a, const Entry& b) {
        if (a.prefix != b.prefix) return a.prefix < b.prefix;
        for (const SortKey& k : keys)
            if (int c = compareRows(k, a.row, b.row)) return c < 0;
        return a.row < b.row;   // equal values keep the dataset's order
    });
    // shrink_to_fit releases capacity left over from a larger dataset.
    perm_.resize(size_t(rows_));
    perm_.shrink_to_fit();
    for (size_t i = 0; i < e.size(); ++i) perm_[i] = e[i].row;
}

// Rebuilds records_, the shown source rows in shown order, by ANDing every enabled mask word by
// word. Without perm_, set bits are read in row order: bits &= bits - 1 clears the lowest set bit,
// and countr_zero gives its place, so word 1 = 0b1010 yields rows 65 and 67. With perm_, the
// sorted order is walked and each row's bit is tested.
void GridEngine::applyFilter() {
    std::vector<const std::vector<std::uint64_t>*> masks;
    if (filterEnabled_)
        for (const Condition& k : cond_)
            if (k.active() && !k.mask.empty()) masks.push_back(&k.mask);
    records_.clear();
    if (masks.empty()) {
        if (perm_.empty()) {
            records_.resize(size_t(rows_));
            std::iota(records_.begin(), records_.end(), 0);
        } else {
            records_ = perm_;
        }
        return;
    }
    // computeMask sizes every mask to words(rows_), so all masks can be ANDed word for word.
    std::vector<std::uint64_t> pass = *masks[0];
    for (size_t m = 1; m < masks.size(); ++m)
        for (size_t w = 0; w < pass.size(); ++w) pass[w] &= (*masks[m])[w];
    if (perm_.empty()) {
        for (size_t w = 0; w < pass.size(); ++w)
            for (std::uint64_t bits = pass[w]; bits; bits &= bits - 1)
                records_.push_back(int(w * 64 + size_t(std::countr_zero(bits))));
    } else {
        for (int r : perm_)
            if (bit(pass, r)) records_.push_back(r);
    }
}

// Builds groups_ as a preorder list of nodes holding level and a half-open span [begin, end) of
// positions in records_. At each record, the first level whose value differs from the previous
// record closes that level and every deeper one, and opens new groups there. With two levels and
// records (A,x), (A,y), (B,y), the result is A[0,2), A/x[0,1), A/y[1,2), B[2,3), B/y[2,3). It
// relies on records_ being ordered by the grouping keys first.
void GridEngine::buildGroups() {
    groups_.clear();
    if (group_.empty()) {
        std::vector<int>().swap(viewRows_);
        return;
    }
    const int levels = int(group_.size());
    // open[l] is the index in groups_ of the group currently open at level l, or -1.
    std::vector<int> open(size_t(levels), -1);
    int prev = -1;
    for (int p = 0; p < int(records_.size()); ++p) {
        const int r = records_[size_t(p)];
        int first = 0;
        if (prev >= 0) {
            first = levels;
            for (int l = 0; l < levels; ++l)
                if (!sameValue(group_[size_t(l)].column, prev, r)) { first = l; break; }
        }
        for (int l = first; l < levels; ++l) {
            if (open[size_t(l)] >= 0) groups_[size_t(open[size_t(l)])].end = p;
            open[size_t(l)] = int(groups_.size());
            groups_.push_back({l, p, p});
        }
        prev = r;
    }
    // Groups still open at the end run to the last record.
    for (int g : open)
        if (g >= 0) groups_[size_t(g)].end = int(records_.size());
    buildViewRows();
}

// An entry -(g + 1) is the header of group g, and an entry of 0 or more is a position in records_.
// A collapsed group skips every following group of deeper level (its descendants), and only an
// expanded deepest-level group lists its records.
void GridEngine::buildViewRows() {
    viewRows_.clear();
    if (group_.empty()) return;
    const int last = int(group_.size()) - 1;
    size_t g = 0;
    while (g < groups_.size()) {
        const GroupNode& n = groups_[g];
        viewRows_.push_back(-int(g) - 1);
        const bool open = isExpanded(int(g));
        ++g;
        if (!open) {
            while (g < groups_.size() && groups_[g].level > n.level) ++g;
            continue;
        }
        if (n.level == last)
            for (int p = n.begin; p < n.end; ++p) viewRows_.push_back(p);
    }
}

// This is a linear search that returns -1 when the row is filtered out.
int GridEngine::positionOf(int sourceRow) const {
    auto it = std::find(records_.begin(), records_.end(), sourceRow);
    return it == records_.end() ? -1 : int(it - records_.begin());
}

// Maps a view row to a position in records_; header rows give -1, and without grouping view rows
// and positions coincide.
int GridEngine::positionAt(int v) const {
    if (v < 0 || v >= viewRowCount()) return -1;
    if (group_.empty()) return v;
    return viewRows_[size_t(v)] >= 0 ? viewRows_[size_t(v)] : -1;
}

// Returns -1 when the record lies inside a collapsed group.
int GridEngine::viewRowOfPosition(int pos) const {
    if (pos < 0 || pos >= int(records_.size())) return -1;
    if (group_.empty()) return pos;
    auto it = std::find(viewRows_.begin(), viewRows_.end(), pos);
    return it == viewRows_.end() ? -1 : int(it - viewRows_.begin());
}

int GridEngine::viewRowOfGroup(int g) const {
    auto it = std::find(viewRows_.begin(), viewRows_.end(), -g - 1);
    return it == viewRows_.end() ? -1 : int(it - viewRows_.begin());
}

// In preorder, the nearest earlier group one level up is the parent; a top-level group gets -1.
int GridEngine::parentGroup(int g) const {
    const int level = groups_[size_t(g)].level;
    for (int i = g - 1; i >= 0; --i)
        if (groups_[size_t(i)].level == level - 1) return i;
    return -1;
}

// Linear search for the deepest-level group whose span holds pos.
int GridEngine::groupOfPosition(int pos) const {
    const int last = int(group_.size()) - 1;
    for (size_t g = 0; g < groups_.size(); ++g)
        if (groups_[g].level == last && groups_[g].begin <= pos && pos < groups_[g].end) return int(g);
    return -1;
}

// Encodes one cell's value as bytes for a group key. Text is a 4-byte length and then the bytes,
// so "ab"+"c" and "a"+"bc" differ; numbers are a null flag byte and then the 8 orderedBits bytes
// in native byte order.
void GridEngine::appendValueKey(std::string& out, int col, int row) const {
    const Column& c = cache_[size_t(col)];
    if (c.storage == Storage::Text) {
        const std::string_view t = c.textAt(row);
        const std::uint32_t n = std::uint32_t(t.size());
        out.append(reinterpret_cast<const char*>(&n), sizeof n);
        out.append(t);
        return;
    }
    out.push_back(c.isNull(row) ? '\0' : '\1');
    const std::uint64_t v = c.isNull(row) ? 0
                            : c.storage == Storage::Int ? orderedBits(c.ints[size_t(row)])
                                                        : orderedBits(c.reals[size_t(row)]);
    out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

// The key is built from the values of the group's first record at its own level and every level
// above, so equal subgroups under different parents differ. Because it depends on values rather
// than positions, expansion survives filtering, sorting and reloads that move rows.
std::string GridEngine::groupKey(int g) const {
    std::string key;
    const GroupNode& n = groups_[size_t(g)];
    const int row = records_[size_t(n.begin)];
    for (int l = 0; l <= n.level; ++l) appendValueKey(key, group_[size_t(l)].column, row);
    return key;
}

// Linear search; -1 when no current group has these values.
int GridEngine::groupOfKey(const std::string& key) const {
    for (size_t g = 0; g < groups_.size(); ++g)
        if (groupKey(int(g)) == key) return int(g);
    return -1;
}

// With nothing expanded, no key needs to be built.
bool GridEngine::isExpanded(int g) const { return !expanded_.empty() && expanded_.count(groupKey(g)) > 0; }

void GridEngine::setExpanded(int g, bool on) {
    if (on) expanded_.insert(groupKey(g));
    else expanded_.erase(groupKey(g));
    buildViewRows();
}

// Every current group's key is stored, including those of deeper levels.
void GridEngine::expandAll() {
    for (size_t g = 0; g < groups_.size(); ++g) expanded_.insert(groupKey(int(g)));
    buildViewRows();
}

void GridEngine::collapseAll() {
    expanded_.clear();
    buildViewRows();
}

// Opens every group enclosing pos, from the deepest level upward, so that the record shows in the
// view.
void GridEngine::expandTo(int pos) {
    for (int g = groupOfPosition(pos); g >= 0; g = parentGroup(g)) expanded_.insert(groupKey(g));
    buildViewRows();
}

// Returns one row per distinct non-blank value, in ascending order. The tie break on row index
// makes the earliest row represent each value, and std::unique keeps the first of each run of
// equal values.
std::vector<int> GridEngine::distinctRows(int col) const {
    ensureRanked(col);
    const Column& c = cache_[size_t(col)];
    std::vector<int> rows;
    for (int r = 0; r < rows_; ++r)
        if (!c.isBlank(r)) rows.push_back(r);
    const SortKey k{col, Qt::AscendingOrder};
    std::sort(rows.begin(), rows.end(), [&](int a, int b) {
        if (int x = compareRows(k, a, b)) return x < 0;
        return a < b;
    });
    rows.erase(std::unique(rows.begin(), rows.end(), [&](int a, int b) { return sameValue(col, a, b); }), rows.end());
    return rows;
}

// Scans rows in order and stops at the first blank.
bool GridEngine::hasBlanks(int col) const {
    const Column& c = cache_[size_t(col)];
    for (int r = 0; r < rows_; ++r)
        if (c.isBlank(r)) return true;
    return false;
}

void GridEngine::setSort(std::vector<SortKey> keys) {
    sort_ = std::move(keys);
    sortAll();
    applyFilter();
    buildGroups();
}

// Expansion keys depend on the grouping levels, so they are dropped when the levels change.
void GridEngine::setGrouping(std::vector<SortKey> levels) {
    group_ = std::move(levels);
    expanded_.clear();
    sortAll();
    applyFilter();
    buildGroups();
}

// Stores values as 32-bit offsets from the smallest non-missing value when the spread is below
// kMissing, and keeps full 64-bit values otherwise; kInt64Min entries become kMissing. For
// example, 1000, 1005 and a missing cell give base 1000 and entries 0, 5, kMissing. The unsigned
// subtraction avoids signed overflow: -5 and 5 give a spread of 10.
void GridEngine::IntCells::assign(std::vector<std::int64_t> values) {
    narrow_.clear();
    wide_.clear();
    std::int64_t lo = std::numeric_limits<std::int64_t>::max(), hi = std::numeric_limits<std::int64_t>::min();
    for (std::int64_t v : values) {
        if (v == kInt64Min) continue;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    // With every value missing, the spread is 0, so narrow storage holds only kMissing.
    if (lo > hi) lo = hi = 0;   // nothing but nulls
    if (std::uint64_t(hi) - std::uint64_t(lo) >= kMissing) {
        wide_ = std::move(values);
        base_ = 0;
        return;
    }
    base_ = lo;
    narrow_.resize(values.size());
    for (size_t r = 0; r < values.size(); ++r)
        narrow_[r] = values[r] == kInt64Min ? kMissing : std::uint32_t(std::uint64_t(values[r]) - std::uint64_t(lo));
}

// Wide storage stays wide. When fits rejects v, every current value is read back through
// operator[], and assign picks a new base or switches to 64-bit storage.
void GridEngine::IntCells::set(size_t r, std::int64_t v) {
    if (narrow_.empty()) {
        wide_[r] = v;
        return;
    }
    if (!fits(v)) {
        std::vector<std::int64_t> all(narrow_.size());
        for (size_t i = 0; i < all.size(); ++i) all[i] = (*this)[i];
        all[r] = v;
        assign(std::move(all));
        return;
    }
    narrow_[r] = v == kInt64Min ? kMissing : std::uint32_t(std::uint64_t(v) - std::uint64_t(base_));
}

// Estimates bytes from capacities for each category. Collation keys count only
// sizeof(QCollatorSortKey), and changed-text entries count their string capacity plus the row
// index, not the map's own nodes.
GridEngine::MemoryUse GridEngine::memoryUse() const {
    auto bytes = [](const auto& v) { return v.capacity() * sizeof(v[0]); };
    MemoryUse m;
    for (const Column& c : cache_) {
        m.foldedText += c.text.capacity();
        for (const auto& [row, text] : c.changed) m.foldedText += text.capacity() + sizeof(row);
        m.textIndex += bytes(c.offsets) + bytes(c.codes);
        m.numbers += c.ints.bytes() + bytes(c.reals);
        m.nulls += bytes(c.nulls);
        m.order += bytes(c.rank) + c.codeKeys.size() * sizeof(QCollatorSortKey);
    }
    for (const Condition& k : cond_) m.filter += bytes(k.mask);
    m.order += bytes(perm_) + bytes(records_) + bytes(viewRows_) + bytes(groups_);
    return m;
}

}  // namespace qv::grid
