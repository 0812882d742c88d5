#include "platform/wait/wait.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <deque>
#include <utility>

namespace qv::wait {
namespace {

struct Deferred {
    bool hasContext;
    QPointer<QObject> context;
    std::function<void()> f;
};

int depth = 0;
std::deque<Deferred> queue;
bool flushPosted = false;

void flush();

// The put-off calls run from a posted event: whoever ends a wait is in the middle of its own work, and the
// calls must not run inside it either.
void postFlush() {
    if (flushPosted || queue.empty() || !QCoreApplication::instance()) return;
    flushPosted = true;
    QMetaObject::invokeMethod(QCoreApplication::instance(), &flush, Qt::QueuedConnection);
}

void flush() {
    flushPosted = false;
    // Delivered by the events of a later wait: they wait for that one too (its end posts again).
    if (depth > 0) return;
    std::deque<Deferred> now;
    now.swap(queue);
    while (!now.empty()) {
        Deferred d = std::move(now.front());
        now.pop_front();
        if (d.hasContext && !d.context) continue;
        d.f();
        // One of them may have started a wait of its own that put off more; those come after the rest.
        if (depth > 0) {
            for (auto& rest : now) queue.push_front(std::move(rest));
            break;
        }
    }
    postFlush();
}

}  // namespace

Scope::Scope() { ++depth; }

Scope::~Scope() {
    if (--depth == 0) postFlush();
}

bool inside() { return depth > 0; }

void whenIdle(QObject* context, std::function<void()> f) {
    if (depth == 0) {
        f();
        return;
    }
    queue.push_back({context != nullptr, QPointer<QObject>(context), std::move(f)});
}

int pending() { return int(queue.size()); }

}  // namespace qv::wait
