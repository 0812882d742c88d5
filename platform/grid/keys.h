// What each key does on a grid view's rows: moving the focus (arrows, pages, Home and End, Shift to select
// the range crossed), walking the cells with Enter, opening the record (Ctrl+Enter), the filter row
// (Ctrl+F, Up on the first row), copying and selecting, the menus (Menu, Shift+F10, with Ctrl the header's),
// the value drop-down (Alt+Down, F4), grouping (Ctrl+G, Ctrl+Shift+G) and the groups (Left, Right, "+",
// "-"). It holds no state of its own: the view gives it each key press and asks it through GridHost.
#pragma once

class QKeyEvent;

namespace qv::grid {

class GridHost;

class GridKeys {
public:
    explicit GridKeys(GridHost& view) : view_(view) {}
    // False for a key that is not the grid's (the view passes it on).
    bool handle(QKeyEvent* e);

private:
    void moveCell(int step);

    GridHost& view_;
};

}  // namespace qv::grid
