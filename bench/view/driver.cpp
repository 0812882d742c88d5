// Driver for bench/view/run, offscreen, in the real program's windows after the real start-up:
//
//   bench_view_driver view <host> <port> <db>
//       the invoice view of the list's only invoice (500 lines) opened from the import window, until its
//       lines are painted: the window made, the stored JSON read, the invoice built and shown
//   bench_view_driver grid <host> <port> <db>
//       the baseline: a data grid made and shown over a query of the same 500 lines from a plain table,
//       until its rows are painted
//   QV_BENCH_HELD=1: the connection made before the clock starts and held (each side's own work only)
//
// Both first open the import window with its list (not timed), so that neither pays the process's first
// window alone. Prints "ms=<milliseconds> rows=<rows shown>".
#include <QApplication>
#include <QElapsedTimer>
#include <QTableView>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

#include "app/startup.h"
#include "bench/support/signed_in_program.h"
#include "data/u_dmCon.h"
#include "import/u_fFacturaQuorvela.h"
#include "import/u_fQuorvelaImportFactCI.h"
#include "platform/grid/datagrid.h"
#include "platform/grid/parts.h"
#include "platform/pg/pg.h"
#include "platform/ui/ui.h"

namespace {

// Notes a paint of the widget that shows the rows, watched from the application (the view's table does
// not exist before the view is opened, and a paint may come before the call that shows it returns).
class PaintWatch : public QObject {
public:
    explicit PaintWatch(std::function<bool(QObject*)> isRows) : isRows_(std::move(isRows)) {
        qApp->installEventFilter(this);
    }
    ~PaintWatch() override { qApp->removeEventFilter(this); }
    bool painted = false;
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Paint && isRows_(o)) painted = true;
        return false;
    }

private:
    std::function<bool(QObject*)> isRows_;
};

bool waitPainted(const PaintWatch& watch) {
    for (int i = 0; i < 10000 && !watch.painted; ++i) QApplication::processEvents();
    return watch.painted;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5 || (std::strcmp(argv[1], "view") != 0 && std::strcmp(argv[1], "grid") != 0)) {
        std::fprintf(stderr, "usage: bench_view_driver view|grid <host> <port> <db>\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qv::ui::Application app(argc, argv);
    int failures = 0;
    qvbench::startSignedIn(argv[2], argv[3], argv[4], failures);
    TfQuorvelaImportFactCI* w = fQuorvelaImportFactCI;
    w->show();
    qv::ui::guarded([&] { w->ButtonFactPreluateClick(); });
    qvbench::waitIdle();
    w->cxGrid1->view()->focusFirst();
    QApplication::processEvents();

    // As the program runs, each side connects for its read (the QEM connection connects per operation).
    // With QV_BENCH_HELD=1 the connection is made before the clock starts and held, leaving each side's
    // own work: connecting costs both the same and varies more than either's work.
    std::optional<qv::pg::Connection::Hold> hold;
    if (std::getenv("QV_BENCH_HELD")) hold.emplace(*dmCon->conQem);
    QElapsedTimer t;
    int rows = 0;
    std::unique_ptr<qv::grid::DataGrid> grid;
    std::unique_ptr<qv::pg::Query> lines;
    if (std::strcmp(argv[1], "view") == 0) {
        PaintWatch watch([](QObject* o) { return o->parent() && o->parent()->objectName() == QLatin1String("GridLinii"); });
        t.start();
        qv::ui::guarded([&] { w->ShowInvoiceView(); });
        qvbench::waitIdle();
        auto* view = w->findChild<TfFacturaQuorvela*>(QStringLiteral("fFacturaQuorvela"));
        if (!view || !waitPainted(watch)) return 1;
        rows = view->GridLinii->model()->rowCount();
    } else {
        t.start();
        lines = std::make_unique<qv::pg::Query>(QStringLiteral("dsLinii"), dmCon->conQem);
        lines->setSql({"select line_no, item_code, item_name, unit, quantity, unit_price, vat_rate, net_amount, vat_amount",
                       "from bench_linii", "order by line_no", ";"});
        qv::pg::declareFields(*lines, "line_no integer; item_code, item_name, unit long text; "
                                      "quantity, unit_price, vat_rate, net_amount, vat_amount float");
        lines->setReadOnly(true);
        grid = std::make_unique<qv::grid::DataGrid>();
        grid->view()->setDataSet(lines.get());
        grid->setGridStyleSheet(dmCon->GridTableViewStyleSheetDevExpress);
        grid->resize(1040, 700);
        QWidget* viewport = grid->view()->viewport();
        PaintWatch watch([viewport](QObject* o) { return o == viewport; });
        grid->show();
        qv::ui::guarded([&] { lines->open(); });
        watch.painted = false;   // a paint before the rows came shows none
        if (!waitPainted(watch)) return 1;
        rows = grid->view()->filteredRecordCount();
    }
    const double ms = double(t.nsecsElapsed()) / 1e6;
    hold.reset();
    std::printf("ms=%.2f rows=%d\n", ms, rows);
    grid.reset();
    lines.reset();
    destroyApplicationObjects();
    return failures == 0 && rows == 500 ? 0 : 1;
}
