// How the mouse works the rows: a click focuses a row and selects its record alone, Ctrl+click adds the
// record or takes it away, Shift+click selects the range from the anchor, a right click inside the
// selection keeps it (for the menu's copy and export), a click on a group row's button folds or opens the
// group, a double-click opens the record or folds the group. A click on the indicator beside a row
// selects as one on its cells. No state of its own: the view hands it each click and it asks the view
// through GridHost.
#pragma once

#include <QPoint>
#include <Qt>

namespace qv::grid {

class GridHost;

class RowClicks {
public:
    explicit RowClicks(GridHost& view) : view_(view) {}
    // On the rows' viewport.
    void press(const QPoint& pos, Qt::MouseButton button, Qt::KeyboardModifiers mods);
    void doubleClick(const QPoint& pos, Qt::MouseButton button);
    // On the indicator, at this height.
    void pressBeside(int y, Qt::KeyboardModifiers mods);

private:
    GridHost& view_;
};

}  // namespace qv::grid
