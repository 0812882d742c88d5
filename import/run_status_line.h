// The status line of the import window: what the last fetch or "move all" did, in one line, with the
// run's summary in full in its tooltip. It sits where the run's own progress shows while a run is under
// way, and gives way to it then.
#pragma once

#include <QLabel>
#include <QStringList>

#include <vector>

namespace qv::import {

class RunStatusLine : public QLabel {
    Q_OBJECT
public:
    explicit RunStatusLine(QWidget* parent = nullptr);

    void showRun(const QString& status, const QStringList& summary);
    const QString& status() const { return status_; }

    // Widgets that take this place while they are shown (a progress bar, a fetch's progress).
    void giveWayTo(QWidget* w);

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void refreshText();

    QString status_;
    std::vector<QWidget*> others_;
};

}  // namespace qv::import
