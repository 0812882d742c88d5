/*
 * A label that reports the last run in one line, cut to its width, with the full summary in its
 * tooltip. It shows only while it has a status and none of the widgets it gives way to is shown.
 * Its text and visibility are recomputed on a new status, on its own resize, and through an event
 * filter whenever a registered widget is shown or hidden.
 */
#include "import/run_status_line.h"

#include <QEvent>
#include <QFontMetrics>

namespace qv::import {

// Starts hidden, because there is no status yet; refreshText shows it once showRun supplies a
// non-empty one.
RunStatusLine::RunStatusLine(QWidget* parent) : QLabel(parent) {
    setObjectName(QStringLiteral("LabelUltimaRulare"));
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    setAccessibleName(QStringLiteral("Ultima rulare"));
    hide();
}

void RunStatusLine::showRun(const QString& status, const QStringList& summary) {
    status_ = status;
    setToolTip(summary.join(QLatin1Char('\n')));
    setAccessibleDescription(toolTip());
    refreshText();
}

// The filter is installed on each registered widget, so its later Show and Hide events reach
// eventFilter and hide or reveal this line.
void RunStatusLine::giveWayTo(QWidget* w) {
    others_.push_back(w);
    w->installEventFilter(this);
    refreshText();
}

bool RunStatusLine::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() == QEvent::Show || e->type() == QEvent::Hide) refreshText();
    return QLabel::eventFilter(watched, e);
}

void RunStatusLine::resizeEvent(QResizeEvent* e) {
    QLabel::resizeEvent(e);
    refreshText();
}

void RunStatusLine::refreshText() {
    // A line longer than the place is cut with "..."; the tooltip holds it whole.
    setText(fontMetrics().elidedText(status_, Qt::ElideRight, width()));
    bool busy = false;
    // Any one registered widget that is not explicitly hidden is enough to keep this line out of
    // sight.
    for (QWidget* w : others_) busy = busy || !w->isHidden();
    setVisible(!status_.isEmpty() && !busy);
}

}  // namespace qv::import
