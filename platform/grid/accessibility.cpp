/*
 * Exposes the grid to assistive technology through Qt's accessibility framework. A factory maps
 * the grid view, its group-by box and its filter value list to interfaces; these make child
 * interfaces for cells, grouping levels and filter values on first request. The table's children
 * are one flat list: the header row, then each view row, then the filter row widget. Children are
 * registered with QAccessible and cached by index, so repeated queries get the same object. Each
 * child holds a guarded pointer to its widget and rechecks its row or level on every call,
 * reporting invalid once the grid shrinks or the widget is gone.
 */
#include "platform/grid/accessibility.h"

#include <QCoreApplication>
#include <QScrollBar>

#include "platform/grid/gridhost.h"
#include "platform/grid/parts.h"

namespace qv::grid {
namespace {

// Gives the tr() calls below the translation context GridAccessible.
struct Words {
    Q_DECLARE_TR_FUNCTIONS(GridAccessible)
};

// The action a header cell offers beside a click and its menu: its value drop-down.
QString filterAction() { return Words::tr("Filter by values"); }
QString ungroupAction() { return Words::tr("Ungroup"); }

// One cell, or a column header cell when `row` is -1. Its actions are the mouse's: a record's cell opens
// the record (a double-click) and shows the rows' menu, a group row's opens or folds its group, a header
// sorts (a click), shows its menu and its value drop-down.
class GridCell : public QAccessibleInterface, public QAccessibleTableCellInterface, public QAccessibleActionInterface {
public:
    GridCell(QWidget* widget, GridHost* view, int row, int column) : widget_(widget), view_(view), row_(row), column_(column) {}

    // The table interface is looked up from the widget on each call rather than stored, so a cell
    // never holds a stale parent. The cast relies on the factory having made a GridAccessible for
    // that widget.
    GridAccessible* owner() const {
        return widget_ ? static_cast<GridAccessible*>(QAccessible::queryAccessibleInterface(widget_.data())) : nullptr;
    }
    // column_ is a position among the visible columns, and this maps it to the view's logical
    // column. With a visible order of {3, 0, 5}, column_ 1 gives logical column 0, and an
    // out-of-range position gives -1.
    int logical() const { return owner() ? owner()->logicalColumn(column_) : -1; }

    // Row -1 is the header; any other row must be below the engine's current view-row count. A
    // cell kept from before a filter or a fold becomes invalid rather than reading past the rows.
    bool isValid() const override {
        return widget_ && column_ >= 0 && column_ < int(view_->visibleColumnOrder().size()) && row_ >= -1 &&
               row_ < view_->engine().viewRowCount();
    }
    // No QObject backs a cell; Qt knows it only by the id it was registered with.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return widget_ ? widget_->window()->windowHandle() : nullptr; }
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
        // A group row has text only in its first column: the grouped column's caption, the group's
        // first record's value in that column, and the group's record count, as in "Client : Alfa
        // (12)".
        if (e.isGroupRow(row_)) {
            if (column_ != 0) return {};
            const GroupNode& g = e.groups()[size_t(e.groupAt(row_))];
            const int gc = e.grouping()[size_t(g.level)].column;
            return QStringLiteral("%1 : %2 (%3)")
                .arg(view_->columnCaption(gc), view_->displayText(e.records()[size_t(g.begin)], gc))
                .arg(g.count());
        }
        // positionAt turns the view row into an index into records(), and the text is that
        // record's display value in the logical column.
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
        // cellRect is in the rows viewport's coordinates and is mapped to global screen
        // coordinates, which is what QAccessibleInterface::rect reports.
        const QRect r = view_->cellRect(row_, logical());
        return QRect(view_->rowsViewport()->mapToGlobal(r.topLeft()), r.size());
    }

    QAccessible::State state() const override {
        QAccessible::State s;
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        const QRect r = rect();
        const QRect port(view_->rowsViewport()->mapToGlobal(QPoint(0, 0)), view_->rowsViewport()->size());
        // A body cell counts as invisible when its rectangle falls outside the rows viewport, that
        // is, when it is scrolled away. Header cells are never marked invisible, and get no focus
        // or selection state.
        s.invisible = row_ >= 0 && !r.intersects(port);
        if (row_ < 0) return s;
        s.focusable = true;
        s.selectable = true;
        s.selected = isSelected();
        // Focused only when the grid widget has keyboard focus and both the view row and the
        // logical column match the view's focus.
        s.focused = widget_->hasFocus() && row_ == view_->focusedViewRow() && logical() == view_->focusedColumn();
        const GridEngine& e = view_->engine();
        // Group rows report whether their group is expanded, so a screen reader can say whether
        // the group is open or folded.
        if (e.isGroupRow(row_)) {
            s.expandable = true;
            s.expanded = e.isExpanded(e.groupAt(row_));
            s.collapsed = !s.expanded;
        }
        return s;
    }

    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::TableCellInterface) return static_cast<QAccessibleTableCellInterface*>(this);
        if (t == QAccessible::ActionInterface) return static_cast<QAccessibleActionInterface*>(this);
        return nullptr;
    }

    // QAccessibleActionInterface
    QStringList actionNames() const override {
        if (!isValid()) return {};
        // Header cells offer press, menu and filter. Group rows offer toggle in place of press.
        // Record rows offer press and menu.
        if (row_ < 0) return {pressAction(), showMenuAction(), filterAction()};
        if (view_->engine().isGroupRow(row_)) return {toggleAction(), showMenuAction()};
        return {pressAction(), showMenuAction()};
    }
    QString localizedActionDescription(const QString& name) const override {
        if (row_ < 0) {
            if (name == pressAction()) return Words::tr("Sort by this column");
            if (name == showMenuAction()) return Words::tr("Show the column's menu");
            if (name == filterAction()) return Words::tr("Show the column's values to filter by");
        } else {
            if (name == pressAction()) return Words::tr("Open the record");
            if (name == toggleAction()) return Words::tr("Expand or collapse the group");
            if (name == showMenuAction()) return Words::tr("Show the row's menu");
        }
        return {};
    }
    QStringList keyBindingsForAction(const QString& name) const override {
        // A header's press (sort) has no key binding listed; only its menu and drop-down do.
        if (row_ < 0) {
            if (name == showMenuAction()) return {QStringLiteral("Ctrl+Shift+F10")};
            if (name == filterAction()) return {QStringLiteral("Alt+Down")};
            return {};
        }
        if (name == pressAction()) return {QStringLiteral("Ctrl+Return")};
        if (name == toggleAction()) return {QStringLiteral("+"), QStringLiteral("-")};
        if (name == showMenuAction()) return {QStringLiteral("Shift+F10")};
        return {};
    }
    void doAction(const QString& name) override {
        if (!isValid()) return;
        GridHost* v = view_;
        const int col = logical();
        if (row_ < 0) {
            if (name == pressAction()) v->changeAsUser([&] { v->toggleSort(col); });
            else if (name == showMenuAction()) v->showHeaderMenu(col);
            else if (name == filterAction()) v->changeAsUser([&] { v->showHeaderFilterPopup(col); });
            return;
        }
        // The row gets the focus first, as a click on it gives it.
        v->focusViewRow(row_);
        v->setFocusedColumn(col);
        // After focusing, toggle acts only if the focused row is a group row, and press only if a
        // focused record exists (focusedRecord() >= 0).
        if (name == showMenuAction()) {
            v->showRecordMenu({}, true);
        } else if (name == toggleAction() && v->focusedRowIsGroup()) {
            v->changeAsUser([v] { v->toggleFocusedGroup(); });
        } else if (name == pressAction() && v->focusedRecord() >= 0) {
            v->activateRecord(v->focusedRecord());
        }
    }

    // QAccessibleTableCellInterface
    bool isSelected() const override {
        // Headers and view rows without a record position are never selected.
        if (!isValid() || row_ < 0) return false;
        const int pos = view_->engine().positionAt(row_);
        return pos >= 0 && view_->isRecordSelected(view_->engine().records()[size_t(pos)]);
    }
    QList<QAccessibleInterface*> columnHeaderCells() const override {
        GridAccessible* t = owner();
        // A body cell names the header cell of its own column, taken from the table's cache; a
        // header cell names none.
        return t && row_ >= 0 ? QList<QAccessibleInterface*>{t->headerCell(column_)} : QList<QAccessibleInterface*>{};
    }
    QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return column_; }
    int rowIndex() const override { return row_; }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface* table() const override { return owner(); }

private:
    QPointer<QWidget> widget_;   // the view as a widget: a cell outliving it is invalid
    GridHost* view_;
    int row_, column_;
};

// Children made when asked for and kept, registered, until their owner goes.
class ChildCache {
public:
    // Unregistering deletes each interface QAccessible holds for an id, so every child handed out
    // goes with its owner.
    ~ChildCache() {
        for (QAccessible::Id id : std::as_const(ids_)) QAccessible::deleteAccessibleInterface(id);
    }
    template <class Make>
    QAccessibleInterface* get(int index, Make make) {
        auto it = ids_.constFind(index);
        if (it != ids_.constEnd()) return QAccessible::accessibleInterface(it.value());
        QAccessibleInterface* child = make();
        ids_.insert(index, QAccessible::registerAccessibleInterface(child));
        return child;
    }

private:
    QHash<int, QAccessible::Id> ids_;
};

// One level of grouping in the group-by box: a button named for its column that says how many groups it
// makes; pressing it reverses their order (a click), its other action ungroups (the cross).
class GroupLevelAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    GroupLevelAccessible(GroupByBox* box, int level) : box_(box), level_(level) {}
    GridHost* view() const { return box_ ? box_->view() : nullptr; }
    // A level at or past the current number of grouping levels is invalid; for example, level 2 is
    // invalid once only two levels remain.
    bool isValid() const override { return box_ && level_ < int(view()->engine().grouping().size()); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return box_ ? box_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(box_.data()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    void setText(QAccessible::Text, const QString&) override {}
    QAccessible::Role role() const override { return QAccessible::Button; }
    QString text(QAccessible::Text t) const override {
        if (!isValid()) return {};
        const int col = view()->engine().grouping()[size_t(level_)].column;
        if (t == QAccessible::Name) return view()->columnCaption(col);
        if (t == QAccessible::Description) {
            const GridEngine& e = view()->engine();
            // Counts every group node of this level in the engine's group list, e.g. 5 nodes at
            // level 1 read as "5 groups".
            const int n = int(std::count_if(e.groups().begin(), e.groups().end(),
                                            [this](const GroupNode& g) { return g.level == level_; }));
            const bool up = view()->engine().grouping()[size_t(level_)].order == Qt::AscendingOrder;
            // Exactly one group gets its own singular phrase; zero or several use the plural with
            // the count.
            if (n == 1) return up ? Words::tr("1 group, ascending") : Words::tr("1 group, descending");
            return (up ? Words::tr("%1 groups, ascending") : Words::tr("%1 groups, descending")).arg(n);
        }
        return {};
    }
    QRect rect() const override {
        if (!isValid()) return {};
        const QRect r = box_->chipRect(level_);
        return QRect(box_->mapToGlobal(r.topLeft()), r.size());
    }
    QAccessible::State state() const override {
        QAccessible::State s;
        s.invalid = !isValid();
        // Disabled while the view's layout is locked.
        s.disabled = box_ && view()->isLayoutLocked();
        return s;
    }
    void* interface_cast(QAccessible::InterfaceType t) override {
        return t == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }
    QStringList actionNames() const override { return isValid() ? QStringList{pressAction(), ungroupAction()} : QStringList{}; }
    QStringList keyBindingsForAction(const QString& name) const override {
        return name == ungroupAction() ? QStringList{QStringLiteral("Ctrl+Shift+G")} : QStringList{};
    }
    void doAction(const QString& name) override {
        if (!isValid()) return;
        GridHost* v = view();
        // The grouped column is read when the action runs, so a level that now holds another
        // column acts on that column.
        const int col = v->engine().grouping()[size_t(level_)].column;
        if (name == pressAction()) v->changeAsUser([&] { v->toggleGroupOrder(col); });
        else if (name == ungroupAction()) v->changeAsUser([&] { v->ungroupColumn(col); });
    }

private:
    QPointer<GroupByBox> box_;
    int level_;
};

class GroupByBoxAccessible : public QAccessibleWidget {
public:
    // The box is a Grouping; its children are its levels.
    explicit GroupByBoxAccessible(GroupByBox* box) : QAccessibleWidget(box, QAccessible::Grouping) {}
    GroupByBox* box() const { return static_cast<GroupByBox*>(widget()); }
    QString text(QAccessible::Text t) const override {
        QString s = QAccessibleWidget::text(t);
        if (t == QAccessible::Name && s.isEmpty()) s = Words::tr("Group by");
        // When nothing is grouped and the widget has no description of its own, the box's hint
        // text is read out.
        if (t == QAccessible::Description && s.isEmpty() && box()->view()->engine().grouping().empty()) s = GroupByBox::hintText();
        return s;
    }
    int childCount() const override { return int(box()->view()->engine().grouping().size()); }
    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= childCount()) return nullptr;
        // The cache is mutable because child() is const yet makes children on first use.
        return children_.get(index, [&] { return new GroupLevelAccessible(box(), index); });
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        // Compares against the cached children, making any not yet made; a child from another box
        // gives -1.
        for (int i = 0; i < childCount(); ++i)
            if (this->child(i) == child) return i;
        return -1;
    }

private:
    mutable ChildCache children_;
};

// One value of a header drop-down: a check box named for the value.
class FilterEntryAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    FilterEntryAccessible(FilterValuesList* list, int row) : list_(list), row_(row) {}
    // The popup is the list's parent widget; once the list is gone, or its parent is not a
    // FilterPopup, the entry is invalid.
    FilterPopup* popup() const { return list_ ? qobject_cast<FilterPopup*>(list_->parentWidget()) : nullptr; }
    bool isValid() const override { return popup() && row_ < int(popup()->model()->entries().size()); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return list_ ? list_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(list_.data()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    void setText(QAccessible::Text, const QString&) override {}
    QAccessible::Role role() const override { return QAccessible::CheckBox; }
    QString text(QAccessible::Text t) const override {
        // The name is the entry's label; every other text kind is empty.
        return isValid() && t == QAccessible::Name ? popup()->model()->entries()[size_t(row_)].label : QString();
    }
    QRect rect() const override {
        if (!isValid()) return {};
        const QRect r = list_->visualRect(popup()->model()->index(row_));
        return QRect(list_->viewport()->mapToGlobal(r.topLeft()), r.size());
    }
    QAccessible::State state() const override {
        QAccessible::State s;
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        s.checkable = true;
        s.checked = popup()->model()->entries()[size_t(row_)].checked;
        s.focusable = true;
        s.focused = list_->hasFocus() && list_->currentIndex().row() == row_;
        return s;
    }
    void* interface_cast(QAccessible::InterfaceType t) override {
        return t == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }
    QStringList actionNames() const override { return isValid() ? QStringList{toggleAction()} : QStringList{}; }
    QStringList keyBindingsForAction(const QString& name) const override {
        return name == toggleAction() ? QStringList{QStringLiteral("Space")} : QStringList{};
    }
    void doAction(const QString& name) override {
        if (!isValid() || name != toggleAction()) return;
        // The entry becomes the list's current row before toggling, matching a Space pressed on
        // that row.
        list_->setCurrentIndex(popup()->model()->index(row_));
        popup()->toggleLine(popup()->model()->index(row_));
    }

private:
    QPointer<FilterValuesList> list_;
    int row_;
};

class FilterListAccessible : public QAccessibleWidget {
public:
    explicit FilterListAccessible(FilterValuesList* list) : QAccessibleWidget(list, QAccessible::List) {}
    FilterValuesList* list() const { return static_cast<FilterValuesList*>(widget()); }
    // One child per model row; a list without a model has no children.
    int childCount() const override { return list()->model() ? list()->model()->rowCount() : 0; }
    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= childCount()) return nullptr;
        return children_.get(index, [&] { return new FilterEntryAccessible(list(), index); });
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        for (int i = 0; i < childCount(); ++i)
            if (this->child(i) == child) return i;
        return -1;
    }
    QAccessibleInterface* focusChild() const override {
        // The focused child follows the list's current index; with no current index there is none.
        const QModelIndex i = list()->currentIndex();
        return i.isValid() ? child(i.row()) : nullptr;
    }

private:
    mutable ChildCache children_;
};

QAccessibleInterface* factory(const QString& className, QObject* object) {
    // Non-widgets and unknown class names return nullptr, leaving Qt to use its own interfaces.
    if (!object || !object->isWidgetType()) return nullptr;
    // The grid is matched by class name and must also be a GridHost; the other two are cast on the
    // name alone.
    if (className == QLatin1String("qv::grid::GridView"))
        if (auto* host = dynamic_cast<GridHost*>(object)) return new GridAccessible(static_cast<QWidget*>(object), host);
    if (className == QLatin1String("qv::grid::GroupByBox")) return new GroupByBoxAccessible(static_cast<GroupByBox*>(object));
    if (className == QLatin1String("qv::grid::FilterValuesList"))
        return new FilterListAccessible(static_cast<FilterValuesList*>(object));
    return nullptr;
}

}  // namespace

void installGridAccessibility() {
    // The function-local static runs the installation once however many grids call this, and C++
    // makes its initialization thread-safe.
    static const bool once = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    (void)once;
}

void announceRowsChanged(QWidget* view) {
    // Nothing is sent while no assistive technology is active. A model reset tells the reader the
    // whole table changed.
    if (!QAccessible::isActive()) return;
    QAccessibleTableModelChangeEvent ev(view, QAccessibleTableModelChangeEvent::ModelReset);
    QAccessible::updateAccessibility(&ev);
}

void announceFocus(QWidget* view) {
    // Only when the grid itself has keyboard focus; no event is sent when the focused row or
    // column has no visible cell.
    if (!QAccessible::isActive() || !view->hasFocus()) return;
    auto* table = static_cast<GridAccessible*>(QAccessible::queryAccessibleInterface(view));
    if (QAccessibleInterface* cell = table ? table->focusChild() : nullptr) {
        QAccessibleEvent ev(cell, QAccessible::Focus);
        QAccessible::updateAccessibility(&ev);
    }
}

GridAccessible::GridAccessible(QWidget* widget, GridHost* view)
    : QAccessibleWidget(widget, QAccessible::Table), view_(view) {}

// Deletes every cell it registered, so no cell outlives the table.
GridAccessible::~GridAccessible() { dropCells(); }


int GridAccessible::logicalColumn(int c) const {
    // visibleColumnOrder lists logical columns in screen order; a position outside 0..size-1 gives
    // -1.
    const std::vector<int> cols = view()->visibleColumnOrder();
    return c >= 0 && c < int(cols.size()) ? cols[size_t(c)] : -1;
}

void GridAccessible::dropCells() {
    for (QAccessible::Id id : std::as_const(cells_)) QAccessible::deleteAccessibleInterface(id);
    cells_.clear();
}

// Adds the table interface; every other interface is the widget's.
void* GridAccessible::interface_cast(QAccessible::InterfaceType t) {
    if (t == QAccessible::TableInterface) return static_cast<QAccessibleTableInterface*>(this);
    return QAccessibleWidget::interface_cast(t);
}

QString GridAccessible::text(QAccessible::Text t) const {
    QString s = QAccessibleWidget::text(t);
    // An unnamed grid falls back to its object name.
    if (t == QAccessible::Name && s.isEmpty()) s = widget()->objectName();
    return s;
}

int GridAccessible::columnCount() const { return int(view()->visibleColumnOrder().size()); }
int GridAccessible::rowCount() const { return view()->engine().viewRowCount(); }

// Children: the column headers, the cells row by row, then the filter row's widget.
int GridAccessible::childCount() const { return (rowCount() + 1) * columnCount() + 1; }

// Cells are cached by flat child index. When the visible column count changes, every cached cell
// is dropped, since the same index would now mean another row and column. A change in row count
// keeps the cache, because those cells recheck their own bounds. The const_casts let this refresh
// happen inside const queries.
QAccessibleInterface* GridAccessible::cached(int key, int row, int column) const {
    const int cols = columnCount();
    if (cols != cachedColumns_) {
        const_cast<GridAccessible*>(this)->dropCells();
        const_cast<GridAccessible*>(this)->cachedColumns_ = cols;
    }
    auto it = cells_.constFind(key);
    if (it != cells_.constEnd()) return QAccessible::accessibleInterface(it.value());
    auto* cell = new GridCell(widget(), view(), row, column);
    cells_.insert(key, QAccessible::registerAccessibleInterface(cell));
    return cell;
}

QAccessibleInterface* GridAccessible::child(int index) const {
    const int cols = columnCount();
    if (index < 0 || cols == 0) return nullptr;
    // With 3 columns and 10 rows there are 33 cell indices: 0-2 are headers and 3-32 are rows.
    // Index 33 is the filter row widget, and anything above it is nothing. Index 7 gives row 7/3-1
    // = 1 and column 7%3 = 1.
    const int cells = (rowCount() + 1) * cols;
    if (index == cells) return QAccessible::queryAccessibleInterface(view()->filterRowWidget());
    if (index > cells) return nullptr;
    return cached(index, index / cols - 1, index % cols);
}

int GridAccessible::indexOfChild(const QAccessibleInterface* child) const {
    if (!child) return -1;
    // The filter row is recognized by its widget, and a cell by its table-cell interface. A cell's
    // row and column are turned back into the flat index, with the header row's -1 giving
    // 0..columns-1.
    if (child->object() && child->object() == view()->filterRowWidget()) return (rowCount() + 1) * columnCount();
    const auto* cell = const_cast<QAccessibleInterface*>(child)->tableCellInterface();
    if (!cell) return -1;
    return (cell->rowIndex() + 1) * columnCount() + cell->columnIndex();
}

QAccessibleInterface* GridAccessible::cellAt(int row, int column) const {
    // Body rows only; header cells come from headerCell.
    if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount()) return nullptr;
    return child((row + 1) * columnCount() + column);
}

QAccessibleInterface* GridAccessible::headerCell(int column) const {
    return column >= 0 && column < columnCount() ? child(column) : nullptr;
}

QAccessibleInterface* GridAccessible::focusChild() const {
    const std::vector<int> cols = view()->visibleColumnOrder();
    // The focused logical column is turned back into its visible position. A hidden focused
    // column, or no focused row, gives no focus child.
    const auto it = std::find(cols.begin(), cols.end(), view()->focusedColumn());
    if (view()->focusedViewRow() < 0 || it == cols.end()) return nullptr;
    return cellAt(view()->focusedViewRow(), int(it - cols.begin()));
}

QAccessibleInterface* GridAccessible::childAt(int x, int y) const {
    // A point inside the rows viewport resolves to a body cell; any other point is left to
    // QAccessibleWidget::childAt.
    const QPoint p = view()->rowsViewport()->mapFromGlobal(QPoint(x, y));
    if (view()->rowsViewport()->rect().contains(p)) {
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

// Walks every view row and keeps those whose record is selected; rows without a record are
// skipped. Each call costs one pass over all view rows.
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
    return pos >= 0 && view()->isRecordSelected(view()->engine().records()[size_t(pos)]);
}

// Selection is by whole rows, so each selected row counts every visible column: 2 rows with 4
// columns give 8 cells.
int GridAccessible::selectedCellCount() const { return selectedRowCount() * columnCount(); }

QList<QAccessibleInterface*> GridAccessible::selectedCells() const {
    QList<QAccessibleInterface*> out;
    for (int row : selectedRows())
        for (int c = 0; c < columnCount(); ++c) out << cellAt(row, c);
    return out;
}

// A screen reader's select and deselect add and take away, as Ctrl+click does; the focus goes to a row
// it selects.
bool GridAccessible::selectRow(int row) {
    // A row out of range, or one without a record, returns false and changes nothing. Otherwise
    // only that record's selection is set, and other rows keep theirs.
    const int pos = row >= 0 && row < rowCount() ? view()->engine().positionAt(row) : -1;
    if (pos < 0) return false;
    view()->setRecordSelected(view()->engine().records()[size_t(pos)], true);
    return true;
}

bool GridAccessible::unselectRow(int row) {
    // The same guard as selectRow; only this record is deselected.
    const int pos = row >= 0 && row < rowCount() ? view()->engine().positionAt(row) : -1;
    if (pos < 0) return false;
    view()->setRecordSelected(view()->engine().records()[size_t(pos)], false);
    return true;
}

}  // namespace qv::grid
