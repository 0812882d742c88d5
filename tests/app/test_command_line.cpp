// The command line: what each argument list does, and the real program answering --version, --help and a
// bad option where there is no display.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "app/command_line.h"
#include "data/deployment.h"
#include "qv_version.h"

using qv::app::readArguments;
using Mode = qv::app::CommandLineAction::Mode;

namespace {

// This program's settings, read once per process: a system file whose floor is verified TLS with the
// administrator's root certificate, and a variable trying to lower it. Made before any test asks.
struct Machine {
    // Declared before systemFile because members are built in declaration order, and systemFile's
    // initializer asks dir for a path.
    QTemporaryDir dir;
    QString systemFile = dir.filePath(QStringLiteral("system.ini"));
    Machine() {
        QFile f(systemFile);
        // If the open fails nothing is written, yet the path below is still registered.
        if (f.open(QIODevice::WriteOnly)) f.write("[tls]\nmode = verify-full\nroot_cert = /etc/ssl/admin.crt\n");
        // From here on the deployment code reads this file as the system settings. That is why
        // helpText() in HelpSaysWhatItReadsAndWhereItWrites must name this path.
        qv::deployment::setSystemSettingsFileForTesting(systemFile);
        qputenv("WQUORVELA_SETTINGS", dir.filePath(QStringLiteral("user.ini")).toUtf8());
        // "default" is a lower TLS mode than the file's verify-full, so help must report it as
        // ignored.
        qputenv("WQUORVELA_TLS", "default");
    }
};
const Machine& machine() {
    // A function-local static is built on the first call and lives until the process exits. The
    // temporary directory and its file therefore outlast every test.
    static Machine m;
    return m;
}
// A namespace-scope initializer, so machine() runs during static initialization, before main. The
// isEmpty check only gives the call a value to store; HelpSaysWhatItReadsAndWhereItWrites asserts
// it.
const bool kMachineReady = !machine().systemFile.isEmpty();

// One row per argument list: run and exitCode are the expected decision. inOut and inErr are
// substrings that must appear, where "" means the stream must be empty.
struct Case {
    const char* why;
    QStringList args;
    bool run;
    int exitCode;
    const char* inOut;   // expected in standard output
    const char* inErr;   // expected in standard error
    // Compared only when the row runs, so refused rows can leave it at Windows.
    Mode mode = Mode::Windows;
};

TEST(CommandLine, EachArgumentListRunsPrintsOrIsRefused) {
    const Case cases[] = {
        {"no arguments: the program runs", {}, true, 0, "", ""},
        {"--version prints what the main window shows", {"--version"}, false, 0, QV_VERSION_CAPTION "\n", ""},
        {"-v is its short form", {"-v"}, false, 0, QV_VERSION_CAPTION, ""},
        {"--help", {"--help"}, false, 0, "Utilizare: wquorvela", ""},
        {"-h and -? (the Windows habit) are its short forms", {"-?"}, false, 0, "Utilizare: wquorvela", ""},
        {"the first of two wins", {"--version", "--help"}, false, 0, QV_VERSION_CAPTION, ""},
        {"Qt's options pass through to the application object", {"-platform", "offscreen", "--style=fusion", "-reverse"},
         true, 0, "", ""},
        {"an unknown option is refused", {"--verbose"}, false, 2, "", "optiune necunoscuta \"--verbose\""},
        {"also after a Qt option", {"-style", "fusion", "-x"}, false, 2, "", "\"-x\""},
        {"a Qt option that takes a value must have one", {"-platform"}, false, 2, "", "cere o valoare"},
        {"a value for one that takes none is refused", {"-reverse=yes"}, false, 2, "", "optiune necunoscuta"},
        {"the program takes no file or other argument", {"factura.json"}, false, 2, "", "argument neasteptat"},
        {"a refusal says where to read more", {"--bogus"}, false, 2, "", "wquorvela --help"},
        {"--preia runs the fetch without windows", {"--preia"}, true, 0, "", "", Mode::Fetch},
        {"--stare prints the counts; Qt's options may stand beside it", {"-platform", "offscreen", "--stare"}, true, 0,
         "", "", Mode::Status},
        {"not both at once", {"--preia", "--stare"}, false, 2, "", "nu merg impreuna"},
        {"--json goes with --stare", {"--stare", "--json"}, true, 0, "", "", Mode::Status},
        {"and with nothing else", {"--preia", "--json"}, false, 2, "", "\"--json\" merge doar cu \"--stare\""},
    };
    // Every row is checked even after a failure; the trace labels each failure with the row's why.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.why);
        const qv::app::CommandLineAction a = readArguments(k.args);
        EXPECT_EQ(a.run, k.run);
        EXPECT_EQ(a.exitCode, k.exitCode);
        if (a.run) {
            EXPECT_EQ(a.mode, k.mode);
            // json is expected true exactly when the list holds "--json". For example, {"--stare",
            // "--json"} expects true and {"--stare"} expects false.
            EXPECT_EQ(a.json, k.args.contains(QStringLiteral("--json")));
        }
        // A substring test with "" always passes, so rows with an empty expectation are checked
        // for emptiness below.
        EXPECT_TRUE(a.out.contains(QString::fromUtf8(k.inOut))) << a.out.toStdString();
        EXPECT_TRUE(a.err.contains(QString::fromUtf8(k.inErr))) << a.err.toStdString();
        // *k.inOut is the first character, and it is zero only for "".
        if (!*k.inOut) {
            EXPECT_TRUE(a.out.isEmpty());
        }
        if (!*k.inErr) {
            EXPECT_TRUE(a.err.isEmpty());
        }
    }
}

TEST(CommandLine, HelpSaysWhatItReadsAndWhereItWrites) {
    // Without the system file the help would not name it, and every check below would fail for
    // that reason alone.
    ASSERT_TRUE(kMachineReady);
    const QString help = qv::app::helpText();
    EXPECT_TRUE(help.contains(machine().systemFile)) << help.toStdString();
    EXPECT_TRUE(help.contains(qv::deployment::userSettingsFile())) << help.toStdString();
    // Where each value came from, and the lower one that was ignored.
    EXPECT_TRUE(help.contains(QStringLiteral("(fisierul de sistem %1: [tls] mode)").arg(machine().systemFile)))
        << help.toStdString();
    EXPECT_TRUE(help.contains(QStringLiteral("Ignorat: variabila de mediu WQUORVELA_TLS = default"))) << help.toStdString();
    EXPECT_TRUE(help.contains(QStringLiteral("300 s (implicit)"))) << help.toStdString();
    // Each known key must be documented by its variable name and by its place in the file. A file
    // key "tls/mode" is split at the first '/' and expected as "[tls] mode".
    for (const qv::deployment::Key& k : qv::deployment::kAllKeys) {
        EXPECT_TRUE(help.contains(QString::fromLatin1(k.env))) << k.env;
        const QString file = QString::fromLatin1(k.file);
        EXPECT_TRUE(help.contains(QStringLiteral("[%1] %2").arg(file.section('/', 0, 0), file.section('/', 1))))
            << k.file;
    }
    // The libpq connection variables are expected in the help as well.
    for (const char* libpq : {"PGHOST", "PGPORT", "PGSERVICE", "PGPASSWORD", "PGPASSFILE", "PGSSLROOTCERT"})
        EXPECT_TRUE(help.contains(QString::fromLatin1(libpq))) << libpq;
    // The help must contain each line of describe() verbatim, so it shows the same resolved
    // settings.
    for (const QString& line : qv::deployment::describe(qv::deployment::settings()))
        EXPECT_TRUE(help.contains(line)) << line.toStdString();
    EXPECT_TRUE(help.contains(QStringLiteral("QemDorup.json")));
    EXPECT_TRUE(help.contains(QStringLiteral("<id>.json")));
    // What a scheduler and a monitoring script need: the runs without windows and their exit codes.
    EXPECT_TRUE(help.contains(QStringLiteral("--preia")));
    EXPECT_TRUE(help.contains(QStringLiteral("--stare")));
    for (const char* code : {"  0   gata", "  1   un canal nu s-a preluat", "  75  incercati mai tarziu", "  78  trebuie un om"})
        EXPECT_TRUE(help.contains(QString::fromLatin1(code))) << code;
    EXPECT_TRUE(help.contains(QStringLiteral("wquorvela-preluare.log")));
}

// The built program, started where no display can be had.
struct Ran {
    int exitCode;
    QString out, err;
};
Ran runProgram(const QStringList& args, const QTemporaryDir& home) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Removing every display variable forces the answers to come without a GUI platform.
    for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(QString::fromLatin1(v));
    // Both paths point into the test's own folder, so the run neither reads nor writes the user's
    // real settings.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("WQUORVELA_SETTINGS"), home.filePath(QStringLiteral("wquorvela.ini")));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(QV_PROGRAM), args);
    // On a timeout the expectation fails, but the exit code and output are still read and
    // returned.
    EXPECT_TRUE(p.waitForFinished(30000));
    return {p.exitCode(), QString::fromLocal8Bit(p.readAllStandardOutput()),
            QString::fromLocal8Bit(p.readAllStandardError())};
}

TEST(CommandLine, TheProgramAnswersWithoutADisplay) {
    QTemporaryDir home;
    const Ran version = runProgram({"--version"}, home);
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, QStringLiteral(QV_VERSION_CAPTION "\n"));

    const Ran help = runProgram({"--help"}, home);
    EXPECT_EQ(help.exitCode, 0);
    // The help names both the settings file and the config folder taken from the environment.
    EXPECT_TRUE(help.out.contains(home.filePath(QStringLiteral("wquorvela.ini")))) << help.out.toStdString();
    EXPECT_TRUE(help.out.contains(home.filePath(QStringLiteral("config")))) << help.out.toStdString();
    // Naming the folder must not create it; only the path is printed.
    EXPECT_FALSE(QFileInfo::exists(home.filePath(QStringLiteral("config")))) << "--help made the folder";

    const Ran bad = runProgram({"--bogus"}, home);
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_TRUE(bad.out.isEmpty());
    // A refusal begins with the program's name and goes to standard error only, with exit code 2.
    EXPECT_TRUE(bad.err.startsWith(QStringLiteral("wquorvela: optiune necunoscuta \"--bogus\""))) << bad.err.toStdString();
}

}  // namespace
