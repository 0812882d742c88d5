// The grid's context menus. On the rows: the owner's actions, then copy and export. On the headers:
// sort, group, widths that fit, the column chooser and "reset layout"; what would change the filter,
// sort, grouping or columns is greyed out while the layout is locked.
#pragma once

#include <QCoreApplication>

class QMenu;
class QWidget;

namespace qv::grid {

class GridHost;

class GridMenus {
    Q_DECLARE_TR_FUNCTIONS(GridMenus)
public:
    // Menus made for one showing; the caller deletes them (WA_DeleteOnClose when popped up).
    static QMenu* recordMenu(GridHost* view);
    static QMenu* headerMenu(GridHost* view, int column);   // column -1: right of the last header
};

inline QMenu* createRecordMenu(GridHost* view) { return GridMenus::recordMenu(view); }

}  // namespace qv::grid
