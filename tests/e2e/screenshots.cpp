// Runs the program on a real X server (Xvfb under scripts/screenshots), signs in to a demo company of its
// own, opens the import window with rows, and saves what the screen shows of the main window, the sign-in
// dialog, the import window, the invoice view, the import window's grid grouped and filtered with a
// tooltip open, and its refused invoices grouped by kind, as PNG files. Then it reads them back and checks that each is a whole window, not a blank
// rectangle.
//   qv_screenshots <folder>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QLineEdit>
#include <QHelpEvent>
#include <QToolTip>

#include <cstdio>

#include "program_idle.h"
#include "app/u_fMenuQuorvela.h"
#include "data/u_dmCon.h"
#include "import/counts_bar.h"
#include "import/u_fFacturaQuorvela.h"
#include "import/u_fQuorvelaImportFactCI.h"
#include "platform/grid/datagrid.h"
#include "platform/grid/parts.h"
#include "platform/grid/translation.h"
#include "platform/ui/ui.h"
#include "road.h"
#include "signin/u_frmLogin.h"

namespace {

QString folder;
int failures = 0;

void settle() {
    for (int i = 0; i < 10; ++i) {
        QCoreApplication::processEvents();
        QTest::qWait(50);
    }
}

// What the X server shows of the window (with what lies over it, a tooltip say), saved and then checked.
void shoot(QWidget* w, const QString& name) {
    settle();
    const QRect r = w->frameGeometry().isValid() ? QRect(w->mapToGlobal(QPoint(0, 0)), w->size()) : w->geometry();
    const QPixmap shot = w->screen()->grabWindow(0, r.x(), r.y(), r.width(), r.height());
    const QString path = folder + QLatin1Char('/') + name;
    if (!shot.save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        ++failures;
        return;
    }
    const QImage img(path);
    const QSize want = w->size();
    QSet<QRgb> colours;
    for (int y = 0; y < img.height(); y += 3)
        for (int x = 0; x < img.width(); x += 3) colours.insert(img.pixel(x, y));
    const bool sized = img.size() == want * w->devicePixelRatio();
    const bool drawn = colours.size() >= 8;
    std::printf("%-28s %4dx%-4d %5lld colours  %s\n", qPrintable(name), img.width(), img.height(),
                qlonglong(colours.size()), sized && drawn ? "ok" : "NOT A WINDOW");
    if (!sized || !drawn) ++failures;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: qv_screenshots <folder>\n");
        return 2;
    }
    qv::ui::Application app(argc, argv);
    qv::grid::loadTranslations(app);   // as the program does
    folder = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    QDir().mkpath(folder);
    if (!qvtest::haveServers()) {
        std::fprintf(stderr, "no test servers: run it through scripts/screenshots\n");
        return 2;
    }
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    // A few invoices of the odd kinds QEM refuses for different reasons, beside the regular refusals.
    qvtest::Road road({"--b2b-count", "40", "--b2c-count", "25", "--refuse-every", "9", "--odd",
                       "no-general,buyer-number,huge,number-long,date-feb30"});

    fMenuQuorvela->move(20, 20);
    fMenuQuorvela->show();
    shoot(fMenuQuorvela, QStringLiteral("main-window.png"));

    // The dialog opens window-modal: shoot it, then sign in.
    qvtest::clickAndWait(fMenuQuorvela->ButtonLogin);
    frmLogin->Edit1->setText(QStringLiteral("Demo Turism SRL"));
    frmLogin->Edit2->setText(QStringLiteral("contabil"));
    frmLogin->Edit3->setText(QStringLiteral("Quorvela-2025"));
    frmLogin->move(400, 40);
    shoot(frmLogin, QStringLiteral("sign-in.png"));
    qvtest::clickAndWait(frmLogin->Button1);
    if (frmLogin->isVisible()) frmLogin->reject();
    if (frmLogin->result() != QDialog::Accepted) {
        std::fprintf(stderr, "sign-in failed: %s\n", qPrintable(road.messages.join(QLatin1Char('\n'))));
        return 1;
    }
    shoot(fMenuQuorvela, QStringLiteral("main-window-signed-in.png"));

    qvtest::clickAndWait(fMenuQuorvela->ButtonImportFact);
    TfQuorvelaImportFactCI* w = fQuorvelaImportFactCI;
    w->move(0, 0);
    qvtest::clickAndWait(w->ButtonPreiaFactQuorvela);
    w->cxGrid1->view()->focusFirst();
    for (int i = 0; i < 3; ++i) {
        qvtest::clickAndWait(w->ButtonMutaFactCurenta);
        w->cxGrid1->view()->focusNext();
    }
    shoot(w, QStringLiteral("import-window.png"));

    // The invoice view of one whose totals do not match its lines, after QEM refused it from the view.
    const int idCol = w->dsLogQuorvela->fieldIndex(QStringLiteral("id_fact"));
    const int chCol = w->dsLogQuorvela->fieldIndex(QStringLiteral("api_end_point"));
    for (int r = 0; r < w->dsLogQuorvela->recordCount(); ++r)
        if (w->dsLogQuorvela->rawValue(r, idCol) == "1018" && w->dsLogQuorvela->rawValue(r, chCol) == "B2B")
            w->cxGrid1->view()->focusRecord(r);
    qv::ui::guarded([w] { w->ShowInvoiceView(); });
    if (auto* view = w->findChild<TfFacturaQuorvela*>(QStringLiteral("fFacturaQuorvela"))) {
        view->move(60, 40);
        qvtest::clickAndWait(view->ButtonMuta);
        shoot(view, QStringLiteral("invoice-view.png"));
        view->close();   // the shots of the list after it must not show it lying over the list
    } else {
        std::fprintf(stderr, "the invoice view did not open\n");
        ++failures;
    }

    // The grid as a clerk arranges it: every invoice tried, grouped by channel, only those QEM refused,
    // and the tooltip that shows a refusal whole where its column cuts it.
    qvtest::clickAndWait(w->ButtonMutaToateFacturile);
    qv::grid::GridView* view = w->cxGrid1->view();
    const int errCol = view->columnIndex(QStringLiteral("err_la_import"));
    view->groupByColumn(view->columnIndex(QStringLiteral("api_end_point")));
    view->setFilterText(errCol, QStringLiteral("%"));
    view->expandAll();
    view->focusFirst();
    int row = 0;
    while (row < view->engine().viewRowCount() && view->engine().isGroupRow(row)) ++row;
    const QPoint at = view->cellRect(row, errCol).center();
    QTest::mouseMove(view->viewport(), at);
    QHelpEvent tip(QEvent::ToolTip, at, view->viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(view->viewport(), &tip);
    if (!QToolTip::isVisible()) {
        std::fprintf(stderr, "no tooltip over the import error\n");
        ++failures;
    }
    shoot(w, QStringLiteral("grid-grouped-filtered.png"));

    // The line of counts over the list, the refused invoices alone, grouped by what is wrong with them.
    QToolTip::hideText();
    view->clearFilter();
    view->ungroupColumn(view->columnIndex(QStringLiteral("api_end_point")));
    qvtest::clickAndWait(w->PanelContoare->ButtonRefuzate);
    view->groupByColumn(view->columnIndex(QStringLiteral("motiv_refuz")));
    view->expandAll();
    view->focusFirst();
    shoot(w, QStringLiteral("import-window-counts.png"));
    if (!road.messages.isEmpty()) {
        std::fprintf(stderr, "messages: %s\n", qPrintable(road.messages.join(QLatin1Char('\n'))));
        ++failures;
    }
    return failures == 0 ? 0 : 1;
}
