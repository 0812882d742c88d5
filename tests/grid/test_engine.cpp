// The grid's engine over a generated table large enough for its two ways of keeping text (a dictionary
// for columns with few values, every value for the others), checked against a plain reference: Qt's own
// case-insensitive regular expressions, Unicode decomposition and Romanian collation over QStrings.
#include "platform/grid/engine.h"
#include "platform/grid/fold.h"

#include <QCollator>
#include <QLocale>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

using namespace qv::grid;

namespace {

using Cell = std::optional<std::string>;

class Table : public RowSource {
public:
    std::vector<std::vector<Cell>> cols;
    int rowCount() const override { return cols.empty() ? 0 : int(cols[0].size()); }
    bool isNull(int row, int col) const override { return !cols[size_t(col)][size_t(row)].has_value(); }
    std::string_view raw(int row, int col) const override {
        const Cell& c = cols[size_t(col)][size_t(row)];
        return c ? std::string_view(*c) : std::string_view();
    }
    QString text(int row, int col) const {
        const Cell& c = cols[size_t(col)][size_t(row)];
        return c ? QString::fromStdString(*c) : QString();
    }
};

enum { Chan, Name, Code, Mid, Num, Day, ColumnCount };

constexpr int kRows = 10000;

Table makeTable() {
    Table t;
    t.cols.resize(ColumnCount);
    const char* chans[] = {"B2B", "b2b", "B2C", nullptr, ""};
    const char* names[] = {"Ștefan", "ştefan", "ȘTEFĂN", "Ţara", "țara", "îngeraș", "Alfa", "alfa%", "a_b"};
    for (int i = 0; i < kRows; ++i) {
        const char* ch = chans[(i * 7) % 5];
        t.cols[Chan].push_back(ch ? Cell(ch) : std::nullopt);
        t.cols[Name].push_back(std::string(names[i % 9]) + " " + std::to_string(i % 50));   // 450 values
        t.cols[Code].push_back("QV" + std::to_string((i * 7919) % 100003));                 // all distinct
        // Few values in the first rows, many after: a dictionary begun is given up.
        t.cols[Mid].push_back(std::to_string(i < 4096 ? i % 1000 : i));
        t.cols[Num].push_back(i % 17 == 0 ? Cell() : Cell(std::to_string((i * 31) % 1000 - 500)));
        char day[16];
        std::snprintf(day, sizeof day, "2025-%02d-%02d", 1 + i % 12, 1 + i % 28);
        t.cols[Day].push_back(i % 13 == 0 ? Cell() : Cell(day));
    }
    return t;
}

GridEngine makeEngine(const Table& t) {
    GridEngine e;
    e.setColumns({{"chan", ValueKind::Text}, {"name", ValueKind::Text}, {"code", ValueKind::Text},
                  {"mid", ValueKind::Text}, {"num", ValueKind::Integer}, {"day", ValueKind::Date}});
    e.load(t);
    return e;
}

// Text as a Romanian reader takes it: the cedilla forms of ş and ţ are the comma-below letters.
QString commaForms(QString s) {
    s.replace(QChar(0x015F), QChar(0x0219)).replace(QChar(0x015E), QChar(0x0218));
    s.replace(QChar(0x0163), QChar(0x021B)).replace(QChar(0x0162), QChar(0x021A));
    return s;
}

// Letters without their diacritics: decomposed, the marks dropped.
QString withoutDiacritics(const QString& s) {
    QString out;
    for (QChar c : s.normalized(QString::NormalizationForm_D))
        if (c.category() != QChar::Mark_NonSpacing) out += c;
    return out;
}

// The filter row's rule written another way: an anchored, case-insensitive regular expression, over the
// value without diacritics when the typed text has none.
QRegularExpression referenceLike(const QString& typed) {
    QString rx = QStringLiteral("^");
    for (QChar c : typed) {
        if (c == u'%') rx += QStringLiteral(".*");
        else if (c == u'_') rx += QLatin1Char('.');
        else rx += QRegularExpression::escape(QString(c));
    }
    return QRegularExpression(rx, QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
}

bool referenceMatches(const QString& typed, const QString& value) {
    const QString t = commaForms(typed), v = commaForms(value);
    const bool loose = withoutDiacritics(t) == t;
    return referenceLike(t).match(loose ? withoutDiacritics(v) : v).hasMatch();
}

// The same for a whole column, each value prepared once.
std::vector<int> referenceFilter(const Table& t, int col, const QString& typed) {
    static std::map<int, std::pair<std::vector<QString>, std::vector<QString>>> prepared;
    auto& [exact, loose] = prepared[col];
    if (exact.empty())
        for (int r = 0; r < t.rowCount(); ++r) {
            exact.push_back(commaForms(t.text(r, col)));
            loose.push_back(withoutDiacritics(exact.back()));
        }
    const QString tc = commaForms(typed);
    const QRegularExpression like = referenceLike(tc);
    const std::vector<QString>& values = withoutDiacritics(tc) == tc ? loose : exact;
    std::vector<int> out;
    for (int r = 0; r < t.rowCount(); ++r)
        if (t.cols[size_t(col)][size_t(r)] && like.match(values[size_t(r)]).hasMatch()) out.push_back(r);
    return out;
}

std::vector<int> allRows() {
    std::vector<int> rows(kRows);
    std::iota(rows.begin(), rows.end(), 0);
    return rows;
}

int compareText(const Table& t, int col, int a, int b) {
    static const QCollator romanian(QLocale(QLocale::Romanian, QLocale::Romania));
    return romanian.compare(commaForms(t.text(a, col).toCaseFolded()), commaForms(t.text(b, col).toCaseFolded()));
}

int compareNum(const Table& t, int col, int a, int b) {
    const Cell &x = t.cols[size_t(col)][size_t(a)], &y = t.cols[size_t(col)][size_t(b)];
    if (!x || !y) return x.has_value() - y.has_value();
    const long long u = std::stoll(*x), v = std::stoll(*y);
    return u < v ? -1 : u > v;
}

TEST(GridEngine, FilterRowMatchesTheReferenceInEveryWayOfKeepingText) {
    const Table t = makeTable();
    GridEngine e = makeEngine(t);
    // With and without diacritics, cedilla and comma forms, each way of matching (begins with, contains,
    // wildcards).
    const char* patterns[] = {"ș", "ȘTEF", "stef", "ţ", "ț", "%Ş", "a_", "al%a", "%", "_", "%5", "b2", "ÎNGERAȘ 4",
                              "%%_%", "qv1", "29", "2_9", "ingeras 4", "%ara", "_ara", "tara", "%ța"};
    for (int col : {Chan, Name, Code, Mid}) {
        for (const char* p : patterns) {
            SCOPED_TRACE(std::to_string(col) + " / " + p);
            const QString typed = QString::fromUtf8(p);
            e.setFilterText(col, typed);
            EXPECT_EQ(e.records(), referenceFilter(t, col, typed));
        }
        e.setFilterText(col, QString());
    }
}

TEST(GridEngine, SortAndGroupingMatchAStableReferenceSort) {
    const Table t = makeTable();
    GridEngine e = makeEngine(t);
    struct Case { std::vector<SortKey> group, sort; };
    const Case cases[] = {
        {{}, {{Name, Qt::AscendingOrder}}},
        {{}, {{Chan, Qt::DescendingOrder}}},
        {{}, {{Code, Qt::AscendingOrder}}},
        {{}, {{Mid, Qt::DescendingOrder}, {Num, Qt::AscendingOrder}}},
        {{}, {{Num, Qt::DescendingOrder}}},
        {{{Chan, Qt::AscendingOrder}}, {{Name, Qt::DescendingOrder}}},
        {{{Day, Qt::DescendingOrder}, {Chan, Qt::AscendingOrder}}, {{Code, Qt::AscendingOrder}}},
    };
    for (const Case& c : cases) {
        std::vector<SortKey> keys = c.group;
        keys.insert(keys.end(), c.sort.begin(), c.sort.end());
        std::vector<int> expected = allRows();
        std::stable_sort(expected.begin(), expected.end(), [&](int a, int b) {
            for (const SortKey& k : keys) {
                // ISO dates order as text; null reads as empty text and comes first; text in Romanian order.
                int x = k.column == Num ? compareNum(t, k.column, a, b) : compareText(t, k.column, a, b);
                if (k.order == Qt::DescendingOrder) x = -x;
                if (x) return x < 0;
            }
            return false;
        });
        e.setGrouping(c.group);
        e.setSort(c.sort);
        EXPECT_EQ(e.records(), expected);
        if (!c.group.empty()) {
            // One outer group per distinct value (null and empty text are one blank value; ş and ș are one
            // letter).
            std::vector<int> seen;
            for (int r : expected)
                if (seen.empty() || compareText(t, c.group[0].column, seen.back(), r) != 0) seen.push_back(r);
            const auto& groups = e.groups();
            EXPECT_EQ(std::count_if(groups.begin(), groups.end(), [](const GroupNode& g) { return g.level == 0; }),
                      std::ptrdiff_t(seen.size()));
        }
    }
}

TEST(GridEngine, HeaderValuesCombineWithTheFilterRow) {
    const Table t = makeTable();
    GridEngine e = makeEngine(t);
    e.setValueFilter(Chan, {"b2b"}, true);
    e.setFilterText(Name, QStringLiteral("%ş"));
    e.setValueFilter(Num, {"-500", "  469 "}, false);
    std::vector<int> expected;
    for (int r : allRows()) {
        const QString chan = t.text(r, Chan);
        const bool chanOk = chan.isEmpty() || chan.compare(QStringLiteral("B2B"), Qt::CaseInsensitive) == 0;
        const bool nameOk = referenceMatches(QStringLiteral("%ş"), t.text(r, Name));
        const bool numOk = t.cols[Num][size_t(r)] && (t.text(r, Num) == "-500" || t.text(r, Num) == "469");
        if (chanOk && nameOk && numOk) expected.push_back(r);
    }
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(e.records(), expected);
}

TEST(GridEngine, RowsChangedInPlaceEndWhereAFreshLoadPutsThem) {
    // Sorted by a dictionary column, and by a column of distinct values, whose changed rows are compared
    // by their text until the next whole sort.
    const std::vector<SortKey> sorts[] = {{{Name, Qt::DescendingOrder}, {Num, Qt::AscendingOrder}},
                                          {{Code, Qt::AscendingOrder}}};
    for (const auto& sort : sorts) {
        Table t = makeTable();
        GridEngine e = makeEngine(t);
        auto sameState = [&](GridEngine& g) {
            g.setGrouping({{Chan, Qt::AscendingOrder}});
            g.setSort(sort);
            g.setFilterText(Code, QStringLiteral("qv%1"));
            g.setValueFilter(Mid, {}, false);
        };
        sameState(e);
        // New values: one the dictionary has not seen, blanks, a longer text, null numbers, Romanian
        // letters that sort between the old values.
        for (int r = 4000; r <= 4010; ++r) {
            t.cols[Chan][size_t(r)] = r % 2 ? Cell("B2X") : std::nullopt;
            t.cols[Name][size_t(r)] = r % 3 ? Cell("zzz " + std::to_string(r)) : Cell("");
            t.cols[Code][size_t(r)] = (r % 2 ? "QV1" : "QȚ1") + std::to_string(r) + "999";
            t.cols[Num][size_t(r)] = r % 2 ? Cell() : Cell("-1000");
        }
        e.reload(t, 4000, 4010);
        GridEngine fresh = makeEngine(t);
        sameState(fresh);
        EXPECT_EQ(e.records(), fresh.records());
        ASSERT_EQ(e.groups().size(), fresh.groups().size());
        for (size_t g = 0; g < e.groups().size(); ++g) EXPECT_EQ(e.groups()[g].count(), fresh.groups()[g].count());
    }
}

TEST(GridEngine, IntegersKeptInThirtyTwoBitsWidenWhenAValueDoesNotFit) {
    // Kept as offsets from the column's least value while they span less than 2^32; a value changed in
    // place beyond that (below the least, or far above) widens the column without changing any other.
    Table t;
    t.cols.resize(1);
    for (const char* v : std::initializer_list<const char*>{"1000000000005", "1000000000003", nullptr, "1000000000007", "1000000000003"})
        t.cols[0].push_back(v ? Cell(v) : std::nullopt);
    for (const char* changed : {"-9000000000000000000", "9000000000000000000", "1000000000004"}) {
        GridEngine e;
        e.setColumns({{"id", ValueKind::Integer}});
        e.load(t);
        e.setSort({{0, Qt::AscendingOrder}});
        EXPECT_TRUE(e.setFilterText(0, QStringLiteral("1000000000003")));
        EXPECT_EQ(e.records(), (std::vector<int>{1, 4}));
        Table u = t;
        u.cols[0][3] = Cell(changed);
        e.reload(u, 3, 3);
        EXPECT_TRUE(e.setFilterText(0, QString::fromLatin1(changed)));
        EXPECT_EQ(e.records(), std::vector<int>{3}) << changed;
        e.setFilterText(0, {});
        GridEngine fresh;
        fresh.setColumns({{"id", ValueKind::Integer}});
        fresh.load(u);
        fresh.setSort({{0, Qt::AscendingOrder}});
        EXPECT_EQ(e.records(), fresh.records()) << changed;
        EXPECT_EQ(e.displayText(0, false, "1000000000005"), fresh.displayText(0, false, "1000000000005"));
    }
}

TEST(GridEngine, RomanianOrderAndFilterWithoutDiacritics) {
    Table t;
    const char* names[] = {"Zeta", "Ţara", "Țărănescu", "tara", "Șa", "şa", "Sa", "Îna", "Ina", "Âna", "Ăla",
                           "Ala", "Ștefan", "Stefan"};
    t.cols.resize(1);
    for (const char* n : names) t.cols[0].push_back(Cell(n));
    // Enough rows that the column keeps every value rather than a dictionary: both ways are ranked.
    for (bool dictionary : {true, false}) {
        Table u = t;
        if (!dictionary)
            for (int i = 0; i < 5000; ++i) u.cols[0].push_back(Cell("zz" + std::to_string(i)));
        GridEngine e;
        e.setColumns({{"name", ValueKind::Text}});
        e.load(u);
        e.setSort({{0, Qt::AscendingOrder}});
        QStringList order;
        for (int r : e.records())
            if (r < int(std::size(names))) order << u.text(r, 0);
        // Ă and Â after A, Î after I, Ș after S, Ț after T; ş and ș (ţ and ț) are the same letter, so equal
        // values keep the list's order.
        EXPECT_EQ(order, QString::fromUtf8("Ala Ăla Âna Ina Îna Sa Stefan Șa şa Ștefan tara Ţara Țărănescu Zeta")
                             .split(QLatin1Char(' ')))
            << (dictionary ? "dictionary" : "every value");
        e.setGrouping({{0, Qt::AscendingOrder}});
        EXPECT_EQ(e.groups()[7].count(), 2) << "Șa and şa are one group";

        struct Typed { const char* text; std::vector<std::string> finds; };
        const Typed cases[] = {
            {"tarane", {"Țărănescu"}},                 // no diacritics typed: base letters compared
            {"țăr", {"Țărănescu"}},                     // diacritics typed: they count
            {"ţar", {"Ţara"}},                          // a cedilla typed is the comma letter; ă is not a
            {"ta", {"Ţara", "Țărănescu", "tara"}},
            {"%nesc", {"Țărănescu"}},
            {"_a", {"Ţara", "Țărănescu", "tara", "Șa", "şa", "Sa"}},
            {"ș", {"Șa", "şa", "Ștefan"}},
        };
        e.setGrouping({});
        e.setSort({});
        for (const Typed& c : cases) {
            e.setFilterText(0, QString::fromUtf8(c.text));
            std::vector<std::string> found;
            for (int r : e.records()) found.push_back(*u.cols[0][size_t(r)]);
            EXPECT_EQ(found, c.finds) << c.text;
        }
    }
}

}  // namespace

namespace {

TEST(GridFold, BytesThatAreNoLettersStayBytes) {
    // Overlong forms, surrogates and values past U+10FFFF are not letters: ignoring diacritics must not
    // turn them into one ("\xC0\xA5" is an overlong "%").
    const std::string odd[] = {"a\xC0\xA5", "b\xC1\x81", "c\xED\xA0\x80", "d\xF4\x90\x80\x80", "e\xE0\x80\xAF"};
    for (const std::string& s : odd) {
        EXPECT_EQ(qv::grid::baseLetters(s), s);
        EXPECT_FALSE(qv::grid::hasDiacritics(s));
    }
    EXPECT_EQ(qv::grid::baseLetters("Țărănescu"), "Taranescu");
}

}  // namespace
