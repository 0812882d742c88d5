// A window's busy state, set and left in one place. While an action runs, the controls that would start
// another action or change what the action works on wait, whatever input reaches them: they are disabled,
// and a disabled widget takes no click, key, input-method text, focus or screen reader's press. What answers
// during an action (a stop button, scrolling and reading the list) is simply not listed. Leaving restores
// each control to what it was when busy began, not to "enabled".
#pragma once

#include <QAction>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <utility>
#include <vector>

namespace qv::ui {

class BusyState : public QObject {
    Q_OBJECT
public:
    explicit BusyState(QObject* parent = nullptr) : QObject(parent) {}

    // Controls that wait while busy.
    void addWaiting(QWidget* w) { widgets_.push_back({w, true}); }
    void addWaiting(QAction* a) { actions_.push_back({a, true}); }
    // Anything else that must hold still while busy (a list's filter, sort and grouping): called with true
    // on entering, false on leaving.
    void addLock(std::function<void(bool)> lock) { locks_.push_back(std::move(lock)); }

    void enter();
    void leave();
    bool isBusy() const { return busy_; }

signals:
    void changed(bool busy);

private:
    std::vector<std::pair<QPointer<QWidget>, bool>> widgets_;
    std::vector<std::pair<QPointer<QAction>, bool>> actions_;
    std::vector<std::function<void(bool)>> locks_;
    bool busy_ = false;
};

}  // namespace qv::ui
