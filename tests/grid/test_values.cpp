// The rules below the grid's filter and sort: case folding, the filter row's wildcards, and the
// server's text forms of dates and timestamps.
#include "platform/grid/values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace qv::grid;

namespace {

// One row of the filter table: the value as stored, the text typed into the filter row, and
// whether the value must show once both are folded.
struct LikeCase {
    const char* value;
    const char* typed;
    bool match;
};

// Typed text and value both folded, as the grid compares them.
TEST(FilterPattern, BeginsWithAndWildcards) {
    // Matching needs backtracking: for "aab" against "%ab", a matcher that tried "ab" only at the
    // first position would see "aa" and fail. The match needs "%" to take exactly one "a".
    const LikeCase cases[] = {
        {"Ștefan Pop", "ȘTEF", true},
        {"ȘTEFAN", "ștefan", true},
        {"Ștefan", "stefan", false},          // accents are letters of their own
        {"ŢARA", "ţara", true},               // cedilla forms fold by case too
        {"ŢARA", "țara", false},              // ... and stay apart from the comma forms
        {"Ăâî", "ĂÂÎ", true},
        {"abcdef", "bcd", false},             // begins with, not contains
        {"abcdef", "%bcd", true},
        {"abcdef", "%%bcd", true},
        {"abcdef", "a%d", true},
        {"abcdef", "a%x", false},
        {"ăbc", "_bc", true},                 // "_" is one character, not one byte
        {"ăbc", "__bc", false},
        {"aXbXc", "%x%c", true},              // "%" gives back what a later part needs
        {"aab", "%ab", true},
        {"", "%", true},
        {"", "_", false},
        {"ab", "ab%", true},
    };
    for (const LikeCase& c : cases) {
        SCOPED_TRACE(std::string(c.value) + " / " + c.typed);
        // The typed text is folded before TextPattern is built, and the value before matches is
        // called. Folding only one side would make "ȘTEF" miss "Ștefan Pop".
        EXPECT_EQ(TextPattern(folded(std::string_view(c.typed))).matches(folded(std::string_view(c.value))), c.match);
    }
}

// Each value holds bytes that are not valid UTF-8 and ends in one ASCII byte. Every broken byte
// must stay one unit for "_" and must pass through folding unchanged.
TEST(FilterPattern, InvalidUtf8IsComparedAsBytes) {
    struct Case { std::string bad; const char* pattern; const char* why; };
    const Case cases[] = {
        {"a\xC3(z", "a_(z", "a lead byte without its continuation"},
        {"\xC0\xA5z", "__z", "an overlong \"%\" is two bytes, not a wildcard"},
        {"\xC1\x81Z", "__z", "an overlong \"A\" is not a letter to fold"},
        {"\xED\xA0\x80x", "___x", "an encoded surrogate"},
        {"\xF4\x90\x80\x80", "____", "above U+10FFFF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string f = folded(std::string_view(c.bad));
        // The last byte is left out of the comparison because it can be an ASCII letter that
        // folding changes ("Z" becomes "z"). Every byte before it must survive folded exactly.
        EXPECT_EQ(f.substr(0, f.size() - 1), c.bad.substr(0, c.bad.size() - 1));   // only the ASCII end folds
        // The pattern goes to likeMatch unfolded. For example, "\xC1\x81Z" folds to two raw bytes
        // plus "z", and each raw byte is taken by one "_".
        EXPECT_TRUE(likeMatch(f, c.pattern));
    }
}

TEST(ServerText, TimestampsOrderAndCompareAsTheUserSeesThem) {
    const auto base = parseIsoTimestamp("2025-07-01 09:15:00");
    ASSERT_TRUE(base.has_value());
    // Timestamps are microseconds counted from day number 0. For 09:15:00 the time part is 9·3600
    // + 15·60 = 33300 seconds, added to the day's microseconds.
    EXPECT_EQ(*base, dayNumber(2025, 7, 1) * kMicrosPerDay + (9 * 3600 + 15 * 60) * kMicrosPerSecond);
    // A fraction is part of a second: .25 s is 250000 µs.
    EXPECT_EQ(parseIsoTimestamp("2025-07-01 09:15:00.25"), *base + 250000);
    // The offset is dropped rather than subtracted, so the same wall-clock text gives the same
    // value whatever zone the server appends.
    EXPECT_EQ(parseIsoTimestamp("2025-07-01 09:15:00+03"), *base);   // the session's zone, as shown
    // A " BC" suffix places the year before year 1, so it must order below 0001-01-01.
    EXPECT_LT(*parseIsoTimestamp("0044-03-15 12:00:00 BC"), *parseIsoTimestamp("0001-01-01 00:00:00"));
    EXPECT_LT(*parseIsoTimestamp("-infinity"), *base);
    EXPECT_GT(*parseIsoTimestamp("infinity"), *base);
    EXPECT_FALSE(parseIsoTimestamp("01.07.2025").has_value());
    // Day numbers count from 1970-01-01, which is day 0.
    EXPECT_EQ(parseIsoDate("1970-01-01"), 0);
    EXPECT_EQ(parseIsoDate("2000-03-01"), dayNumber(QDate(2000, 3, 1)));
    EXPECT_EQ(dateOfDayNumber(*parseIsoDate("2024-02-29")), QDate(2024, 2, 29));
}

TEST(ServerText, NumbersAcceptWhatUsersType) {
    // Spaces around the digits are accepted.
    EXPECT_EQ(parseInt64(" 9223372036854775807 "), INT64_MAX);   // 19 digits, exact
    EXPECT_EQ(parseInt64("-12"), -12);
    EXPECT_EQ(parseInt64("+12"), 12);
    // A comma is taken as the decimal point.
    EXPECT_EQ(parseDouble("10,5"), 10.5);
    EXPECT_EQ(parseDouble("+7"), 7.0);
    EXPECT_EQ(parseDouble("-.5e1"), -5.0);
    EXPECT_EQ(parseDouble("Infinity"), std::numeric_limits<double>::infinity());
    EXPECT_EQ(parseDouble("-Infinity"), -std::numeric_limits<double>::infinity());
    // NaN never equals itself, so it is checked with isnan rather than EXPECT_EQ.
    EXPECT_TRUE(std::isnan(*parseDouble("NaN")));

    struct Case { const char* text; const char* why; };
    const Case refused[] = {
        {"", "nothing"},
        {"12a", "a letter after the digits"},
        {"+-5", "two signs"},
        {"+-1.5", "two signs"},
        {"-+5", "two signs"},
        {"+", "a sign alone"},
        {"nan", "not the server's spelling"},
        {"INF", "not the server's spelling"},
        {"infinity", "not the server's spelling"},
        {"+Infinity", "not the server's spelling"},
        {"-NaN", "not the server's spelling"},
        {"nan(1)", "not the server's spelling"},
        {"0x10", "hexadecimal"},
    };
    // Both parsers must refuse every text in this table, so one parser's laxness cannot hide
    // behind the other's strictness.
    for (const Case& c : refused) {
        EXPECT_FALSE(parseDouble(c.text).has_value()) << c.text << ": " << c.why;
        EXPECT_FALSE(parseInt64(c.text).has_value()) << c.text << ": " << c.why;
    }
}

TEST(ServerText, DatesAndTimestampsThatCannotBeAreRefused) {
    struct Case { const char* text; const char* why; };
    const Case dates[] = {
        {"2025-02-30", "no such day"},
        {"2025-13-45", "no such month"},
        {"2025-00-10", "month 0"},
        {"2025-07-00", "day 0"},
        {"2023-02-29", "not a leap year"},
        {"1900-02-29", "not a leap year either"},
        {"0000-01-01", "the server has no year 0"},
        {"2025-07-01x", "something after the date"},
    };
    for (const Case& c : dates) EXPECT_FALSE(parseIsoDate(c.text).has_value()) << c.text << ": " << c.why;
    // 2000 is divisible by 400 and so is a leap year, unlike 1900 in the refused table.
    EXPECT_TRUE(parseIsoDate("2000-02-29").has_value());

    const Case timestamps[] = {
        {"2025-07-01 99:99:99", "no such time"},
        {"2025-07-01 24:00:00", "the server writes the next day"},
        {"2025-07-01 23:60:00", "minute 60"},
        {"2025-02-30 00:00:00", "no such day"},
        {"2025-07-01 00:00:00garbage", "something after the time"},
        {"2025-07-01 00:00:00.", "a point without digits"},
        {"2025-07-01 00:00:00.1234567", "more digits than microseconds"},
        {"2025-07-01 00:00:00+3", "a zone of one digit"},
        {"2025-07-01 00:00:00+03:3", "a zone's minutes of one digit"},
        {"2025-07-01 00:00:00+03 AD", "something after the zone"},
    };
    for (const Case& c : timestamps) EXPECT_FALSE(parseIsoTimestamp(c.text).has_value()) << c.text << ": " << c.why;
    const auto base = *parseIsoTimestamp("2025-07-01 09:15:00");
    // The fraction, 123456 µs, is kept; the zone "-05:30" is ignored like any other zone.
    EXPECT_EQ(parseIsoTimestamp("2025-07-01 09:15:00.123456-05:30"), base + 123456);
    // A "T" between date and time is accepted, and so is a zone with seconds.
    EXPECT_EQ(parseIsoTimestamp("2025-07-01T09:15:00+01:44:24"), base);
    // A zone written before " BC" is dropped in the same way.
    EXPECT_EQ(parseIsoTimestamp("0044-03-15 12:00:00+00:53:28 BC"), parseIsoTimestamp("0044-03-15 12:00:00 BC"));
}

// Day numbers and dates must agree both ways, the years before 1 included (QDate has no year 0).
TEST(ServerText, DayNumbersAndDatesAgreeBeforeYearOne) {
    // Negative QDate years are BC years: -1 is 1 BC, and -5 is a leap year in QDate's reckoning.
    const QDate dates[] = {QDate(-1, 12, 31), QDate(-1, 1, 1), QDate(-44, 3, 15), QDate(-5, 2, 29), QDate(1, 1, 1),
                           QDate(1970, 1, 1), QDate(2024, 2, 29)};
    for (const QDate& d : dates) {
        EXPECT_EQ(dateOfDayNumber(dayNumber(d)), d) << d.toString().toStdString();
    }
    // 31 December 1 BC and 1 January AD 1 are consecutive days, with no year 0 between them.
    EXPECT_EQ(dayNumber(QDate(1, 1, 1)) - dayNumber(QDate(-1, 12, 31)), 1);
    // "0044 … BC" maps to QDate year -44 directly, not to -43.
    EXPECT_EQ(parseIsoDate("0044-03-15 BC"), dayNumber(QDate(-44, 3, 15)));
}

}  // namespace
