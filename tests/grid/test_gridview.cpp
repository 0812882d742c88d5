// The data grid bound to a real query on the test server, driven the way a user drives it: typing in
// the filter row, clicking and dragging headers, the header drop-down, the keyboard, and the dataset
// moving underneath.
#include <QCheckBox>
#include <QLabel>
#include <QToolButton>

#include "platform/grid/export.h"

#include "gridtest.h"

namespace {

using namespace gridtest;

TEST_F(GridTest, ColumnsAreTheDeclaredFieldsHeadedByTheirNames) {
    ASSERT_EQ(view()->columnCount(), 7);
    EXPECT_EQ(view()->columnCaption(Taken), "taken");
    view()->setColumnWidth("name", 257);
    EXPECT_EQ(view()->columnWidth(Name), 257);
    EXPECT_EQ(shown(), (Ids{1, 2, 3, 4, 5, 30}));
    EXPECT_EQ(view()->displayText(0, DocDate), "01.07.2025");
    EXPECT_EQ(view()->displayText(5, Taken), "03.07.2025 11:30:45");
    EXPECT_EQ(view()->displayText(5, Name), "");
    EXPECT_EQ(recordInfo(), "Record 1 of 6");
}

struct FilterCase {
    Col col;
    QString typed;
    Ids expected;
};

TEST_F(GridTest, FilterRowNarrowsAsTyped) {
    const FilterCase cases[] = {
        {Name, "ștef", {1, 2}},
        {Name, "ȘTEFAN", {1}},            // ă is not a
        {Name, "ștefă", {2}},
        {Name, "stefan", {1, 2, 3}},      // typed without diacritics: ș reads as s, ă as a
        {Name, "tara noua", {4}},
        {Name, "ţara", {4}},              // cedilla Ţ folds to ţ
        {Name, "țara", {4}},              // ... and is the comma-below letter ț
        {Name, "ÎNGERAȘ", {5}},
        {Name, "%pop", {1}},
        {Name, "_tefan", {1, 2, 3}},      // "_" takes ș whole; no diacritics typed, so ă reads as a
        {Name, "_tefă", {2}},             // a diacritic typed: ă is not a
        {Name, "%ș", {1, 2, 5}},
        {Name, "st%re", {3}},
        {Name, "%", {1, 2, 3, 4, 5}},     // anything but null
        {Chan, "b2b", {1, 3, 5}},
        {Id, "3", {3}},                   // numbers are equal, not "begins with": 30 stays out
        {Id, "x", {}},
        {Amount, "10.5", {1, 3}},
        {Amount, "10,50", {1, 3}},
        {DocDate, "01.07.2025", {1, 3}},
        {DocDate, "2025-07-02", {2, 30}},
        {Taken, "01.07.2025", {1, 2}},    // a date alone takes the whole day
        {Taken, "03.07.2025 11:30:45", {30}},
        {Note, "abc", {5, 30}},
        // "=" alone keeps the blanks (null or empty text), "<>" alone the others, in any kind of column.
        {Note, "=", {1, 3, 4}},
        {Note, "<>", {2, 5, 30}},
        {Name, "=", {30}},
        {Amount, " = ", {5}},
        {DocDate, "<>", {1, 2, 3, 5, 30}},
        {Taken, "=", {5}},
        {Note, "=x", {}},                 // not the blank test: text that begins with "=x"
    };
    for (const FilterCase& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        type(c.col, c.typed);
        EXPECT_EQ(shown(), c.expected);
        EXPECT_EQ(view()->filteredRecordCount(), int(c.expected.size()));
        EXPECT_TRUE(recordInfo().endsWith(QStringLiteral(" of %1").arg(c.expected.size())));
        view()->filterEditor(c.col)->clear();
        EXPECT_EQ(shown().size(), 6u);
    }
}

TEST_F(GridTest, FilterRowAppliesAtEachKeystrokeAndColumnsCombineWithAnd) {
    QLineEdit* chan = view()->filterEditor(Chan);
    QTest::keyClick(chan, Qt::Key_B);
    EXPECT_EQ(shown().size(), 6u);
    QTest::keyClick(chan, Qt::Key_2);
    QTest::keyClick(chan, Qt::Key_C);
    EXPECT_EQ(shown(), (Ids{2, 4, 30}));
    type(Amount, "7");
    EXPECT_EQ(shown(), (Ids{4}));
    EXPECT_TRUE(grid->filterBox()->isVisible());
    EXPECT_EQ(grid->filterBox()->textLabel()->text(), "chan LIKE 'b2c%' AND amount = 7");
    // Switched off in the filter box, the conditions stay but let everything through.
    grid->filterBox()->enabledBox()->click();
    EXPECT_EQ(shown().size(), 6u);
    grid->filterBox()->enabledBox()->click();
    EXPECT_EQ(shown(), (Ids{4}));
    grid->filterBox()->clearButton()->click();
    EXPECT_EQ(shown().size(), 6u);
    EXPECT_TRUE(view()->filterEditor(Chan)->text().isEmpty());
    EXPECT_FALSE(grid->filterBox()->isVisible());
}

TEST_F(GridTest, HeaderDropDownListsDistinctValuesAndFiltersByThem) {
    QTest::mouseClick(headerPort(), Qt::LeftButton, {}, view()->header()->filterButtonRect(Chan).center());
    FilterPopup* popup = view()->headerFilterPopup();
    ASSERT_NE(popup, nullptr);
    QStringList labels;
    for (const auto& e : popup->model()->entries()) labels << e.label;
    EXPECT_EQ(labels, (QStringList{"(All)", "B2B", "B2C"}));   // b2b is the same value as B2B
    ASSERT_TRUE(popup->tick("B2B"));
    EXPECT_EQ(shown(), (Ids{1, 3, 5}));
    popup->close();

    // Blanks: null and empty text alike; several columns combine with AND, also with the filter row.
    view()->showHeaderFilterPopup(Note);
    popup = view()->headerFilterPopup();
    ASSERT_EQ(popup->model()->entries()[1].label, "(Blanks)");
    ASSERT_TRUE(popup->tick("(Blanks)"));
    EXPECT_EQ(shown(), (Ids{1, 3}));
    ASSERT_TRUE(popup->tick("abc"));
    EXPECT_EQ(shown(), (Ids{1, 3, 5}));
    type(Name, "ș");
    EXPECT_EQ(shown(), (Ids{1}));
    view()->filterEditor(Name)->clear();

    // Dates are ticked as shown; "(All)" takes the condition away.
    view()->showHeaderFilterPopup(DocDate);
    popup = view()->headerFilterPopup();
    ASSERT_TRUE(popup->tick("01.07.2025"));
    EXPECT_EQ(shown(), (Ids{1, 3}));
    ASSERT_TRUE(popup->tick("(All)"));
    EXPECT_EQ(shown(), (Ids{1, 3, 5}));
    EXPECT_FALSE(view()->engine().hasValueFilter(DocDate));
}

struct SortCase {
    Col col;
    Ids ascending;
};

TEST_F(GridTest, HeaderClickSortsAndClickingAgainReverses) {
    const SortCase cases[] = {
        {Name, {30, 5, 3, 1, 2, 4}},       // nulls first, letter case ignored, Romanian order (Ș after S)
        {Amount, {5, 30, 4, 1, 3, 2}},     // as numbers; equal values keep the dataset's order
        {DocDate, {4, 5, 1, 3, 2, 30}},
        {Taken, {5, 1, 2, 3, 4, 30}},
    };
    for (const SortCase& c : cases) {
        SCOPED_TRACE(int(c.col));
        clickHeader(c.col);
        EXPECT_EQ(shown(), c.ascending);
        clickHeader(c.col);
        Ids desc = shown();
        Ids expected(c.ascending.rbegin(), c.ascending.rend());
        // Equal values keep the dataset's order in both directions.
        if (c.col == Amount) expected = {2, 1, 3, 4, 30, 5};
        if (c.col == DocDate) expected = {2, 30, 1, 3, 5, 4};
        EXPECT_EQ(desc, expected);
    }
    // Shift adds a key: chan (B2B and b2b together), then amount descending.
    clickHeader(Chan);
    clickHeader(Amount, Qt::ShiftModifier);
    clickHeader(Amount, Qt::ShiftModifier);
    EXPECT_EQ(shown(), (Ids{1, 3, 5, 2, 4, 30}));
    // Ctrl takes a key away.
    clickHeader(Chan, Qt::ControlModifier);
    EXPECT_EQ(shown(), (Ids{2, 1, 3, 4, 30, 5}));
}

TEST_F(GridTest, DraggingAHeaderMovesTheColumn) {
    drag(headerPort(), sectionPoint(Note), headerPort(), sectionPoint(Id) - QPoint(10, 0));
    EXPECT_EQ(view()->visibleColumnOrder(), (std::vector<int>{Note, Id, Chan, Name, Amount, DocDate, Taken}));
    // Enter walks the cells in the order shown, then on to the next row.
    view()->setFocusedColumn(Taken);
    QTest::keyClick(view(), Qt::Key_Return);
    EXPECT_EQ(view()->focusedColumn(), int(Note));
    EXPECT_EQ(currentId(), 2);
    QTest::keyClick(view(), Qt::Key_Enter);
    EXPECT_EQ(view()->focusedColumn(), int(Id));
    EXPECT_EQ(currentId(), 2);
}

TEST_F(GridTest, DraggingAHeaderIntoTheBoxGroupsAndBackUngroups) {
    clickHeader(Name);   // sorted by name inside the groups
    dragHeaderToGroupBox(Chan);
    ASSERT_EQ(view()->groupedColumns(), (std::vector<int>{Chan}));
    EXPECT_TRUE(view()->header()->isSectionHidden(Chan));
    const auto& groups = view()->engine().groups();
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].count(), 3);
    EXPECT_EQ(groups[1].count(), 3);
    // Records in grouped order, group rows left out.
    EXPECT_EQ(shown(), (Ids{5, 3, 1, 30, 2, 4}));

    // A second level, before the first.
    drag(headerPort(), sectionPoint(DocDate), grid->groupByBox(), QPoint(2, 10));
    ASSERT_EQ(view()->groupedColumns(), (std::vector<int>{DocDate, Chan}));
    EXPECT_EQ(shown(), (Ids{4, 5, 3, 1, 30, 2}));

    // Dragging a grouped column back onto the headers ungroups it where it is dropped.
    GroupByBox* box = grid->groupByBox();
    drag(box, box->chipRect(0).center() - QPoint(10, 0), headerPort(), sectionPoint(Id) - QPoint(10, 0));
    EXPECT_EQ(view()->groupedColumns(), (std::vector<int>{Chan}));
    EXPECT_EQ(view()->visibleColumnOrder().front(), int(DocDate));
    // The cross on the group's box ungroups too.
    QTest::mouseClick(box, Qt::LeftButton, {}, box->closeRect(0).center());
    EXPECT_TRUE(view()->groupedColumns().empty());
    EXPECT_FALSE(view()->header()->isSectionHidden(Chan));
    EXPECT_EQ(shown(), (Ids{30, 5, 3, 1, 2, 4}));
}

TEST_F(GridTest, GroupRowsExpandAndCollapse) {
    q->setRecNo(1);   // id 2, in B2C
    view()->groupByColumn(Chan);
    // The focused record's group opens so the focus stays on it; the other stays closed.
    ASSERT_EQ(view()->engine().viewRowCount(), 1 + 1 + 3);
    EXPECT_EQ(focusedId(), 2);
    const QRect b2b = view()->viewRowRect(0);
    QTest::mouseDClick(view()->viewport(), Qt::LeftButton, {}, b2b.center());
    EXPECT_EQ(view()->engine().viewRowCount(), 2 + 6);
    // Collapsing the group that holds the focus leaves the focus on its group row.
    const int b2cRow = view()->engine().viewRowOfGroup(1);
    QTest::mouseClick(view()->viewport(), Qt::LeftButton, {}, QPoint(8, view()->viewRowRect(b2cRow).center().y()));
    EXPECT_EQ(view()->engine().viewRowCount(), 2 + 3);
    EXPECT_TRUE(view()->focusedRowIsGroup());
    EXPECT_EQ(currentId(), 2);   // the dataset stands on the group's first record
}

TEST_F(GridTest, FocusAndCurrentRecordFollowEachOther) {
    q->setRecNo(3);
    EXPECT_EQ(focusedId(), 4);
    EXPECT_EQ(recordInfo(), "Record 4 of 6");

    QTest::mouseClick(view()->viewport(), Qt::LeftButton, {}, rowRect(2).center());
    EXPECT_EQ(currentId(), 2);

    // Under a sort the keyboard moves in the order shown, and the dataset goes along.
    clickHeader(Name);
    EXPECT_EQ(currentId(), 2);   // sorting keeps the focused record
    q->setRecNo(0);              // id 1: shown fourth
    QTest::keyClick(view(), Qt::Key_Down);
    EXPECT_EQ(currentId(), 2);
    QTest::keyClick(view(), Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(currentId(), 30);

    // A record the filter hides: the dataset may stand there, the grid shows no focus.
    type(Chan, "b2b");
    EXPECT_EQ(currentId(), 5);   // the focus went to the first record shown, and the dataset with it
    q->setRecNo(1);
    EXPECT_EQ(view()->focusedRecord(), -1);

    q->close();
    EXPECT_EQ(view()->filteredRecordCount(), 0);
    EXPECT_EQ(recordInfo(), "Record 0 of 0");
}

TEST_F(GridTest, RefreshKeepsFocusFilterAndSort) {
    type(Chan, "b2");
    clickHeader(Name);
    clickHeader(Name);   // descending
    q->setRecNo(3);      // id 4
    db->exec("insert into t_inv values (6, 'B2C', 'Zeta', 1, '2025-07-05', now(), null);"
             "delete from t_inv where id = 2;"
             "update t_inv set name = 'a' where id = 3;");
    q->refresh();
    EXPECT_EQ(focusedId(), 4);
    EXPECT_EQ(currentId(), 4);
    EXPECT_EQ(shown(), (Ids{6, 4, 1, 5, 3, 30}));
    EXPECT_EQ(view()->filterEditor(Chan)->text(), "b2");
    EXPECT_EQ(recordInfo(), "Record 2 of 6");

    // The record the dataset keeps no longer passes the filter: the first record shown takes the focus
    // and the dataset follows it.
    type(Chan, "b2c");
    q->setRecNo(q->recordCount() - 2);   // id 6
    ASSERT_EQ(focusedId(), 6);
    db->exec("update t_inv set chan = 'B2B' where id = 6;");
    q->refresh();
    EXPECT_EQ(shown(), (Ids{4, 30}));
    EXPECT_EQ(focusedId(), 4);
    EXPECT_EQ(currentId(), 4);
}

TEST_F(GridTest, RowReReadInPlaceGoesWhereSortAndFilterNowPutIt) {
    clickHeader(Name);
    type(Chan, "b2");
    q->setRecNo(0);   // id 1, "Ștefan Pop", shown fourth
    db->exec("update t_inv set name = 'Aaron' where id = 1;");
    ASSERT_TRUE(q->refreshCurrentKey());
    EXPECT_EQ(shown(), (Ids{30, 1, 5, 3, 2, 4}));
    EXPECT_EQ(focusedId(), 1);
    db->exec("update t_inv set chan = 'X' where id = 1;");
    ASSERT_TRUE(q->refreshCurrentKey());
    EXPECT_EQ(shown(), (Ids{30, 5, 3, 2, 4}));
    // Filtered out: the first record shown takes the focus and the dataset goes with it.
    EXPECT_EQ(focusedId(), 30);
    EXPECT_EQ(currentId(), 30);
}

TEST_F(GridTest, ADerivedColumnFiltersGroupsFollowsRowsReadAgainAndExports) {
    // A kind read from the note: what a category of messages looks like to the grid.
    view()->addDerivedColumn(QStringLiteral("note_kind"), QStringLiteral("note"), [](std::string_view note) {
        if (note.empty()) return std::string_view();
        return note[0] == 'a' || note[0] == 'A' ? std::string_view("starts with a") : std::string_view("other");
    });
    const int kind = view()->columnIndex(QStringLiteral("note_kind"));
    ASSERT_EQ(kind, 7);
    EXPECT_EQ(view()->columnCaption(kind), "note_kind");
    EXPECT_EQ(view()->displayText(4, kind), "starts with a");   // id 5, "abc"
    EXPECT_EQ(view()->displayText(1, kind), "other");           // id 2, "x"
    EXPECT_TRUE(view()->cellIsNull(2, kind));                   // id 3, empty note: blank

    type(kind, QStringLiteral("starts"));
    EXPECT_EQ(shown(), (Ids{5, 30}));
    type(kind, QStringLiteral("="));
    EXPECT_EQ(shown(), (Ids{1, 3, 4}));
    EXPECT_EQ(view()->filterDescription(), "note_kind IS BLANK");
    view()->clearFilter();

    view()->groupByColumn(kind);
    ASSERT_EQ(view()->engine().groups().size(), 3u);   // blanks, other, starts with a
    EXPECT_EQ(view()->engine().groups()[2].count(), 2);
    view()->ungroupColumn(kind);

    // A row read again in place takes its new kind at once, in the filter too.
    type(kind, QStringLiteral("starts"));
    q->setRecNo(0);
    db->exec("update t_inv set note = 'Alfa' where id = 1;");
    ASSERT_TRUE(q->refreshCurrentKey());
    EXPECT_EQ(shown(), (Ids{1, 5, 30}));
    EXPECT_EQ(view()->displayText(0, kind), "starts with a");

    // Exported as shown.
    const ExportTable t = exportTableOf(*view());
    ASSERT_EQ(t.columns.back().caption, "note_kind");
    EXPECT_EQ(t.raw(0, int(t.columns.size()) - 1), "starts with a");
}

TEST_F(GridTest, FocusFirstAndNextStepThroughRecordsInGroupedOrder) {
    clickHeader(Name);
    view()->groupByColumn(Chan);
    type(Note, "%");   // 2, 3, 5, 30 have a note (empty text counts)
    const int n = view()->filteredRecordCount();
    ASSERT_EQ(n, 4);
    ASSERT_TRUE(view()->focusFirst());
    Ids visited;
    for (int i = 0; i < n; ++i) {
        visited.push_back(currentId());
        EXPECT_EQ(focusedId(), currentId());
        view()->focusNext();
    }
    EXPECT_EQ(visited, (Ids{5, 3, 30, 2}));
    EXPECT_EQ(visited, shown());
    EXPECT_FALSE(view()->focusNext());
    EXPECT_EQ(currentId(), 2);
}

TEST_F(GridTest, StyleSheetColoursTheParts) {
    grid->setGridStyleSheet(devExpressStyleSheet());
    view()->setColumnWidth(Note, 200);
    QApplication::processEvents();
    auto pixel = [&](QWidget* w, QPoint p) {
        return grid->grab().toImage().pixelColor(w->mapTo(grid.get(), p)).name();
    };
    const int noteX = view()->header()->sectionViewportPosition(Note) + 150;
    const int rh = view()->rowHeight();
    EXPECT_EQ(pixel(grid->groupByBox(), QPoint(grid->groupByBox()->width() - 5, 5)), "#fed547");
    EXPECT_EQ(pixel(headerPort(), QPoint(noteX, 3)), "#316ac5");
    // Row 0 holds the focus: Selection while the grid has the keyboard, Inactive when it has not.
    grid->activateWindow();
    view()->setFocus();
    QApplication::processEvents();
    ASSERT_TRUE(view()->hasFocus());
    EXPECT_EQ(pixel(view()->viewport(), QPoint(noteX, rh / 2)), "#316ac5");
    view()->filterEditor(Id)->setFocus();
    QApplication::processEvents();
    EXPECT_EQ(pixel(view()->viewport(), QPoint(noteX, rh / 2)), "#a4c4eb");
    EXPECT_EQ(pixel(view()->viewport(), QPoint(noteX, rh + rh / 2)), "#eaf3fb");
    EXPECT_EQ(pixel(view()->viewport(), QPoint(noteX, 2 * rh + rh / 2)), "#d9eaf7");
    EXPECT_EQ(pixel(view()->viewport(), QPoint(noteX, view()->viewport()->height() - 3)), "#fffbf0");
    EXPECT_EQ(pixel(view()->indicator(), QPoint(2, rh + rh / 2)), "#a4c4eb");
}

}  // namespace
