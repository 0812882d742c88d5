#include "platform/grid/accessibility.h"

#include <QScrollBar>

#include "platform/grid/filterrow.h"
#include "platform/grid/gridview.h"
#include "platform/grid/parts.h"

namespace qv::grid {
namespace {

// One cell, or a column header cell when `row` is -1.
class GridCell : public QAccessibleInterface, public QAccessibleTableCellInterface {
public:
    GridCell(GridView* view, int row, int column) : view_(view), row_(row), column_(column) {}

    GridAccessible* owner() const {
        return view_ ? static_cast<GridAccessible*>(QAccessible::queryAccessibleInterface(view_.data())) : nullptr;
    }
    int logical() const { return owner() ? owner()->logicalColumn(column_) : -1; }

    bool isValid() const override {
        return view_ && column_ >= 0 && column_ < int(view_->visibleColumnOrder().size()) && row_ >= -1 &&
               row_ < view_->engine().viewRowCount();
    }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return view_ ? view_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return owner(); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    void setText(QAccessible::Text, const QString&) override {}
    QAccessible::Role role() const override { return row_ < 0 ? QAccessible::ColumnHeader : QAccessible::Cell; }

    QString text(QAccessible::Text t) const override {
        if (!isValid() || (t != QAccessible::Name && t != QAccessible::Value)) return {};
        const int col = logical();
        if (row_ < 0) return view_->columnCaption(col);
        const GridEngine& e = view_->engine();
        if (e.isGroupRow(row_)) {
            if (column_ != 0) return {};
            const GroupNode& g = e.groups()[size_t(e.groupAt(row_))];
            const int gc = e.grouping()[size_t(g.level)].column;
            return QStringLiteral("%1 : %2 (%3)")
                .arg(view_->columnCaption(gc), view_->displayText(e.records()[size_t(g.begin)], gc))
                .arg(g.count());
        }
        return view_->displayText(e.records()[size_t(e.positionAt(row_))], col);
    }

    QRect rect() const override {
        if (!isValid()) return {};
        if (row_ < 0) {
            const GridHeader* h = view_->header();
            const int col = logical();
            return QRect(h->viewport()->mapToGlobal(QPoint(h->sectionViewportPosition(col), 0)),
                         QSize(h->sectionSize(col), h->height()));
        }
        const QRect r = view_->cellRect(row_, logical());
        return QRect(view_->viewport()->mapToGlobal(r.topLeft()), r.size());
    }

    QAccessible::State state() const override {
        QAccessible::State s;
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        const QRect r = rect();
        const QRect port(view_->viewport()->mapToGlobal(QPoint(0, 0)), view_->viewport()->size());
        s.invisible = row_ >= 0 && !r.intersects(port);
        if (row_ < 0) return s;
        s.focusable = true;
        s.selectable = true;
        s.selected = isSelected();
        s.focused = view_->hasFocus() && row_ == view_->focusedViewRow() && logical() == view_->focusedColumn();
        return s;
    }

    void* interface_cast(QAccessible::InterfaceType t) override {
        return t == QAccessible::TableCellInterface ? static_cast<QAccessibleTableCellInterface*>(this) : nullptr;
    }

    // QAccessibleTableCellInterface
    bool isSelected() const override {
        if (!isValid() || row_ < 0) return false;
        const int pos = view_->engine().positionAt(row_);
        return pos >= 0 && view_->isRecordSelected(view_->records()[size_t(pos)]);
    }
    QList<QAccessibleInterface*> columnHeaderCells() const override {
        GridAccessible* t = owner();
        return t && row_ >= 0 ? QList<QAccessibleInterface*>{t->headerCell(column_)} : QList<QAccessibleInterface*>{};
    }
    QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return column_; }
    int rowIndex() const override { return row_; }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface* table() const override { return owner(); }

private:
    QPointer<GridView> view_;
    int row_, column_;
};

QAccessibleInterface* factory(const QString& className, QObject* object) {
    if (className == QLatin1String("qv::grid::GridView") && object && object->isWidgetType())
        return new GridAccessible(static_cast<GridView*>(object));
    return nullptr;
}

}  // namespace

void installGridAccessibility() {
    static const bool once = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    (void)once;
}

void announceRowsChanged(GridView* view) {
    if (!QAccessible::isActive()) return;
    QAccessibleTableModelChangeEvent ev(view, QAccessibleTableModelChangeEvent::ModelReset);
    QAccessible::updateAccessibility(&ev);
}

void announceFocus(GridView* view) {
    if (!QAccessible::isActive() || !view->hasFocus()) return;
    auto* table = static_cast<GridAccessible*>(QAccessible::queryAccessibleInterface(view));
    if (QAccessibleInterface* cell = table ? table->focusChild() : nullptr) {
        QAccessibleEvent ev(cell, QAccessible::Focus);
        QAccessible::updateAccessibility(&ev);
    }
}

GridAccessible::GridAccessible(GridView* view) : QAccessibleWidget(view, QAccessible::Table) {}

GridAccessible::~GridAccessible() { dropCells(); }

GridView* GridAccessible::view() const { return static_cast<GridView*>(widget()); }

int GridAccessible::logicalColumn(int c) const {
    const std::vector<int> cols = view()->visibleColumnOrder();
    return c >= 0 && c < int(cols.size()) ? cols[size_t(c)] : -1;
}

void GridAccessible::dropCells() {
    for (QAccessible::Id id : std::as_const(cells_)) QAccessible::deleteAccessibleInterface(id);
    cells_.clear();
}

void* GridAccessible::interface_cast(QAccessible::InterfaceType t) {
    if (t == QAccessible::TableInterface) return static_cast<QAccessibleTableInterface*>(this);
    return QAccessibleWidget::interface_cast(t);
}

QString GridAccessible::text(QAccessible::Text t) const {
    QString s = QAccessibleWidget::text(t);
    if (t == QAccessible::Name && s.isEmpty()) s = view()->objectName();
    return s;
}

int GridAccessible::columnCount() const { return int(view()->visibleColumnOrder().size()); }
int GridAccessible::rowCount() const { return view()->engine().viewRowCount(); }

// Children: the column headers, the cells row by row, then the filter row's widget.
int GridAccessible::childCount() const { return (rowCount() + 1) * columnCount() + 1; }

QAccessibleInterface* GridAccessible::cached(int key, int row, int column) const {
    const int cols = columnCount();
    if (cols != cachedColumns_) {
        const_cast<GridAccessible*>(this)->dropCells();
        const_cast<GridAccessible*>(this)->cachedColumns_ = cols;
    }
    auto it = cells_.constFind(key);
    if (it != cells_.constEnd()) return QAccessible::accessibleInterface(it.value());
    auto* cell = new GridCell(view(), row, column);
    cells_.insert(key, QAccessible::registerAccessibleInterface(cell));
    return cell;
}

QAccessibleInterface* GridAccessible::child(int index) const {
    const int cols = columnCount();
    if (index < 0 || cols == 0) return nullptr;
    const int cells = (rowCount() + 1) * cols;
    if (index == cells) return QAccessible::queryAccessibleInterface(view()->filterRow());
    if (index > cells) return nullptr;
    return cached(index, index / cols - 1, index % cols);
}

int GridAccessible::indexOfChild(const QAccessibleInterface* child) const {
    if (!child) return -1;
    if (child->object() && child->object() == view()->filterRow()) return (rowCount() + 1) * columnCount();
    const auto* cell = const_cast<QAccessibleInterface*>(child)->tableCellInterface();
    if (!cell) return -1;
    return (cell->rowIndex() + 1) * columnCount() + cell->columnIndex();
}

QAccessibleInterface* GridAccessible::cellAt(int row, int column) const {
    if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount()) return nullptr;
    return child((row + 1) * columnCount() + column);
}

QAccessibleInterface* GridAccessible::headerCell(int column) const {
    return column >= 0 && column < columnCount() ? child(column) : nullptr;
}

QAccessibleInterface* GridAccessible::focusChild() const {
    const std::vector<int> cols = view()->visibleColumnOrder();
    const auto it = std::find(cols.begin(), cols.end(), view()->focusedColumn());
    if (view()->focusedViewRow() < 0 || it == cols.end()) return nullptr;
    return cellAt(view()->focusedViewRow(), int(it - cols.begin()));
}

QAccessibleInterface* GridAccessible::childAt(int x, int y) const {
    const QPoint p = view()->viewport()->mapFromGlobal(QPoint(x, y));
    if (view()->viewport()->rect().contains(p)) {
        const int v = view()->viewRowAt(p.y());
        const std::vector<int> cols = view()->visibleColumnOrder();
        const auto it = std::find(cols.begin(), cols.end(), view()->columnAt(p.x()));
        if (v >= 0 && it != cols.end()) return cellAt(v, int(it - cols.begin()));
    }
    return QAccessibleWidget::childAt(x, y);
}

QString GridAccessible::columnDescription(int column) const {
    const int c = logicalColumn(column);
    return c >= 0 ? view()->columnCaption(c) : QString();
}

QString GridAccessible::rowDescription(int) const { return {}; }

QList<int> GridAccessible::selectedRows() const {
    QList<int> out;
    const GridEngine& e = view()->engine();
    for (int v = 0; v < e.viewRowCount(); ++v) {
        const int pos = e.positionAt(v);
        if (pos >= 0 && view()->isRecordSelected(e.records()[size_t(pos)])) out << v;
    }
    return out;
}

int GridAccessible::selectedRowCount() const { return int(selectedRows().size()); }

bool GridAccessible::isRowSelected(int row) const {
    const int pos = view()->engine().positionAt(row);
    return pos >= 0 && view()->isRecordSelected(view()->records()[size_t(pos)]);
}

int GridAccessible::selectedCellCount() const { return selectedRowCount() * columnCount(); }

QList<QAccessibleInterface*> GridAccessible::selectedCells() const {
    QList<QAccessibleInterface*> out;
    for (int row : selectedRows())
        for (int c = 0; c < columnCount(); ++c) out << cellAt(row, c);
    return out;
}

bool GridAccessible::selectRow(int row) {
    const int pos = view()->engine().positionAt(row);
    if (pos < 0) return false;
    return view()->focusRecord(view()->records()[size_t(pos)]);
}

bool GridAccessible::unselectRow(int) { return false; }

}  // namespace qv::grid
