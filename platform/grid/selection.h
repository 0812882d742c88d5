// Which records the user has selected (click, Ctrl+click, Shift+click, Shift+arrows, Ctrl+A), and the
// text Ctrl+C puts on the clipboard: tab-separated, a header line first, so that it pastes into a
// spreadsheet as rows and columns.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace qv::grid {

class GridHost;

// A set of source rows, with the row a Shift range starts from.
class RowSelection {
public:
    void reset(int rowCount);   // nothing selected
    int count() const { return count_; }
    bool isSelected(int row) const { return row >= 0 && row < int(bits_.size()) && bits_[size_t(row)]; }
    void selectOnly(int row);   // a plain click: that record alone, and the anchor moves there
    void toggle(int row);       // Ctrl+click: the anchor moves there
    // Shift: the records shown between the anchor and `toPos` (positions in `records`), nothing else.
    void selectRange(const std::vector<int>& records, int toPos);
    void selectAll(const std::vector<int>& records);
    int anchor() const { return anchor_; }
    // The selected rows among `records`, in that order.
    std::vector<int> selectedIn(const std::vector<int>& records) const;

private:
    void set(int row, bool on);

    std::vector<bool> bits_;
    int count_ = 0;
    int anchor_ = -1;
};

// One field of tab-separated text as spreadsheets read it: quoted when it holds a tab, a line break or
// a quote (quotes doubled inside).
QString tsvField(const QString& text);
// The header line and one line per row, each line ended by CR LF.
QString tsvText(const QStringList& header, const std::vector<QStringList>& rows);

// What Ctrl+C copies from the view: the selected records shown, their visible columns in order, with
// the captions as header line; with no record selected, the focused cell under its caption.
QString copiedText(const GridHost& view);
// The focused cell's whole text alone (the "copy cell" entry of the context menu).
QString focusedCellText(const GridHost& view);

}  // namespace qv::grid
