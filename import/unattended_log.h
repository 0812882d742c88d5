// The unattended fetch's log file in the application-data folder: every line with its time, the file kept
// to a bounded size, and each run's outcome in lines the import window reads back when it opens.
#pragma once

#include <QDateTime>
#include <QFile>
#include <QString>
#include <QStringList>

#include <optional>

#include "import/fetch_run.h"

namespace qv::import {

// The folder of what the unattended fetch leaves between runs: $XDG_STATE_HOME/wquorvela (else
// ~/.local/state/wquorvela), made the user's alone; on Windows the application-data folder.
QString unattendedStateFolder();

// wquorvela-preluare.log in that folder. A log an older version kept in the application-data folder is
// moved there (with its ".1") the first time this is asked for and the new one is not there yet.
QString unattendedLogPath();

// The opt-in marker: present while the clerk has the unattended fetch turned on. The systemd service runs
// only where it exists (ConditionPathExists=%S/wquorvela/preluare-automata), so enabling the timer for
// every user runs nothing for those who never opted in.
QString unattendedOptInMarkerPath();
void markUnattendedOptIn(bool on);

// Past this size the file is moved aside (".1", replacing the one before) when the next run starts, so the
// two together stay under twice the limit.
inline constexpr qint64 kUnattendedLogLimit = 1024 * 1024;

// Appends whole lines, each after its local time with the offset from UTC ("2025-07-01 03:00:05+03:00 "),
// flushed as written so that a run that dies leaves every line it wrote. The file is the user's alone
// (0600), whatever the umask, and one an older version left readable becomes so. A file that cannot be
// opened only loses the file's copy.
class UnattendedLog {
public:
    explicit UnattendedLog(const QString& path, qint64 limit = kUnattendedLogLimit);
    void write(const QString& line);
    bool isOpen() const { return file_.isOpen(); }

private:
    QFile file_;
};

// The lines that open and close a run, and those that sum it up for the window.
inline constexpr const char* kRunStarted = "Preluare automata pornita";
inline constexpr const char* kRunEnded = "Preluare automata terminata, cod ";
inline constexpr const char* kSummaryMark = "Rezumat: ";

// A run's outcome as summary lines (each to be written after kSummaryMark): invoices per channel, the
// refusals, what failed. `notStarted` is the reason a run could not start (then the result is empty).
QStringList summaryLines(const FetchResult& result, const QString& notStarted = {});

// The last run the file holds, as the window shows it: when it started, its summary lines, and whether it
// ended (a run killed midway has no end line).
struct LastRun {
    QDateTime started;
    QStringList summary;
    bool ended = false;
    int exitCode = -1;
};
std::optional<LastRun> readLastRun(const QString& path);

// The lines the import window opens its log with.
QStringList lastRunLines(const LastRun& run);

}  // namespace qv::import
