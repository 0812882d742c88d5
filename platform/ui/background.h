// Work that may take long (a call to a slow server) run on a thread of its own while the window goes on
// answering: it repaints, takes clicks, and can ask the work to stop. The caller reads on as if the work
// had run in place: the result comes back, and so does an exception the work threw.
#pragma once

#include <QEventLoop>

#include <atomic>
#include <exception>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

namespace qv::ui {

// Runs `work` on another thread and returns its result, processing this thread's events meanwhile. The
// work must not touch widgets. If the program is told to end before the work is done (which ends every
// event loop), this waits for the work: the caller's own stop rule (a flag the work looks at) ends it.
template <class F>
auto runInBackground(F&& work) -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> result{};
    std::exception_ptr error;
    std::atomic<bool> done{false};
    QEventLoop loop;
    std::thread worker([&] {
        try {
            if constexpr (std::is_void_v<R>)
                work();
            else
                result.emplace(work());
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        // Queued to the loop's own thread; the loop outlives the worker (joined below).
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    while (!done) {
        // exec() returns at once, without waiting, once the program is ending.
        if (loop.exec() != 0) break;
    }
    worker.join();
    if (error) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<R>) return std::move(*result);
}

}  // namespace qv::ui
