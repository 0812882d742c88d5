// What the program's windows offer a clerk beyond their forms: every button and box has a name an
// accessibility client can read (its caption, its label, or a name of its own where it has neither), and
// the import window keeps the list's layout between runs.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTextEdit>

#include "app/startup.h"
#include "app/u_fMenuQuorvela.h"
#include "import/u_fQuorvelaImportFactCI.h"
#include "platform/grid/datagrid.h"
#include "platform/grid/gridview.h"
#include "platform/ui/ui.h"
#include "signin/u_frmLogin.h"

namespace {

bool isControl(QWidget* w) {
    return qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) || qobject_cast<QPlainTextEdit*>(w) ||
           qobject_cast<QTextEdit*>(w) || qobject_cast<QComboBox*>(w) || qobject_cast<QAbstractSpinBox*>(w) ||
           qobject_cast<QProgressBar*>(w) || qobject_cast<qv::grid::GridView*>(w);
}

QString pathOf(QWidget* w) {
    QStringList names;
    for (QObject* o = w; o; o = o->parent()) names.prepend(o->objectName().isEmpty() ? o->metaObject()->className() : o->objectName());
    return names.join(QLatin1Char('/'));
}

TEST(AccessibleNames, EveryButtonAndBoxOfTheWindowsHasOne) {
    // Points the per-user configuration location at a temporary folder, so whatever the windows
    // save while the test runs lands there and is gone afterwards.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    // Builds the windows reached below through fMenuQuorvela, frmLogin and fQuorvelaImportFactCI;
    // they exist only between this call and destroyApplicationObjects.
    createApplicationObjects();
    int checked = 0;
    for (QWidget* window : std::initializer_list<QWidget*>{fMenuQuorvela, frmLogin, fQuorvelaImportFactCI}) {
        // findChildren searches the whole tree, so controls nested inside panels or the grid are
        // checked too.
        for (QWidget* w : window->findChildren<QWidget*>()) {
            if (!isControl(w)) continue;
            ++checked;
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
            // ASSERT stops the test at the first control with no interface, and the path shows
            // which one it was.
            ASSERT_NE(a, nullptr) << pathOf(w).toStdString();
            // The name is trimmed first, so a caption made only of spaces counts as missing.
            EXPECT_FALSE(a->text(QAccessible::Name).trimmed().isEmpty()) << pathOf(w).toStdString();
        }
    }
    // Guards against a pass with nothing checked, for instance if the windows came up empty or
    // isControl stopped matching their widgets.
    EXPECT_GT(checked, 20);   // the buttons, the sign-in boxes, the log, the grid and its filter row
    // The sign-in box has no caption or label of its own, so this pins the exact name it carries.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(frmLogin->Edit2)->text(QAccessible::Name), "UserName");
    destroyApplicationObjects();
}

// Uses its own temporary configuration folder, so the layout it saves cannot reach the other test.
TEST(ImportWindow, KeepsTheListsLayoutInTheApplicationDataFolder) {
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    createApplicationObjects();
    qv::grid::GridView* view = fQuorvelaImportFactCI->cxGrid1->view();
    // Columns are looked up by their field name, so the test does not depend on their order.
    const int partner = view->columnIndex(QStringLiteral("partener_json"));
    // Confirms the starting width, so the 180 read back later can only come from the saved layout.
    EXPECT_EQ(view->columnWidth(partner), 100);
    view->setColumnWidth(partner, 180);
    view->sortByColumn(partner, Qt::DescendingOrder);
    view->groupByColumn(view->columnIndex(QStringLiteral("api_end_point")));
    // Destroying the windows is what writes the layout; the file check below depends on this
    // order.
    destroyApplicationObjects();
    EXPECT_TRUE(QFile::exists(qv::ui::appDataFolder() + QStringLiteral("/GridImportFactCI.json")));

    // A second set of windows reads the file written above.
    createApplicationObjects();
    view = fQuorvelaImportFactCI->cxGrid1->view();
    EXPECT_EQ(view->columnWidth(partner), 180);
    // ASSERT keeps the index on the next line from running on an empty list.
    ASSERT_EQ(view->sortKeys().size(), 1u);
    EXPECT_EQ(view->sortKeys()[0].column, partner);
    EXPECT_EQ(view->groupedColumns(), std::vector<int>{view->columnIndex(QStringLiteral("api_end_point"))});
    // resetLayout returns to the built-in width of 100 and drops the saved sort.
    view->resetLayout();
    EXPECT_EQ(view->columnWidth(partner), 100);
    EXPECT_TRUE(view->sortKeys().empty());
    destroyApplicationObjects();
}

}  // namespace
