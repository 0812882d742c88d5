/*
 * Runs submitted jobs one at a time on a thread of its own. enqueue appends a numbered Task under
 * m_ and wakes loop. loop takes the tasks in order, reuses or opens a connection, runs the job and
 * hands the completion back to this object's thread by a queued call. Cancelling works by sequence
 * number: every task numbered up to cancelUpTo_ has its connection cancelled before its job
 * starts.
 */
#include "platform/pg/worker.h"

#include <QMetaObject>

namespace qv::pg {

Worker::Worker(QObject* parent) : QObject(parent) {
    thread_ = std::thread([this] { loop(); });
}

Worker::~Worker() {
    {
        std::lock_guard lock(m_);
        ending_ = true;
        queue_.clear();
        // This also covers a task that loop has already taken but not yet registered, so that task
        // starts cancelled.
        cancelUpTo_ = submitted_;
        if (current_) current_->cancel();
    }
    cv_.notify_all();
    thread_.join();
}

void Worker::enqueue(const ConnectionSettings& settings, bool keepOpen, std::function<void(Connection&)> run,
                     QObject* context, std::function<void()> done) {
    Task t;
    t.settings = settings;
    t.keepOpen = keepOpen;
    t.run = std::move(run);
    t.context = context;
    t.hasContext = context != nullptr;
    t.done = std::move(done);
    ++pending_;
    {
        std::lock_guard lock(m_);
        t.seq = ++submitted_;
        queue_.push_back(std::move(t));
    }
    cv_.notify_all();
}

void Worker::release() {
    Task t;
    // A release waits its turn in the queue, so a kept connection closes only after the jobs
    // submitted before it have run.
    t.releaseOnly = true;
    {
        std::lock_guard lock(m_);
        t.seq = ++submitted_;
        queue_.push_back(std::move(t));
    }
    cv_.notify_all();
}

void Worker::cancel() {
    std::lock_guard lock(m_);
    cancelUpTo_ = submitted_;
    if (current_) current_->cancel();
}

std::chrono::milliseconds Worker::waited() const {
    std::lock_guard lock(m_);
    return current_ ? current_->waited() : std::chrono::milliseconds(0);
}

void Worker::loop() {
    std::unique_ptr<Connection> kept;   // a connection left open for the next job of the same settings
    for (;;) {
        Task t;
        {
            std::unique_lock lock(m_);
            cv_.wait(lock, [this] { return ending_ || !queue_.empty(); });
            if (ending_) break;
            t = std::move(queue_.front());
            queue_.pop_front();
        }
        if (t.releaseOnly) {
            kept.reset();
            continue;
        }
        std::unique_ptr<Connection> con;
        // A kept connection is reused only for equal settings and only while it is still
        // connected; otherwise the kept.reset() below closes it.
        if (kept && kept->settings() == t.settings && kept->isConnected())
            con = std::move(kept);
        else
            con = std::make_unique<Connection>(t.settings);
        kept.reset();
        // Clears a stop left over from an earlier job on a reused connection. The check under the
        // lock then cancels again if this task's number is covered.
        con->clearStop();
        {
            std::lock_guard lock(m_);
            current_ = con.get();
            currentSeq_ = t.seq;
            if (t.seq <= cancelUpTo_) con->cancel();
        }
        t.run(*con);
        {
            std::lock_guard lock(m_);
            current_ = nullptr;
        }
        // A connection that was stopped is closed rather than kept.
        if (t.keepOpen && con->isConnected() && !con->stopRequested())
            kept = std::move(con);
        con.reset();
        handBack(t);
    }
}

void Worker::handBack(Task& t) {
    // Queued to the worker object's own thread; a window gone meanwhile gets nothing.
    QMetaObject::invokeMethod(
        this,
        [this, context = t.context, hasContext = t.hasContext, done = std::move(t.done)] {
            --pending_;
            // `done` hands its own errors to the error box: nothing may unwind through this queued call.
            if (!hasContext || context) done();
            if (pending_ == 0) emit idle();
        },
        Qt::QueuedConnection);
}

}  // namespace qv::pg
