/*
 * Builds the grid's two right-click menus anew from a GridHost each time one is asked for. The
 * record menu holds the host's own actions, then group-row actions, copy and export. The header
 * menu holds sort, grouping, value filter, width fitting, a column chooser and layout reset. Every
 * action captures the host pointer, so the host must outlive the menu. Actions that change the
 * list's layout run through changeAsUser and are greyed while the layout is locked. Copying and
 * width fitting bypass that path.
 */
#include "platform/grid/menus.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMenu>

#include "platform/grid/export.h"
#include "platform/grid/engine.h"
#include "platform/grid/gridhost.h"
#include "platform/grid/selection.h"
#include "platform/ui/ui.h"

namespace qv::grid {
namespace {

// Returns the column of each grouping key in grouping-level order. The header menu uses it both to
// list one Ungroup entry per level and to keep grouped columns out of the chooser.
std::vector<int> groupedColumnsOf(const GridEngine& e) {
    std::vector<int> out;
    for (const SortKey& k : e.grouping()) out.push_back(k.column);
    return out;
}

}  // namespace

QMenu* GridMenus::recordMenu(GridHost* view) {
    QWidget* w = view->hostWidget();
    auto* menu = new QMenu(w);
    menu->setObjectName(QStringLiteral("recordMenu"));
    bool owner = false;
    // A null QPointer means the host's action was destroyed, so it is skipped; the separator is
    // added only when at least one action went in, so an empty owner list leaves no leading
    // separator.
    for (const QPointer<QAction>& a : view->recordActions())
        if (a) {
            menu->addAction(a);
            owner = true;
        }
    if (owner) menu->addSeparator();

    // On a group row: what a click on its button does, and taking its level away.
    if (view->focusedRowIsGroup()) {
        const GridEngine& e = view->engine();
        // The label reads the group's expanded state when the menu is built, not when the entry is
        // chosen.
        const int g = e.groupAt(view->focusedViewRow());
        QAction* fold = menu->addAction(e.isExpanded(g) ? tr("Collapse group") : tr("Expand group"), w,
                                        [view] { view->changeAsUser([view] { view->toggleFocusedGroup(); }); });
        fold->setObjectName(QStringLiteral("actionToggleGroup"));
        fold->setEnabled(!view->isLayoutLocked());
        // The group's level indexes grouping(), giving the column that Ungroup names and removes;
        // e.g. a group at level 1 under grouping [Country, City] names City.
        const int col = e.grouping()[size_t(e.groups()[size_t(g)].level)].column;
        QAction* ungroup = menu->addAction(tr("Ungroup %1").arg(view->columnCaption(col)), w,
                                           [view] { view->changeAsUser([view] { view->ungroupFocused(); }); });
        ungroup->setObjectName(QStringLiteral("actionUngroup"));
        ungroup->setEnabled(!view->isLayoutLocked());
        menu->addSeparator();
    }

    QAction* copy = menu->addAction(tr("Copy"), w, [view] { view->copyToClipboard(); });
    copy->setObjectName(QStringLiteral("actionCopy"));
    copy->setShortcut(QKeySequence::Copy);
    // Enabled when records are selected or some record has the focus; focusedRecord() is negative
    // when none has.
    copy->setEnabled(!view->selectedRecords().empty() || view->focusedRecord() >= 0);
    // Goes straight to the clipboard rather than through changeAsUser, as it alters nothing in the
    // grid.
    QAction* cell = menu->addAction(tr("Copy cell"), w,
                                    [view] { QApplication::clipboard()->setText(focusedCellText(*view)); });
    cell->setObjectName(QStringLiteral("actionCopyCell"));
    cell->setEnabled(view->focusedRecord() >= 0);
    QAction* all = menu->addAction(tr("Select all"), w, [view] { view->selectAll(); });
    all->setObjectName(QStringLiteral("actionSelectAll"));
    all->setShortcut(QKeySequence::SelectAll);
    menu->addSeparator();

    // Export is offered only while exportJob() is unset, so a second export cannot be started from
    // the menu while one is running.
    const bool idle = !view->exportJob();
    QAction* xlsx = menu->addAction(tr("Export to Excel (.xlsx)..."), w,
                                    [view, w] { ui::handle(w, [view] { view->askExport(ExportFormat::Xlsx); }); });
    xlsx->setObjectName(QStringLiteral("actionExportXlsx"));
    xlsx->setEnabled(idle);
    QAction* csv = menu->addAction(tr("Export to CSV (.csv)..."), w,
                                   [view, w] { ui::handle(w, [view] { view->askExport(ExportFormat::Csv); }); });
    csv->setObjectName(QStringLiteral("actionExportCsv"));
    csv->setEnabled(idle);
    return menu;
}

// With column -1 every column-specific entry is disabled; the entries that do not need a column
// stay available.
QMenu* GridMenus::headerMenu(GridHost* view, int column) {
    QWidget* w = view->hostWidget();
    auto* menu = new QMenu(w);
    menu->setObjectName(QStringLiteral("headerMenu"));
    const bool locked = view->isLayoutLocked();
    // Chosen after the layout was locked (the menu was open before), an action changes nothing.
    // Column widths are not the list's: they stay the user's while locked.
    auto add = [&](const QString& text, const char* name, bool enabled, auto&& f, bool layout = true) {
        // The outer lambda captures by reference, which holds only because add is called within
        // this function; each f is copied into the action's own slot lambda.
        QAction* a = layout ? menu->addAction(text, w, [view, f] { view->changeAsUser(f); })
                            : menu->addAction(text, w, f);
        a->setObjectName(QLatin1String(name));
        a->setEnabled(enabled);
        return a;
    };
    const bool onColumn = column >= 0;
    add(tr("Sort ascending"), "actionSortAscending", onColumn && !locked,
        [view, column] { view->sortByColumn(column, Qt::AscendingOrder); });
    add(tr("Sort descending"), "actionSortDescending", onColumn && !locked,
        [view, column] { view->sortByColumn(column, Qt::DescendingOrder); });
    // Needs only existing sort keys, not a column, so it also works right of the last header.
    add(tr("Clear sorting"), "actionClearSort", !view->engine().sortKeys().empty() && !locked, [view] { view->clearSort(); });
    add(tr("Group by this column"), "actionGroupBy", onColumn && !locked, [view, column] { view->groupByColumn(column); });
    add(tr("Filter by values..."), "actionFilterValues", onColumn && !locked,
        [view, column] { view->showHeaderFilterPopup(column); });
    // The group-by box's crosses, for the keyboard.
    for (int g : groupedColumnsOf(view->engine()))
        add(tr("Ungroup %1").arg(view->columnCaption(g)), "actionUngroup", !locked, [view, g] { view->ungroupColumn(g); });
    menu->addSeparator();
    add(tr("Best fit"), "actionBestFit", onColumn, [view, column] { view->fitColumnWidth(column); }, false);
    // Reads visibleColumnOrder() when chosen, so it fits whatever columns are shown at that
    // moment, not when the menu was built.
    add(tr("Best fit (all columns)"), "actionBestFitAll", true, [view] {
        for (int c : view->visibleColumnOrder()) view->fitColumnWidth(c);
    }, false);
    menu->addSeparator();

    // The column chooser: every column that is not grouped, ticked while shown; the last one shown
    // stays.
    QMenu* chooser = menu->addMenu(tr("Columns"));
    chooser->setObjectName(QStringLiteral("columnChooser"));
    chooser->setEnabled(!locked);
    // Grouped columns are left out; regrouping or ungrouping them is done from the group-by box or
    // the Ungroup entries.
    const std::vector<int> grouped = groupedColumnsOf(view->engine());
    const int shown = int(view->visibleColumnOrder().size());
    for (int c = 0; c < view->columnCount(); ++c) {
        if (std::find(grouped.begin(), grouped.end(), c) != grouped.end()) continue;
        QAction* a = chooser->addAction(view->columnCaption(c));
        a->setObjectName(QStringLiteral("column_") + view->columnCaption(c));
        a->setCheckable(true);
        a->setChecked(view->isColumnVisible(c));
        // The ticked entry of the only shown column is disabled so the grid can never hide all its
        // columns; with shown == 1 the unticked entries stay enabled.
        a->setEnabled(!(a->isChecked() && shown == 1));
        // The host widget is the connection's context, so the connection ends with it; the
        // visibility change still passes through changeAsUser and may be refused.
        QObject::connect(a, &QAction::toggled, w,
                         [view, c](bool on) { view->changeAsUser([=] { view->setColumnVisible(c, on); }); });
    }
    menu->addSeparator();
    add(tr("Reset layout"), "actionResetLayout", !locked, [view] { view->resetLayout(); });
    return menu;
}

}  // namespace qv::grid
