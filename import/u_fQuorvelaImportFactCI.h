// The import window: the fetched invoices beside their QEM documents, the import log, and the buttons that
// fetch invoices from the back office and move them into QEM.
#pragma once

#include <QDateTime>
#include <QWidget>

#include <cstdint>

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace qv::pg {
class Query;
class StoredProc;
}  // namespace qv::pg
namespace qv::grid {
class DataGrid;
}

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

    qv::pg::Query* dsConfigQuorvela;
    qv::pg::Query* dsIdFactMax;
    qv::pg::Query* dsLogQuorvela;
    qv::pg::Query* dsLogQuorvelaUnu;
    qv::pg::StoredProc* o_quorvela_fact_ins;

    // The import log: one whole line at the end; the log is never cleared.
    void appendLog(const QString& line);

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

protected:
    void showEvent(QShowEvent* e) override;

private:
    void openOrRefreshList();
    // Moves the invoice of the list's record `row` (which becomes the current record); afterwards that
    // invoice's rows, and the rows its new document matches, are read again in place. In the "move all"
    // loop a row that has (or meanwhile got) its document is skipped silently; otherwise that is refused.
    // Returns whether the invoice moved.
    bool moveRecord(int row, bool inLoop);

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
