#include "platform/grid/keys.h"

#include <QKeyEvent>

#include <algorithm>

#include "platform/grid/gridhost.h"

namespace qv::grid {

bool GridKeys::handle(QKeyEvent* e) {
    const GridEngine& e_ = view_.engine();

    const Qt::KeyboardModifiers mods = e->modifiers();
    const bool ctrl = mods & Qt::ControlModifier;
    // Keys that mean the same with or without rows: the filter row, copying.
    if ((ctrl && e->key() == Qt::Key_F) || (e->key() == Qt::Key_Up && view_.focusedViewRow() <= 0 && !(mods & Qt::ShiftModifier))) {
        view_.focusFilterRow();
        return true;
    }
    if (e->matches(QKeySequence::Copy)) {
        view_.copyToClipboard();
        return true;
    }
    // The menus (Menu, Shift+F10; with Ctrl the focused column's header), the focused column's value
    // drop-down (Alt+Down, F4), grouping by it (Ctrl+G) and ungrouping (Ctrl+Shift+G): what the mouse does on
    // the header and in the group-by box.
    const bool shift = mods & Qt::ShiftModifier;
    const bool menuKey = e->key() == Qt::Key_Menu || (e->key() == Qt::Key_F10 && shift);
    if (menuKey || ((mods & Qt::AltModifier) && e->key() == Qt::Key_Down) || e->key() == Qt::Key_F4 ||
        (ctrl && e->key() == Qt::Key_G)) {
        if (menuKey && ctrl) view_.showHeaderMenu(view_.focusedColumn());
        else if (menuKey) view_.showRecordMenu(QPoint(), true);
        else if (e->key() == Qt::Key_G && shift) view_.changeAsUser([this] { view_.ungroupFocused(); });
        else if (e->key() == Qt::Key_G) view_.changeAsUser([this] { view_.groupByColumn(view_.focusedColumn()); });
        else if (view_.focusedColumn() >= 0) view_.changeAsUser([this] { view_.showHeaderFilterPopup(view_.focusedColumn()); });
        return true;
    }
    const int n = e_.viewRowCount();
    if (n == 0) return false;
    if (e->matches(QKeySequence::SelectAll)) {
        view_.selectAll();
        return true;
    }
    const int v = view_.focusedViewRow();
    const bool group = v >= 0 && e_.isGroupRow(v);
    // Shift with a key that moves between rows selects the range it crosses.
    const FocusSelect how = mods & Qt::ShiftModifier ? FocusSelect::Range : FocusSelect::Only;
    switch (e->key()) {
    case Qt::Key_Up: view_.moveFocus(std::max(0, v - 1), how); break;
    case Qt::Key_Down: view_.moveFocus(v < 0 ? 0 : std::min(n - 1, v + 1), how); break;
    case Qt::Key_PageUp: view_.moveFocus(std::max(0, v - view_.rowsPerPage()), how); break;
    case Qt::Key_PageDown: view_.moveFocus(std::min(n - 1, std::max(0, v) + view_.rowsPerPage()), how); break;
    case Qt::Key_Home:
        if (ctrl) view_.moveFocus(0, how);
        else if (!view_.visibleColumnOrder().empty()) view_.setFocusedColumn(view_.visibleColumnOrder().front());
        break;
    case Qt::Key_End:
        if (ctrl) view_.moveFocus(n - 1, how);
        else if (!view_.visibleColumnOrder().empty()) view_.setFocusedColumn(view_.visibleColumnOrder().back());
        break;
    case Qt::Key_Left:
        if (group) {
            const int g = e_.groupAt(v);
            if (e_.isExpanded(g)) view_.changeAsUser([this] { view_.toggleFocusedGroup(); });
            else if (e_.parentGroup(g) >= 0) view_.moveFocus(e_.viewRowOfGroup(e_.parentGroup(g)), FocusSelect::Only);
        } else {
            moveCell(-1);
        }
        break;
    case Qt::Key_Right:
        if (group) {
            if (!e_.isExpanded(e_.groupAt(v))) view_.changeAsUser([this] { view_.toggleFocusedGroup(); });
        } else {
            const std::vector<int> cols = view_.visibleColumnOrder();
            if (!cols.empty() && view_.focusedColumn() != cols.back()) moveCell(1);
        }
        break;
    case Qt::Key_Plus:
    case Qt::Key_Asterisk:
        if (group && !e_.isExpanded(e_.groupAt(v))) view_.changeAsUser([this] { view_.toggleFocusedGroup(); });
        break;
    case Qt::Key_Minus: {
        // On a record, "-" folds the group it is in: the focus goes up to the group row.
        const int pos = group ? -1 : e_.positionAt(v);
        const int g = group ? e_.groupAt(v) : pos >= 0 ? e_.groupOfPosition(pos) : -1;
        if (g >= 0 && e_.isExpanded(g)) view_.changeAsUser([this] { view_.toggleFocusedGroup(); });
        break;
    }
    case Qt::Key_Space:
        if (ctrl && view_.focusedRecord() >= 0)
            view_.setRecordSelected(view_.focusedRecord(), !view_.isRecordSelected(view_.focusedRecord()));
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Ctrl+Enter opens the record; Enter alone walks the cells.
        if (ctrl) {
            view_.activateRecord(view_.focusedRecord());
        } else if (group || v < 0) {
            view_.moveFocus(std::min(n - 1, v + 1), FocusSelect::Only);
        } else {
            moveCell(1);
        }
        break;
    default:
        return false;
    }
    return true;
}

void GridKeys::moveCell(int step) {
    const std::vector<int> cols = view_.visibleColumnOrder();
    if (cols.empty()) return;
    auto it = std::find(cols.begin(), cols.end(), view_.focusedColumn());
    const int i = it == cols.end() ? 0 : int(it - cols.begin());
    const int j = i + step;
    if (j >= 0 && j < int(cols.size())) {
        view_.setFocusedColumn(cols[size_t(j)]);
        return;
    }
    // Enter past the last cell goes on to the first cell of the next row.
    const int v = view_.focusedViewRow();
    if (step > 0 && v + 1 < view_.engine().viewRowCount()) {
        view_.setFocusedColumn(cols.front());
        view_.moveFocus(v + 1, FocusSelect::Only);
    }
}

}  // namespace qv::grid
