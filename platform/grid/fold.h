// Text as the filter compares it. Letter case is folded (values.h); the old cedilla forms Ş and Ţ, which
// older keyboards and documents still produce, read as the comma-below letters Ș and Ț that Romanian
// writes; and a filter typed without diacritics looks at each letter's base letter, so that "tarane"
// finds "Țărănescu" while "țăr" still finds only what is written with those letters.
#pragma once

#include <QString>

#include <string>
#include <string_view>

#include "platform/grid/values.h"

namespace qv::grid {

// Appends `utf8` folded by letter case, with ş and ţ (any case) written as ș and ț.
void appendMatchFolded(std::string& out, std::string_view utf8);
std::string matchFolded(std::string_view utf8);
std::string matchFolded(const QString& text);

// Appends folded text with every letter that carries a diacritic replaced by its base letter (ă, â -> a,
// î -> i, ș -> s, é -> e, ...) and combining marks left out.
void appendBaseLetters(std::string& out, std::string_view folded);
std::string baseLetters(std::string_view folded);
// Whether the text holds a letter with a diacritic or a combining mark.
bool hasDiacritics(std::string_view folded);

// The condition typed into a text column's filter cell ("%" any run, "_" any one character, the value
// must begin with it). Typed without diacritics it matches values by their base letters.
class FilterPattern {
public:
    FilterPattern() = default;
    explicit FilterPattern(const QString& typed);
    // `value` as appendMatchFolded gives it.
    bool matches(std::string_view value) const;
    bool loose() const { return loose_; }

private:
    bool prefixMatchesLoose(std::string_view value) const;

    TextPattern exact_;
    bool loose_ = false;
    bool plainPrefix_ = false;     // no wildcards: the value must begin with literal_
    std::string literal_;
    mutable std::string scratch_;  // a value reduced to base letters
};

}  // namespace qv::grid
