// The deployment settings: where each comes from (environment, settings file, libpq's conventions, the
// built-in default), what a value the program does not understand turns into, and the data module
// handing them to both connections.
#include <gtest/gtest.h>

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

struct Case {
    const char* why;
    std::map<std::string, QString> env;
    const char* file;   // the settings file's text; nullptr: no file
    // Expected:
    QString host;
    bool verified;
    QString rootCert;   // "<dir>/" stands for the settings file's folder
    int deadline;
    int problems;
};

class DeploymentRead : public ::testing::Test {
protected:
    Settings readCase(const Case& k) {
        const QString path = dir.filePath(QStringLiteral("wquorvela.ini"));
        QFile::remove(path);
        if (k.file) {
            QFile f(path);
            EXPECT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(k.file);
        }
        return read({[&](const char* name) {
                         auto it = k.env.find(name);
                         return it == k.env.end() ? QString() : it->second;
                     },
                     path, QStringLiteral("built-in.example")});
    }
    QTemporaryDir dir;
};

TEST_F(DeploymentRead, EachSettingFromTheEnvironmentTheFileOrItsDefault) {
    const Case cases[] = {
        {"nothing given: the built-in host, the program's own TLS modes, five minutes", {}, nullptr,
         "built-in.example", false, "", 300, 0},
        {"PGHOST leaves the host to libpq", {{"PGHOST", "pg.example"}}, nullptr, "", false, "", 300, 0},
        {"so does a service file", {{"PGSERVICE", "qem"}}, nullptr, "", false, "", 300, 0},
        {"the program's own setting wins over libpq's", {{"WQUORVELA_DIRECTORY_HOST", "dir.example"}, {"PGHOST", "pg"}},
         nullptr, "dir.example", false, "", 300, 0},
        {"the file, with its sections, comments, spaces, a byte-order mark and Windows line ends", {},
         "\xEF\xBB\xBF; deployment\r\n[Directory]\r\nhost = file.example\r\n# TLS\r\n[tls]\r\nMode=verify-full\r\n"
         "root_cert = " QV_ABSOLUTE_ROOT "\r\n[backoffice]\r\ndeadline= 90\r\n",
         "file.example", true, QV_ABSOLUTE_ROOT, 90, 0},
        {"the environment wins over the file, one setting at a time",
         {{"WQUORVELA_TLS", "default"}, {"WQUORVELA_BACKOFFICE_DEADLINE", "30"}},
         "[tls]\nmode = verify-full\n[backoffice]\ndeadline = 90\n[directory]\nhost = file.example\n", "file.example",
         false, "", 30, 0},
        {"a root certificate named relative to the file is looked for beside it", {},
         "[tls]\nmode = verify-full\nroot_cert = certs/root.crt\n", "built-in.example", true, "<dir>/certs/root.crt",
         300, 0},
        {"from the environment it is taken as given",
         {{"WQUORVELA_TLS", "VERIFY-FULL"}, {"WQUORVELA_TLS_ROOT_CERT", "root.crt"}}, nullptr, "built-in.example", true,
         "root.crt", 300, 0},
        {"a misspelt floor does not lower it", {{"WQUORVELA_TLS", "verify_full"}}, nullptr, "built-in.example", true, "",
         300, 1},
        {"a root certificate without the floor changes nothing, and says so", {{"WQUORVELA_TLS_ROOT_CERT", "/r.crt"}},
         nullptr, "built-in.example", false, "/r.crt", 300, 1},
        {"a deadline that is no positive number keeps the default", {{"WQUORVELA_BACKOFFICE_DEADLINE", "0"}}, nullptr,
         "built-in.example", false, "", 300, 1},
        {"so does one that is no number at all", {}, "[backoffice]\ndeadline = 5 min\n", "built-in.example", false, "",
         300, 1},
        {"a line that is no setting is reported and skipped", {}, "[directory]\nfile.example\nhost = ok.example\n",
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
    }
}

TEST_F(DeploymentRead, AProblemNamesTheSettingAndWhereItCameFrom) {
    const Settings s = readCase({"", {}, "[tls]\nmode = strict\n", {}, true, {}, 300, 1});
    ASSERT_EQ(s.problems.size(), 1);
    EXPECT_TRUE(s.problems[0].contains(QStringLiteral("tls/mode"))) << s.problems[0].toStdString();
    EXPECT_TRUE(s.problems[0].contains(QStringLiteral("strict"))) << s.problems[0].toStdString();
    EXPECT_TRUE(describe(s).join('\n').contains(s.problems[0]));
}

TEST(DeploymentInDataModule, BothConnectionsGetTheFloorAndTheDirectoryItsHost) {
    // The settings are read once per process, on first use: set here before the data module asks.
    qputenv("WQUORVELA_SETTINGS", "/nonexistent/wquorvela.ini");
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
