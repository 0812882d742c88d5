// The grid as a clerk keeps it and reaches it: the layout remembered in its file (and a damaged file
// ignored), the lock the import window sets while it works, the filter row from the keyboard, the
// header drop-down, the grid's words in Romanian, and the grid as an accessibility client sees it.
#include <QAccessible>
#include <QFile>
#include <QListView>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTranslator>

#include "gridtest.h"
#include "platform/grid/filterrow.h"
#include "platform/grid/layout.h"
#include "platform/grid/menus.h"
#include "platform/grid/translation.h"
#include "platform/ui/ui.h"

namespace {

using namespace gridtest;

class LayoutTest : public GridTest {
protected:
    // A grid as its owner makes it: widths set, then the layout file named.
    void reopen() {
        grid = std::make_unique<DataGrid>();
        grid->resize(900, 400);
        view()->setDataSet(q.get());
        view()->setColumnWidth(Name, 150);
        view()->setLayoutFile(file());
        grid->show();
    }
    QString file() const { return dir.filePath("grid.json"); }
    QTemporaryDir dir;
};

TEST_F(LayoutTest, OrderWidthsColumnsSortAndGroupingAreThereAfterReopening) {
    reopen();
    const GridLayout defaults = captureLayout(*view());
    view()->moveColumn(Note, 1);
    view()->setColumnWidth(Amount, 77);
    std::unique_ptr<QMenu> menu(GridMenus::headerMenu(view(), Id));
    menu->findChild<QAction*>("column_taken")->trigger();   // the column chooser
    EXPECT_FALSE(view()->isColumnVisible(Taken));
    clickHeader(Name);
    clickHeader(Amount, Qt::ShiftModifier);
    clickHeader(Amount, Qt::ShiftModifier);
    view()->groupByColumn(Chan);
    view()->toggleGroupOrder(Chan);
    const GridLayout changed = captureLayout(*view());
    const Ids order = shown();
    menu.reset();
    grid.reset();   // the window closes

    ASSERT_TRUE(QFile::exists(file()));
#ifndef _WIN32
    // A clerk's own arrangement, kept beside their other files: theirs alone.
    EXPECT_EQ(QFile::permissions(file()) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner);
#endif
    reopen();
    EXPECT_EQ(captureLayout(*view()), changed);
    EXPECT_EQ(view()->visibleColumnOrder(), (std::vector<int>{Id, Note, Name, Amount, DocDate}));
    EXPECT_EQ(view()->columnWidth(Amount), 77);
    EXPECT_EQ(shown(), order);

    // "Reset layout" brings the program's layout back and forgets the file.
    menu.reset(GridMenus::headerMenu(view(), Id));
    menu->findChild<QAction*>("actionResetLayout")->trigger();
    EXPECT_EQ(captureLayout(*view()), defaults);
    EXPECT_FALSE(QFile::exists(file()));
    EXPECT_EQ(view()->columnWidth(Name), 150);
}

TEST_F(LayoutTest, ADamagedFileGivesTheDefaultsAndNoError) {
    QStringList messages;
    qv::ui::setMessageSink([&](const QString&, const QString& text) { messages << text; });
    struct Damaged { const char* why; QByteArray text; };
    const Damaged cases[] = {
        {"empty", ""},
        {"cut short", R"({"version":1,"columns":[{"name":"id","width":50,"visi)"},
        {"not an object", "[1, 2]"},
        {"another version", R"({"version":7,"columns":[],"sort":[],"grouping":[]})"},
        {"a width that is text", R"({"version":1,"columns":[{"name":"id","width":"50","visible":true}],"sort":[],"grouping":[]})"},
        {"every column hidden", R"({"version":1,"columns":[{"name":"id","width":50,"visible":false}],"sort":[],"grouping":[]})"},
        {"a sort order that is no order", R"({"version":1,"columns":[{"name":"id","width":50,"visible":true}],"sort":[{"column":"id","order":"up"}],"grouping":[]})"},
        {"bytes that are not text", QByteArray("\x00\xff\xfe{", 4)},
    };
    reopen();
    const GridLayout defaults = captureLayout(*view());
    for (const Damaged& c : cases) {
        SCOPED_TRACE(c.why);
        grid.reset();
        QFile f(file());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.text);
        f.close();
        reopen();
        EXPECT_EQ(captureLayout(*view()), defaults);
    }
    // A file from a list that had other columns still applies to the columns that are left.
    grid.reset();
    QFile f(file());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(R"({"version":1,"columns":[{"name":"gone","width":50,"visible":true},{"name":"note","width":60,"visible":true}],
                "sort":[{"column":"gone","order":"asc"},{"column":"id","order":"desc"}],"grouping":[]})");
    f.close();
    reopen();
    EXPECT_EQ(view()->visibleColumnOrder().front(), int(Note));
    EXPECT_EQ(view()->columnWidth(Note), 60);
    EXPECT_EQ(shown(), (Ids{30, 5, 4, 3, 2, 1}));
    qv::ui::setMessageSink({});
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(GridTest, WhileLockedTheUserCannotChangeFilterSortGroupingOrColumns) {
    type(Chan, "b2");
    view()->setLayoutLocked(true);
    const Ids before = shown();
    // Typing, Esc, the header's click, its drop-down, a drag into the group-by box or along the headers.
    QLineEdit* chan = view()->filterEditor(Chan);
    QTest::keyClick(chan, Qt::Key_B);
    QTest::keyClick(chan, Qt::Key_Escape);
    EXPECT_EQ(chan->text(), "b2");
    clickHeader(Name);
    QTest::mouseClick(headerPort(), Qt::LeftButton, {}, view()->header()->filterButtonRect(Chan).center());
    EXPECT_EQ(view()->headerFilterPopup(), nullptr);
    dragHeaderToGroupBox(Name);
    drag(headerPort(), sectionPoint(Note), headerPort(), sectionPoint(Id) - QPoint(10, 0));
    EXPECT_EQ(shown(), before);
    EXPECT_TRUE(view()->sortKeys().empty());
    EXPECT_TRUE(view()->groupedColumns().empty());
    EXPECT_EQ(view()->visibleColumnOrder().front(), int(Id));
    EXPECT_FALSE(grid->filterBox()->clearButton()->isEnabled());
    std::unique_ptr<QMenu> menu(GridMenus::headerMenu(view(), Name));
    for (const char* name : {"actionSortAscending", "actionGroupBy", "actionResetLayout"})
        EXPECT_FALSE(menu->findChild<QAction*>(name)->isEnabled()) << name;
    EXPECT_FALSE(menu->findChild<QMenu*>("columnChooser")->isEnabled());
    // The program itself still can.
    view()->setFilterText(Chan, "b2b");
    view()->sortByColumn(Name, Qt::DescendingOrder);
    EXPECT_EQ(shown(), (Ids{1, 3, 5}));
    view()->setLayoutLocked(false);
    clickHeader(Name);
    EXPECT_EQ(shown(), (Ids{5, 3, 1}));
    EXPECT_TRUE(grid->filterBox()->clearButton()->isEnabled());
}

TEST_F(GridTest, TheFilterRowIsReachedFromTheKeyboard) {
    grid->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(grid.get()));
    view()->setFocus();
    view()->setFocusedColumn(Name);
    // Ctrl+F goes to the focused column's filter cell; Enter applies and goes back to the rows.
    QTest::keyClick(view(), Qt::Key_F, Qt::ControlModifier);
    QLineEdit* name = view()->filterEditor(Name);
    ASSERT_TRUE(name->hasFocus());
    QTest::keyClicks(name, "stef");
    QTest::keyClick(name, Qt::Key_Return);
    EXPECT_TRUE(view()->hasFocus());
    EXPECT_EQ(shown(), (Ids{1, 2, 3}));
    // Up from the first row goes there too; Esc clears the cell, a second Esc goes back.
    QTest::keyClick(view(), Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClick(view(), Qt::Key_Up);
    ASSERT_TRUE(name->hasFocus());
    QTest::keyClick(name, Qt::Key_Escape);
    EXPECT_EQ(name->text(), "");
    EXPECT_EQ(shown().size(), 6u);
    EXPECT_TRUE(name->hasFocus());
    QTest::keyClick(name, Qt::Key_Escape);
    EXPECT_TRUE(view()->hasFocus());
    // A filter that lets nothing through can still be reached and taken back.
    type(Name, "zzz");
    view()->setFocus();
    QTest::keyClick(view(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(name->hasFocus());
}

TEST_F(GridTest, TheDropDownTicksOnAClickAnywhereOnALineAndListsEachShownTimestampOnce) {
    db->exec("insert into t_inv (id, chan, taken) values (31, 'B2C', '2025-07-03 11:30:45.9');");
    q->refresh();
    view()->showHeaderFilterPopup(Taken);
    FilterPopup* popup = view()->headerFilterPopup();
    QStringList labels;
    for (const auto& e : popup->model()->entries()) labels << e.label;
    EXPECT_EQ(labels.count("03.07.2025 11:30:45"), 1);
    popup->close();

    view()->showHeaderFilterPopup(Chan);
    popup = view()->headerFilterPopup();
    QListView* list = popup->list();
    const QRect line = list->visualRect(popup->model()->index(1));   // "B2B"
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(line.right() - 10, line.center().y()));
    EXPECT_EQ(shown(), (Ids{1, 3, 5}));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(line.right() - 10, line.center().y()));
    EXPECT_EQ(shown().size(), 7u);
    list->setCurrentIndex(popup->model()->index(2));   // "B2C" from the keyboard
    QTest::keyClick(list, Qt::Key_Space);
    EXPECT_EQ(shown(), (Ids{2, 4, 30, 31}));
}

TEST_F(GridTest, TheGridSpeaksRomanianWithTheProgramsTranslation) {
    const QString loaded = loadTranslations(*qApp);
    ASSERT_TRUE(loaded.endsWith("wquorvela_ro.qm")) << loaded.toStdString();
    // Texts made from now on come out in Romanian (a window made after start-up, as the program's are).
    grid = std::make_unique<DataGrid>();
    view()->setDataSet(q.get());
    EXPECT_EQ(GroupByBox::hintText(), "Trageti aici antetul unei coloane pentru a grupa dupa ea");
    EXPECT_EQ(grid->navigator()->recordInfo()->text(), "Inregistrarea 1 din 6");
    view()->showHeaderFilterPopup(Note);
    EXPECT_EQ(view()->headerFilterPopup()->model()->entries()[0].label, "(Toate)");
    EXPECT_EQ(view()->headerFilterPopup()->model()->entries()[1].label, "(Goale)");
    std::unique_ptr<QMenu> menu(GridMenus::recordMenu(view()));
    EXPECT_EQ(menu->findChild<QAction*>("actionExportXlsx")->text(), "Exporta in Excel (.xlsx)...");
    for (QTranslator* t : qApp->findChildren<QTranslator*>()) {
        QCoreApplication::removeTranslator(t);
        delete t;
    }
}

TEST_F(GridTest, AccessibilityClientsSeeATableOfTheRowsShown) {
    clickHeader(Name);
    view()->setColumnVisible(Taken, false);
    q->setRecNo(0);   // id 1, shown fourth
    view()->setFocusedColumn(Name);
    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(view());
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->role(), QAccessible::Table);
    QAccessibleTableInterface* t = table->tableInterface();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->rowCount(), 6);
    EXPECT_EQ(t->columnCount(), 6);
    EXPECT_EQ(t->columnDescription(2), "name");
    QAccessibleInterface* cell = t->cellAt(3, 2);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->role(), QAccessible::Cell);
    EXPECT_EQ(cell->text(QAccessible::Name), "Ștefan Pop");
    EXPECT_EQ(cell->parent(), table);
    EXPECT_EQ(table->indexOfChild(cell), (3 + 1) * 6 + 2);
    QAccessibleTableCellInterface* c = cell->tableCellInterface();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->rowIndex(), 3);
    EXPECT_EQ(c->columnHeaderCells().front()->text(QAccessible::Name), "name");
    EXPECT_EQ(c->columnHeaderCells().front()->role(), QAccessible::ColumnHeader);
    EXPECT_TRUE(c->isSelected());
    EXPECT_TRUE(t->isRowSelected(3));
    EXPECT_EQ(table->focusChild(), cell);
    EXPECT_EQ(t->cellAt(0, 2)->text(QAccessible::Name), "");   // the null name
    EXPECT_EQ(t->cellAt(1, 4)->text(QAccessible::Name), "30.06.2025");
    // Its parts keep their own names: the filter row's cells say which column they filter.
    QAccessibleInterface* filterRow = table->child(table->childCount() - 1);
    ASSERT_NE(filterRow, nullptr);
    EXPECT_EQ(filterRow->object(), view()->filterRow());
    EXPECT_EQ(QAccessible::queryAccessibleInterface(view()->filterEditor(Name))->text(QAccessible::Name), "Filter name");
    // Grouped, the rows are the rows on screen: group rows say their group.
    view()->groupByColumn(Chan);
    view()->collapseAll();
    EXPECT_EQ(t->rowCount(), 2);
    EXPECT_EQ(t->columnCount(), 5);
    EXPECT_EQ(t->cellAt(0, 0)->text(QAccessible::Name), "chan : B2B (3)");
}

}  // namespace
