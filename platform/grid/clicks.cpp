/*
 * Turns each mouse press on the rows or on the indicator beside them into a focus move, a
 * selection change, a group fold or a record being opened, all through GridHost. Each method first
 * maps the click's height to a view row with viewRowAt and stops when no row lies there. Group
 * rows and record rows take separate paths: a group row only ever takes the focus alone or folds,
 * while a record row reads the modifiers to choose how moveFocus treats the selection.
 */
#include "platform/grid/clicks.h"

#include "platform/grid/gridhost.h"
#include "platform/grid/rowpainter.h"

namespace qv::grid {

void RowClicks::press(const QPoint& pos, Qt::MouseButton button, Qt::KeyboardModifiers mods) {
    const bool left = button == Qt::LeftButton;
    if (!left && button != Qt::RightButton) return;
    // A negative row means the click fell below the last row.
    const int v = view_.viewRowAt(pos.y());
    if (v < 0) return;
    const GridEngine& e = view_.engine();
    if (e.isGroupRow(v)) {
        // The fold button spans one indent after the group's own indent: a level 2 group's button
        // runs from 2*kGroupIndent up to 3*kGroupIndent.
        const int x0 = e.groups()[size_t(e.groupAt(v))].level * kGroupIndent;
        view_.moveFocus(v, FocusSelect::Only);
        if (left && pos.x() >= x0 && pos.x() < x0 + kGroupIndent) view_.changeAsUser([this] { view_.toggleFocusedGroup(); });
        return;
    }
    const int row = e.records()[size_t(e.positionAt(v))];
    FocusSelect how = FocusSelect::Only;
    if (!left) {
        // A right click inside the selection keeps it for the menu; outside, it selects that
        // record alone.
        how = view_.isRecordSelected(row) ? FocusSelect::Keep : FocusSelect::Only;
    } else if (mods & Qt::ControlModifier) {
        // Ctrl toggles first, and Keep stops moveFocus from undoing that toggle.
        view_.toggleSelected(row);
        how = FocusSelect::Keep;
    } else if (mods & Qt::ShiftModifier) {
        how = FocusSelect::Range;
    }
    view_.moveFocus(v, how, view_.columnAt(pos.x()));
}

void RowClicks::doubleClick(const QPoint& pos, Qt::MouseButton button) {
    const int v = view_.viewRowAt(pos.y());
    if (v < 0 || button != Qt::LeftButton) return;
    const GridEngine& e = view_.engine();
    if (e.isGroupRow(v)) {
        // Skipped when already focused, so a Ctrl or Shift selection made by the first press
        // survives.
        if (v != view_.focusedViewRow()) view_.moveFocus(v, FocusSelect::Only);
        view_.changeAsUser([this] { view_.toggleFocusedGroup(); });
        return;
    }
    // The record opened is the focused one, whatever the press before did.
    if (v != view_.focusedViewRow()) view_.moveFocus(v, FocusSelect::Only);
    view_.activateRecord(e.records()[size_t(e.positionAt(v))]);
}

void RowClicks::pressBeside(int y, Qt::KeyboardModifiers mods) {
    const int v = view_.viewRowAt(y);
    if (v < 0) return;
    const GridEngine& e = view_.engine();
    const int pos = e.positionAt(v);
    FocusSelect how = FocusSelect::Only;
    // A negative position marks a group row, which ignores the modifiers and takes the focus
    // alone.
    if (pos >= 0 && (mods & Qt::ControlModifier)) {
        view_.toggleSelected(e.records()[size_t(pos)]);
        how = FocusSelect::Keep;
    } else if (pos >= 0 && (mods & Qt::ShiftModifier)) {
        how = FocusSelect::Range;
    }
    view_.moveFocus(v, how);
}

}  // namespace qv::grid
