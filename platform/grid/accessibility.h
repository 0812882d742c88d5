// What screen readers and other accessibility clients see of a grid view: a table (QAccessible's table
// interfaces) whose rows are the rows on show (group rows included, their caption in the first cell),
// whose columns are the visible columns in their order with the captions as column headers, each cell
// with its whole text; the focused cell is the table's focus child and is announced when it moves.
#pragma once

#include <QAccessibleWidget>
#include <QHash>
#include <QPointer>

namespace qv::grid {

class GridHost;

// Makes Qt ask this file for the interfaces of grid views (once per program; DataGrid calls it).
void installGridAccessibility();
// Tell accessibility clients (when one listens) that the rows changed, or where the focus went.
void announceRowsChanged(QWidget* view);
void announceFocus(QWidget* view);

class GridAccessible : public QAccessibleWidget, public QAccessibleTableInterface {
public:
    GridAccessible(QWidget* widget, GridHost* view);
    ~GridAccessible() override;

    GridHost* view() const { return view_; }
    // Visible column `c` in the order shown -> the view's logical column.
    int logicalColumn(int c) const;
    // Cells are made when asked for and kept until the rows change.
    void dropCells();

    // QAccessibleInterface
    void* interface_cast(QAccessible::InterfaceType t) override;
    QString text(QAccessible::Text t) const override;
    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* focusChild() const override;
    QAccessibleInterface* childAt(int x, int y) const override;

    // QAccessibleTableInterface
    QAccessibleInterface* caption() const override { return nullptr; }
    QAccessibleInterface* summary() const override { return nullptr; }
    QAccessibleInterface* cellAt(int row, int column) const override;
    int selectedCellCount() const override;
    QList<QAccessibleInterface*> selectedCells() const override;
    QString columnDescription(int column) const override;
    QString rowDescription(int row) const override;
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override;
    int columnCount() const override;
    int rowCount() const override;
    QList<int> selectedColumns() const override { return {}; }
    QList<int> selectedRows() const override;
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int row) const override;
    bool selectRow(int row) override;
    bool selectColumn(int) override { return false; }
    bool unselectRow(int row) override;
    bool unselectColumn(int) override { return false; }
    void modelChange(QAccessibleTableModelChangeEvent*) override { dropCells(); }

    // The column header cell of visible column `column`.
    QAccessibleInterface* headerCell(int column) const;

private:
    QAccessibleInterface* cached(int key, int row, int column) const;
    GridHost* view_;
    mutable QHash<int, QAccessible::Id> cells_;   // (row + 1) * columns + column -> registered cell
    int cachedColumns_ = 0;
};

}  // namespace qv::grid
