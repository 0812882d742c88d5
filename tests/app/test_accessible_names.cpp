// Every button and box of the program's windows has a name an accessibility client can read: its
// caption, its label, or a name of its own where it has neither.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTextEdit>

#include "app/startup.h"
#include "app/u_fMenuQuorvela.h"
#include "import/u_fQuorvelaImportFactCI.h"
#include "platform/grid/gridview.h"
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
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    createApplicationObjects();
    int checked = 0;
    for (QWidget* window : std::initializer_list<QWidget*>{fMenuQuorvela, frmLogin, fQuorvelaImportFactCI}) {
        for (QWidget* w : window->findChildren<QWidget*>()) {
            if (!isControl(w)) continue;
            ++checked;
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
            ASSERT_NE(a, nullptr) << pathOf(w).toStdString();
            EXPECT_FALSE(a->text(QAccessible::Name).trimmed().isEmpty()) << pathOf(w).toStdString();
        }
    }
    EXPECT_GT(checked, 20);   // the buttons, the sign-in boxes, the log, the grid and its filter row
    EXPECT_EQ(QAccessible::queryAccessibleInterface(frmLogin->Edit2)->text(QAccessible::Name), "UserName");
    destroyApplicationObjects();
}

}  // namespace
