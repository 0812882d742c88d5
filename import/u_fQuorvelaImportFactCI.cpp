#include "import/u_fQuorvelaImportFactCI.h"

#include <QAction>
#include <QApplication>
#include <QByteArray>
#include <QPointer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollBar>
#include <QShowEvent>
#include <QTime>
#include <QTimer>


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
#include "import/backoffice_client.h"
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

    // The log row of one invoice; the worker's jobs read and write it through a query made alike.
    dsLogQuorvelaUnu = qv::import::makeLogRowQuery(dmCon->conQem, this);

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
    // Opreste answers while an action runs: it only asks for a stop.
    connectGuarded(ButtonOpresteMutarea, &QPushButton::clicked, this, &TfQuorvelaImportFactCI::ButtonOpresteMutareaClick);

    // A row opens its invoice as a clerk reads it: double-click, Ctrl+Enter, or the rows' menu.
    connect(cxGrid1->view(), &qv::grid::GridView::recordActivated, this, [this] { guarded([this] { ShowInvoiceView(); }); });
    auto* viewInvoice = new QAction(QStringLiteral("Vezi factura"), this);
    viewInvoice->setObjectName(QStringLiteral("ActionVeziFactura"));
    connectGuarded(viewInvoice, &QAction::triggered, this, &TfQuorvelaImportFactCI::ShowInvoiceView);
    cxGrid1->view()->addRecordAction(viewInvoice);

    // Busy: everything that would start a second action, or change the list the action works on, waits;
    // Opreste, scrolling, selecting, reading and copying the list go on.
    busy_ = new qv::ui::BusyState(this);
    busy_->setObjectName(QStringLiteral("busyState"));
    for (QWidget* w : {static_cast<QWidget*>(ButtonFactPreluate), static_cast<QWidget*>(ButtonPreiaFactQuorvela),
                       static_cast<QWidget*>(ButtonMutaFactCurenta), static_cast<QWidget*>(ButtonMutaToateFacturile),
                       static_cast<QWidget*>(Button2), static_cast<QWidget*>(PanelContoare)})
        busy_->addWaiting(w);
    busy_->addWaiting(viewInvoice);
    busy_->addLock([this](bool on) {
        cxGrid1->view()->setLayoutLocked(on);
        if (auto* v = findChild<TfFacturaQuorvela*>(QStringLiteral("fFacturaQuorvela"), Qt::FindDirectChildrenOnly))
            v->setMoveAllowed(!on);
    });
    // A statement that takes its time is shown as such, with a way to stop it; quick ones show nothing.
    slowTimer_ = new QTimer(this);
    slowTimer_->setInterval(250);
    connect(slowTimer_, &QTimer::timeout, this, [this] { showSlowStatement(); });
}

TfQuorvelaImportFactCI::~TfQuorvelaImportFactCI() {
    // A job still running for this window is stopped: nothing of it is wanted any more.
    if (fetchClient_) fetchClient_->requestStop();
    if (isBusy() && dmCon) dmCon->worker->cancel();
}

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
    if (dsLogQuorvela->isActive() && !isBusy()) {
        enterBusy(Action::ReadList);
        readList([this] { leaveBusy(); });
    }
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

// ---------------------------------------------------------------- busy

void TfQuorvelaImportFactCI::enterBusy(Action a) {
    action_ = a;
    stopRequested_ = false;
    busy_->enter();
    slowTimer_->start();
}

void TfQuorvelaImportFactCI::leaveBusy() {
    if (action_ == Action::None) return;
    action_ = Action::None;
    slowTimer_->stop();
    dmCon->worker->release();
    ProgressMutaToate->hide();
    ButtonOpresteMutarea->hide();
    LabelPreluare->hide();
    busy_->leave();
    emit idle();
}

void TfQuorvelaImportFactCI::failAction(const std::exception_ptr& error) {
    leaveBusy();
    guarded([&] { std::rethrow_exception(error); });
}

void TfQuorvelaImportFactCI::showSlowStatement() {
    const std::chrono::milliseconds waited = dmCon->worker->waited();
    if (waited < std::chrono::seconds(1) || !isVisible() || action_ == Action::MoveAll) return;
    LabelPreluare->setText(QStringLiteral("Baza de date lucreaza de %1 s...").arg(waited.count() / 1000));
    LabelPreluare->show();
    if (!ButtonOpresteMutarea->isVisible()) {
        ButtonOpresteMutarea->setToolTip(QStringLiteral("Opreste comanda din baza de date; ce s-a salvat ramane"));
        ButtonOpresteMutarea->show();
    }
}

void TfQuorvelaImportFactCI::stopWork() {
    if (!isBusy()) return;
    stopRequested_ = true;
    // "Move all" stops after the invoice under way; anything else stops what it waits for (the storing of an
    // answer leaves nothing of that answer).
    if (action_ == Action::MoveAll) return;
    if (fetchClient_) fetchClient_->requestStop();
    dmCon->worker->cancel();
}

void TfQuorvelaImportFactCI::endSoon() {
    if (!isBusy()) return;
    stopRequested_ = true;
    if (fetchClient_) fetchClient_->requestStop();
}

void TfQuorvelaImportFactCI::ButtonOpresteMutareaClick() { stopWork(); }

// ---------------------------------------------------------------- the list

void TfQuorvelaImportFactCI::readList(std::function<void()> then) {
    const Query::ReadPlan plan = dsLogQuorvela->readPlan();
    dmCon->worker->submit<Result>(
        dmCon->conQem->settings(), [plan](Connection& c) { return Query::readRows(c, plan); }, this,
        [this, then = std::move(then)](qv::pg::Outcome<Result>& rows) {
            if (rows.failed()) return failAction(rows.error());
            try {
                dsLogQuorvela->applyRows(std::move(rows.get()));
            } catch (...) {
                return failAction(std::current_exception());
            }
            then();
        },
        true);
}

void TfQuorvelaImportFactCI::ButtonFactPreluateClick() {
    if (isBusy()) return;
    enterBusy(Action::ReadList);
    readList([this] { leaveBusy(); });
}

// ---------------------------------------------------------------- one invoice's JSON

void TfQuorvelaImportFactCI::readInvoiceJson(const Query::Key& key,
                                             std::function<void(const std::optional<std::string>&)> then) {
    dmCon->worker->submit<std::optional<std::string>>(
        dmCon->conQem->settings(),
        [key](Connection& c) -> std::optional<std::string> {
            QObject holder;
            Query* row = qv::import::makeLogRowQuery(&c, &holder);
            qv::import::openLogRow(*row, key);
            if (row->isEmpty()) return std::nullopt;
            const FieldRef json = row->fieldByName(QStringLiteral("fact_c_json"));
            return json.isNull() ? std::string() : std::string(json.raw());
        },
        this,
        [this, then = std::move(then)](qv::pg::Outcome<std::optional<std::string>>& json) {
            if (json.failed()) return failAction(json.error());
            then(json.get());
        });
}

void TfQuorvelaImportFactCI::Button2Click() {
    if (isBusy()) return;
    // With no current record there is no invoice to show: a file named ".json" beside the folder helps
    // nobody.
    if (!dsLogQuorvela->isActive() || dsLogQuorvela->isEmpty() || dsLogQuorvela->recNo() < 0)
        throw qv::AppError(kNoRecords);
    const Query::Key key = dsLogQuorvela->keyOf(dsLogQuorvela->recNo());
    enterBusy(Action::ReadInvoice);
    readInvoiceJson(key, [this, key](const std::optional<std::string>& json) {
        leaveBusy();
        guarded([&] {
            if (!json) throw qv::AppError(QStringLiteral("Factura %1 nu mai este in baza de date.").arg(invoiceName(key)));
            const QString path = appDataFolder() + QLatin1Char('/') +
                                 QString::fromStdString(key[0].value_or(std::string())) + QStringLiteral(".json");
            QSaveFile file(path);
            QByteArray bytes("\xEF\xBB\xBF", 3);
            bytes.append(json->data(), qsizetype(json->size()));
            bytes.append("\r\n", 2);
            // The invoice names a client: the user's alone, like the folder it is in.
            if (!openOwnerOnly(file) || file.write(bytes) != bytes.size() || !file.commit())
                throw qv::AppError(QStringLiteral("Nu pot scrie fisierul %1: %2").arg(path, file.errorString()));
            openWithDesktop(path);  // no program for .json is not the user's problem here
        });
    });
}

QString TfQuorvelaImportFactCI::invoiceName(const Query::Key& key) { return qv::import::invoiceName(key); }

// ---------------------------------------------------------------- the fetch

void TfQuorvelaImportFactCI::ButtonPreiaFactQuorvelaClick() {
    if (isBusy()) return;
    // The window answers while the back office is asked: everything that would start a second action waits;
    // "Opreste" ends the call under way.
    enterBusy(Action::Fetch);
    ButtonOpresteMutarea->setToolTip(QStringLiteral("Opreste preluarea; ce s-a salvat ramane"));
    ButtonOpresteMutarea->show();
    LabelPreluare->clear();
    LabelPreluare->show();

    // The run's own client, with the waits the window's back-office client is given; its stop and progress
    // are the window's.
    fetchClient_ = std::make_shared<qv::backoffice::Client>(nullptr);
    qv::backoffice::Client* settingsFrom = fProc_Quorvela->client();
    fetchClient_->setTimeouts(settingsFrom->connectTimeout(), settingsFrom->readTimeout());
    fetchClient_->setDeadline(settingsFrom->deadline());
    connect(fetchClient_.get(), &qv::backoffice::Client::received, this, [this](quint64 bytes) {
        if (action_ == Action::Fetch)
            LabelPreluare->setText(QStringLiteral("Preluare %1: %2 primiti").arg(fetchingChannel_, qv::import::sizeText(bytes)));
    });
    qv::pg::Worker* worker = dmCon->worker;
    QPointer<TfQuorvelaImportFactCI> self(this);
    // Lines and the channel reach the window in the order the run writes them, before its result.
    auto toWindow = [worker, self](std::function<void()> f) {
        QMetaObject::invokeMethod(
            worker, [self, f = std::move(f)] { if (self) f(); }, Qt::QueuedConnection);
    };
    dmCon->worker->submit<qv::import::FetchResult>(
        dmCon->conQem->settings(),
        [client = fetchClient_, toWindow, self](Connection& c) {
            const std::optional<qv::import::ConfigRow> config = qv::import::readConfigRow(c);
            if (!config) throw qv::AppError(qv::import::kNoConfigRow);
            client->setConnection(&c);
            qv::import::FetchOptions options;
            options.client = client.get();
            options.channelStarted = [toWindow, self](const QString& channel) {
                toWindow([self, channel] { self->fetchingChannel_ = channel; });
            };
            return qv::import::runFetch(
                c, *config, [toWindow, self](const QString& line) { toWindow([self, line] { self->appendLog(line); }); },
                options);
        },
        this,
        [this](qv::pg::Outcome<qv::import::FetchResult>& result) {
            fetchClient_.reset();
            if (result.failed()) return failAction(result.error());
            fetchEnded(result.get());
        });
}

void TfQuorvelaImportFactCI::fetchEnded(const qv::import::FetchResult& result) {
    // What the run did, after its own lines; a run that could not start (another fetch) said so already.
    if (!result.busy)
        showRunSummary(qv::import::fetchSummaryLines(qv::import::fetchOutcomeOf(result)),
                       qv::import::fetchStatusText(qv::import::fetchOutcomeOf(result), QTime::currentTime()));
    ButtonOpresteMutarea->hide();
    LabelPreluare->hide();
    readList([this] { leaveBusy(); });
}

// ---------------------------------------------------------------- moving

void TfQuorvelaImportFactCI::moveInvoice(const Query::Key& key, bool inLoop,
                                         std::function<void(qv::import::MoveOutcome)> then) {
    using qv::import::MoveOutcome;
    // Judged on the list as it is now: an invoice that left it, or has its document, is not asked for.
    const int nrDocCol = dsLogQuorvela->fieldIndex(QStringLiteral("nr_doc_qem"));
    const int errCol = dsLogQuorvela->fieldIndex(QStringLiteral("err_la_import"));
    const std::vector<int> rows = dsLogQuorvela->rowsOfKey(key);
    if (rows.empty()) {
        appendLog(QStringLiteral("Factura %1 nu mai este in lista; nu a fost mutata").arg(invoiceName(key)));
        return then(MoveOutcome::Gone);
    }
    for (int r : rows)
        if (!dsLogQuorvela->isNull(r, nrDocCol)) {
            if (!inLoop) throw qv::AppError("Factura exista in QEM.");
            return then(MoveOutcome::InQem);
        }
    qv::import::MoveRequest request;
    request.key = key;
    request.user = dmCon->glUser;
    request.inLoop = inLoop;
    request.hadError = !dsLogQuorvela->isNull(rows.front(), errCol);
    request.rows = dsLogQuorvela->keyReadPlan();
    dmCon->worker->submit<qv::import::MoveResult>(
        dmCon->conQem->settings(), [request](Connection& c) { return qv::import::moveJob(c, request); }, this,
        [this, then = std::move(then)](qv::pg::Outcome<qv::import::MoveResult>& outcome) {
            if (outcome.failed()) return failAction(outcome.error());
            qv::import::MoveResult& result = outcome.get();
            for (const QString& line : result.lines) appendLog(line);
            const auto finish = [this, then, outcome = result.outcome, error = result.error] {
                if (error) return failAction(error);
                then(outcome);
            };
            // The moved row, and every row the new document matches, in place; rows that appeared or went
            // only a whole read puts in place.
            if (result.rows.empty() || dsLogQuorvela->applyKeyRows({result.key}, result.rows)) return finish();
            readList(finish);
        },
        true);
}

void TfQuorvelaImportFactCI::ButtonMutaFactCurentaClick() {
    if (isBusy()) return;
    if (!dsLogQuorvela->isActive() || dsLogQuorvela->isEmpty() || dsLogQuorvela->recNo() < 0)
        throw qv::AppError(kNoRecords);
    // The invoice is the one current now; whatever becomes current while the transfer runs changes nothing.
    const Query::Key key = dsLogQuorvela->keyOf(dsLogQuorvela->recNo());
    enterBusy(Action::Move);
    try {
        moveInvoice(key, false, [this](qv::import::MoveOutcome) { leaveBusy(); });
    } catch (...) {
        failAction(std::current_exception());
    }
}

void TfQuorvelaImportFactCI::ButtonMutaToateFacturileClick() {
    if (isBusy()) return;
    if (!dsLogQuorvela->isActive() || dsLogQuorvela->isEmpty()) throw qv::AppError(kNoRecords);

    // What the clerk saw when pressing the button, in the order shown (grouped order when grouped), by key:
    // taken before any statement, so nothing that happens later changes which invoices are moved; a whole
    // re-read of the list (a row that now matches two documents) moves rows, never invoices.
    moveAllKeys_.clear();
    moveAllKeys_.reserve(cxGrid1->view()->records().size());
    for (int row : cxGrid1->view()->records()) moveAllKeys_.push_back(dsLogQuorvela->keyOf(row));
    moveAllAt_ = 0;
    moveAllOutcome_ = {};
    moveAllOutcome_.listed = int(moveAllKeys_.size());

    enterBusy(Action::MoveAll);
    cxGrid1->view()->focusFirst();
    ProgressMutaToate->setRange(0, int(moveAllKeys_.size()));
    ProgressMutaToate->setValue(0);
    ProgressMutaToate->show();
    ButtonOpresteMutarea->setToolTip(QStringLiteral("Opreste mutarea dupa factura curenta"));
    ButtonOpresteMutarea->show();
    // The list as it is now, so that each invoice is judged on its state when its turn comes.
    readList([this] { moveAllNext(); });
}

void TfQuorvelaImportFactCI::moveAllNext() {
    using qv::import::MoveOutcome;
    if (stopRequested_ || moveAllAt_ >= moveAllKeys_.size()) return moveAllEnd();
    const Query::Key key = moveAllKeys_[moveAllAt_];
    moveInvoice(key, true, [this](MoveOutcome outcome) {
        switch (outcome) {
        case MoveOutcome::Moved: ++moveAllOutcome_.moved; break;
        case MoveOutcome::Refused: ++moveAllOutcome_.refused; break;
        case MoveOutcome::NotNow: ++moveAllOutcome_.busy; break;
        case MoveOutcome::InQem: ++moveAllOutcome_.skippedInQem; break;
        case MoveOutcome::Gone: ++moveAllOutcome_.skippedGone; break;
        }
        ProgressMutaToate->setValue(int(++moveAllAt_));
        moveAllNext();
    });
}

void TfQuorvelaImportFactCI::moveAllEnd() {
    if (stopRequested_) appendLog(QStringLiteral("Mutarea a fost oprita de utilizator."));
    moveAllOutcome_.stopped = stopRequested_;
    showRunSummary(qv::import::moveAllSummaryLines(moveAllOutcome_),
                   qv::import::moveAllStatusText(moveAllOutcome_, QTime::currentTime()));
    leaveBusy();
}

// ---------------------------------------------------------------- the invoice view

qv::import::InvoiceRow TfQuorvelaImportFactCI::invoiceRowOf(const Query::Key& key, const std::optional<std::string>& json) {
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
    if (json) row.factCJson = *json;
    return row;
}

void TfQuorvelaImportFactCI::ShowInvoiceView() {
    if (isBusy()) return;
    if (!dsLogQuorvela->isActive() || dsLogQuorvela->isEmpty() || dsLogQuorvela->recNo() < 0)
        throw qv::AppError(kNoRecords);
    auto* view = findChild<TfFacturaQuorvela*>(QStringLiteral("fFacturaQuorvela"), Qt::FindDirectChildrenOnly);
    if (!view) view = new TfFacturaQuorvela(this);   // a window of its own, owned by this one
    // The invoice is its key (id and channel), taken now: the list may be read again, sorted or filtered
    // while the view is open, and an id alone can name an invoice of each channel.
    const Query::Key key = dsLogQuorvela->keyOf(dsLogQuorvela->recNo());
    QPointer<TfFacturaQuorvela> target(view);
    // Loads the view from the list's row and the stored JSON, then `then`.
    auto reload = [this, target, key](std::function<void()> then) {
        readInvoiceJson(key, [this, target, key, then](const std::optional<std::string>& json) {
            leaveBusy();
            guarded([&] {
                if (target) target->load(invoiceRowOf(key, json));
                then();
            });
        });
    };
    view->setMover([this, target, key, reload] {
        if (isBusy()) return;
        if (!dsLogQuorvela->isActive() || dsLogQuorvela->rowsOfKey(key).empty())
            throw qv::AppError("Factura nu mai este in lista.");
        enterBusy(Action::Move);
        const auto afterMove = [this, target, key, reload](qv::import::MoveOutcome) {
            // The view shows what the database holds now; the list's focus follows the invoice the clerk moved.
            enterBusy(Action::ReadInvoice);
            reload([this, target, key] {
                const std::vector<int> rows = dsLogQuorvela->rowsOfKey(key);
                if (rows.empty()) throw qv::AppError("Factura nu mai este in lista.");
                if (!cxGrid1->view()->focusRecord(rows.front())) dsLogQuorvela->setRecNo(rows.front());   // hidden by the filter
                if (target) target->moveEnded();
            });
        };
        try {
            moveInvoice(key, false, afterMove);
        } catch (...) {
            failAction(std::current_exception());
        }
    });
    enterBusy(Action::ReadInvoice);
    reload([target] {
        if (!target) return;
        target->show();
        target->raise();
        target->activateWindow();
    });
}
