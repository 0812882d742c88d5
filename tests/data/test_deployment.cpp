// The deployment settings: where each comes from (environment, the user's file, the system file, libpq's
// conventions, the built-in default), the system file's TLS floor that nothing else lowers, what a value
// the program does not understand turns into, and the data module handing them to both connections.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <map>
#include <string>

#include "data/deployment.h"
#include "data/u_dmCon.h"

using namespace qv::deployment;

namespace {

// An absolute path with backslashes, which Qt's own INI reader would take for escapes ("\n").
#ifdef _WIN32
#define QV_ABSOLUTE_ROOT "C:\\certs\\new\\root.crt"
#else
#define QV_ABSOLUTE_ROOT "/etc/certs\\new\\root.crt"
#endif

// What a settings file holds in a case: nothing (no file), text, or something that cannot be read.
struct File {
    const char* text = nullptr;
    bool unreadable = false;
};
const File kNoFile{};
const File kUnreadable{nullptr, true};
File text(const char* t) { return {t, false}; }

struct Case {
    const char* why;
    std::map<std::string, QString> env;
    File system;
    // Expected:
    QString host;
    bool verified;
    QString rootCert;   // "<dir>/" stands for the settings files' folder
    int deadline;
    int problems;
    File user = kNoFile;
};

class DeploymentRead : public ::testing::Test {
protected:
    QString systemPath() const { return dir.filePath(QStringLiteral("system.ini")); }
    QString userPath() const { return dir.filePath(QStringLiteral("user.ini")); }

    static void write(const QString& path, const File& f) {
        QFile::remove(path);
        QDir(path).removeRecursively();
        if (f.unreadable) {
            // A folder where the file should be: unreadable even to root, which the tests may run as.
            ASSERT_TRUE(QDir().mkpath(path));
        } else if (f.text) {
            QFile out(path);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(f.text);
        }
    }
    Settings readWith(const std::map<std::string, QString>& env, const File& system, const File& user) {
        write(systemPath(), system);
        write(userPath(), user);
        return read({[&](const char* name) {
                         auto it = env.find(name);
                         return it == env.end() ? QString() : it->second;
                     },
                     systemPath(), userPath(), QStringLiteral("built-in.example")});
    }
    Settings readCase(const Case& k) { return readWith(k.env, k.system, k.user); }
    QTemporaryDir dir;
};

TEST_F(DeploymentRead, EachSettingFromTheEnvironmentTheFilesOrItsDefault) {
    const Case cases[] = {
        {"nothing given: the built-in host, the program's own TLS modes, five minutes", {}, kNoFile,
         "built-in.example", false, "", 300, 0},
        {"PGHOST leaves the host to libpq", {{"PGHOST", "pg.example"}}, kNoFile, "", false, "", 300, 0},
        {"so does a service file", {{"PGSERVICE", "qem"}}, kNoFile, "", false, "", 300, 0},
        {"the program's own setting wins over libpq's", {{"WQUORVELA_DIRECTORY_HOST", "dir.example"}, {"PGHOST", "pg"}},
         kNoFile, "dir.example", false, "", 300, 0},
        {"the file, with its sections, comments, spaces, a byte-order mark and Windows line ends", {},
         text("\xEF\xBB\xBF; deployment\r\n[Directory]\r\nhost = file.example\r\n# TLS\r\n[tls]\r\nMode=verify-full\r\n"
              "root_cert = " QV_ABSOLUTE_ROOT "\r\n[backoffice]\r\ndeadline= 90\r\n"),
         "file.example", true, QV_ABSOLUTE_ROOT, 90, 0},
        {"the environment wins over the system file, one setting at a time",
         {{"WQUORVELA_BACKOFFICE_DEADLINE", "30"}},
         text("[backoffice]\ndeadline = 90\n[directory]\nhost = file.example\n"), "file.example", false, "", 30, 0},
        {"the user's file wins over the system file, the environment over both",
         {{"WQUORVELA_DIRECTORY_HOST", "env.example"}},
         text("[backoffice]\ndeadline = 90\n[directory]\nhost = system.example\n"), "env.example", false, "", 60, 0,
         text("[backoffice]\ndeadline = 60\n[directory]\nhost = user.example\n")},
        {"a root certificate named relative to the file is looked for beside it", {},
         text("[tls]\nmode = verify-full\nroot_cert = certs/root.crt\n"), "built-in.example", true,
         "<dir>/certs/root.crt", 300, 0},
        {"from the environment it is taken as given",
         {{"WQUORVELA_TLS", "VERIFY-FULL"}, {"WQUORVELA_TLS_ROOT_CERT", "root.crt"}}, kNoFile, "built-in.example", true,
         "root.crt", 300, 0},
        {"a misspelt floor does not lower it", {{"WQUORVELA_TLS", "verify_full"}}, kNoFile, "built-in.example", true, "",
         300, 1},
        {"a root certificate without the floor changes nothing, and says so", {{"WQUORVELA_TLS_ROOT_CERT", "/r.crt"}},
         kNoFile, "built-in.example", false, "/r.crt", 300, 1},
        {"a deadline that is no positive number keeps the default", {{"WQUORVELA_BACKOFFICE_DEADLINE", "0"}}, kNoFile,
         "built-in.example", false, "", 300, 1},
        {"so does one that is no number at all", {}, text("[backoffice]\ndeadline = 5 min\n"), "built-in.example", false,
         "", 300, 1},
        {"a line that is no setting is reported and skipped", {}, text("[directory]\nfile.example\nhost = ok.example\n"),
         "ok.example", false, "", 300, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.why);
        const Settings s = readCase(k);
        EXPECT_EQ(s.directoryHost.toStdString(), k.host.toStdString());
        EXPECT_EQ(s.tlsFloor.verified, k.verified);
        QString root = k.rootCert;
        root.replace(QStringLiteral("<dir>"), dir.path());
        EXPECT_EQ(s.tlsFloor.rootCert.toStdString(), root.toStdString());
        EXPECT_EQ(s.backofficeDeadline.count(), k.deadline);
        EXPECT_EQ(s.problems.size(), k.problems) << s.problems.join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(s.ignored.isEmpty()) << s.ignored.join(QLatin1Char('|')).toStdString();
    }
}

TEST_F(DeploymentRead, TheDirectorysPortAndServiceReachAServiceThatInheritsNoEnvironment) {
    // A systemd user service has no PGPORT or PGSERVICE: the system file is where it finds them.
    struct PortCase {
        const char* why;
        std::map<std::string, QString> env;
        File system;
        int port;
        QString service;
        QString host;
        int problems;
    };
    const PortCase cases[] = {
        {"neither: libpq's port, no service", {}, kNoFile, 0, "", "built-in.example", 0},
        {"both from the system file; the service leaves the host to it", {},
         text("[directory]\nport = 5433\nservice = qem\n"), 5433, "qem", "", 0},
        {"the environment wins over the file", {{"WQUORVELA_DIRECTORY_PORT", "6543"}},
         text("[directory]\nport = 5433\nhost = dir.example\n"), 6543, "", "dir.example", 0},
        {"a port that is no port keeps libpq's, and says so", {}, text("[directory]\nport = 70000\n"), 0, "",
         "built-in.example", 1},
    };
    for (const PortCase& k : cases) {
        SCOPED_TRACE(k.why);
        const Settings s = readWith(k.env, k.system, kNoFile);
        EXPECT_EQ(s.directoryPort, k.port);
        EXPECT_EQ(s.directoryService, k.service);
        EXPECT_EQ(s.directoryHost, k.host);
        EXPECT_EQ(s.problems.size(), k.problems) << s.problems.join(QLatin1Char('|')).toStdString();
    }
}

TEST_F(DeploymentRead, TheSystemFilesTlsModeIsAFloorTheOthersMayRaiseButNotLower) {
    // Every combination of the system file (none, default, verify-full, unreadable), the user's file and
    // the variable (none, default, verify-full). Below the system file's floor a value is ignored, and
    // said to be; without a floor the user's own places win as for any other setting.
    const std::map<char, const char*> fileText = {{'d', "[tls]\nmode = default\n"}, {'v', "[tls]\nmode = verify-full\n"}};
    struct Floor {
        const char* places;   // system, user's file, variable: '-' none, 'd' default, 'v' verify-full, 'x' unreadable
        bool verified;
        From from;
        int ignored;
    };
    const Floor cases[] = {
        {"---", false, From::Default, 0},     {"--d", false, From::Environment, 0},
        {"--v", true, From::Environment, 0},  {"-d-", false, From::UserFile, 0},
        {"-dd", false, From::Environment, 0}, {"-dv", true, From::Environment, 0},
        {"-v-", true, From::UserFile, 0},     {"-vd", false, From::Environment, 0},
        {"-vv", true, From::Environment, 0},

        {"d--", false, From::SystemFile, 0},  {"d-d", false, From::Environment, 0},
        {"d-v", true, From::Environment, 0},  {"dd-", false, From::UserFile, 0},
        {"ddd", false, From::Environment, 0}, {"ddv", true, From::Environment, 0},
        {"dv-", true, From::UserFile, 0},     {"dvd", false, From::Environment, 0},
        {"dvv", true, From::Environment, 0},

        {"v--", true, From::SystemFile, 0},   {"v-d", true, From::SystemFile, 1},
        {"v-v", true, From::Environment, 0},  {"vd-", true, From::SystemFile, 1},
        {"vdd", true, From::SystemFile, 2},   {"vdv", true, From::Environment, 0},
        {"vv-", true, From::UserFile, 0},     {"vvd", true, From::UserFile, 1},
        {"vvv", true, From::Environment, 0},

        // A floor that cannot be read is taken to be the highest, until it can be.
        {"x--", true, From::SystemFile, 0},   {"x-d", true, From::SystemFile, 1},
        {"x-v", true, From::Environment, 0},  {"xd-", true, From::SystemFile, 1},
        {"xdd", true, From::SystemFile, 2},   {"xdv", true, From::Environment, 0},
        {"xv-", true, From::UserFile, 0},     {"xvd", true, From::UserFile, 1},
        {"xvv", true, From::Environment, 0},
    };
    auto file = [&](char c) {
        if (c == 'x') return kUnreadable;
        auto it = fileText.find(c);
        return it == fileText.end() ? kNoFile : text(it->second);
    };
    for (const Floor& k : cases) {
        SCOPED_TRACE(k.places);
        std::map<std::string, QString> env;
        if (k.places[2] != '-') env["WQUORVELA_TLS"] = k.places[2] == 'v' ? "verify-full" : "default";
        const Settings s = readWith(env, file(k.places[0]), file(k.places[1]));
        EXPECT_EQ(s.tlsFloor.verified, k.verified);
        EXPECT_EQ(s.tlsFrom.from, k.from);
        ASSERT_EQ(s.ignored.size(), k.ignored) << s.ignored.join(QLatin1Char('|')).toStdString();
        for (const QString& line : s.ignored) {
            // Which value, and the floor that held.
            EXPECT_TRUE(line.contains(QStringLiteral("default"))) << line.toStdString();
            EXPECT_TRUE(line.contains(systemPath())) << line.toStdString();
        }
        EXPECT_EQ(s.problems.size(), k.places[0] == 'x' ? 1 : 0) << s.problems.join(QLatin1Char('|')).toStdString();
        for (const QString& line : s.ignored) EXPECT_TRUE(describe(s).contains(QStringLiteral("Ignorat: ") + line));
    }
}

TEST_F(DeploymentRead, UnderTheSystemFilesFloorItsRootCertificateStays) {
    // With another root, a server holding any certificate from it would pass for the administrator's. When
    // the administrator names none, the root is the user's anyway (PGSSLROOTCERT, their root.crt).
    struct Root {
        const char* why;
        std::map<std::string, QString> env;
        File system, user;
        QString rootCert;   // "<dir>/" stands for the settings files' folder
        From from;
        int ignored;
    };
    const Root cases[] = {
        {"a variable's root is ignored", {{"WQUORVELA_TLS_ROOT_CERT", "/home/clerk/mine.crt"}},
         text("[tls]\nmode = verify-full\nroot_cert = /etc/ssl/admin.crt\n"), kNoFile, "/etc/ssl/admin.crt",
         From::SystemFile, 1},
        {"so is the user's file's, even with verify-full asked for again there", {},
         text("[tls]\nmode = verify-full\nroot_cert = /etc/ssl/admin.crt\n"),
         text("[tls]\nmode = verify-full\nroot_cert = /home/clerk/mine.crt\n"), "/etc/ssl/admin.crt", From::SystemFile,
         1},
        {"naming the same file is no change", {{"WQUORVELA_TLS_ROOT_CERT", "<dir>/admin.crt"}},
         text("[tls]\nmode = verify-full\nroot_cert = admin.crt\n"), kNoFile, "<dir>/admin.crt", From::SystemFile, 0},
        {"a variable lowering the mode and swapping the root: both are ignored",
         {{"WQUORVELA_TLS", "default"}, {"WQUORVELA_TLS_ROOT_CERT", "/home/clerk/mine.crt"}},
         text("[tls]\nmode = verify-full\nroot_cert = certs/admin.crt\n"), kNoFile, "<dir>/certs/admin.crt",
         From::SystemFile, 2},
        {"the system file asks for verify-full and names no root: the user's is taken",
         {{"WQUORVELA_TLS_ROOT_CERT", "/home/clerk/mine.crt"}}, text("[tls]\nmode = verify-full\n"), kNoFile,
         "/home/clerk/mine.crt", From::Environment, 0},
        {"a root beside the user's file, the user having raised the mode", {}, text("[tls]\nroot_cert = /etc/ssl/admin.crt\n"),
         text("[tls]\nmode = verify-full\nroot_cert = mine.crt\n"), "<dir>/mine.crt", From::UserFile, 0},
    };
    for (const Root& k : cases) {
        SCOPED_TRACE(k.why);
        std::map<std::string, QString> env = k.env;
        for (auto& [name, value] : env) value.replace(QStringLiteral("<dir>"), dir.path());
        const Settings s = readWith(env, k.system, k.user);
        EXPECT_TRUE(s.tlsFloor.verified);
        QString root = k.rootCert;
        root.replace(QStringLiteral("<dir>"), dir.path());
        EXPECT_EQ(s.tlsFloor.rootCert.toStdString(), root.toStdString());
        EXPECT_EQ(s.rootCertFrom.from, k.from);
        EXPECT_EQ(s.ignored.size(), k.ignored) << s.ignored.join(QLatin1Char('|')).toStdString();
        for (const QString& line : s.ignored)   // what was ignored, and where the root that holds comes from
            EXPECT_TRUE(line.contains(systemPath())) << line.toStdString();
        EXPECT_TRUE(s.problems.isEmpty()) << s.problems.join(QLatin1Char('|')).toStdString();
    }
}

TEST_F(DeploymentRead, TheHelpSaysWhereEachSettingCameFrom) {
    const Settings s = readWith({{"WQUORVELA_DIRECTORY_HOST", "env.example"}, {"WQUORVELA_TLS", "default"}},
                                text("[tls]\nmode = verify-full\nroot_cert = /etc/ssl/admin.crt\n"),
                                text("[backoffice]\ndeadline = 90\n"));
    const QString help = describe(s).join(QLatin1Char('\n'));
    for (const QString& expected : {
             QStringLiteral("Serverul bazei director: env.example (variabila de mediu WQUORVELA_DIRECTORY_HOST)"),
             QStringLiteral("verify-full), pe ambele conexiuni (fisierul de sistem %1: [tls] mode)").arg(systemPath()),
             QStringLiteral("Certificatul radacina: /etc/ssl/admin.crt (fisierul de sistem %1: [tls] root_cert)")
                 .arg(systemPath()),
             QStringLiteral("90 s (fisierul utilizatorului %1: [backoffice] deadline)").arg(userPath()),
             QStringLiteral("Ignorat: variabila de mediu WQUORVELA_TLS = default ar cobori TLS sub verify-full"),
         })
        EXPECT_TRUE(help.contains(expected)) << expected.toStdString() << "\n" << help.toStdString();
    const QString defaults = describe(readWith({}, kNoFile, kNoFile)).join(QLatin1Char('\n'));
    EXPECT_TRUE(defaults.contains(QStringLiteral("prefer pe baza firmei (implicit)"))) << defaults.toStdString();
    EXPECT_TRUE(defaults.contains(QStringLiteral("300 s (implicit)"))) << defaults.toStdString();
}

TEST_F(DeploymentRead, AProblemNamesTheSettingAndWhereItCameFrom) {
    const Settings s = readCase({"", {}, text("[tls]\nmode = strict\n"), {}, true, {}, 300, 1});
    ASSERT_EQ(s.problems.size(), 1);
    EXPECT_TRUE(s.problems[0].contains(QStringLiteral("[tls] mode"))) << s.problems[0].toStdString();
    EXPECT_TRUE(s.problems[0].contains(QStringLiteral("strict"))) << s.problems[0].toStdString();
    EXPECT_TRUE(describe(s).join('\n').contains(s.problems[0]));
}

TEST(DeploymentInDataModule, BothConnectionsGetTheFloorAndTheDirectoryItsHost) {
    // The settings are read once per process, on first use: set here before the data module asks.
    setSystemSettingsFileForTesting(QStringLiteral("/nonexistent/wquorvela.ini"));
    qputenv("WQUORVELA_SETTINGS", "/nonexistent/user.ini");
    qputenv("WQUORVELA_DIRECTORY_HOST", "dir.example");
    qputenv("WQUORVELA_TLS", "verify-full");
    qputenv("WQUORVELA_TLS_ROOT_CERT", "/etc/ssl/qem-root.crt");
    TdmCon dm;
    EXPECT_EQ(dm.conQemMob->server(), QStringLiteral("dir.example"));
    for (qv::pg::Connection* c : {dm.conQemMob, dm.conQem}) {
        EXPECT_TRUE(c->tlsFloor().verified) << c->objectName().toStdString();
        EXPECT_EQ(c->tlsFloor().rootCert, QStringLiteral("/etc/ssl/qem-root.crt"));
    }
}

}  // namespace
