#include "import/u_fQuorvelaImportFactCI.h"

#include <QAction>
#include <QApplication>
#include <QByteArray>
#include <QElapsedTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollBar>
#include <QShowEvent>
#include <QTime>


#include "data/u_dmCon.h"
#include "import/counts_bar.h"
#include "import/fetch_run.h"
#include "import/list_counts.h"
#include "import/list_query.h"
#include "import/refusal_kinds.h"
#include "import/run_status_line.h"
#include "import/run_summary.h"
#include "import/unattended_log.h"
#include "import/u_fFacturaQuorvela.h"
#include "import/import_rules.h"
#include "import/u_fProc_Quorvela.h"
#include "platform/grid/datagrid.h"
#include "platform/http/http.h"
#include "platform/grid/parts.h"
#include "platform/pg/pg.h"
#include "platform/ui/ui.h"

TfQuorvelaImportFactCI* fQuorvelaImportFactCI = nullptr;

using namespace qv::pg;
using namespace qv::ui;

namespace {

const char* const kNoRecords = "Nu aveti inregistrari.";

QPushButton* button(const char* name, const char* text, QWidget* parent, int l, int t, int w, int h) {
    auto* b = new QPushButton(QString::fromLatin1(text), parent);
    b->setObjectName(QString::fromLatin1(name));
    place(b, l, t, w, h);
    return b;
}


}  // namespace

TfQuorvelaImportFactCI::TfQuorvelaImportFactCI(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("fQuorvelaImportFactCI"));
    setWindowTitle(QStringLiteral("fQuorvelaImportFactCI"));
    setFont(QFont(QStringLiteral("Segoe UI"), 9));
    setClientSize(this, 1288, 662);

    Label2 = new QLabel(QStringLiteral("Import facturi clienti din Quorvela"), this);
    Label2->setObjectName(QStringLiteral("Label2"));
    QFont lf(QStringLiteral("Segoe UI"), 12);
    lf.setBold(true);
    Label2->setFont(lf);
    QPalette lp = Label2->palette();
    lp.setColor(QPalette::WindowText, Qt::red);
    Label2->setPalette(lp);
    place(Label2, 8, 0);

    ButtonFactPreluate = button("ButtonFactPreluate", "Vezi facturi preluate", this, 8, 24, 113, 25);
    ButtonPreiaFactQuorvela = button("ButtonPreiaFactQuorvela", "Preia facturi din Quorvela", this, 144, 24, 137, 25);
    ButtonMutaFactCurenta = button("ButtonMutaFactCurenta", "Muta factura curenta in QEM", this, 304, 24, 178, 25);
    ButtonMutaToateFacturile =
        button("ButtonMutaToateFacturile", "Muta toate facturile in QEM", this, 505, 24, 176, 25);
    Button2 = button("Button2", "Vezi Json factura curenta", this, 768, 24, 145, 25);

    ProgressMutaToate = new QProgressBar(this);
    ProgressMutaToate->setObjectName(QStringLiteral("ProgressMutaToate"));
    ProgressMutaToate->setFormat(QStringLiteral("Factura %v din %m"));
    place(ProgressMutaToate, 930, 24, 220, 25);
    ProgressMutaToate->setAccessibleName(QStringLiteral("Progres mutare"));
    ProgressMutaToate->hide();
    ButtonOpresteMutarea = button("ButtonOpresteMutarea", "Opreste", this, 1160, 24, 80, 25);
    ButtonOpresteMutarea->hide();
    // While a fetch waits for the back office: how much of the answer has arrived.
    LabelPreluare = new QLabel(this);
    LabelPreluare->setObjectName(QStringLiteral("LabelPreluare"));
    place(LabelPreluare, 930, 28, 220, 17);
    LabelPreluare->hide();
    LabelUltimaRulare = new qv::import::RunStatusLine(this);
    place(LabelUltimaRulare, 930, 28, 346, 17);
    for (QWidget* busy : {static_cast<QWidget*>(ProgressMutaToate), static_cast<QWidget*>(ButtonOpresteMutarea),
                          static_cast<QWidget*>(LabelPreluare)})
        LabelUltimaRulare->giveWayTo(busy);

    // Datasets, all on the QEM connection.
    dsConfigQuorvela = new Query(QStringLiteral("dsConfigQuorvela"), dmCon->conQem, this);
    dsConfigQuorvela->setSql({"select * ", "from config_quorvela", ";"});
    declareFields(*dsConfigQuorvela, "user_quorvela, pass_quorvela, base_url_quorvela long text");

    dsIdFactMax = new Query(QStringLiteral("dsIdFactMax"), dmCon->conQem, this);
    dsIdFactMax->setSql({"select max(id_fact) as id_fact_max", "from log_quorvela", "where api_end_point = :pApiEndPoint",
                         ";", "--select max(id_fact) as id_fact_max", "--from log_quorvela", "--;"});
    declareFields(*dsIdFactMax, "id_fact_max 64-bit integer");
    dsIdFactMax->setReadOnly(true);

    dsLogQuorvela = new Query(QStringLiteral("dsLogQuorvela"), dmCon->conQem, this);
    dsLogQuorvela->setSql(qv::import::listQuerySql());
    // Declared in the order the grid shows the columns.
    declareFields(*dsLogQuorvela,
                  "id_fact 64-bit integer; data_preluare_json datetime; err_la_import long text; "
                  "api_end_point text(3); data_doc_json date; nr_doc_json, partener_json long text; "
                  "data_doc_qem date; tip_doc_qem text(7); nr_doc_qem text(15); partener_qem text(100)");
    dsLogQuorvela->setReadOnly(true);
    // An id may be used by both channels: a row is the invoice of one channel.
    dsLogQuorvela->setKeyFields({QStringLiteral("id_fact"), QStringLiteral("api_end_point")});
    dsLogQuorvela->setKeyRecordSql(qv::import::listRecordSql());

    dsLogQuorvelaUnu = new Query(QStringLiteral("dsLogQuorvelaUnu"), dmCon->conQem, this);
    // Bound to the invoice an action started with, never to whatever row is current when it gets there; a
    // log row without a channel is one invoice too.
    dsLogQuorvelaUnu->setSql({"select id_fact,", "       api_end_point,", "       err_la_import,", "       fact_c_json",
                              "from log_quorvela", "where id_fact       = :id_fact",
                              "  and api_end_point is not distinct from :api_end_point", ";"});
    // The id is 64-bit end to end: a 32-bit parameter would look up the wrong invoice past 2147483647.
    dsLogQuorvelaUnu->declareParam(QStringLiteral("id_fact"), ParamType::LargeInt);
    declareFields(*dsLogQuorvelaUnu,
                  "id_fact 64-bit integer; api_end_point text(3); err_la_import, fact_c_json long text");

    o_quorvela_fact_ins = new StoredProc(QStringLiteral("o_quorvela_fact_ins"), dmCon->conQem, this);
    // The channel picks the invoice when both channels use the id.
    o_quorvela_fact_ins->setSql(QStringLiteral("SELECT * FROM o_quorvela_fact_ins(:pemitent, :pidfact, :papiendpoint)"));
    o_quorvela_fact_ins->declareParam(QStringLiteral("pidfact"), ParamType::LargeInt);

    cxGrid1 = new qv::grid::DataGrid(this);
    cxGrid1->setObjectName(QStringLiteral("cxGrid1"));
    qv::grid::GridView* view = cxGrid1->view();
    view->setObjectName(QStringLiteral("cxGrid1DBTableView1"));
    view->setDataSet(dsLogQuorvela);
    // The kind of each refusal, for grouping the refused invoices by what is wrong with them.
    view->addDerivedColumn(QStringLiteral("motiv_refuz"), QStringLiteral("err_la_import"),
                           &qv::import::refusalKindLabelOf);
    cxGrid1->setGridStyleSheet(dmCon->GridTableViewStyleSheetDevExpress);
    const std::pair<const char*, int> widths[] = {
        {"id_fact", 97},       {"data_preluare_json", 140}, {"err_la_import", 257}, {"api_end_point", 91},
        {"data_doc_json", 100}, {"nr_doc_json", 100},      {"partener_json", 100}, {"data_doc_qem", 100},
        {"tip_doc_qem", 100},  {"nr_doc_qem", 100},        {"partener_qem", 100}, {"motiv_refuz", 200}};
    for (const auto& [name, w] : widths) view->setColumnWidth(QString::fromLatin1(name), w);
    // The clerk's own arrangement of the list, kept between runs; the import error read in full below it.
    view->setLayoutFile(appDataFolder() + QStringLiteral("/GridImportFactCI.json"));
    cxGrid1->setDetailColumn(QStringLiteral("err_la_import"));
    view->setAccessibleName(QStringLiteral("Facturi preluate"));
    place(cxGrid1, 8, 55, 1268, 479);
    anchor(cxGrid1, AnchorLeft | AnchorTop | AnchorRight | AnchorBottom);

    // On the title line, right of the title.
    listCounter = new qv::import::ListCounter(dsLogQuorvela, this);
    PanelContoare = new qv::import::CountsBar(listCounter, view, this);
    place(PanelContoare, 360, 0, 916, 22);
    anchor(PanelContoare, AnchorLeft | AnchorTop | AnchorRight);

    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setReadOnly(false);
    Memo1->setTabChangesFocus(true);   // Tab leaves the log for the next control, as everywhere else
    Memo1->setAccessibleName(QStringLiteral("Jurnal import"));
    place(Memo1, 8, 540, 1268, 114);
    anchor(Memo1, AnchorLeft | AnchorRight | AnchorBottom);

    // The grid's Tab stop is its view.
    setTabOrder(Memo1, cxGrid1->view());
    setTabOrder(cxGrid1->view(), ButtonFactPreluate);
    setTabOrder(ButtonFactPreluate, Button2);
    setTabOrder(Button2, ButtonPreiaFactQuorvela);
    setTabOrder(ButtonPreiaFactQuorvela, ButtonMutaToateFacturile);
    setTabOrder(ButtonMutaToateFacturile, ButtonMutaFactCurenta);
    setTabOrder(ButtonMutaFactCurenta, ButtonOpresteMutarea);
    setTabOrder(ButtonOpresteMutarea, PanelContoare->ButtonDeMutat);
    setTabOrder(PanelContoare->ButtonDeMutat, PanelContoare->ButtonRefuzate);
    setTabOrder(PanelContoare->ButtonRefuzate, PanelContoare->ButtonInQem);

    connectGuarded(ButtonFactPreluate, &QPushButton::clicked, this, &TfQuorvelaImportFactCI::ButtonFactPreluateClick);
    connectGuarded(ButtonPreiaFactQuorvela, &QPushButton::clicked, this,
                   &TfQuorvelaImportFactCI::ButtonPreiaFactQuorvelaClick);
    connectGuarded(ButtonMutaFactCurenta, &QPushButton::clicked, this,
                   &TfQuorvelaImportFactCI::ButtonMutaFactCurentaClick);
    connectGuarded(ButtonMutaToateFacturile, &QPushButton::clicked, this,
                   &TfQuorvelaImportFactCI::ButtonMutaToateFacturileClick);
    connectGuarded(Button2, &QPushButton::clicked, this, &TfQuorvelaImportFactCI::Button2Click);
    // Opreste answers while a statement waits: it only asks for a stop, so it may run in the middle of one.
    connectGuardedNow(ButtonOpresteMutarea, &QPushButton::clicked, this,
                      &TfQuorvelaImportFactCI::ButtonOpresteMutareaClick);
    answersDuringWait(ButtonOpresteMutarea);

    // A row opens its invoice as a clerk reads it: double-click, Ctrl+Enter, or the rows' menu.
    connect(cxGrid1->view(), &qv::grid::GridView::recordActivated, this, [this] { handle(this, [this] { ShowInvoiceView(); }); });
    auto* viewInvoice = new QAction(QStringLiteral("Vezi factura"), this);
    viewInvoice->setObjectName(QStringLiteral("ActionVeziFactura"));
    connectGuarded(viewInvoice, &QAction::triggered, this, &TfQuorvelaImportFactCI::ShowInvoiceView);
    cxGrid1->view()->addRecordAction(viewInvoice);
}

TfQuorvelaImportFactCI::~TfQuorvelaImportFactCI() = default;

void TfQuorvelaImportFactCI::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    if (!shownOnce_) {
        shownOnce_ = true;
        Memo1->setFocus();
    }
    if (!e->spontaneous()) guarded([this] { showLastUnattendedRun(); });
}

void TfQuorvelaImportFactCI::showLastUnattendedRun() {
    // What the scheduled fetch did since the window last told it, once per run.
    const std::optional<qv::import::LastRun> run = qv::import::readLastRun(qv::import::unattendedLogPath());
    if (!run || run->started == lastUnattendedRunShown_) return;
    lastUnattendedRunShown_ = run->started;
    for (const QString& line : qv::import::lastRunLines(*run)) appendLog(line);
    // The list, when open, shows the invoices that run stored.
    if (dsLogQuorvela->isActive() && !fetching_ && !movingAll_) dsLogQuorvela->refresh();
}

void TfQuorvelaImportFactCI::appendLog(const QString& line) {
    Memo1->appendPlainText(line);
    // Without scroll bars the newest line must be the one in sight.
    Memo1->verticalScrollBar()->setValue(Memo1->verticalScrollBar()->maximum());
}

void TfQuorvelaImportFactCI::showRunSummary(const QStringList& lines, const QString& status) {
    for (const QString& line : lines) appendLog(line);
    LabelUltimaRulare->showRun(status, lines);
}

void TfQuorvelaImportFactCI::openOrRefreshList() {
    if (dsLogQuorvela->isActive())
        dsLogQuorvela->refresh();
    else
        dsLogQuorvela->open();
}

void TfQuorvelaImportFactCI::ButtonFactPreluateClick() { openOrRefreshList(); }

void TfQuorvelaImportFactCI::Button2Click() {
    // With no current record there is no invoice to show: a file named ".json" beside the folder helps
    // nobody.
    if (!dsLogQuorvela->isActive() || dsLogQuorvela->isEmpty() || dsLogQuorvela->recNo() < 0)
        throw qv::AppError(kNoRecords);
    const Query::Key key = dsLogQuorvela->keyOf(dsLogQuorvela->recNo());
    const QString path = appDataFolder() + QLatin1Char('/') + QString::fromStdString(key[0].value_or(std::string())) +
                         QStringLiteral(".json");
    openLogRow(key);
    if (dsLogQuorvelaUnu->isEmpty()) {
        dsLogQuorvelaUnu->close();
        throw qv::AppError(QStringLiteral("Factura %1 nu mai este in baza de date.").arg(invoiceName(key)));
    }
    const std::string_view json = dsLogQuorvelaUnu->fieldByName(QStringLiteral("fact_c_json")).raw();
    QSaveFile file(path);
    QByteArray bytes("\xEF\xBB\xBF", 3);
    bytes.append(json.data(), qsizetype(json.size()));
    bytes.append("\r\n", 2);
    // The invoice names a client: the user's alone, like the folder it is in.
    if (!openOwnerOnly(file) || file.write(bytes) != bytes.size() || !file.commit())
        throw qv::AppError(QStringLiteral("Nu pot scrie fisierul %1: %2").arg(path, file.errorString()));
    openWithDesktop(path);  // no program for .json is not the user's problem here
    dsLogQuorvelaUnu->close();
}

void TfQuorvelaImportFactCI::openLogRow(const Query::Key& key) {
    if (dsLogQuorvelaUnu->isActive()) dsLogQuorvelaUnu->close();
    dsLogQuorvelaUnu->paramByName(QStringLiteral("id_fact")).setRawText(key[0]);
    dsLogQuorvelaUnu->paramByName(QStringLiteral("api_end_point")).setRawText(key[1]);
    dsLogQuorvelaUnu->open();
}

QString TfQuorvelaImportFactCI::invoiceName(const Query::Key& key) {
    return key[1] ? QStringLiteral("cu idFact \"%1\" (%2)").arg(QString::fromStdString(key[0].value_or(std::string())),
                                                                 QString::fromStdString(*key[1]))
                  : QStringLiteral("cu idFact \"%1\" (fara canal)").arg(QString::fromStdString(key[0].value_or(std::string())));
}

void TfQuorvelaImportFactCI::ButtonPreiaFactQuorvelaClick() {
    if (fetching_) return;
    if (dsConfigQuorvela->isActive()) dsConfigQuorvela->close();
    dsConfigQuorvela->open();
    if (dsConfigQuorvela->isEmpty()) throw qv::AppError("Nu aveti configurata tabela config_quorvela.");

    // The window answers while the back office is asked: the buttons that would start a second run, or
    // move invoices under it, wait; "Opreste" ends the call under way.
    QPushButton* const busy[] = {ButtonPreiaFactQuorvela, ButtonMutaFactCurenta, ButtonMutaToateFacturile};
    for (QPushButton* b : busy) b->setEnabled(false);
    fetching_ = true;
    fProc_Quorvela->clearStop();
    ButtonOpresteMutarea->setToolTip(QStringLiteral("Opreste preluarea; ce s-a salvat ramane"));
    ButtonOpresteMutarea->show();
    LabelPreluare->clear();
    LabelPreluare->show();
    const QMetaObject::Connection progress =
        connect(fProc_Quorvela, &TfProc_Quorvela::received, this, [this](quint64 bytes) {
            LabelPreluare->setText(QStringLiteral("Preluare %1: %2 primiti").arg(fetchingChannel_, qv::import::sizeText(bytes)));
        });
    struct Restore {
        TfQuorvelaImportFactCI* w;
        QPushButton* const* buttons;
        QMetaObject::Connection progress;
        ~Restore() {
            QObject::disconnect(progress);
            for (int i = 0; i < 3; ++i) buttons[i]->setEnabled(true);
            w->fetching_ = false;
            w->ButtonOpresteMutarea->hide();
            w->LabelPreluare->hide();
        }
    } restore{this, busy, progress};

    qv::import::ConfigRow config;
    config.baseUrl = dsConfigQuorvela->fieldByName(QStringLiteral("base_url_quorvela")).asString();
    config.user = dsConfigQuorvela->fieldByName(QStringLiteral("user_quorvela")).asString();
    config.password = dsConfigQuorvela->fieldByName(QStringLiteral("pass_quorvela")).asString();
    qv::import::FetchOptions options;
    options.client = fProc_Quorvela->client();
    options.channelStarted = [this](const QString& channel) { fetchingChannel_ = channel; };
    const qv::import::FetchResult result =
        qv::import::runFetch(*dmCon->conQem, config, [this](const QString& line) { appendLog(line); }, options);
    // What the run did, after its own lines; a run that could not start (another fetch) said so already.
    if (!result.busy)
        showRunSummary(qv::import::fetchSummaryLines(qv::import::fetchOutcomeOf(result)),
                       qv::import::fetchStatusText(qv::import::fetchOutcomeOf(result), QTime::currentTime()));
    openOrRefreshList();
}

void TfQuorvelaImportFactCI::stopWork() {
    stopRequested_ = true;
    if (fProc_Quorvela) fProc_Quorvela->requestStop();
    // "Move all" stops after the invoice under way; anything else stops the statement it waits for (the
    // storing of an answer leaves nothing of that answer).
    if (!movingAll_ && dmCon && dmCon->conQem) dmCon->conQem->cancel();
}

void TfQuorvelaImportFactCI::databaseWaits(std::chrono::milliseconds waited) {
    // A statement that takes its time is shown as such, with a way to stop it; quick ones show nothing.
    if (waited < std::chrono::seconds(1) || !isVisible() || movingAll_) return;
    LabelPreluare->setText(QStringLiteral("Baza de date lucreaza de %1 s...").arg(waited.count() / 1000));
    LabelPreluare->show();
    if (!ButtonOpresteMutarea->isVisible()) {
        ButtonOpresteMutarea->setToolTip(QStringLiteral("Opreste comanda din baza de date; ce s-a salvat ramane"));
        ButtonOpresteMutarea->show();
        // Shown for this statement only: hidden once the wait is over, unless a run still needs it.
        qv::wait::whenIdle(this, [this] {
            if (movingAll_ || fetching_) return;
            ButtonOpresteMutarea->hide();
            LabelPreluare->hide();
        });
    }
}

TfQuorvelaImportFactCI::MoveOutcome TfQuorvelaImportFactCI::moveInvoice(const Query::Key& key, bool inLoop) {
    const QString idText = QString::fromStdString(key[0].value_or(std::string()));
    const QString goneLine = QStringLiteral("Factura %1 nu mai este in lista; nu a fost mutata").arg(invoiceName(key));
    const int nrDocCol = dsLogQuorvela->fieldIndex(QStringLiteral("nr_doc_qem"));
    const int errCol = dsLogQuorvela->fieldIndex(QStringLiteral("err_la_import"));
    auto hasDocument = [&](const std::vector<int>& rows) {
        for (int r : rows)
            if (!dsLogQuorvela->isNull(r, nrDocCol)) return true;
        return false;
    };
    std::vector<int> rows = dsLogQuorvela->rowsOfKey(key);
    if (rows.empty()) {
        appendLog(goneLine);
        return MoveOutcome::Gone;
    }
    if (hasDocument(rows)) {
        if (inLoop) return MoveOutcome::InQem;
        throw qv::AppError("Factura exista in QEM.");
    }
    const bool hadError = !dsLogQuorvela->isNull(rows.front(), errCol);

    // The invoice's own log row, found by its key: false when it is no longer there.
    auto writeError = [&](const std::optional<QString>& message) {
        openLogRow(key);
        if (dsLogQuorvelaUnu->isEmpty()) {
            dsLogQuorvelaUnu->close();
            return false;
        }
        dsLogQuorvelaUnu->edit();
        if (message)
            dsLogQuorvelaUnu->setFieldValue(QStringLiteral("err_la_import"), *message);
        else
            dsLogQuorvelaUnu->setFieldValue(QStringLiteral("err_la_import"), QString());
        dsLogQuorvelaUnu->post();
        dsLogQuorvelaUnu->close();
        return true;
    };
    MoveOutcome outcome = MoveOutcome::Refused;
    try {
        o_quorvela_fact_ins->paramByName(QStringLiteral("pemitent")).setAsString(dmCon->glUser);
        o_quorvela_fact_ins->paramByName(QStringLiteral("pidfact")).setRawText(key[0]);
        // A row without a channel is asked for without one, not for the channel "".
        o_quorvela_fact_ins->paramByName(QStringLiteral("papiendpoint")).setRawText(key[1]);
        o_quorvela_fact_ins->execute();
        outcome = MoveOutcome::Moved;
        appendLog(QStringLiteral("S-a importat factura cu idFact \"%1\"").arg(idText));
        if (hadError) writeError(std::nullopt);
    } catch (const std::exception& e) {
        if (outcome == MoveOutcome::Moved) throw;   // clearing the old error failed: the transfer itself stands
        const auto* db = dynamic_cast<const qv::pg::DbError*>(&e);
        // Stopped by the clerk: said in the clerk's words, not the server's.
        const QString message = db && db->sqlState() == "57014"
                                    ? QStringLiteral("Mutarea a fost oprita de utilizator; factura nu a fost mutata")
                                    : QString::fromUtf8(e.what());
        const QString line = QStringLiteral("Eroare import idFact \"%1\" - %2").arg(idText, message);
        if (qv::import::transferRefusalIsTransient(db ? db->sqlState() : std::string())) {
            // Another clerk is moving it right now, or the connection went: nothing about the invoice to
            // remember.
            appendLog(line);
            outcome = MoveOutcome::NotNow;
        } else {
            // The invoice is judged on its state now: one that got its document meanwhile (moved by another
            // clerk, or matched by the document of another row just moved) is not refused.
            bool nowInQem = false;
            bool recorded = false;
            try {
                dsLogQuorvela->refreshKeys({key});
                rows = dsLogQuorvela->rowsOfKey(key);
                nowInQem = hasDocument(rows);
                if (!nowInQem) recorded = writeError(message);
            } catch (...) {
                // The error could not be recorded against the row (the server went away, say): the user
                // still learns why this invoice did not move before the operation stops.
                appendLog(line);
                throw;
            }
            if (nowInQem) {
                if (inLoop) return MoveOutcome::InQem;
                throw qv::AppError("Factura exista in QEM.");
            }
            if (!recorded) {
                appendLog(line);
                appendLog(goneLine);
                dsLogQuorvela->refreshKeys({key});
                return MoveOutcome::Gone;
            }
            appendLog(line);
        }
    }
    // The moved row, and every row the new document now matches, read again in place.
    dsLogQuorvela->refreshKeys({key});
    return outcome;
}

void TfQuorvelaImportFactCI::ButtonMutaFactCurentaClick() {
    if (!dsLogQuorvela->isActive() || dsLogQuorvela->isEmpty() || dsLogQuorvela->recNo() < 0)
        throw qv::AppError(kNoRecords);
    // The invoice is the one current now; whatever becomes current while the transfer waits changes nothing.
    const Query::Key key = dsLogQuorvela->keyOf(dsLogQuorvela->recNo());
    // One connection for the transfer and the reads after it, instead of one for each statement.
    Connection::Hold hold(*dmCon->conQem);
    moveInvoice(key, false);
}

void TfQuorvelaImportFactCI::ButtonOpresteMutareaClick() { stopWork(); }


void TfQuorvelaImportFactCI::ButtonMutaToateFacturileClick() {
    if (movingAll_) return;
    if (!dsLogQuorvela->isActive() || dsLogQuorvela->isEmpty()) throw qv::AppError(kNoRecords);

    // The loop lets the window take clicks between invoices: a second fetch or move started from inside
    // it would step two loops through one list, so those buttons wait until it ends.
    QPushButton* const busy[] = {ButtonPreiaFactQuorvela, ButtonMutaFactCurenta, ButtonMutaToateFacturile};
    for (QPushButton* b : busy) b->setEnabled(false);
    movingAll_ = true;
    stopRequested_ = false;
    // What the grid shows is the list the loop works through: its filter, sort and grouping stay as they are
    // until the loop ends.
    cxGrid1->view()->setLayoutLocked(true);
    struct Restore {
        TfQuorvelaImportFactCI* w;
        QPushButton* const* buttons;
        ~Restore() {
            for (int i = 0; i < 3; ++i) buttons[i]->setEnabled(true);
            w->movingAll_ = false;
            w->cxGrid1->view()->setLayoutLocked(false);
            w->ProgressMutaToate->hide();
            w->ButtonOpresteMutarea->hide();
        }
    } restore{this, busy};

    // One connection for the whole loop instead of one per statement.
    Connection::Hold hold(*dmCon->conQem);
    // The list as it is now: invoices fetched since it was read are moved too.
    dsLogQuorvela->refresh();

    // The invoices in the order and under the filter the grid shows now (grouped order when grouped), by
    // key: a whole re-read of the list (a row that now matches two documents) moves rows, never invoices.
    cxGrid1->view()->focusFirst();
    std::vector<Query::Key> keys;
    keys.reserve(cxGrid1->view()->records().size());
    for (int row : cxGrid1->view()->records()) keys.push_back(dsLogQuorvela->keyOf(row));
    const int n = int(keys.size());

    ProgressMutaToate->setRange(0, n);
    ProgressMutaToate->setValue(0);
    ProgressMutaToate->show();
    ButtonOpresteMutarea->setToolTip(QStringLiteral("Opreste mutarea dupa factura curenta"));
    ButtonOpresteMutarea->show();

    // The window catches up between invoices ten times a second: painting the list and the log after
    // every one of thousands of quick transfers would cost more than the transfers themselves.
    QElapsedTimer sinceEvents;
    sinceEvents.start();
    qv::import::MoveAllOutcome outcome;
    outcome.listed = n;
    for (int i = 0; i < n && !stopRequested_; ++i) {
        switch (moveInvoice(keys[size_t(i)], true)) {
        case MoveOutcome::Moved: ++outcome.moved; break;
        case MoveOutcome::Refused: ++outcome.refused; break;
        case MoveOutcome::NotNow: ++outcome.busy; break;
        case MoveOutcome::InQem: ++outcome.skippedInQem; break;
        case MoveOutcome::Gone: ++outcome.skippedGone; break;
        }
        if (sinceEvents.elapsed() >= 100 || i + 1 == n) {
            ProgressMutaToate->setValue(i + 1);
            QApplication::processEvents();
            sinceEvents.restart();
        }
    }
    if (stopRequested_) appendLog(QStringLiteral("Mutarea a fost oprita de utilizator."));
    outcome.stopped = stopRequested_;
    showRunSummary(qv::import::moveAllSummaryLines(outcome), qv::import::moveAllStatusText(outcome, QTime::currentTime()));
}

// ---------------------------------------------------------------- the invoice view

qv::import::InvoiceRow TfQuorvelaImportFactCI::invoiceRowOf(const Query::Key& key) {
    const std::vector<int> rows = dsLogQuorvela->rowsOfKey(key);
    if (rows.empty()) throw qv::AppError("Factura nu mai este in lista.");
    const int r = rows.front();
    auto text = [&](const char* name) {
        const int col = dsLogQuorvela->fieldIndex(QString::fromLatin1(name));
        const std::string_view v = dsLogQuorvela->rawValue(r, col);
        return dsLogQuorvela->isNull(r, col) ? QString() : QString::fromUtf8(v.data(), qsizetype(v.size()));
    };
    qv::import::InvoiceRow row;
    row.idFact = text("id_fact");
    row.channel = text("api_end_point");
    row.errLaImport = text("err_la_import");
    row.inQem = !dsLogQuorvela->isNull(r, dsLogQuorvela->fieldIndex(QStringLiteral("nr_doc_qem")));
    row.dataDocQem = text("data_doc_qem");
    row.tipDocQem = text("tip_doc_qem");
    row.nrDocQem = text("nr_doc_qem");
    row.partenerQem = text("partener_qem");
    // The stored JSON, read as "Vezi Json factura curenta" reads it.
    openLogRow(key);
    if (!dsLogQuorvelaUnu->isEmpty()) {
        const FieldRef json = dsLogQuorvelaUnu->fieldByName(QStringLiteral("fact_c_json"));
        if (!json.isNull()) row.factCJson = std::string(json.raw());
    }
    dsLogQuorvelaUnu->close();
    return row;
}

void TfQuorvelaImportFactCI::ShowInvoiceView() {
    if (!dsLogQuorvela->isActive() || dsLogQuorvela->isEmpty() || dsLogQuorvela->recNo() < 0)
        throw qv::AppError(kNoRecords);
    auto* view = findChild<TfFacturaQuorvela*>(QStringLiteral("fFacturaQuorvela"), Qt::FindDirectChildrenOnly);
    if (!view) view = new TfFacturaQuorvela(this);   // a window of its own, owned by this one
    // The invoice is its key (id and channel), taken now: the list may be read again, sorted or filtered
    // while the view is open, and an id alone can name an invoice of each channel.
    const Query::Key key = dsLogQuorvela->keyOf(dsLogQuorvela->recNo());
    view->setMover([this, view, key] {
        if (movingAll_) throw qv::AppError("Asteptati sa se termine mutarea tuturor facturilor.");
        if (fetching_) throw qv::AppError("Asteptati sa se termine preluarea facturilor.");
        if (!dsLogQuorvela->isActive() || dsLogQuorvela->rowsOfKey(key).empty())
            throw qv::AppError("Factura nu mai este in lista.");
        {
            Connection::Hold hold(*dmCon->conQem);
            try {
                moveInvoice(key, false);
            } catch (...) {
                // The view still shows what the database holds now, then the error is told.
                try {
                    view->load(invoiceRowOf(key));
                } catch (...) {
                }
                throw;
            }
        }
        // The list's focus follows the invoice the clerk moved, as it did before the view opened.
        const std::vector<int> rows = dsLogQuorvela->rowsOfKey(key);
        if (rows.empty()) throw qv::AppError("Factura nu mai este in lista.");
        if (!cxGrid1->view()->focusRecord(rows.front())) dsLogQuorvela->setRecNo(rows.front());   // hidden by the filter
        view->load(invoiceRowOf(key));
    });
    view->load(invoiceRowOf(key));
    view->show();
    view->raise();
    view->activateWindow();
}
