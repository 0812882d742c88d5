// The command line: --version and --help are answered without opening a window (so they work where there
// is no display), --preia and --stare run without one, Qt's own options pass through to the application
// object, anything else is refused.
#pragma once

#include <QString>
#include <QStringList>

namespace qv::app {

// What the command line asks for: run the program, or print a text and end with an exit code.
struct CommandLineAction {
    // What runs when `run` is set: the windows, the unattended fetch, or the counts.
    enum class Mode { Windows, Fetch, Status };
    bool run = true;
    int exitCode = 0;
    QString out;   // for standard output
    QString err;   // for standard error
    Mode mode = Mode::Windows;
    bool json = false;   // --stare --json: the counts as JSON
};

// The action for these arguments (those after the program's name).
CommandLineAction readArguments(const QStringList& arguments);
// The same for main's arguments.
CommandLineAction readCommandLine(int argc, char** argv);

// What the program does, which settings it reads from where, and where it writes its files.
QString helpText();

// On Windows, standard output and error go to the console the program was started from, if any (the
// program has no console of its own); elsewhere nothing to do.
void useParentConsole();

// Prints the action's texts (on Windows into the console the program was started from, if any) and
// returns its exit code.
int finish(const CommandLineAction& action);

}  // namespace qv::app
