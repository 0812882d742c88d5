// TLS on a connection, against the test servers: the floor a deployment sets (verify-full), and the rule
// that a failed handshake or certificate check never ends in a plain-text sign-in. Whether anything of the
// sign-in reached a server is read from the server's log: a password check, passed or failed, is only
// logged for a user name that got that far, and each case signs in as a user of its own.
#include "platform/pg/pg.h"
#include "testdb.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdlib>
#include <fstream>
#include <sstream>

using namespace qv::pg;

namespace {

// How often the server's log names this user in a failed password check.
int passwordChecksFor(const qvtest::PgServer& s, const std::string& user) {
    std::ifstream f(qvtest::serverLog(s));
    std::stringstream all;
    all << f.rdbuf();
    const std::string needle = "password authentication failed for user \"" + user + "\"";
    int n = 0;
    for (size_t at = all.str().find(needle); at != std::string::npos; at = all.str().find(needle, at + 1)) ++n;
    return n;
}

std::string uniqueUser() {
    static int counter = 0;
    return "qv_probe_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
           std::to_string(std::rand()) + "_" + std::to_string(counter++);
}

class TlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        QV_REQUIRE_SERVERS();
        ASSERT_TRUE(dir.isValid());
        // A root certificate that did not issue the server's: verification against it must fail.
        otherCa = dir.filePath(QStringLiteral("other-ca.crt")).toStdString();
        const std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
                                "-subj /CN=other -keyout '" + dir.filePath("other.key").toStdString() + "' -out '" +
                                otherCa + "' >/dev/null 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << "openssl could not make a certificate";
    }

    // A connection to the postgres database of the server, as a user that exists nowhere (the password
    // is the test servers' one, from PGPASSWORD): it either fails in the TLS step or in the password check.
    static void point(Connection& c, const qvtest::PgServer& s, const std::string& host, const std::string& user) {
        c.setServer(QString::fromStdString(host));
        c.setPort(s.port);
        c.setDatabase(QStringLiteral("postgres"));
        c.setUsername(QString::fromStdString(user));
    }

    QTemporaryDir dir;
    std::string otherCa;
};

struct FloorCase {
    const char* why;
    bool tlsServer;
    const char* host;
    enum { ServerCert, OtherCa, Missing } root;
    const char* expect;   // in the refusal; nullptr: it connects
};

TEST_F(TlsTest, TheFloorAcceptsOnlyAVerifiedServerAndRefusesTheRestBeforeTheSignIn) {
    const FloorCase cases[] = {
        {"a certificate from the root, issued to the name dialled", true, "localhost", FloorCase::ServerCert, nullptr},
        {"a server without TLS", false, "localhost", FloorCase::ServerCert, "offers no TLS"},
        {"the certificate names another host than the one dialled", true, "127.0.0.1", FloorCase::ServerCert,
         "does not match host name"},
        {"a certificate from another root", true, "localhost", FloorCase::OtherCa, "certificate verify failed"},
        {"no root certificate to check against", true, "localhost", FloorCase::Missing, "does not exist"},
    };
    for (const FloorCase& k : cases) {
        SCOPED_TRACE(k.why);
        const qvtest::PgServer s = k.tlsServer ? qvtest::tlsServer() : qvtest::plainServer();
        const std::string user = k.expect ? uniqueUser() : "qem";
        Connection c("conFloor");
        point(c, s, k.host, user);
        // The sign-in sets prefer on the company's database; the floor is what counts.
        c.setSslMode(SslMode::Prefer);
        const std::string root = k.root == FloorCase::ServerCert ? qvtest::serverCertificate(s)
                                 : k.root == FloorCase::OtherCa  ? otherCa
                                                                 : dir.filePath("none.crt").toStdString();
        c.setTlsFloor({true, QString::fromStdString(root)});
        if (!k.expect) {
            c.open();
            EXPECT_TRUE(c.usesSsl());
            continue;
        }
        try {
            c.open();
            ADD_FAILURE() << "connected";
        } catch (const qv::AppError& e) {
            EXPECT_NE(std::string(e.what()).find("verify-full"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(k.expect), std::string::npos) << e.what();
        }
        EXPECT_EQ(passwordChecksFor(s, user), 0) << "the sign-in reached the server";
    }
}

TEST_F(TlsTest, AFailedCertificateCheckNeverFallsBackToPlainText) {
    // libpq checks the certificate whenever a root certificate is there (here through PGSSLROOTCERT, as a
    // root.crt in the user's folder would); its own "prefer" would then sign in again without TLS.
    qputenv("PGSSLROOTCERT", QByteArray::fromStdString(otherCa));
    for (SslMode mode : {SslMode::Prefer, SslMode::Require}) {
        const std::string user = uniqueUser();
        Connection c("conFallback");
        point(c, qvtest::tlsServer(), "127.0.0.1", user);
        c.setSslMode(mode);
        try {
            c.open();
            ADD_FAILURE() << "connected";
        } catch (const qv::AppError& e) {
            EXPECT_NE(std::string(e.what()).find("certificate verify failed"), std::string::npos) << e.what();
        }
        EXPECT_EQ(passwordChecksFor(qvtest::tlsServer(), user), 0) << "signed in without TLS";
    }
    qunsetenv("PGSSLROOTCERT");
}

TEST_F(TlsTest, AFailedPasswordOverTlsIsNotTriedAgainInPlainText) {
    // libpq's own "prefer" answers an authentication error over TLS with a second try without it.
    const std::string user = uniqueUser();
    Connection c("conOnce");
    point(c, qvtest::tlsServer(), "127.0.0.1", user);
    c.setSslMode(SslMode::Prefer);
    EXPECT_THROW(c.open(), qv::AppError);
    EXPECT_EQ(passwordChecksFor(qvtest::tlsServer(), user), 1);
}

}  // namespace
