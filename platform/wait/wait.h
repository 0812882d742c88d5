// While a statement or a call waits, the program still delivers some events (the windows repaint, a stop
// button answers). Whatever is delivered then must not act on the program's state: it would run in the
// middle of the action that waits, on the same connection and the same current record. This is where that is
// decided once, for everyone: code reached from inside a wait either runs after the wait (whenIdle) or is
// refused (inside()).
#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

namespace qv::wait {

// Marks the time spent delivering events from inside a wait. Scopes nest; the outermost one ending lets what
// was put off run, from the event loop, once no wait delivers events any more.
class Scope {
public:
    Scope();
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
};

// True while events are delivered from inside a wait.
bool inside();

// Runs f now, or, inside a wait, once the wait is over (in the order asked), provided `context` (when given)
// still exists then. What is put off is never dropped while its context lives.
void whenIdle(QObject* context, std::function<void()> f);

// How many calls wait to run (for tests).
int pending();

}  // namespace qv::wait
