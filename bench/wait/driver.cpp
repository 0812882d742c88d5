// How long the GUI thread goes without handling events while the real import window runs an action: a
// 10 ms timer ticks on that thread, and the longest gap between two ticks is the longest the window could not
// repaint or answer a click. Usage:
//   qv_bench_gaps <host> <port> <database> <action> [simulator-url]
// Actions: statement3s (a single move that waits 3 s for another session's lock), single (a single move),
// moveall (every listed invoice), open (the list read; the gap of applying its rows to the grid is printed
// apart), store100mb and send64mb (a fetch whose answer the simulator pads; for send64mb the database reads
// nothing for 2 s while the answer is being sent to it). Prints "<longest gap ms> <action ms> <apply ms>".
#include <QElapsedTimer>
#include <QTimer>

#include <libpq-fe.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "bench/support/signed_in_program.h"
#include "data/u_dmCon.h"
#include "import/backoffice_client.h"
#include "import/u_fProc_Quorvela.h"
#include "import/u_fQuorvelaImportFactCI.h"
#include "platform/grid/datagrid.h"
#include "platform/pg/pg.h"
#include "platform/ui/ui.h"
#include "tcp_proxy.h"

namespace {

// The longest interval between two ticks of a 10 ms timer on this thread, and the one that ended right after
// the list's rows were applied (to report on its own).
class GapWatch : public QObject {
public:
    GapWatch() {
        timer_.setInterval(10);
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
        clock_.start();
        last_ = 0;
        timer_.start();
    }
    void applied() { appliedAt_ = clock_.nsecsElapsed(); }
    double longestMs() const { return double(longest_) / 1e6; }
    double applyGapMs() const { return double(applyGap_) / 1e6; }

private:
    void tick() {
        const qint64 now = clock_.nsecsElapsed();
        const qint64 gap = now - last_;
        // The gap that contains the moment the rows were applied is the apply's, reported apart.
        if (appliedAt_ > last_ && appliedAt_ <= now)
            applyGap_ = std::max(applyGap_, gap);
        else
            longest_ = std::max(longest_, gap);
        last_ = now;
    }
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0, longest_ = 0, applyGap_ = 0, appliedAt_ = -1;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: qv_bench_gaps <host> <port> <database> <action> [simulator-url]\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qv::ui::Application app(argc, argv);
    int failures = 0;
    const std::string action = argv[4];
    std::unique_ptr<qvtest::TcpProxy> proxy;
    if (action == "send64mb") proxy = std::make_unique<qvtest::TcpProxy>(argv[1], std::atoi(argv[2]));
    const std::string port = proxy ? std::to_string(proxy->port()) : std::string(argv[2]);
    qvbench::startSignedIn(argv[1], port.c_str(), argv[3], failures);
    TfQuorvelaImportFactCI* w = fQuorvelaImportFactCI;
    w->show();
    if (action != "open") {
        qv::ui::guarded([&] { w->ButtonFactPreluateClick(); });
        qvbench::waitIdle();
    }
    const std::string conninfo = std::string("host=") + argv[1] + " port=" + argv[2] + " dbname=" + argv[3] +
                                 " user=qem sslmode=prefer";
    PGconn* other = PQconnectdb(conninfo.c_str());
    if (action == "send64mb" || action == "store100mb") {
        if (argc > 5) PQclear(PQexec(other, ("update config_quorvela set base_url_quorvela = '" + std::string(argv[5]) + "'").c_str()));
    }
    // The first invoice without a document, focused (not timed).
    qv::pg::Query* list = w->dsLogQuorvela;
    const int nrDoc = list->fieldIndex(QStringLiteral("nr_doc_qem"));
    int target = -1;
    for (int r = 0; list->isActive() && r < list->recordCount() && target < 0; ++r)
        if (list->isNull(r, nrDoc)) target = r;
    if (target >= 0) w->cxGrid1->view()->focusRecord(target);

    std::thread releaser;
    if (action == "statement3s") {
        const std::string id(list->rawValue(target, list->fieldIndex(QStringLiteral("id_fact"))));
        PQclear(PQexec(other, "BEGIN"));
        PQclear(PQexec(other, ("SELECT 1 FROM log_quorvela WHERE id_fact = " + id + " FOR UPDATE").c_str()));
        releaser = std::thread([other] {
            std::this_thread::sleep_for(std::chrono::seconds(3));
            PQclear(PQexec(other, "ROLLBACK"));
        });
    }
    GapWatch watch;
    QObject::connect(w->dsLogQuorvela, &qv::pg::Query::opened, &watch, [&watch] { watch.applied(); });
    QElapsedTimer t;
    t.start();
    if (action == "statement3s" || action == "single")
        qv::ui::guarded([&] { w->ButtonMutaFactCurentaClick(); });
    else if (action == "moveall")
        qv::ui::guarded([&] { w->ButtonMutaToateFacturileClick(); });
    else if (action == "open")
        qv::ui::guarded([&] { w->ButtonFactPreluateClick(); });
    else if (action == "store100mb" || action == "send64mb") {
        if (proxy) {
            // The database stops reading for 2 s once the answer has arrived from the back office and the
            // statement that stores it is on its way (before it, only small statements wait).
            auto* poll = new QTimer(w);
            poll->setInterval(5);
            QObject::connect(poll, &QTimer::timeout, [w, &proxy, poll] {
                const QString said = w->LabelPreluare->text();
                if (dmCon->worker->waited() <= std::chrono::milliseconds(0) || !said.contains(QStringLiteral("primiti")))
                    return;
                poll->stop();
                proxy->silence();
                std::thread([&proxy] {
                    std::this_thread::sleep_for(std::chrono::seconds(2));
                    proxy->resume();
                }).detach();
            });
            poll->start();
        }
        qv::ui::guarded([&] { w->ButtonPreiaFactQuorvelaClick(); });
    }
    qvbench::waitIdle();
    const double actionMs = double(t.nsecsElapsed()) / 1e6;
    if (releaser.joinable()) releaser.join();
    std::printf("%.1f %.1f %.1f\n", watch.longestMs(), actionMs, watch.applyGapMs());
    PQfinish(other);
    destroyApplicationObjects();
    return failures == 0 ? 0 : 1;
}
