/*
 * Exports the grid's records to .xlsx or .csv. exportTableOf copies the shown rows and visible
 * columns into an ExportTable, one cumulative end offset per cell, so the writers never touch the
 * view. writeXlsx or writeCsv then runs on an ExportJob's worker thread, sharing only the atomic
 * ExportProgress with the GUI thread, whose timer reads rowsDone and whose Stop sets stop. Each
 * writer fills a temporary file and puts it at the target path only when finished.
 * GridView::exportRecords allows one job at a time and deletes it after its finished signal.
 */
#include "platform/grid/export.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QProgressDialog>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTimer>

#include <xlsxwriter.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "platform/error.h"
#include "platform/grid/gridview.h"
#include "platform/grid/parts.h"
#include "platform/pg/pg.h"
#include "platform/ui/ui.h"

namespace qv::grid {
namespace {

constexpr int kProgressEvery = 512;   // rows between two looks at the stop flag
constexpr double kExcelEpoch = 25569;   // 1970-01-01 as an Excel serial day
constexpr double kFirstExcelDay = 61;   // 1900-03-01: Excel counts earlier days wrongly
constexpr std::int64_t kMaxExactInteger = std::int64_t(1) << 53;
constexpr size_t kMaxCellChars = 32767;

// Cuts by bytes, not characters, stepping back over UTF-8 continuation bytes (10xxxxxx) so that no
// character is split. With maxBytes 3 and "ab" followed by a two-byte character, s[3] is that
// character's second byte, so n falls to 2 and "ab" is kept.
std::string_view trimmedUtf8(std::string_view s, size_t maxBytes) {
    if (s.size() <= maxBytes) return s;
    size_t n = maxBytes;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;   // not inside a character
    return s.substr(0, n);
}

// XML cannot carry most control characters: they become spaces.
void appendCellText(std::string& out, std::string_view s) {
    // Replaces what `out` held rather than appending; one buffer serves every cell of the sheet.
    out.assign(trimmedUtf8(s, kMaxCellChars));
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') c = ' ';
}

QString tempPathFor(const QString& path) { return path + QStringLiteral(".part"); }

// A function-local static so that setExportStepHook and the writer threads share a single hook;
// empty unless a test sets one.
ExportStepHook& stepHook() {
    static ExportStepHook h;
    return h;
}

// Where a writer looks at the stop flag: true when it must stop.
bool stepAndCheck(ExportProgress& progress, int rowsDone) {
    // Stored before the hook runs so a test held inside the hook sees how far the writer got.
    progress.rowsDone = rowsDone;
    if (stepHook()) stepHook()(rowsDone);
    return progress.stop;
}

}  // namespace

// --- the cells ---------------------------------------------------------------------------------------

void ExportTable::reserve(size_t rows, size_t textBytes) {
    ends_.reserve(rows * columns.size());
    text_.reserve(textBytes);
}

// A null cell appends no text, so its end equals the previous cell's end and raw() gives an empty
// view for it. Cells "ab", null, "c" give ends 2, 2|null bit, 3.
void ExportTable::addCell(bool isNull, std::string_view raw) {
    if (!isNull) text_.append(raw);
    ends_.push_back(std::uint64_t(text_.size()) | (isNull ? kNullBit : 0));
}

std::string_view ExportTable::raw(int row, int col) const {
    const size_t i = cell(row, col);
    // The first cell begins at 0; every other cell begins where the previous one ended, with the
    // null bit masked off.
    const std::uint64_t begin = i == 0 ? 0 : ends_[i - 1] & ~kNullBit;
    const std::uint64_t end = ends_[i] & ~kNullBit;
    return {text_.data() + begin, size_t(end - begin)};
}

ExportTable exportTableOf(const GridHost& view) {
    ExportTable t;
    t.dateFormat = view.engine().dateFormat();
    t.dateTimeFormat = view.engine().dateTimeFormat();
    const std::vector<int> cols = view.visibleColumnOrder();
    for (int c : cols)
        t.columns.push_back({view.columnCaption(c), view.engine().columns()[size_t(c)].kind, view.columnWidth(c)});
    const pg::Query* q = view.dataSet();
    // Without an active dataset or visible columns the table keeps its columns but gets no rows.
    if (!q || !q->isActive() || cols.empty()) return t;
    const std::vector<int>& rows = view.engine().records();
    size_t bytes = 0;
    for (size_t i = 0; i < rows.size() && i < 1000; ++i)
        for (int c : cols) bytes += view.cellRaw(rows[i], c).size();
    // The text size is estimated from at most the first 1000 records, scaled up: 50,000 bytes over
    // 1000 of 10,000 records reserves 500,000 + 1024 bytes.
    if (!rows.empty()) bytes = bytes * rows.size() / std::min<size_t>(rows.size(), 1000) + 1024;
    t.reserve(rows.size(), bytes);
    for (int r : rows)
        for (int c : cols) {
            const bool null = view.cellIsNull(r, c);
            t.addCell(null, null ? std::string_view() : view.cellRaw(r, c));
        }
    return t;
}

// --- .xlsx -------------------------------------------------------------------------------------------

bool writeXlsx(const ExportTable& t, const QString& path, ExportProgress& progress) {
    // One sheet row is taken by the captions, hence the + 1.
    if (t.rowCount() + 1 > LXW_ROW_MAX)
        throw AppError(ExportJob::tr("An Excel sheet holds at most %1 rows; filter the list to export it.").arg(LXW_ROW_MAX - 1));
    const QString part = tempPathFor(path);
    // The workbook is built at path.part; the target path is only touched by the rename at the
    // end.
    const QByteArray file = QFile::encodeName(part);
    // Rows go to a temporary file as they are written instead of staying in memory until the end.
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    lxw_workbook* wb = workbook_new_opt(file.constData(), &options);
    if (!wb) throw AppError(ExportJob::tr("Cannot write the file %1.").arg(QDir::toNativeSeparators(path)));
    lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
    lxw_format* bold = workbook_add_format(wb);
    format_set_bold(bold);
    lxw_format* dateFmt = workbook_add_format(wb);
    format_set_num_format(dateFmt, "dd.mm.yyyy");
    lxw_format* dateTimeFmt = workbook_add_format(wb);
    format_set_num_format(dateTimeFmt, "dd.mm.yyyy hh:mm:ss");

    const int cols = int(t.columns.size());
    for (int c = 0; c < cols; ++c) {
        // Excel's widths count characters of about 7 pixels.
        worksheet_set_column(ws, lxw_col_t(c), lxw_col_t(c), std::max(4.0, t.columns[size_t(c)].widthPx / 7.0), nullptr);
        worksheet_write_string(ws, 0, lxw_col_t(c), t.columns[size_t(c)].caption.toUtf8().constData(), bold);
    }
    // Keeps the caption row in view while scrolling.
    worksheet_freeze_panes(ws, 1, 0);

    std::string cell;
    auto writeText = [&](lxw_row_t row, lxw_col_t col, std::string_view s) {
        appendCellText(cell, s);
        worksheet_write_string(ws, row, col, cell.c_str(), nullptr);
    };
    const int rows = t.rowCount();
    for (int r = 0; r < rows; ++r) {
        // The stop flag is checked every kProgressEvery rows, at rows 0, 512, 1024 and so on; a
        // stop frees the workbook and removes the part file.
        if (r % kProgressEvery == 0 && stepAndCheck(progress, r)) {
            {
                lxw_workbook_free(wb);
                QFile::remove(part);
                return false;
            }
        }
        const lxw_row_t row = lxw_row_t(r + 1);
        for (int c = 0; c < cols; ++c) {
            // Null cells are skipped, leaving the sheet cell empty.
            if (t.isNull(r, c)) continue;
            const std::string_view v = t.raw(r, c);
            const lxw_col_t col = lxw_col_t(c);
            switch (t.columns[size_t(c)].kind) {
            case ValueKind::Text:
                writeText(row, col, v);
                break;
            case ValueKind::Integer: {
                // Numbers past 2^53 would lose their last digits in a spreadsheet cell: kept as text.
                const auto x = parseInt64(v);
                // An integer that cannot be parsed is written as text too.
                if (x && *x <= kMaxExactInteger && *x >= -kMaxExactInteger)
                    worksheet_write_number(ws, row, col, double(*x), nullptr);
                else writeText(row, col, v);
                break;
            }
            case ValueKind::Float: {
                const auto x = parseDouble(v);
                if (x && std::isfinite(*x)) worksheet_write_number(ws, row, col, *x, nullptr);
                else writeText(row, col, v);
                break;
            }
            case ValueKind::Boolean:
                // Only the raw value "t" is written as true; any other text is false.
                worksheet_write_boolean(ws, row, col, v == "t", nullptr);
                break;
            case ValueKind::Date: {
                const auto d = parseIsoDate(v);
                // The parsed day count plus the 1970 serial gives Excel's serial: 2000-01-01,
                // 10957 days after 1970-01-01, becomes 36526. Days outside the accepted range are
                // written as text in the grid's date form.
                const double serial = d ? double(*d) + kExcelEpoch : 0;
                if (d && serial >= kFirstExcelDay && serial < 2958466) worksheet_write_number(ws, row, col, serial, dateFmt);
                else writeText(row, col, displayTextOf(ValueKind::Date, v, t.dateFormat, t.dateTimeFormat).toStdString());
                break;
            }
            case ValueKind::DateTime: {
                const auto us = parseIsoTimestamp(v);
                // Microseconds become a fraction of a day: 1970-01-02 12:00 is 1.5 days, so serial
                // 25570.5.
                const double serial = us ? double(*us) / double(kMicrosPerDay) + kExcelEpoch : 0;
                if (us && serial >= kFirstExcelDay && serial < 2958466)
                    worksheet_write_number(ws, row, col, serial, dateTimeFmt);
                else
                    writeText(row, col, displayTextOf(ValueKind::DateTime, v, t.dateFormat, t.dateTimeFormat).toStdString());
                break;
            }
            }
        }
    }
    progress.rowsDone = rows;
    // Tells the progress window that all rows are in and the workbook is being closed.
    progress.packing = true;
    const lxw_error err = workbook_close(wb);
    if (err != LXW_NO_ERROR) {
        QFile::remove(part);
        throw AppError(ExportJob::tr("Cannot write the file %1: %2").arg(QDir::toNativeSeparators(path), QString::fromUtf8(lxw_strerror(err))));
    }
    // A stop that came while the workbook was closing still discards the file.
    if (progress.stop) {
        QFile::remove(part);
        return false;
    }
    std::error_code ec;
    // An existing file at the path is replaced only here, by the finished workbook; on failure the
    // part file is removed and the target stays as it was.
    std::filesystem::rename(std::filesystem::path(part.toStdU16String()), std::filesystem::path(path.toStdU16String()), ec);
    if (ec) {
        QFile::remove(part);
        throw AppError(ExportJob::tr("Cannot write the file %1: %2").arg(QDir::toNativeSeparators(path), QString::fromLocal8Bit(ec.message())));
    }
    return true;
}

// --- .csv --------------------------------------------------------------------------------------------

namespace {

void appendCsvField(QByteArray& out, std::string_view v) {
    // Only fields holding the separator, a quote or a line break are quoted; within them quotes
    // are doubled, so a"b becomes "a""b".
    if (v.find_first_of(";\"\r\n") == std::string_view::npos) {
        out.append(v.data(), qsizetype(v.size()));
        return;
    }
    out.append('"');
    for (char c : v) {
        if (c == '"') out.append('"');
        out.append(c);
    }
    out.append('"');
}

}  // namespace

bool writeCsv(const ExportTable& t, const QString& path, ExportProgress& progress) {
    // QSaveFile writes to a temporary file that commit() puts in place and cancelWriting()
    // discards, so a stopped export leaves any existing file untouched.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        throw AppError(ExportJob::tr("Cannot write the file %1: %2").arg(QDir::toNativeSeparators(path), f.errorString()));
    // The UTF-8 byte order mark, so spreadsheets read the text as UTF-8.
    QByteArray buf("\xEF\xBB\xBF", 3);
    const int cols = int(t.columns.size());
    for (int c = 0; c < cols; ++c) {
        if (c) buf.append(';');
        const QByteArray caption = t.columns[size_t(c)].caption.toUtf8();
        appendCsvField(buf, std::string_view(caption.constData(), size_t(caption.size())));
    }
    buf.append("\r\n");
    const int rows = t.rowCount();
    for (int r = 0; r < rows; ++r) {
        if (r % kProgressEvery == 0 && stepAndCheck(progress, r)) {
            {
                f.cancelWriting();
                return false;
            }
        }
        for (int c = 0; c < cols; ++c) {
            // The separator comes before the null check, so a null cell still takes its place as
            // an empty field.
            if (c) buf.append(';');
            if (t.isNull(r, c)) continue;
            const ValueKind kind = t.columns[size_t(c)].kind;
            const std::string_view v = t.raw(r, c);
            // As the grid shows it: dates in the grid's form, the rest as the server sent it.
            if (kind == ValueKind::Date || kind == ValueKind::DateTime || kind == ValueKind::Boolean) {
                const QByteArray shown = displayTextOf(kind, v, t.dateFormat, t.dateTimeFormat).toUtf8();
                appendCsvField(buf, std::string_view(shown.constData(), size_t(shown.size())));
            } else {
                appendCsvField(buf, v);
            }
        }
        buf.append("\r\n");
        // The text is flushed in pieces of about 1 MiB instead of building the whole file in
        // memory; a short write ends the rows, and QSaveFile then fails the commit.
        if (buf.size() > (1 << 20)) {
            if (f.write(buf) != buf.size()) break;
            buf.clear();
        }
    }
    progress.rowsDone = rows;
    f.write(buf);
    if (!f.commit())
        throw AppError(ExportJob::tr("Cannot write the file %1: %2").arg(QDir::toNativeSeparators(path), f.errorString()));
    return true;
}

// --- the running export ------------------------------------------------------------------------------

ExportJob::ExportJob(ExportTable table, ExportFormat format, QString path, QWidget* window)
    : table_(std::move(table)), format_(format), path_(std::move(path)), rows_(table_.rowCount()) {
    // The maximum is at least 1 so that an export of no rows still has a range to show.
    dialog_ = new QProgressDialog(tr("Exporting %1 rows to %2").arg(rows_).arg(QDir::toNativeSeparators(path_)),
                                  tr("Stop"), 0, std::max(1, rows_), window);
    dialog_->setObjectName(QStringLiteral("exportProgress"));
    dialog_->setWindowTitle(tr("Export"));
    dialog_->setAccessibleName(tr("Export"));
    // Reaching the maximum neither hides nor resets the window; onWorkerDone hides it.
    dialog_->setAutoClose(false);
    dialog_->setAutoReset(false);
    // Exports shorter than 400 ms finish without the window appearing.
    dialog_->setMinimumDuration(400);
    dialog_->setValue(0);
    connect(dialog_, &QProgressDialog::canceled, this, &ExportJob::stop);
    timer_ = new QTimer(this);
    // The worker never touches the window; this timer reads the atomic progress every 100 ms
    // instead.
    timer_->setInterval(100);
    connect(timer_, &QTimer::timeout, this, &ExportJob::updateProgress);
    timer_->start();
    worker_ = std::thread([this] {
        bool written = false;
        QString error;
        try {
            // Any exception from a writer becomes the error text, so nothing escapes the thread.
            written = format_ == ExportFormat::Xlsx ? writeXlsx(table_, path_, progress_)
                                                    : writeCsv(table_, path_, progress_);
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        }
        // Back on the GUI thread; dropped if the job is gone by then.
        QMetaObject::invokeMethod(this, [this, written, error] {
            written_ = written;
            error_ = error;
            onWorkerDone();
        }, Qt::QueuedConnection);
    });
}

ExportJob::~ExportJob() {
    // The worker is asked to stop and then joined, so it no longer reads table_ or progress_ once
    // the members go away.
    progress_.stop = true;
    if (worker_.joinable()) worker_.join();
    // dialog_ is a QPointer and is null here if the window was already deleted with its parent.
    delete dialog_;
}

void ExportJob::stop() { progress_.stop = true; }

void ExportJob::updateProgress() {
    if (!dialog_ || done_) return;
    if (progress_.packing) dialog_->setLabelText(tr("Writing %1").arg(QDir::toNativeSeparators(path_)));
    // Held below the maximum, so the bar is not shown full before the worker reports back.
    dialog_->setValue(std::min(progress_.rowsDone.load(), std::max(1, rows_) - 1));
}

void ExportJob::onWorkerDone() {
    // The worker has already posted this call, so the join waits only for the thread to return.
    if (worker_.joinable()) worker_.join();
    // From here updateProgress leaves the window alone and isRunning() is false.
    done_ = true;
    timer_->stop();
    if (dialog_) dialog_->hide();
    emit finished(written_, error_);
}

// --- the menu's export -------------------------------------------------------------------------------

namespace {

ExportFileAsker& asker() {
    static ExportFileAsker a;
    return a;
}

// Opened, not run: the window's thread never waits inside the dialog's own event loop. The export starts
// when a file is chosen.
void askWithDialog(GridView* view, ExportFormat format) {
    const bool xlsx = format == ExportFormat::Xlsx;
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // Proposes a translated "list" file name in the documents folder, with the extension of the
    // chosen format.
    const QString name = folder + QLatin1Char('/') + ExportJob::tr("list") + (xlsx ? QStringLiteral(".xlsx") : QStringLiteral(".csv"));
    auto* dialog = new QFileDialog(view, ExportJob::tr("Export"), name,
                                   xlsx ? ExportJob::tr("Excel workbook (*.xlsx)") : ExportJob::tr("CSV text (*.csv)"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    // Each call makes a new dialog, deleted when closed.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(dialog, &QFileDialog::fileSelected, view, [view, format](const QString& path) {
        // The export runs inside ui::guarded, and an empty path starts nothing.
        if (!path.isEmpty()) ui::guarded([&] { view->exportRecords(format, path); });
    });
    dialog->open();
}

}  // namespace

void setExportFileAsker(ExportFileAsker a) { asker() = std::move(a); }

void setExportStepHook(ExportStepHook hook) { stepHook() = std::move(hook); }

void exportWithDialog(GridView* view, ExportFormat format) {
    // Without a replacement asker the save dialog is opened and this returns at once; a
    // replacement asker answers synchronously.
    if (!asker()) return askWithDialog(view, format);
    const QString path = asker()(view, format);
    if (!path.isEmpty()) view->exportRecords(format, path);
}

ExportJob* GridView::exportJob() const { return exportJob_; }

void GridView::exportRecords(ExportFormat format, const QString& path) {
    // Only one export per grid runs at a time.
    if (exportJob_) throw AppError(ExportJob::tr("An export is already running."));
    exportJob_ = new ExportJob(exportTableOf(*this), format, path, window());
    exportJob_->setParent(this);   // a grid that goes away stops its export and waits for it
    // exportJob_ is cleared before the job is deleted so another export can start; deleteLater
    // because the job is still emitting this signal. A stop has an empty error and shows nothing.
    connect(exportJob_, &ExportJob::finished, this, [this](bool, const QString& error) {
        ExportJob* job = exportJob_;
        exportJob_ = nullptr;
        job->deleteLater();
        if (!error.isEmpty()) ui::showError(error);
    });
}

}  // namespace qv::grid
