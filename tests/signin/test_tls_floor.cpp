// The sign-in under a deployment that requires verified TLS (verify-full with the TLS test server's
// certificate as the root), against the TLS and the plain test servers: the floor holds on the directory
// and on the company's database, although the sign-in sets prefer on the latter.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "data/deployment.h"
#include "data/u_dmCon.h"
#include "platform/ui/ui.h"
#include "signin/u_frmLogin.h"
#include "testdb.h"

namespace {

// Selecting all and inserting replaces any earlier text, the way typing over it would. The focus
// is set first, as for a user.
void type(QLineEdit* edit, const QString& text) {
    edit->setFocus();
    edit->selectAll();
    edit->insert(text);
}

// One case sets which server each of the two databases runs on, and what the directory's company
// row gives as host. A null refusal means the sign-in must succeed.
struct Case {
    const char* why;
    bool directoryOnTls;
    bool qemOnTls;
    const char* qemHost;   // what the directory row says
    const char* refusal;   // nullptr: signed in
};

// verify-full, with the TLS server's certificate as the only root, is set through the environment
// before the first data module exists. Both settings files point at paths that do not exist, so
// only these variables apply.
TEST(SignInUnderTheTlsFloor, OnlyVerifiedServersGetTheSignIn) {
    QV_REQUIRE_SERVERS();
    // The settings are read once, when the first data module is made.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    qv::deployment::setSystemSettingsFileForTesting(QStringLiteral("/nonexistent/wquorvela.ini"));
    qputenv("WQUORVELA_SETTINGS", "/nonexistent/user.ini");
    qputenv("WQUORVELA_TLS", "verify-full");
    qputenv("WQUORVELA_TLS_ROOT_CERT", QByteArray::fromStdString(qvtest::serverCertificate(qvtest::tlsServer())));

    const Case cases[] = {
        {"both servers verified", true, true, "localhost", nullptr},
        {"a directory without TLS", false, true, "localhost", "offers no TLS"},
        {"a company's database without TLS", true, false, "localhost", "offers no TLS"},
        {"a company row naming an address the certificate does not", true, true, "127.0.0.1",
         "does not match host name"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.why);
        // The plain server is picked for whichever database the case wants without TLS.
        const qvtest::PgServer dirServer = k.directoryOnTls ? qvtest::tlsServer() : qvtest::plainServer();
        const qvtest::PgServer qemServer = k.qemOnTls ? qvtest::tlsServer() : qvtest::plainServer();
        qvtest::TempDb directory(dirServer, "qv_tpl_directory_demo");
        qvtest::TempDb qem(qemServer, "qv_tpl_qem_demo");
        // Every m_firma row is pointed at the company database made for this case, on its server
        // and port, with the host the case names.
        directory.exec("UPDATE m_firma SET ip = '" + std::string(k.qemHost) + "', port = " +
                       std::to_string(qemServer.port) + ", db_name = '" + qem.name() + "'");

        QStringList messages;
        // Messages are collected instead of shown, so the test can count them and read their text.
        qv::ui::setMessageSink([&](const QString&, const QString& text) { messages << text; });
        // A new data module and form are made for each case. The settings stay as read when the
        // first data module was made.
        dmCon = new TdmCon();
        dmCon->conQemMob->setServer(QStringLiteral("localhost"));
        dmCon->conQemMob->setPort(dirServer.port);
        dmCon->conQemMob->setDatabase(QString::fromStdString(directory.name()));
        frmLogin = new TfrmLogin();
        frmLogin->setApplicationName(QStringLiteral("wquorvela"));
        frmLogin->show();
        type(frmLogin->Edit1, QStringLiteral("Demo Turism SRL"));
        type(frmLogin->Edit2, QStringLiteral("contabil"));
        type(frmLogin->Edit3, QStringLiteral("Quorvela-2025"));
        QTest::mouseClick(frmLogin->Button1, Qt::LeftButton);
        // The wait lasts at most 3000 × 10 ms = 30 s. It ends once the sign-in is over and the
        // data module's worker has nothing pending.
        for (int i = 0; i < 3000 && (frmLogin->isSigningIn() || dmCon->worker->pending() > 0); ++i) QTest::qWait(10);

        // A refused sign-in gives exactly one message, naming verify-full and the reason, and
        // leaves no user signed in.
        if (k.refusal) {
            ASSERT_EQ(messages.size(), 1);
            EXPECT_TRUE(messages[0].contains(QStringLiteral("verify-full"))) << messages[0].toStdString();
            EXPECT_TRUE(messages[0].contains(QString::fromLatin1(k.refusal))) << messages[0].toStdString();
            EXPECT_TRUE(dmCon->glUser.isEmpty());
        } else {
            EXPECT_TRUE(messages.isEmpty()) << messages.join('|').toStdString();
            EXPECT_EQ(dmCon->glUser, QStringLiteral("contabil"));
            EXPECT_TRUE(frmLogin->directoryOverTls());
        }
        // The form is deleted before the data module, and both globals are reset, so the next case
        // starts from nothing.
        delete frmLogin;
        frmLogin = nullptr;
        delete dmCon;
        dmCon = nullptr;
        qv::ui::setMessageSink({});
    }
}

}  // namespace
