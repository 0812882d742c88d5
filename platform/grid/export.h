// Export of the records a grid shows (its filter, sort and grouping applied; its visible columns in their
// order) to an Excel workbook (.xlsx, through libxlsxwriter: numbers, dates and booleans as real cells)
// or to CSV text (UTF-8 with a byte order mark, ";" between fields as spreadsheets set to Romanian expect).
//
// The cells are copied from the view first, so the file is written off the GUI thread while the list
// stays free to change; a progress window shows how far it got and can stop it, and a stopped or failed
// export leaves no file behind (an existing file is replaced only by a finished one).
#pragma once

#include <QObject>
#include <QPointer>
#include <QProgressDialog>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/grid/engine.h"

class QTimer;
class QWidget;

namespace qv::grid {

class GridHost;
class GridView;

enum class ExportFormat { Xlsx, Csv };

struct ExportColumn {
    QString caption;
    ValueKind kind = ValueKind::Text;
    int widthPx = 100;
};

// The cells to write, row by row, as the server sent them.
class ExportTable {
public:
    std::vector<ExportColumn> columns;
    QString dateFormat = QStringLiteral("dd.MM.yyyy");
    QString dateTimeFormat = QStringLiteral("dd.MM.yyyy HH:mm:ss");

    void reserve(size_t rows, size_t textBytes);
    // Cells are added row by row, columns in order.
    void addCell(bool isNull, std::string_view raw);
    int rowCount() const { return columns.empty() ? 0 : int(ends_.size() / columns.size()); }
    bool isNull(int row, int col) const { return ends_[cell(row, col)] & kNullBit; }
    std::string_view raw(int row, int col) const;

private:
    static constexpr std::uint64_t kNullBit = std::uint64_t(1) << 63;
    size_t cell(int row, int col) const { return size_t(row) * columns.size() + size_t(col); }
    std::string text_;
    std::vector<std::uint64_t> ends_;   // end offset of each cell in text_, the null flag in the top bit
};

// The records the view shows, its visible columns in order, captions as shown.
ExportTable exportTableOf(const GridHost& view);

struct ExportProgress {
    std::atomic<int> rowsDone{0};
    std::atomic<bool> stop{false};
    std::atomic<bool> packing{false};   // rows written; the file is being put together
};

// Write the whole file or nothing: true when written, false when stopped; AppError with the user's text
// when it cannot be written. Safe to run on any thread.
bool writeXlsx(const ExportTable& table, const QString& path, ExportProgress& progress);
bool writeCsv(const ExportTable& table, const QString& path, ExportProgress& progress);

// One export under way: a worker thread, and a progress window over the grid's window whose "Stop" ends
// it. Deleting the job stops it and waits for the worker.
class ExportJob : public QObject {
    Q_OBJECT
public:
    ExportJob(ExportTable table, ExportFormat format, QString path, QWidget* window);
    ~ExportJob() override;

    void stop();
    bool isRunning() const { return worker_.joinable() && !done_; }
    int rowCount() const { return rows_; }
    int rowsDone() const { return progress_.rowsDone; }
    QProgressDialog* progressDialog() const { return dialog_; }
    const QString& path() const { return path_; }

signals:
    // Once, on the GUI thread: `written` false when stopped or failed (`error` says why it failed).
    void finished(bool written, const QString& error);

private:
    void onWorkerDone();
    void updateProgress();

    ExportTable table_;
    ExportFormat format_;
    QString path_;
    int rows_ = 0;
    ExportProgress progress_;
    QPointer<QProgressDialog> dialog_;
    QTimer* timer_ = nullptr;
    std::thread worker_;
    bool done_ = false;
    bool written_ = false;
    QString error_;
};

// Asks the user where to save (a save dialog); replaceable, so that tests need no dialog. An empty
// answer cancels.
using ExportFileAsker = std::function<QString(QWidget* parent, ExportFormat format)>;
void setExportFileAsker(ExportFileAsker asker);   // an empty asker restores the dialog
// The context menu's export: ask for the file, then export.
void exportWithDialog(GridView* view, ExportFormat format);

// Called on the writing thread each time a writer reports progress (every few hundred rows), before it
// looks at the stop flag: tests hold an export there to stop it half-way.
using ExportStepHook = std::function<void(int rowsDone)>;
void setExportStepHook(ExportStepHook hook);

}  // namespace qv::grid
