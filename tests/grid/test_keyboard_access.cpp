// The grid without a mouse: the paths the keyboard takes to the menus, the value drop-down, grouping and
// the groups; what a screen reader drives through Qt's accessibility interfaces (cell actions, the
// group-by box, the drop-down's check boxes, the selection); and the lock the import window sets, which
// none of these, nor a screen reader's setText or an input method, gets past.
#include <QAccessible>
#include <QCheckBox>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QListView>
#include <QMenu>
#include <QSignalSpy>
#include <QToolButton>

#include <functional>

#include "gridtest.h"
#include "platform/grid/menus.h"

namespace {

using namespace gridtest;

// Fixture for every keyboard and screen-reader test. Each test starts in the active window, with
// focus on the view, record 0 current and Chan as the focused column. Its helpers send keys to
// whichever widget holds focus and reach the view's accessible table, header cells and cell
// actions.
class KeyboardTest : public GridTest {
protected:
    void SetUp() override {
        GridTest::SetUp();
        // If the base setup failed or skipped, the grid may not be usable, so nothing below may
        // touch it.
        if (HasFatalFailure() || IsSkipped()) return;
        grid->activateWindow();
        // Focus and popups follow only an active window. Without this wait,
        // QApplication::focusWidget() can be null and press() would fail its first assertion.
        ASSERT_TRUE(QTest::qWaitForWindowActive(grid.get()));
        view()->setFocus();
        q->setRecNo(0);
        // Chan is the column whose drop-down the unqualified key paths open and check, as in
        // column() == Chan.
        view()->setFocusedColumn(Chan);
    }
    void TearDown() override {
        // A menu or drop-down left open by a test is closed here, before the grid goes away, so no
        // popup outlives its test.
        if (QWidget* p = QApplication::activePopupWidget()) p->close();
        GridTest::TearDown();
    }
    // Keys go where the keyboard's focus is, as a person's do.
    static void press(const QKeySequence& keys) {
        // The focus widget is looked up again for each key, so a key that moves focus sends the
        // rest after it. For Alt+Down, Down, Space, Return, the first key goes to the view and the
        // other three go to the drop-down's list.
        for (int i = 0; i < keys.count(); ++i) {
            QWidget* target = QApplication::focusWidget();
            ASSERT_NE(target, nullptr);
            QTest::keyClick(target, keys[i].key(), keys[i].keyboardModifiers());
        }
    }
public:
    // Gives the checks in kPaths, which receive the fixture only by reference, the ids of the rows
    // shown.
    Ids shownIds() const { return shown(); }

protected:
    // Rows here are view rows. When grouped, row 0 is a group row, not a record.
    QAccessibleInterface* cell(int row, int col) const {
        return QAccessible::queryAccessibleInterface(view())->tableInterface()->cellAt(row, col);
    }
    // Takes the view's first accessible children as the header cells, one per shown column in
    // order.
    QAccessibleInterface* headerCell(int col) const { return QAccessible::queryAccessibleInterface(view())->child(col); }
    // The action must be listed before it is done, so a missing action fails the test with its
    // name rather than doing nothing unnoticed.
    static void act(QAccessibleInterface* i, const QString& action) {
        ASSERT_NE(i, nullptr);
        ASSERT_TRUE(i->actionInterface()->actionNames().contains(action)) << action.toStdString();
        i->actionInterface()->doAction(action);
    }
};

// One keyboard path: a name for the test, whether to start grouped, the keys pressed, and the
// check run afterwards on the fixture and the view.
struct KeyPath {
    const char* name;
    bool grouped;                  // grouped by chan, every group open, the focus on the record id 3
    QKeySequence keys;
    std::function<void(KeyboardTest&, GridView*)> after;
};

// Lets the parameterised test print a path by its name instead of as raw bytes.
void PrintTo(const KeyPath& p, std::ostream* os) { *os << p.name; }

class KeyPaths : public KeyboardTest, public ::testing::WithParamInterface<KeyPath> {};

// Both return an empty name when nothing has focus or no popup is open, so a check fails by
// comparison instead of through a null pointer.
QString focusedName() { return QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString(); }
QString popupName() { return QApplication::activePopupWidget() ? QApplication::activePopupWidget()->objectName() : QString(); }

const KeyPath kPaths[] = {
    {"MenuKeyOpensTheRowsMenu", false, QKeySequence(Qt::Key_Menu),
     [](KeyboardTest&, GridView* v) {
         EXPECT_EQ(popupName(), "recordMenu");
         EXPECT_EQ(v->openMenu()->objectName(), "recordMenu");
     }},
    {"ShiftF10OpensTheRowsMenu", false, QKeySequence(Qt::SHIFT | Qt::Key_F10),
     [](KeyboardTest&, GridView*) { EXPECT_EQ(popupName(), "recordMenu"); }},
    {"CtrlShiftF10OpensTheFocusedColumnsHeaderMenu", false, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F10),
     [](KeyboardTest&, GridView* v) {
         EXPECT_EQ(popupName(), "headerMenu");
         // The menu is for the focused column, Chan, and the grid is unlocked, so its value-filter
         // entry is enabled.
         EXPECT_TRUE(v->openMenu()->findChild<QAction*>("actionFilterValues")->isEnabled());
     }},
    {"CtrlMenuOpensTheHeaderMenuToo", false, QKeySequence(Qt::CTRL | Qt::Key_Menu),
     [](KeyboardTest&, GridView*) { EXPECT_EQ(popupName(), "headerMenu"); }},
    {"AltDownOpensTheDropDownWithTheFocusInItsList", false, QKeySequence(Qt::ALT | Qt::Key_Down),
     [](KeyboardTest&, GridView* v) {
         ASSERT_NE(v->headerFilterPopup(), nullptr);
         EXPECT_EQ(v->headerFilterPopup()->column(), int(Chan));
         EXPECT_EQ(focusedName(), "headerFilterList");
     }},
    {"F4OpensTheDropDown", false, QKeySequence(Qt::Key_F4),
     [](KeyboardTest&, GridView* v) { EXPECT_TRUE(v->headerFilterPopup() && v->headerFilterPopup()->isVisible()); }},
    {"ArrowsAndSpaceTickEnterClosesOnTheFilter", false,
     QKeySequence(Qt::ALT | Qt::Key_Down, QKeyCombination(Qt::Key_Down), QKeyCombination(Qt::Key_Space),
                  QKeyCombination(Qt::Key_Return)),
     [](KeyboardTest& t, GridView* v) {
         // Alt+Down opens the list on (All) at index 0, Down moves to B2B at index 1, Space ticks
         // it, and Return applies and closes, which leaves ids 1, 3 and 5.
         EXPECT_EQ(t.shownIds(), (Ids{1, 3, 5}));   // "B2B" ticked
         EXPECT_TRUE(!v->headerFilterPopup() || !v->headerFilterPopup()->isVisible());
         EXPECT_TRUE(v->hasFocus());
     }},
    {"EscClosesTheDropDownAndLeavesTheList", false, QKeySequence(Qt::ALT | Qt::Key_Down, QKeyCombination(Qt::Key_Down),
                                                                  QKeyCombination(Qt::Key_Escape)),
     [](KeyboardTest& t, GridView* v) {
         // Nothing was ticked before Esc, so all six records are still shown.
         EXPECT_EQ(t.shownIds().size(), 6u);
         EXPECT_TRUE(!v->headerFilterPopup() || !v->headerFilterPopup()->isVisible());
         EXPECT_TRUE(v->hasFocus());
     }},
    {"CtrlGGroupsByTheFocusedColumn", false, QKeySequence(Qt::CTRL | Qt::Key_G),
     [](KeyboardTest&, GridView* v) { EXPECT_EQ(v->groupedColumns(), std::vector<int>{Chan}); }},
    {"CtrlShiftGUngroups", true, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_G),
     [](KeyboardTest&, GridView* v) {
         EXPECT_TRUE(v->groupedColumns().empty());
         // Ungrouping must leave the Chan column visible.
         EXPECT_TRUE(v->isColumnVisible(Chan));
     }},
    {"MinusFoldsTheGroupOfTheFocusedRecord", true, QKeySequence(Qt::Key_Minus),
     [](KeyboardTest&, GridView* v) {
         ASSERT_TRUE(v->focusedRowIsGroup());
         // Minus on record id 3 folds its group, and focus moves onto that group's row.
         EXPECT_FALSE(v->engine().isExpanded(v->engine().groupAt(v->focusedViewRow())));
     }},
    {"PlusOpensItAgain", true, QKeySequence(Qt::Key_Minus, Qt::Key_Plus),
     [](KeyboardTest&, GridView* v) {
         ASSERT_TRUE(v->focusedRowIsGroup());
         EXPECT_TRUE(v->engine().isExpanded(v->engine().groupAt(v->focusedViewRow())));
     }},
    {"LeftFoldsAGroupRowRightOpensIt", true, QKeySequence(Qt::Key_Minus, Qt::Key_Right, Qt::Key_Left),
     [](KeyboardTest&, GridView* v) {
         ASSERT_TRUE(v->focusedRowIsGroup());
         EXPECT_FALSE(v->engine().isExpanded(v->engine().groupAt(v->focusedViewRow())));
         // Minus folds B2B, Right opens it again, and Left on the group row folds it once more:
         // two group rows plus the three B2C records.
         EXPECT_EQ(v->engine().viewRowCount(), 5);   // B2B folded, B2C open with its three records
     }},
    {"TheRowsMenuOfAGroupRowUngroupsIt", true, QKeySequence(Qt::Key_Minus, Qt::Key_Menu),
     [](KeyboardTest&, GridView* v) {
         QMenu* m = v->openMenu();
         ASSERT_NE(m, nullptr);
         // Ungroup is reached through the rows' menu of a group row, not the header's.
         m->findChild<QAction*>("actionUngroup")->trigger();
         EXPECT_TRUE(v->groupedColumns().empty());
     }},
};

TEST_P(KeyPaths, LeadWhereTheyShould) {
    const KeyPath& path = GetParam();
    if (path.grouped) {
        view()->groupByColumn(Chan);
        view()->expandAll();
        // Focus goes to the record at index 2 only after every group is opened, so the record has
        // a visible row to land on.
        view()->focusRecord(2);   // id 3, in the second group ("b2b" sorts with "B2B")
        view()->setFocusedColumn(Name);
    }
    // The grouped setup above runs before any key, so each path sees its starting state.
    press(path.keys);
    path.after(*this, view());
}

// Each instance is named after its path, so a failure shows which keys it took.
INSTANTIATE_TEST_SUITE_P(Grid, KeyPaths, ::testing::ValuesIn(kPaths),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(KeyboardTest, AScreenReaderDoesWhatTheMouseDoes) {
    // A record's cell opens the record and shows the rows' menu.
    QSignalSpy opened(view(), &GridView::recordActivated);
    // View row 2 in the unsorted, ungrouped grid is id 3. The signal's argument is turned back
    // into an id by idOf.
    act(cell(2, Name), QAccessibleActionInterface::pressAction());
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(idOf(opened.front().front().toInt()), 3);
    EXPECT_EQ(focusedId(), 3);
    act(cell(1, Name), QAccessibleActionInterface::showMenuAction());
    EXPECT_EQ(popupName(), "recordMenu");
    // The rows' menu is closed by hand before the next action.
    QApplication::activePopupWidget()->close();
    // A header sorts as a click does, and opens its value drop-down, whose values are named check boxes.
    act(headerCell(Id), QAccessibleActionInterface::pressAction());
    // The first press sorts by Id ascending and the second reverses it, giving 30, 5, 4, 3, 2, 1.
    act(headerCell(Id), QAccessibleActionInterface::pressAction());
    EXPECT_EQ(shown(), (Ids{30, 5, 4, 3, 2, 1}));
    QAccessibleInterface* header = headerCell(Chan);
    // The third action a header cell lists is taken here to open its drop-down, so this depends on
    // the order of that list.
    act(header, header->actionInterface()->actionNames().at(2));
    ASSERT_NE(view()->headerFilterPopup(), nullptr);
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(view()->headerFilterPopup()->list());
    EXPECT_EQ(list->role(), QAccessible::List);
    ASSERT_EQ(list->childCount(), 3);   // (All), B2B, B2C
    QAccessibleInterface* b2c = list->child(2);
    EXPECT_EQ(b2c->role(), QAccessible::CheckBox);
    EXPECT_EQ(b2c->text(QAccessible::Name), "B2C");
    EXPECT_TRUE(b2c->state().checkable);
    EXPECT_FALSE(b2c->state().checked);
    act(b2c, QAccessibleActionInterface::toggleAction());
    EXPECT_TRUE(b2c->state().checked);
    // Only B2C is ticked, and from the descending order that leaves 30, 4, 2.
    EXPECT_EQ(shown(), (Ids{30, 4, 2}));
    view()->headerFilterPopup()->close();
    // The filter is cleared so the grouping below counts every record.
    view()->clearFilter();

    // Grouped: a group row's cell opens and folds its group; the group-by box names its levels and counts
    // their groups, reverses them and ungroups.
    view()->groupByColumn(Chan);
    view()->collapseAll();
    QAccessibleInterface* groupRow = cell(0, 0);
    EXPECT_TRUE(groupRow->state().expandable);
    EXPECT_TRUE(groupRow->state().collapsed);
    act(groupRow, QAccessibleActionInterface::toggleAction());
    EXPECT_TRUE(cell(0, 0)->state().expanded);
    // Toggling the first folded group opens it: two group rows plus its three records.
    EXPECT_EQ(view()->engine().viewRowCount(), 2 + 3);
    QAccessibleInterface* box = QAccessible::queryAccessibleInterface(grid->groupByBox());
    ASSERT_EQ(box->childCount(), 1);
    QAccessibleInterface* level = box->child(0);
    EXPECT_EQ(level->role(), QAccessible::Button);
    EXPECT_EQ(level->text(QAccessible::Name), "chan");
    EXPECT_EQ(level->text(QAccessible::Description), "2 groups, ascending");
    act(level, QAccessibleActionInterface::pressAction());
    // Pressing the level in the group-by box reverses the order of its groups.
    EXPECT_EQ(view()->grouping().front().order, Qt::DescendingOrder);
    // The second action a level lists is taken here to ungroup, after which the box has no levels.
    act(level, level->actionInterface()->actionNames().at(1));
    EXPECT_TRUE(view()->groupedColumns().empty());
    EXPECT_EQ(box->childCount(), 0);
}

TEST_F(KeyboardTest, TheAccessibleTablesSelectionIsTheGrids) {
    QAccessibleTableInterface* t = QAccessible::queryAccessibleInterface(view())->tableInterface();
    // At the start only row 0, the current record, is selected.
    EXPECT_EQ(t->selectedRows(), QList<int>{0});
    // Driven from the screen reader: select adds, deselect takes away.
    EXPECT_TRUE(t->selectRow(2));
    EXPECT_TRUE(t->selectRow(4));
    EXPECT_EQ(t->selectedRows(), (QList<int>{0, 2, 4}));
    // Unsorted, rows 0, 2 and 4 are ids 1, 3 and 5.
    EXPECT_EQ(ids(view()->selectedRecords()), (Ids{1, 3, 5}));
    EXPECT_TRUE(t->unselectRow(0));
    EXPECT_EQ(ids(view()->selectedRecords()), (Ids{3, 5}));
    EXPECT_FALSE(cell(0, 1)->state().selected);
    EXPECT_TRUE(cell(4, 1)->state().selected);
    // Driven from the grid: the table says so.
    QTest::keyClick(view(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(t->selectedRowCount(), 6);
    QTest::keyClick(view(), Qt::Key_Down);
    // A plain Down drops the select-all and keeps only the newly focused row.
    EXPECT_EQ(t->selectedRowCount(), 1);
    EXPECT_TRUE(t->isRowSelected(view()->focusedViewRow()));
}

TEST_F(KeyboardTest, WhileLockedNothingGetsPastTheLockButReadingSelectingAndCopying) {
    // A filter is set before the lock so there is something the lock must keep.
    type(Chan, "b2");
    // A menu opened before the lock, chosen after it.
    view()->showHeaderMenu(Name);
    QMenu* early = view()->openMenu();
    ASSERT_NE(early, nullptr);
    // The menu was built while unlocked; its sort and group-by actions are triggered only after
    // the lock and must still do nothing, as checked further down.
    view()->setLayoutLocked(true);
    const Ids before = shown();
    QLineEdit* chan = view()->filterEditor(Chan);
    early->findChild<QAction*>("actionSortAscending")->trigger();
    early->findChild<QAction*>("actionGroupBy")->trigger();
    early->close();
    // A screen reader's setText and its editable-text calls on the filter cell, and an input method.
    QAccessibleInterface* edit = QAccessible::queryAccessibleInterface(chan);
    edit->setText(QAccessible::Value, "b2c");
    EXPECT_EQ(chan->text(), "b2");
    ASSERT_NE(edit->editableTextInterface(), nullptr);
    edit->editableTextInterface()->insertText(2, "c");
    edit->editableTextInterface()->deleteText(0, 2);
    EXPECT_EQ(chan->text(), "b2");
    // The input method's event is sent to the editor only once it has focus, as one would be.
    chan->setFocus();
    QInputMethodEvent commit;
    commit.setCommitString("c");
    QApplication::sendEvent(chan, &commit);
    EXPECT_EQ(chan->text(), "b2");
    // A screen reader on a header, on the group-by box, on a group row; the keys.
    act(headerCell(Name), QAccessibleActionInterface::pressAction());
    act(headerCell(Chan), headerCell(Chan)->actionInterface()->actionNames().at(2));
    // The drop-down action on a locked header opens no popup.
    EXPECT_EQ(view()->headerFilterPopup(), nullptr);
    view()->setFocus();
    view()->setFocusedColumn(Name);
    for (const QKeySequence& k : {QKeySequence(Qt::CTRL | Qt::Key_G), QKeySequence(Qt::ALT | Qt::Key_Down),
                                  QKeySequence(Qt::Key_F4)})
        press(k);
    EXPECT_EQ(view()->headerFilterPopup(), nullptr);
    grid->filterBox()->enabledBox()->setChecked(false);
    // The filter box's enable check cannot be cleared while locked.
    EXPECT_TRUE(grid->filterBox()->enabledBox()->isChecked());
    EXPECT_EQ(shown(), before);
    EXPECT_EQ(view()->filterText(Chan), "b2");
    EXPECT_TRUE(view()->sortKeys().empty());
    EXPECT_TRUE(view()->groupedColumns().empty());

    // Selecting, reading and copying go on.
    QAccessibleTableInterface* t = QAccessible::queryAccessibleInterface(view())->tableInterface();
    EXPECT_TRUE(t->selectRow(1));
    // Selecting row 1 adds to the row already selected, giving two records.
    EXPECT_EQ(view()->selectedRecords().size(), 2u);
    QTest::keyClick(view(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(view(), Qt::Key_C, Qt::ControlModifier);
    // With n rows shown, the copy holds n + 1 line ends: all shown rows plus one more line.
    EXPECT_EQ(QApplication::clipboard()->text().count(QStringLiteral("\r\n")), 1 + int(before.size()));
    EXPECT_EQ(cell(0, Id)->text(QAccessible::Name), QString::number(before.front()));

    // Grouped by the program while locked: the groups stay as they are for the user.
    view()->groupByColumn(Chan);
    view()->collapseAll();
    act(cell(0, 0), QAccessibleActionInterface::toggleAction());
    view()->setFocus();
    press(QKeySequence(Qt::Key_Right));
    press(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_G));
    // Toggling, Right and Ctrl+Shift+G were all ignored: both groups stay folded and the grouping
    // stays.
    EXPECT_EQ(view()->engine().viewRowCount(), 2);
    EXPECT_EQ(view()->groupedColumns(), std::vector<int>{Chan});
    QAccessibleInterface* level = QAccessible::queryAccessibleInterface(grid->groupByBox())->child(0);
    act(level, level->actionInterface()->actionNames().at(1));
    EXPECT_EQ(view()->groupedColumns(), std::vector<int>{Chan});

    // Once unlocked, the same setText reaches the filter, which shows that the earlier refusals
    // came from the lock.
    view()->setLayoutLocked(false);
    edit->setText(QAccessible::Value, "b2c");
    EXPECT_EQ(view()->filterText(Chan), "b2c");
}

}  // namespace
