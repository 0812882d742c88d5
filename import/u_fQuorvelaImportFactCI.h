// The import window: the fetched invoices beside their QEM documents, the import log, and the buttons that
// fetch invoices from the back office and move them into QEM.
#pragma once

#include <QDateTime>
#include <QWidget>

#include <chrono>
#include <cstdint>

#include "import/invoice_view.h"
#include "platform/pg/pg.h"

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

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
    // Opens the invoice view (one, reused) for the list's current row; moving from it runs
    // ButtonMutaFactCurentaClick on that invoice's row and shows the row it left.
    void ShowInvoiceView();

    bool isMovingAll() const { return movingAll_; }
    bool isFetching() const { return fetching_; }
    // Ends what runs: a fetch gives up its call under way, "move all" stops after the current invoice.
    void stopWork();
    // Called while a statement of the window's connection waits: after a second it says so and offers Opreste.
    void databaseWaits(std::chrono::milliseconds waited);

protected:
    void showEvent(QShowEvent* e) override;

    // What came of one invoice's transfer.
    enum class MoveOutcome { Moved, Refused, InQem, Gone, NotNow };

private:
    void openOrRefreshList();
    // Moves the invoice with this key (id and channel), whatever row is current meanwhile; every later step
    // (the error written or cleared, the rows read again, the log line) is about that invoice. Afterwards its
    // rows, and the rows its new document matches, are read again in place. In the "move all" loop an
    // invoice that has (or meanwhile got) its document is skipped silently; otherwise that is refused. An
    // invoice no longer in the list or the table gets a log line and touches no other row.
    MoveOutcome moveInvoice(const qv::pg::Query::Key& key, bool inLoop);
    // dsLogQuorvelaUnu opened on the log row of this key.
    void openLogRow(const qv::pg::Query::Key& key);
    static QString invoiceName(const qv::pg::Query::Key& key);
    qv::import::InvoiceRow invoiceRowOf(const qv::pg::Query::Key& key);

    // The last unattended fetch's summary, at the top of the log when the window opens.
    void showLastUnattendedRun();

    QDateTime lastUnattendedRunShown_;
    bool movingAll_ = false;
    bool fetching_ = false;
    QString fetchingChannel_;
    bool stopRequested_ = false;
    bool shownOnce_ = false;
};

extern TfQuorvelaImportFactCI* fQuorvelaImportFactCI;
