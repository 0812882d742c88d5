// The fetch run without a window: B2B then B2C, each from the highest invoice id already logged for its
// channel, every answer stored through o_quorvela_log_ins, the log lines written to a sink as they arise.
// The import window's "Preia facturi din Quorvela" and the unattended fetch (wquorvela --preia) both run it.
#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "import/backoffice_answer.h"
#include "import/run_summary.h"

namespace qv::pg {
class Connection;
}
namespace qv::backoffice {
class Client;
}

namespace qv::import {

// The back office's address and credentials: the first row of config_quorvela.
struct ConfigRow {
    QString baseUrl;
    QString user;
    QString password;
};

inline constexpr const char* kNoConfigRow = "Nu aveti configurata tabela config_quorvela.";

// The first row config_quorvela returns; nullopt when it has none.
std::optional<ConfigRow> readConfigRow(qv::pg::Connection& conQem);

// What one channel of a run did.
struct ChannelResult {
    QString channel;
    bool asked = false;     // the back office was asked (its answer may still have failed)
    qint64 stored = 0;      // invoices this run added to log_quorvela for the channel
    QStringList refusals;   // the invoices o_quorvela_log_ins would not keep, one reason each
    QString failure;        // why the channel failed ("Eroare preluare" line's message); empty when it did not
    // The back office answered, but not with invoices to store (401, 429, "status": false, ...): why.
    // The window logs such an answer as it came; the run still counts the channel as not fetched.
    QString notFetched;
    bool stopped = false;   // the user stopped the call under way
};

struct FetchResult {
    // Another fetch of the same company held it for longer than the run would wait: nothing was asked.
    bool busy = false;
    std::vector<ChannelResult> channels;   // in the order they ran; a channel not reached is absent
    bool failed() const;
    bool stopped() const;
};

inline constexpr const char* kPlainHttpWarning =
    "Atentie: adresa back office-ului este http://, necriptata: utilizatorul si parola Quorvela circula in clar";
inline constexpr const char* kPlainHttpRefused =
    "back office-ul are o adresa http://, necriptata, iar instalarea cere conexiuni verificate (verify-full): "
    "nu i se trimite parola; adresa din config_quorvela trebuie sa fie https://";

inline constexpr const char* kFetchBusy =
    "O alta preluare a facturilor pentru aceasta firma este in curs; incercati din nou dupa ce se termina.";

// How long a run waits for another fetch of the same company before it gives up as busy.
inline constexpr std::chrono::milliseconds kFetchLockWait{std::chrono::seconds(5)};

// The run. Only one runs at a time per company database: each takes a session advisory lock there (the
// server drops it with the session, so a run that dies leaves no lock behind) and holds the connection for
// the whole run. The client, when given in the options, is the one whose stop and progress the caller watches; otherwise
// the run makes its own on conQem. Errors reading the resume point or taking the lock are thrown; errors of
// a channel's call are logged and the next channel runs.
struct FetchOptions {
    qv::backoffice::Client* client = nullptr;
    std::chrono::milliseconds lockWait = kFetchLockWait;
    // Told the channel before its call starts (the window names it beside the bytes received).
    std::function<void(const QString& channel)> channelStarted;
    // A back office over plain http:// (its Basic credentials readable on the way) is refused rather than
    // warned about. Unset: refused where the installation asks for verified TLS (verify-full).
    std::optional<bool> refusePlainHttp;
    // Otherwise say so in the log (the unattended run's log, which an administrator reads).
    bool warnPlainHttp = false;
};
// The run as its summary tells it: every channel of a run in the order asked, one it did not reach included.
FetchOutcome fetchOutcomeOf(const FetchResult& result);

FetchResult runFetch(qv::pg::Connection& conQem, const ConfigRow& config, const qv::backoffice::LogSink& log,
                     const FetchOptions& options = {});

}  // namespace qv::import
