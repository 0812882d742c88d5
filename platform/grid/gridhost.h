// What a part of the grid (the header, the filter row, the drop-down, the group-by box, the menus, what
// screen readers see, the copy, the export, the layout file) may ask of the view it belongs to. The view
// implements it; the parts include this file and never the view's own header, so that a part can be read,
// changed and tested on its own.
//
// Reading goes through engine() wherever the engine knows the answer (the records shown, the sort, the
// grouping, the conditions); what is here is what only the view knows: the columns as shown, the focus,
// the selection, where things are on screen, and the changes a part asks for.
#pragma once

#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>

#include <functional>
#include <string_view>
#include <vector>

#include "platform/grid/engine.h"
#include "platform/grid/stylesheet.h"

class QAction;
class QWidget;

namespace qv::pg {
class Query;
}

namespace qv::grid {

class ExportJob;
class GridHeader;
class GroupDropTarget;
enum class ExportFormat;

// What a focus move does to the selection: the focused record alone, the selection unchanged (but never
// empty), or the range from the anchor (Shift).
enum class FocusSelect { Only, Keep, Range };

class GridHost {
public:
    virtual ~GridHost() = default;

    // The view as a widget: menus, pop-ups and drag labels are made on it.
    virtual QWidget* hostWidget() const = 0;

    // --- the list as shown --------------------------------------------------------------------------
    virtual const GridEngine& engine() const = 0;
    virtual pg::Query* dataSet() const = 0;
    virtual const StyleSheet& gridStyleSheet() const = 0;
    virtual int columnCount() const = 0;
    virtual int columnIndex(const QString& fieldName) const = 0;
    virtual QString columnCaption(int col) const = 0;
    virtual int columnWidth(int col) const = 0;
    virtual std::vector<int> visibleColumnOrder() const = 0;
    virtual bool isColumnVisible(int col) const = 0;
    virtual bool cellIsNull(int sourceRow, int col) const = 0;
    virtual std::string_view cellRaw(int sourceRow, int col) const = 0;
    virtual QString displayText(int sourceRow, int col) const = 0;
    virtual QString filterDescription() const = 0;
    virtual bool isLayoutLocked() const = 0;

    // --- the focus and the selection -----------------------------------------------------------------
    virtual int focusedRecord() const = 0;
    virtual bool focusedRowIsGroup() const = 0;
    virtual int focusedViewRow() const = 0;
    virtual int focusedColumn() const = 0;
    virtual std::vector<int> selectedRecords() const = 0;
    virtual bool isRecordSelected(int sourceRow) const = 0;
    virtual bool focusFirst() = 0;
    virtual bool focusPrior() = 0;
    virtual bool focusNext() = 0;
    virtual bool focusLast() = 0;
    virtual void focusViewRow(int v) = 0;
    virtual void setFocusedColumn(int col) = 0;
    // The focus to a view row (and to column `col` when given), and the selection with it.
    virtual void moveFocus(int v, FocusSelect how, int col = -1) = 0;
    // A record in or out of the selection, the focus staying where it is (Ctrl+click, before the focus moves).
    virtual void toggleSelected(int sourceRow) = 0;
    virtual int rowsPerPage() const = 0;
    virtual void focusFilterRow() = 0;
    virtual void setRecordSelected(int sourceRow, bool on) = 0;
    virtual void selectAll() = 0;
    // The keyboard back to the rows (from the filter row, a pop-up).
    virtual void focusRows() = 0;
    // The record opened, as a double-click opens it.
    virtual void activateRecord(int sourceRow) = 0;

    // --- where things are ---------------------------------------------------------------------------
    virtual GridHeader* header() const = 0;
    virtual GroupDropTarget* groupDropTarget() const = 0;
    virtual QWidget* rowsViewport() const = 0;
    virtual QWidget* filterRowWidget() const = 0;
    virtual QRect cellRect(int v, int col) const = 0;
    virtual int viewRowAt(int y) const = 0;
    virtual int columnAt(int x) const = 0;

    // --- what a part asks for -----------------------------------------------------------------------
    // Every change the user asks for goes through changeAsUser, refused while the layout is locked.
    virtual bool changeAsUser(const std::function<void()>& change) = 0;
    virtual bool applyFilterText(int col, const QString& text) = 0;
    virtual void setHeaderFilter(int col, const QStringList& values, bool blanks) = 0;
    virtual void clearFilter() = 0;
    virtual void setFilterEnabled(bool on) = 0;
    virtual void sortByColumn(int col, Qt::SortOrder order, bool add = false) = 0;
    virtual void toggleSort(int col, bool add = false) = 0;
    virtual void clearSort() = 0;
    virtual void groupByColumn(int col, int level = -1) = 0;
    virtual void ungroupColumn(int col, int toVisualIndex = -1) = 0;
    virtual void toggleGroupOrder(int col) = 0;
    virtual void ungroupFocused() = 0;
    virtual void toggleFocusedGroup() = 0;
    virtual void moveColumn(int col, int toVisualIndex) = 0;
    virtual void setColumnVisible(int col, bool on) = 0;
    virtual void setColumnWidth(int col, int width) = 0;
    virtual void fitColumnWidth(int col) = 0;
    virtual void resetLayout() = 0;
    virtual void showHeaderFilterPopup(int col) = 0;
    virtual void showRecordMenu(const QPoint& globalPos, bool fromKeyboard) = 0;
    virtual void showHeaderMenu(int col) = 0;
    virtual void copyToClipboard() const = 0;
    virtual void exportRecords(ExportFormat format, const QString& path) = 0;
    // Asks for the file (a dialog, opened, not run), then exports to it.
    virtual void askExport(ExportFormat format) = 0;
    virtual ExportJob* exportJob() const = 0;
    virtual const std::vector<QPointer<QAction>>& recordActions() const = 0;
};

}  // namespace qv::grid
