// The thread that runs the program's statements, so that a window's thread never waits for a database and
// never spins a loop of its own while one works. An action copies what it needs when it starts (keys, texts,
// the connection's settings); its job runs here as plain synchronous code on a connection the worker owns,
// and returns a value that comes back to the window's thread by a queued call, where the window applies it.
// A job touches no widget and no dataset a window shows.
#pragma once

#include <QObject>
#include <QPointer>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "platform/pg/connection.h"

namespace qv::pg {

// What a job gave back: its value, or what it threw (get() throws it again, on the caller's thread).
template <class R>
class Outcome {
public:
    explicit Outcome(R value) : value_(std::move(value)) {}
    explicit Outcome(std::exception_ptr error) : error_(std::move(error)) {}
    R& get() {
        if (error_) std::rethrow_exception(error_);
        return *value_;
    }
    bool failed() const { return bool(error_); }
    const std::exception_ptr& error() const { return error_; }

private:
    std::optional<R> value_;
    std::exception_ptr error_;
};

class Worker : public QObject {
    Q_OBJECT
public:
    explicit Worker(QObject* parent = nullptr);
    // The job under way is stopped and waited for; jobs not started are dropped.
    ~Worker() override;

    // Runs `job` on the worker's thread with a connection made from `settings`, opened at its first
    // statement. `done` then runs on the thread this worker belongs to, with the outcome, provided `context`
    // still exists. Jobs run one at a time, in the order submitted. With `keepOpen`, the connection stays
    // open for the next job of the same settings (the jobs of one action share one session); otherwise it is
    // closed when the job ends.
    template <class R>
    void submit(const ConnectionSettings& settings, std::function<R(Connection&)> job, QObject* context,
                std::function<void(Outcome<R>&)> done, bool keepOpen = false) {
        auto sink = std::make_shared<std::optional<Outcome<R>>>();
        enqueue(
            settings, keepOpen,
            [job = std::move(job), sink](Connection& c) {
                try {
                    sink->emplace(job(c));
                } catch (...) {
                    sink->emplace(std::current_exception());
                }
            },
            context, [sink, done = std::move(done)] { done(**sink); });
    }

    // Asks every job submitted so far to stop: the statement under way is stopped (Connection::cancel says
    // what it then gets) and every later statement of those jobs fails at once. From any thread.
    void cancel();
    // Closes a connection kept open for a next job that will not come.
    void release();
    // Jobs submitted whose outcome has not been handed back yet.
    int pending() const { return pending_; }
    // How long the statement under way has waited so far (zero when none waits); from any thread.
    std::chrono::milliseconds waited() const;

signals:
    // The last pending job's outcome was handed back.
    void idle();

private:
    struct Task {
        std::uint64_t seq = 0;
        ConnectionSettings settings;
        bool keepOpen = false;
        std::function<void(Connection&)> run;   // no-op for a release
        bool releaseOnly = false;
        QPointer<QObject> context;
        bool hasContext = false;
        std::function<void()> done;
    };
    void enqueue(const ConnectionSettings& settings, bool keepOpen, std::function<void(Connection&)> run,
                 QObject* context, std::function<void()> done);
    void loop();
    void handBack(Task& t);

    std::thread thread_;
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::deque<Task> queue_;
    bool ending_ = false;
    std::uint64_t submitted_ = 0;
    std::uint64_t cancelUpTo_ = 0;
    Connection* current_ = nullptr;   // the running job's connection, for cancel()
    std::uint64_t currentSeq_ = 0;
    int pending_ = 0;                 // on the worker object's own thread only
};

}  // namespace qv::pg
