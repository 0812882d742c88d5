// The import window: the fetched invoices beside their QEM documents, the import log, and the buttons that
// fetch invoices from the back office and move them into QEM.
#pragma once

#include <QDateTime>
#include <QWidget>

#include <chrono>
#include <cstdint>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "import/fetch_run.h"
#include "import/invoice_view.h"
#include "import/move_job.h"
#include "import/run_summary.h"
#include "platform/pg/pg.h"
#include "platform/ui/busy.h"

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;
namespace qv::backoffice {
class Client;
}

namespace qv::grid {
class DataGrid;
}
namespace qv::import {
class CountsBar;
class ListCounter;
class RunStatusLine;
}  // namespace qv::import

class TfQuorvelaImportFactCI : public QWidget {
    Q_OBJECT
public:
    explicit TfQuorvelaImportFactCI(QWidget* parent = nullptr);
    ~TfQuorvelaImportFactCI() override;

    QLabel* Label2;
    QPushButton* ButtonFactPreluate;
    QPushButton* ButtonPreiaFactQuorvela;
    QPushButton* ButtonMutaFactCurenta;
    QPushButton* ButtonMutaToateFacturile;
    QPushButton* Button2;
    qv::grid::DataGrid* cxGrid1;
    QPlainTextEdit* Memo1;
    // While "move all" runs: how far it got, and a way to stop after the current invoice.
    QProgressBar* ProgressMutaToate;
    QPushButton* ButtonOpresteMutarea;
    QLabel* LabelPreluare;
    // What needs the clerk, at a glance: the list's invoices by state, each a button to see just them; and
    // what the last fetch or "move all" did.
    qv::import::ListCounter* listCounter;
    qv::import::CountsBar* PanelContoare;
    qv::import::RunStatusLine* LabelUltimaRulare;

    qv::pg::Query* dsConfigQuorvela;
    qv::pg::Query* dsIdFactMax;
    qv::pg::Query* dsLogQuorvela;
    qv::pg::Query* dsLogQuorvelaUnu;
    qv::pg::StoredProc* o_quorvela_fact_ins;

    // The import log: one whole line at the end; the log is never cleared.
    void appendLog(const QString& line);
    // A run's summary: its lines close the run's part of the log, its status goes to the status line.
    void showRunSummary(const QStringList& lines, const QString& status);

    void ButtonFactPreluateClick();
    void ButtonPreiaFactQuorvelaClick();
    void ButtonMutaFactCurentaClick();
    void ButtonMutaToateFacturileClick();
    void Button2Click();
    void ButtonOpresteMutareaClick();
    // Opens the invoice view (one, reused) for the list's current row; moving from it runs the same transfer
    // as ButtonMutaFactCurentaClick on that invoice and shows the row it left.
    void ShowInvoiceView();

    // What the window is doing. Every action's statements run on the database worker (dmCon->worker); the
    // window is busy from the moment an action starts until its last result is applied, and busy is set and
    // left in one place (enterBusy / leaveBusy).
    enum class Action { None, ReadList, Move, MoveAll, Fetch, ReadInvoice };
    Action action() const { return action_; }
    bool isBusy() const { return action_ != Action::None; }
    bool isMovingAll() const { return action_ == Action::MoveAll; }
    bool isFetching() const { return action_ == Action::Fetch; }
    // Ends what runs: a fetch gives up its call under way, "move all" stops after the current invoice, any
    // other statement is stopped.
    void stopWork();
    // Ends what runs without cutting its statement (the program is closing): "move all" after the current
    // invoice, a fetch after its call under way gives up; a single statement is let finish.
    void endSoon();

signals:
    // The action under way ended and its results are applied: the window is no longer busy.
    void idle();

protected:
    void showEvent(QShowEvent* e) override;

private:
    void enterBusy(Action a);
    void leaveBusy();
    // The list read on the worker and applied here; then `then` runs (still busy).
    void readList(std::function<void()> then);
    // The transfer of one invoice (id and channel), whatever row is current meanwhile: judged on the list as
    // it is now, run on the worker, its lines logged and its rows applied here; then `then` gets its outcome.
    void moveInvoice(const qv::pg::Query::Key& key, bool inLoop, std::function<void(qv::import::MoveOutcome)> then);
    void moveAllNext();
    void moveAllEnd();
    void fetchEnded(const qv::import::FetchResult& result);
    // An error that ends an action: the window leaves busy first, then the clerk is told.
    void failAction(const std::exception_ptr& error);
    static QString invoiceName(const qv::pg::Query::Key& key);
    qv::import::InvoiceRow invoiceRowOf(const qv::pg::Query::Key& key, const std::optional<std::string>& json);
    // The invoice's stored JSON read on the worker; `then` gets it (nullopt when its row is gone).
    void readInvoiceJson(const qv::pg::Query::Key& key, std::function<void(const std::optional<std::string>&)> then);
    void showSlowStatement();

    // The last unattended fetch's summary, at the top of the log when the window opens.
    void showLastUnattendedRun();

    QDateTime lastUnattendedRunShown_;
    Action action_ = Action::None;
    qv::ui::BusyState* busy_;
    QTimer* slowTimer_;
    QString fetchingChannel_;
    std::shared_ptr<qv::backoffice::Client> fetchClient_;
    bool stopRequested_ = false;
    bool shownOnce_ = false;
    // "Move all": its keys as the list showed them when it was pressed, where it got, what it did.
    std::vector<qv::pg::Query::Key> moveAllKeys_;
    size_t moveAllAt_ = 0;
    qv::import::MoveAllOutcome moveAllOutcome_;
};

extern TfQuorvelaImportFactCI* fQuorvelaImportFactCI;
