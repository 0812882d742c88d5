/*
 * Disables the listed widgets and actions and calls the locks while busy. Each control's enabled
 * state is recorded on entering so that leave restores it.
 */
#include "platform/ui/busy.h"

namespace qv::ui {

void BusyState::enter() {
    // A nested enter would record the disabled states, so it is ignored.
    if (busy_) return;
    busy_ = true;
    for (auto& [w, was] : widgets_)
        if (w) {
            was = w->isEnabled();
            w->setEnabled(false);
        }
    for (auto& [a, was] : actions_)
        if (a) {
            was = a->isEnabled();
            a->setEnabled(false);
        }
    for (const auto& lock : locks_) lock(true);
    emit changed(true);
}

void BusyState::leave() {
    if (!busy_) return;
    busy_ = false;
    for (const auto& [w, was] : widgets_)
        if (w) w->setEnabled(was);
    for (const auto& [a, was] : actions_)
        if (a) a->setEnabled(was);
    for (const auto& lock : locks_) lock(false);
    emit changed(false);
}

}  // namespace qv::ui
