// A table view of a dataset: column headers with sort and a value drop-down, a filter row, grouping,
// a row indicator, keyboard and mouse navigation. Its focused record and the dataset's current record
// follow each other.
//
// The view paints only the rows on screen; which rows those are comes from GridEngine, whose caches are
// rebuilt when the dataset is opened or refreshed. What clerks expect beyond that lives beside it, each
// in its own file: selection and Ctrl+C (selection.h), export (export.h), the remembered layout
// (layout.h), the context menus and the column chooser (menus.h), column widths that fit their text
// (fit.h), the filter row (filterrow.h), and what accessibility clients see (accessibility.h).
#pragma once

#include <QAbstractScrollArea>
#include <QHash>
#include <QStaticText>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/grid/engine.h"
#include "platform/grid/gridhost.h"
#include "platform/grid/parts.h"
#include "platform/grid/clicks.h"
#include "platform/grid/keys.h"
#include "platform/grid/rowpainter.h"
#include "platform/grid/selection.h"
#include "platform/grid/stylesheet.h"
#include "platform/pg/pg.h"

class QAction;
class QLineEdit;
class QMenu;

namespace qv::grid {

class ExportJob;
class FilterPopup;
class FilterRow;
class GridHeader;
class GroupDropTarget;
class LayoutKeeper;
enum class ExportFormat;

// The parts reach the view only through GridHost (gridhost.h), which it implements: the methods below of
// the same names are that interface.
class GridView : public QAbstractScrollArea, public GridHost {
    Q_OBJECT
public:
    explicit GridView(QWidget* parent = nullptr);
    ~GridView() override;

    // Columns are the dataset's declared fields, in order, each headed by its field name. The view
    // follows the dataset from then on (open, refresh, close, current record).
    void setDataSet(pg::Query* query);
    pg::Query* dataSet() const { return query_; }

    // A column computed from another column's value, so that the user can group, filter and sort by
    // something the dataset does not hold as such (a category read from a message). `derive` turns a
    // non-null value of `fromField` into the text shown; an empty result is a blank cell. It runs for
    // each row when the rows arrive and for each cell painted, so it must be cheap, and the texts it
    // returns must outlive the view (a fixed set of labels). Derived columns follow the dataset's own,
    // in the order added, and stay across setDataSet with a dataset that has `fromField`.
    using Derive = std::function<std::string_view(std::string_view)>;
    void addDerivedColumn(const QString& name, const QString& fromField, Derive derive);
    // A cell as the grid reads it, derived columns included (the server's text form).
    bool cellIsNull(int sourceRow, int col) const;
    std::string_view cellRaw(int sourceRow, int col) const;

    int columnCount() const { return engine_.columnCount(); }
    int columnIndex(const QString& fieldName) const;   // -1 when there is no such column
    void setColumnWidth(int col, int width);
    void setColumnWidth(const QString& fieldName, int width);
    int columnWidth(int col) const;
    void setColumnCaption(int col, const QString& caption);
    QString columnCaption(int col) const;
    // Logical column indexes in the order the user sees them (grouped columns are not shown).
    std::vector<int> visibleColumnOrder() const;
    void moveColumn(int col, int toVisualIndex);
    // The column chooser: a column the user hides leaves the headers, the copy and the export.
    void setColumnVisible(int col, bool on);
    bool isColumnVisible(int col) const;
    // The width that shows the column's caption and the longest of its values shown (a double-click on
    // the header's right edge).
    void fitColumnWidth(int col);

    void setGridStyleSheet(const StyleSheet& sheet);
    const StyleSheet& gridStyleSheet() const { return sheet_; }
    void setDateFormats(const QString& date, const QString& dateTime);

    // Filter row: the same as typing `text` into the column's filter cell.
    void setFilterText(int col, const QString& text);
    // What the filter row calls on each keystroke; false when the text cannot be a value of the column.
    bool applyFilterText(int col, const QString& text);
    QString filterText(int col) const;
    // Header drop-down: tick these values (as shown) and, with `blanks`, "(Blanks)".
    void setHeaderFilter(int col, const QStringList& values, bool blanks);
    void clearFilter();
    void setFilterEnabled(bool on);
    bool hasFilter() const { return engine_.hasFilter(); }
    // The filter in words, as the filter box shows it.
    QString filterDescription() const;

    // A click on a header: sorts by that column alone, or reverses it when it already is the sort;
    // with `add` (Shift) it becomes one more sort key.
    void sortByColumn(int col, Qt::SortOrder order, bool add = false);
    void toggleSort(int col, bool add = false);
    void clearSort();
    const std::vector<SortKey>& sortKeys() const { return engine_.sortKeys(); }

    // Grouping: `level` -1 appends. A grouped column leaves the headers while it is grouped.
    void groupByColumn(int col, int level = -1);
    void ungroupColumn(int col, int toVisualIndex = -1);
    void toggleGroupOrder(int col);
    std::vector<int> groupedColumns() const;
    const std::vector<SortKey>& grouping() const { return engine_.grouping(); }
    void expandAll();
    void collapseAll();

    // The source records in the order and under the filter the view shows them (grouped order when
    // grouped; group rows are not records).
    const std::vector<int>& records() const { return engine_.records(); }
    int filteredRecordCount() const { return int(engine_.records().size()); }
    // The focused record's source row; -1 when nothing or a group row has the focus.
    int focusedRecord() const;
    bool focusedRowIsGroup() const;
    int focusedColumn() const { return focusCol_; }
    int focusedViewRow() const { return focusView_; }
    // Record by record in the order shown, opening groups on the way. Return false when there is none.
    bool focusFirst();
    bool focusNext();
    bool focusPrior();
    bool focusLast();
    bool focusRecord(int sourceRow);
    // A row of the view, group rows included (a screen reader's cell).
    void focusViewRow(int v);
    void setFocusedColumn(int col);

    // Several records: a click selects one, Ctrl+click adds or takes away, Shift+click and Shift with
    // the arrows select a range, Ctrl+A all that are shown. Moving the focus without Ctrl or Shift
    // selects the focused record alone.
    const RowSelection& selection() const { return selection_; }
    std::vector<int> selectedRecords() const { return selection_.selectedIn(engine_.records()); }
    bool isRecordSelected(int sourceRow) const { return selection_.isSelected(sourceRow); }
    void selectAll();
    // Adds a record to the selection (the focus goes there) or takes it away, as Ctrl+click does.
    void setRecordSelected(int sourceRow, bool on);
    // Ctrl+C: the selected records (or the focused cell) as tab-separated text with a header line.
    void copyToClipboard() const;

    // The rows' context menu lists the owner's actions first, then copy and export.
    void addRecordAction(QAction* action);
    const std::vector<QPointer<QAction>>& recordActions() const { return recordActions_; }

    // Writes the records shown (filter, sort and grouping applied; visible columns in their order) to a
    // file, off the GUI thread, with a progress window that can stop it. One export at a time.
    void exportRecords(ExportFormat format, const QString& path);
    ExportJob* exportJob() const;

    // While locked, nothing the user does changes the rows shown, the filter, the sort, the grouping, or
    // which columns are shown and in what order; calls from the program still do. Scrolling, selecting,
    // reading and copying go on.
    void setLayoutLocked(bool on);
    bool isLayoutLocked() const { return locked_; }
    // The user's one way in: every change the user asks for, whatever carries it (a click, a key, an input
    // method, a screen reader's action or setText, a menu opened before the lock and chosen after it), runs
    // through here, and is refused (false) while the layout is locked.
    bool changeAsUser(const std::function<void()>& change);
    // The file that keeps the user's layout (column order, widths, visible columns, sort, grouping):
    // read now (a missing or damaged file leaves the layout as the program set it), written after each
    // change. The layout at this call is what "reset layout" brings back.
    void setLayoutFile(const QString& path);
    QString layoutFile() const;
    void resetLayout();
    LayoutKeeper* layoutKeeper() const { return layout_; }

    // Text of a cell as shown.
    QString displayText(int sourceRow, int col) const;
    // The rows on screen, for painting and for tests that click: view row `v` spans this rectangle of
    // the viewport.
    QRect viewRowRect(int v) const;
    QRect cellRect(int v, int col) const;
    int viewRowAt(int y) const;
    int columnAt(int x) const;
    int rowHeight() const { return rowHeight_; }

    const GridEngine& engine() const { return engine_; }
    GridHeader* header() const override { return header_; }
    // GridHost's own: the view as a widget, its rows' viewport, the filter row.
    QWidget* hostWidget() const override { return const_cast<GridView*>(this); }
    QWidget* rowsViewport() const override { return viewport(); }
    QWidget* filterRowWidget() const override;
    void focusRows() override;
    void activateRecord(int sourceRow) override;
    void askExport(ExportFormat format) override;
    void moveFocus(int v, FocusSelect how, int col = -1) override;
    void toggleSelected(int sourceRow) override;
    int rowsPerPage() const override;
    QLineEdit* filterEditor(int col) const;
    FilterRow* filterRow() const { return filterRow_; }
    // Ctrl+F: the keyboard goes to the filter cell of the focused column.
    void focusFilterRow() override;
    QWidget* indicator() const { return indicator_; }

    // Where header drags can be dropped to group (the group-by box).
    void setGroupDropTarget(GroupDropTarget* target);
    GroupDropTarget* groupDropTarget() const { return dropTarget_; }
    void showHeaderFilterPopup(int col);
    FilterPopup* headerFilterPopup() const { return popup_; }
    // The rows' menu at a point (from the keyboard: at the focused cell) and a column's header menu, as
    // the Menu key, Shift+F10, a right click or a screen reader opens them; popped up, never run.
    void showRecordMenu(const QPoint& globalPos, bool fromKeyboard);
    void showHeaderMenu(int col);
    QMenu* openMenu() const;
    // Ungroups the focused group row's level (the innermost on a record); folds or opens the group under
    // the focus. What Ctrl+Shift+G and "-" do, for the menus and screen readers too.
    void ungroupFocused();
    void toggleFocusedGroup();

signals:
    // The rows shown changed: filter, sort, grouping, expansion or new data.
    void rowsChanged();
    void focusChanged();
    void groupingChanged();
    void filterChanged();
    void sortChanged();
    // A record was opened: a double-click on its row, or Ctrl+Enter while it has the focus.
    void recordActivated(int sourceRow);
    // Column order, widths, visibility, sort or grouping changed: what the layout file keeps.
    void layoutChanged();
    void layoutLockChanged(bool locked);

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    bool viewportEvent(QEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;

private:
    friend class IndicatorColumn;
    friend class CornerCell;
    class Source;

    void onOpened();
    void onClosed();
    void onRowsChanged(int first, int last);
    void onCurrentChanged(int row);
    void loadRows();

    void afterRowsChanged(bool keepFocus);
    using Select = FocusSelect;
    void setFocusView(int v, bool syncDataSet = true, Select how = Select::Only);
    bool showCellToolTip(const QPoint& pos, const QPoint& globalPos);
    void noteFocusIdentity();
    void restoreFocus();
    void followDataSet();
    void ensureVisible(int v);
    void updateGeometries();
    void updateScrollRanges();
    void layoutFilterEditors();
    void applyStyles();
    int groupIndent() const;
    int fullRowsPerPage() const;
    void toggleGroupAt(int v);
    int innermostGroupOf(int v) const;   // the group a view row is in (or is), -1 when ungrouped

    RowPainter::Frame paintFrame(QSize size) const;

    struct Derived {
        QString name;
        QString fromField;
        Derive derive;
        int fromCol = -1;   // in the dataset bound now; -1 when it lacks the field
    };
    std::vector<Derived> derived_;
    std::vector<int> derivedOfColumn_;   // per column: index into derived_, -1 for the dataset's own

    GridEngine engine_;
    std::unique_ptr<Source> source_;
    QPointer<pg::Query> query_;
    std::vector<QMetaObject::Connection> queryConns_;
    GridHeader* header_ = nullptr;
    FilterRow* filterRow_ = nullptr;
    QWidget* indicator_ = nullptr;
    QWidget* corner_ = nullptr;
    RowSelection selection_;
    std::vector<QPointer<QAction>> recordActions_;
    std::vector<bool> userHidden_;   // hidden from the column chooser (grouped columns hide too)
    bool locked_ = false;
    QPointer<ExportJob> exportJob_;
    LayoutKeeper* layout_ = nullptr;
    QPointer<GroupDropTarget> dropTarget_;
    QPointer<FilterPopup> popup_;
    QPointer<QMenu> menu_;
    StyleSheet sheet_;
    QFont contentFont_;
    RowPainter painter_;
    GridKeys keys_;
    RowClicks clicks_;

    int rowHeight_ = 20;
    int filterRowHeight_ = 22;
    int focusView_ = -1;
    int focusCol_ = -1;
    int focusRecord_ = -1;          // source row of the focused record
    std::string focusGroupKey_;     // or the focused group row
    bool syncing_ = false;          // the dataset is being moved by the view
};

}  // namespace qv::grid
