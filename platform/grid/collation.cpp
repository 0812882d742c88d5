/*
 * Orders and compares UTF-8 text with one shared Romanian collator, and turns collation keys into
 * dense ranks. The collator is built on the first call and reused by every function here.
 */
#include "platform/grid/collation.h"

#include <QLocale>
#include <QString>

#include <algorithm>
#include <numeric>

namespace qv::grid {

const QCollator& textCollator() {
    // The grid's text is already folded by letter case, so the collator's own case order never decides.
    static const QCollator c(QLocale(QLocale::Romanian, QLocale::Romania));
    return c;
}

QCollatorSortKey collationKey(std::string_view utf8) {
    return textCollator().sortKey(QString::fromUtf8(utf8.data(), qsizetype(utf8.size())));
}

int collate(std::string_view a, std::string_view b) {
    return textCollator().compare(QString::fromUtf8(a.data(), qsizetype(a.size())),
                                  QString::fromUtf8(b.data(), qsizetype(b.size())));
}

// Example: keys for "b", "a", "b" sort to the order 1, 0, 2 and give the ranks 1, 0, 1.
std::vector<std::uint32_t> denseRanks(const std::vector<QCollatorSortKey>& keys) {
    std::vector<std::uint32_t> order(keys.size());
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return keys[a].compare(keys[b]) < 0; });
    std::vector<std::uint32_t> rank(keys.size());
    std::uint32_t next = 0;
    for (size_t i = 0; i < order.size(); ++i) {
        // The rank grows only where neighbouring keys differ, so an unstable sort still gives
        // equal keys one rank.
        if (i > 0 && keys[order[i - 1]].compare(keys[order[i]]) != 0) ++next;
        rank[order[i]] = next;
    }
    return rank;
}

}  // namespace qv::grid
