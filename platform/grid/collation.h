// Romanian order for the grid's text: Ă and Â after A, Î after I, Ș after S, Ț after T, through QCollator
// over the Romanian locale. Sorting compares precomputed ranks, never strings: the keys are made once per
// distinct value (or per row, for columns of mostly distinct values) and turned into dense ranks.
#pragma once

#include <QCollator>

#include <cstdint>
#include <string_view>
#include <vector>

namespace qv::grid {

// The collator the grid sorts and groups with (used from the GUI thread only).
const QCollator& textCollator();

QCollatorSortKey collationKey(std::string_view utf8);
// <0, 0 or >0 as `a` comes before, with or after `b`.
int collate(std::string_view a, std::string_view b);

// The place of each key in collation order, counting equal keys once: keys that compare equal share a
// rank, so ranks order and group exactly as the keys do.
std::vector<std::uint32_t> denseRanks(const std::vector<QCollatorSortKey>& keys);

}  // namespace qv::grid
