/*
 * Keeps the selected source rows as one flag per row with a running count, plus an anchor for
 * Shift ranges, and builds tab-separated clipboard text from what the view shows. Rows are source
 * record indices, while ranges are taken over positions in the records list the caller passes, so
 * a range follows the current sort and filter. copiedText reads rows, columns, captions and texts
 * through GridHost and hands them to tsvText.
 */
#include "platform/grid/selection.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>

#include "platform/grid/gridhost.h"

namespace qv::grid {

void RowSelection::reset(int rowCount) {
    // A negative count gives an empty set; rows beyond bits_ are ignored by set, so reset must
    // come first with the record count.
    bits_.assign(size_t(std::max(0, rowCount)), false);
    count_ = 0;
    anchor_ = -1;
}

void RowSelection::set(int row, bool on) {
    // Out-of-range rows and calls that change nothing return early, which keeps count_ equal to
    // the number of set flags.
    if (row < 0 || row >= int(bits_.size()) || bits_[size_t(row)] == on) return;
    bits_[size_t(row)] = on;
    count_ += on ? 1 : -1;
}

void RowSelection::selectOnly(int row) {
    std::fill(bits_.begin(), bits_.end(), false);
    count_ = 0;
    set(row, true);
    anchor_ = row;
}

void RowSelection::toggle(int row) {
    set(row, !isSelected(row));
    anchor_ = row;
}

void RowSelection::selectRange(const std::vector<int>& records, int toPos) {
    int from = -1;
    // The last position holding the anchor record wins; from stays -1 when the anchor is unset.
    for (size_t p = 0; p < records.size() && anchor_ >= 0; ++p)
        if (records[p] == anchor_) from = int(p);
    if (from < 0) from = toPos;   // the anchor is filtered out: the range starts where it ends
    // The anchor is pinned to the record at the start position, so after the fallback the next
    // Shift range starts from toPos.
    const int anchor = from >= 0 && from < int(records.size()) ? records[size_t(from)] : -1;
    std::fill(bits_.begin(), bits_.end(), false);
    count_ = 0;
    // Example: anchor at position 2 and toPos 5 select positions 2 to 5; toPos 0 selects 0 to 2.
    for (int p = std::min(from, toPos); p <= std::max(from, toPos); ++p)
        if (p >= 0 && p < int(records.size())) set(records[size_t(p)], true);
    anchor_ = anchor;
}

void RowSelection::selectAll(const std::vector<int>& records) {
    // Adds to the current selection and leaves the anchor where it was.
    for (int r : records) set(r, true);
}

std::vector<int> RowSelection::selectedIn(const std::vector<int>& records) const {
    std::vector<int> out;
    if (count_ == 0) return out;
    for (int r : records)
        if (isSelected(r)) out.push_back(r);
    return out;
}

QString tsvField(const QString& text) {
    // Fields with no tab, line break or quote pass unchanged.
    if (!text.contains(QLatin1Char('\t')) && !text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r')) &&
        !text.contains(QLatin1Char('"')))
        return text;
    QString q = text;
    q.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

QString tsvText(const QStringList& header, const std::vector<QStringList>& rows) {
    QString out;
    auto line = [&out](const QStringList& fields) {
        for (qsizetype i = 0; i < fields.size(); ++i) {
            if (i) out += QLatin1Char('\t');
            out += tsvField(fields[i]);
        }
        out += QStringLiteral("\r\n");
    };
    line(header);
    for (const QStringList& r : rows) line(r);
    return out;
}

QString copiedText(const GridHost& view) {
    const std::vector<int> rows = view.selectedRecords();
    // With no selection the result is a one-cell table, or empty when no cell is focused.
    if (rows.empty()) {
        const int row = view.focusedRecord(), col = view.focusedColumn();
        if (row < 0 || col < 0) return {};
        return tsvText({view.columnCaption(col)}, {{view.displayText(row, col)}});
    }
    const std::vector<int> cols = view.visibleColumnOrder();
    QStringList header;
    for (int c : cols) header << view.columnCaption(c);
    std::vector<QStringList> lines;
    lines.reserve(rows.size());
    for (int r : rows) {
        QStringList fields;
        for (int c : cols) fields << view.displayText(r, c);
        lines.push_back(std::move(fields));
    }
    return tsvText(header, lines);
}

QString focusedCellText(const GridHost& view) {
    const int row = view.focusedRecord(), col = view.focusedColumn();
    return row >= 0 && col >= 0 ? view.displayText(row, col) : QString();
}

}  // namespace qv::grid
