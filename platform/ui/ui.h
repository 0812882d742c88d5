// What the program needs from the desktop beyond plain widgets: the top-level error handler and its
// message box, fixed placements with anchors, the application-data folder, and "open this file with the
// desktop's program". The last two and the message box are replaceable, so tests can run headless.
#pragma once

#include <QApplication>
#include <QRect>
#include <QString>

#include <exception>
#include <functional>


class QSaveFile;
class QWidget;

namespace qv::ui {

// The name the program goes by: the executable's file name without its folder and without everything from
// its first ".", every character after the first in lower case ("wQuorvela.exe" -> "wquorvela").
QString applicationNameFromPath(const QString& executablePath);
QString applicationName();  // of the running executable

// An error's text as shown: a full stop added when the last character's code is above that of ".".
QString errorBoxText(const QString& message);

// Shows an error box captioned with the application name. Tests replace the way it is shown.
using MessageSink = std::function<void(const QString& caption, const QString& text)>;
void setMessageSink(MessageSink sink);   // an empty sink restores the message box
void showError(const QString& message);

// Runs f; an exception escaping it is shown by the error handler and goes no further.
template <class F>
void guarded(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        showError(QString::fromUtf8(e.what()));
    }
}

// The one way the program's handlers are reached from Qt: f runs inside guarded(). (`context` names the
// object the handler belongs to.)
template <class F>
void handle(QObject* context, F f) {
    (void)context;
    guarded(f);
}

// Connects a signal to a handler that runs through handle(): what it throws reaches the error box right
// there and never unwinds through Qt's signal delivery (which Qt leaves undefined).
template <class Sender, class Signal, class Receiver>
QMetaObject::Connection connectGuarded(Sender* sender, Signal signal, Receiver* receiver, void (Receiver::*handler)()) {
    return QObject::connect(sender, signal, receiver, [receiver, handler] { guarded([&] { (receiver->*handler)(); }); });
}

// The application object. Handlers reach the error box through guarded(); this is the last net for an
// exception that would otherwise end the program, should one ever escape an event handler.
class Application : public QApplication {
public:
    Application(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// Fixed placements in pixels at 96 DPI (Qt scales them), and edges that follow the parent when it resizes.
enum Anchor { AnchorLeft = 1, AnchorTop = 2, AnchorRight = 4, AnchorBottom = 8 };
void place(QWidget* w, int left, int top, int width = -1, int height = -1);
void anchor(QWidget* w, int anchors);
void setClientSize(QWidget* window, int width, int height);

// The user's application-data folder (Windows: the roaming folder; elsewhere $XDG_CONFIG_HOME, else
// ~/.config), created when missing, for the user alone (0700). Returns the path without a trailing
// separator.
QString appDataFolder();
// The same folder, left as it is (for saying where files go without creating anything).
QString appDataFolderPath();

// Opens a file of the user's for writing, to be replaced whole when committed, readable and writable by the
// user alone (0600) whatever the umask, and also when an older file was readable by others. For what the
// program writes in the application-data folder. False when it cannot be opened (see errorString()).
bool openOwnerOnly(QSaveFile& file);

// Asks the desktop to open a file with its default program; false when it could not. Replaceable.
using FileOpener = std::function<bool(const QString& path)>;
void setFileOpener(FileOpener opener);   // an empty opener restores the desktop's
bool openWithDesktop(const QString& path);

}  // namespace qv::ui
