// The sign-in dialog driven as the clerk drives it, against the real test servers: a directory database and
// a QEM database made from the demo templates (company "Demo Turism SRL", user "contabil").
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPointer>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

#include "data/u_dmCon.h"
#include "platform/pg/pg.h"
#include "platform/ui/ui.h"
#include "signin/u_frmLogin.h"
#include "qstring_print.h"
#include "testdb.h"

using qv::pg::SslMode;

namespace {

const QString kCompany = QStringLiteral("Demo Turism SRL");
const QString kUser = QStringLiteral("contabil");
const QString kPassword = QStringLiteral("Quorvela-2025");

// Sets only server, port and database; user, password and SSL mode stay as the connection already
// had them.
void pointAt(qv::pg::Connection* con, const qvtest::TempDb& db) {
    con->setServer(QString::fromStdString(db.server().host));
    con->setPort(db.server().port);
    con->setDatabase(QString::fromStdString(db.name()));
}

// What a clerk's typing does to a box: replaces its text as one edit, whatever the script.
void type(QLineEdit* edit, const QString& text) {
    edit->setFocus();
    // Selecting everything first makes the insert replace the box's whole text, so text left from
    // an earlier attempt never stays in front of the new one.
    edit->selectAll();
    edit->insert(text);
}

QByteArray loginFileBytes() {
    QFile f(TfrmLogin::loginFilePath());
    // A missing or unreadable file gives an empty array, so a test can look for bytes in it
    // without first checking that it exists.
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

// Each test gets its own configuration folder, a fresh SignInWorld of databases and a newly
// started program whose directory connection is aimed at that world.
class FrmLoginTest : public ::testing::Test {
protected:
    void SetUp() override {
        QV_REQUIRE_SERVERS();
        ASSERT_TRUE(config_.isValid());
        // Set before the program starts, so each test begins with its own empty configuration
        // folder; RememberedNamesSurviveAnyOutcomeAndARestart relies on finding no login file on
        // first show.
        qputenv("XDG_CONFIG_HOME", config_.path().toUtf8());
        world = std::make_unique<qvtest::SignInWorld>();
        // Each message text is recorded instead of shown, so no modal box blocks the test and a
        // refusal is checked by its exact wording.
        qv::ui::setMessageSink([this](const QString&, const QString& text) { messages << text; });
        startProgram();
    }

    void TearDown() override {
        // The form is deleted before the data module, the reverse of the order in which
        // startProgram creates them.
        stopProgram();
        // An empty sink brings back the real message box;
        // AnEnterHeldDownShowsARefusalOnceHoweverTheBoxIsClosed sets it the same way on purpose.
        qv::ui::setMessageSink({});
    }

    // What start-up makes of the sign-in, with the directory connection aimed at the test world.
    void startProgram() {
        // dmCon and frmLogin are not fixture members, since the static waitSignIn reads them; each
        // restart replaces both objects.
        dmCon = new TdmCon();
        pointAt(dmCon->conQemMob, world->directory);
        frmLogin = new TfrmLogin();
        // The refusal texts quote this name, and the aplicatie_mob_emitent rows added in
        // NamesAreDataNeverPatternsOrSql name it too.
        frmLogin->setApplicationName(QStringLiteral("wquorvela"));
    }

    void stopProgram() {
        delete frmLogin;
        frmLogin = nullptr;
        delete dmCon;
        dmCon = nullptr;
    }

    // Only what reached disk, such as the remembered names, carries over to the new objects; the
    // configuration folder and the world stay the same.
    void restartProgram() {
        stopProgram();
        startProgram();
    }

    // One attempt: the dialog shown (if it is not already), the three boxes typed, "Login" clicked. True
    // when the dialog closed with OK; the messages shown are in `messages`.
    bool signIn(const QString& company, const QString& user, const QString& password) {
        // Cleared per attempt, so each check sees only this attempt's messages.
        messages.clear();
        // An already visible dialog is not shown again, since each show reloads the remembered
        // names.
        if (!frmLogin->isVisible()) frmLogin->show();
        // 0 is QDialog::Rejected; resetting it keeps an Accepted left by an earlier success from
        // making this attempt look successful.
        frmLogin->setResult(0);
        type(frmLogin->Edit1, company);
        type(frmLogin->Edit2, user);
        type(frmLogin->Edit3, password);
        // A real click on Button1, so the attempt starts the way the clerk starts it, through the
        // button itself.
        QTest::mouseClick(frmLogin->Button1, Qt::LeftButton);
        waitSignIn();
        // Both checks are needed: a success sets Accepted and hides the dialog, while a refusal
        // leaves it visible with the result at 0.
        return frmLogin->result() == QDialog::Accepted && !frmLogin->isVisible();
    }
    // The checks run on the database worker: the dialog says when they are over.
    static void waitSignIn() {
        // Polls every 10 ms, up to 3000 rounds (about 30 s), until the dialog is no longer signing
        // in and the worker has nothing pending; qWait also delivers the worker's queued results
        // to the dialog.
        for (int i = 0; i < 3000 && (frmLogin->isSigningIn() || dmCon->worker->pending() > 0); ++i) QTest::qWait(10);
        // Marks the test failed, without stopping it, if the 30 s ran out with the checks still
        // running.
        EXPECT_FALSE(frmLogin->isSigningIn());
    }

    // Removed together with the fixture, so the folder and the login file inside it go away after
    // each test.
    QTemporaryDir config_;
    std::unique_ptr<qvtest::SignInWorld> world;
    QStringList messages;
};

}  // namespace

TEST_F(FrmLoginTest, SuccessFillsTheSignInFieldsAndPointsConQemAtTheCompany) {
    ASSERT_TRUE(signIn(kCompany, kUser, kPassword)) << messages.join(QLatin1Char('|')).toStdString();
    // A successful sign-in shows no message at all.
    EXPECT_TRUE(messages.isEmpty());

    EXPECT_EQ(dmCon->glNumeFirma, kCompany);
    EXPECT_EQ(dmCon->glUser, kUser);
    EXPECT_EQ(dmCon->glUserPass, kPassword);
    // glDataBase names the company's QEM database, not the directory database.
    EXPECT_EQ(dmCon->glDataBase, QString::fromStdString(world->qem.name()));
    EXPECT_EQ(dmCon->glUserRol, QStringLiteral("admin"));
    EXPECT_EQ(dmCon->glEuPL, QStringLiteral("Sediu"));
    EXPECT_EQ(dmCon->glJasIP, QStringLiteral("192.168.10.5:8080"));
    EXPECT_EQ(dmCon->glJasProtocol, QStringLiteral("http"));

    // After a success the password box is emptied, while company and user stay.
    EXPECT_EQ(frmLogin->Edit3->text(), QString());
    EXPECT_EQ(frmLogin->Edit1->text(), kCompany);
    EXPECT_EQ(frmLogin->Edit2->text(), kUser);

    EXPECT_EQ(dmCon->conQem->server(), QString::fromStdString(world->qem.server().host));
    EXPECT_EQ(dmCon->conQem->port(), world->qem.server().port);
    EXPECT_EQ(dmCon->conQem->database(), QString::fromStdString(world->qem.name()));
    // Once the company is found, conQem is set to prefer; the refusal test shows it held require
    // before that.
    EXPECT_EQ(dmCon->conQem->sslMode(), SslMode::Prefer);

    // The checks ran on the worker's own datasets: nothing of the window's was opened on its thread.
    EXPECT_FALSE(dmCon->dsEmitent->isActive());
    EXPECT_FALSE(dmCon->dsEu->isActive());
    EXPECT_FALSE(frmLogin->dsQemMobil->isActive());

    // A second sign-in in the same run refreshes dsEu in place and reads it again.
    world->qem.exec("UPDATE eu SET jas_ip = NULL");
    // With jas_ip cleared, glJasIP becomes empty and glJasProtocol becomes https, which proves the
    // second attempt read dsEu again rather than keeping the first values.
    ASSERT_TRUE(signIn(kCompany, kUser, kPassword)) << messages.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(dmCon->glJasIP, QString());
    EXPECT_EQ(dmCon->glJasProtocol, QStringLiteral("https"));
}

TEST_F(FrmLoginTest, EachRefusalShowsItsMessageAndKeepsTheDialogAsTyped) {
    // companyFound and userFieldsSet record how far the checks got before the refusal; only the eu
    // case gets past writing the user fields.
    struct Case {
        const char* what;
        const char* qemSql;     // run on the QEM database before the attempt
        QString company;
        QString password;
        QString message;        // as the error box shows it
        bool companyFound;      // conQem re-pointed
        bool userFieldsSet;     // glUser, glUserPass, glDataBase, glUserRol, glEuPL written
    } cases[] = {
        {"unknown company", "", QStringLiteral("Demo Turism"), kPassword, QStringLiteral("Companie inexistenta."),
         false, false},
        {"wrong password", "", kCompany, QStringLiteral("quorvela-2025"), QStringLiteral("User, Password eronate."),
         true, false},
        {"application switched off", "UPDATE aplicatie_mob SET activ = false", kCompany, kPassword,
         QStringLiteral("Aplicatia wquorvela nu este disponibila."), true, false},
        {"user without the application", "DELETE FROM aplicatie_mob_emitent", kCompany, kPassword,
         QStringLiteral("Aplicatia wquorvela nu este disponibila pentru user-ul contabil."), true, false},
        {"emitent lacks a declared column", "ALTER TABLE emitent DROP COLUMN lang", kCompany, kPassword,
         QStringLiteral("dsEmitent: Field 'lang' not found."), true, false},
        {"eu lacks a declared column", "ALTER TABLE eu DROP COLUMN jas_ip", kCompany, kPassword,
         QStringLiteral("dsEu: Field 'jas_ip' not found."), true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh world and program for each case, since each case's SQL damages the databases and
        // the globals of the last attempt must not carry over.
        world = std::make_unique<qvtest::SignInWorld>();
        restartProgram();
        // An empty qemSql (its first char is the terminator) runs nothing.
        if (*c.qemSql) world->qem.exec(c.qemSql);

        EXPECT_FALSE(signIn(c.company, kUser, c.password));
        // Exactly one message, with exactly this text.
        EXPECT_EQ(messages, QStringList{c.message});
        EXPECT_TRUE(frmLogin->isVisible());
        EXPECT_EQ(frmLogin->Edit1->text(), c.company);
        EXPECT_EQ(frmLogin->Edit2->text(), kUser);
        // All three boxes keep what was typed, the password included, so the clerk only corrects
        // what was wrong.
        EXPECT_EQ(frmLogin->Edit3->text(), c.password);

        // glNumeFirma is written in every case, even when the company is not found.
        EXPECT_EQ(dmCon->glNumeFirma, c.company);
        const QString ifSet = c.userFieldsSet ? kUser : QString();
        EXPECT_EQ(dmCon->glUser, ifSet);
        EXPECT_EQ(dmCon->glUserPass, c.userFieldsSet ? c.password : QString());
        EXPECT_EQ(dmCon->glDataBase, c.userFieldsSet ? QString::fromStdString(world->qem.name()) : QString());
        EXPECT_EQ(dmCon->glUserRol, c.userFieldsSet ? QStringLiteral("admin") : QString());
        EXPECT_EQ(dmCon->glEuPL, c.userFieldsSet ? QStringLiteral("Sediu") : QString());
        // The Jas fields stay empty in every refusal, even in the eu case where the user fields
        // were already written.
        EXPECT_EQ(dmCon->glJasIP, QString());
        EXPECT_EQ(dmCon->glJasProtocol, QString());

        if (c.companyFound) {
            EXPECT_EQ(dmCon->conQem->database(), QString::fromStdString(world->qem.name()));
            EXPECT_EQ(dmCon->conQem->sslMode(), SslMode::Prefer);
        } else {
            // Not found: conQem still holds what the newly made TdmCon gave it, require included,
            // because nothing re-pointed it.
            EXPECT_EQ(dmCon->conQem->server(), QStringLiteral("192.168.1.100"));
            EXPECT_EQ(dmCon->conQem->database(), QStringLiteral("qem1"));
            EXPECT_EQ(dmCon->conQem->sslMode(), SslMode::Require);
        }
        // Whatever the refusal, these datasets are left closed.
        EXPECT_FALSE(dmCon->dsEmitent->isActive());
        EXPECT_FALSE(dmCon->dsAplicatieMob->isActive());
        EXPECT_FALSE(frmLogin->dsQemMobil->isActive());
        frmLogin->hide();
    }
}

TEST_F(FrmLoginTest, ConQemFollowsTheLastCompanyFound) {
    // A second company copied from the first row but naming the database qem_alta, which the test
    // world does not create.
    world->directory.exec(
        "INSERT INTO m_firma (nume_firma, ip, port, db_name, activ, m_site, pw_hash_type) "
        "SELECT 'Alta Firma SRL', ip, port, 'qem_alta', activ, m_site, pw_hash_type FROM m_firma");

    // A wrong password still re-points conQem, since the company itself was found.
    EXPECT_FALSE(signIn(kCompany, kUser, QStringLiteral("wrong")));
    EXPECT_EQ(messages, QStringList{QStringLiteral("User, Password eronate.")});
    EXPECT_EQ(dmCon->conQem->database(), QString::fromStdString(world->qem.name()));

    // Not found: conQem keeps the company of the attempt before.
    EXPECT_FALSE(signIn(QStringLiteral("Nimeni SRL"), kUser, kPassword));
    EXPECT_EQ(messages, QStringList{QStringLiteral("Companie inexistenta.")});
    EXPECT_EQ(dmCon->conQem->database(), QString::fromStdString(world->qem.name()));

    // Found, but its database does not exist: conQem points at it all the same.
    EXPECT_FALSE(signIn(QStringLiteral("Alta Firma SRL"), kUser, kPassword));
    // Only the database name is checked in this message, not its whole wording.
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains(QStringLiteral("qem_alta"))) << messages[0].toStdString();
    EXPECT_EQ(dmCon->conQem->database(), QStringLiteral("qem_alta"));
    EXPECT_FALSE(frmLogin->dsQemMobil->isActive());

    // A later success moves conQem back to the demo company's database.
    ASSERT_TRUE(signIn(kCompany, kUser, kPassword)) << messages.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(dmCon->conQem->database(), QString::fromStdString(world->qem.name()));
}

TEST_F(FrmLoginTest, PasswordIsHashedOnlyUnderExactlyHashSHA2) {
    const QString unicode = QString::fromUtf8("Parol\xC4\x83 \xC8\x99i \xF0\x9F\x94\x91");
    // The digest as seeded, read back so that one case can type the digest itself.
    const QString storedDigest = QString::fromStdString(
        world->qem.exec("SELECT operator_parola FROM emitent WHERE emitent = 'contabil'"));
    // A sha256 digest in hex is 64 characters long.
    ASSERT_EQ(storedDigest.size(), 64);
    // Only the exact text HashSHA2 makes the typed password get hashed (sha256 over its UTF-8
    // bytes) and compared with the stored hex; lowercase, a trailing space, NULL or empty all
    // compare the typed text with the stored text as is, trailing spaces counting.
    struct Case {
        const char* hashType;   // SQL literal
        std::string stored;     // SQL expression for operator_parola
        QString typed;
        bool accepted;
    } cases[] = {
        {"'HashSHA2'", "encode(sha256(convert_to('Quorvela-2025', 'UTF8')), 'hex')", kPassword, true},
        {"'HashSHA2'", "encode(sha256(''::bytea), 'hex')", QString(), true},
        {"'HashSHA2'", "encode(sha256(convert_to($p$" + unicode.toStdString() + "$p$, 'UTF8')), 'hex')", unicode,
         true},
        // The digest itself typed is hashed again, so it does not match.
        {"'HashSHA2'", "encode(sha256(convert_to('Quorvela-2025', 'UTF8')), 'hex')", storedDigest, false},
        {"'hashsha2'", "'Quorvela-2025'", kPassword, true},
        {"'hashsha2'", "encode(sha256(convert_to('Quorvela-2025', 'UTF8')), 'hex')", kPassword, false},
        {"'HashSHA2 '", "'Quorvela-2025'", kPassword, true},
        {"NULL", "'Quorvela-2025'", kPassword, true},
        {"NULL", "''", QString(), true},
        {"''", "'Parola '", QStringLiteral("Parola "), true},
        {"''", "'Parola '", QStringLiteral("Parola"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.hashType) + " " + c.stored + " typed [" + c.typed.toStdString() + "]");
        // The UPDATE has no WHERE and so changes every m_firma row; the world has just one, as the
        // count of 2 in the naming test shows after it adds a second.
        world->directory.exec(std::string("UPDATE m_firma SET pw_hash_type = ") + c.hashType);
        world->qem.exec("UPDATE emitent SET operator_parola = " + c.stored + " WHERE emitent = 'contabil'");
        // Each case reuses the same program and dialog; signIn retypes all three boxes.
        const bool ok = signIn(kCompany, kUser, c.typed);
        EXPECT_EQ(ok, c.accepted) << messages.join(QLatin1Char('|')).toStdString();
        if (!c.accepted) {
            EXPECT_EQ(messages, QStringList{QStringLiteral("User, Password eronate.")});
        }
        if (ok) {
            EXPECT_EQ(dmCon->glUserPass, c.typed);   // kept as typed, never the digest
        }
    }
}

TEST_F(FrmLoginTest, NamesAreDataNeverPatternsOrSql) {
    // Quotes, a backslash, the LIKE wildcards % and _, and SQL text: each must be matched as an
    // exact value and never run.
    const QString oddCompany = QStringLiteral("O'Brien \"Fiii\" \\ 100% _Test_; DROP TABLE m_firma; --");
    const QString oddUser = QStringLiteral("'; DELETE FROM emitent; -- \\%_");
    // The $n$ quoting stores the names unchanged; the copied row reuses the demo company's server
    // and database.
    world->directory.exec(
        "INSERT INTO m_firma (nume_firma, ip, port, db_name, activ, m_site, pw_hash_type) "
        "SELECT $n$" + oddCompany.toStdString() + "$n$, ip, port, db_name, activ, m_site, pw_hash_type FROM m_firma");
    world->qem.exec("INSERT INTO emitent (emitent, operator_parola, eu_punct_lucru) VALUES ($n$" +
                    oddUser.toStdString() + "$n$, encode(sha256(convert_to('p', 'UTF8')), 'hex'), 'Depozit');"
                    "INSERT INTO aplicatie_mob_emitent (aplicatie_mob, emitent, rol) VALUES ('wquorvela', $n$" +
                    oddUser.toStdString() + "$n$, 'operator')");
    // The refused cases show that a wildcard, a trailing space or a change of case in a name never
    // matches.
    struct Case {
        QString company, user, password, message;   // no message: signed in
    } cases[] = {
        {oddCompany, oddUser, QStringLiteral("p"), QString()},
        {QStringLiteral("Demo Turism SR_"), kUser, kPassword, QStringLiteral("Companie inexistenta.")},
        {QStringLiteral("Demo%"), kUser, kPassword, QStringLiteral("Companie inexistenta.")},
        {kCompany + QLatin1Char(' '), kUser, kPassword, QStringLiteral("Companie inexistenta.")},
        {kCompany.toLower(), kUser, kPassword, QStringLiteral("Companie inexistenta.")},
        {kCompany, QStringLiteral("Contabil"), kPassword, QStringLiteral("User, Password eronate.")},
        {kCompany, kUser + QLatin1Char(' '), kPassword, QStringLiteral("User, Password eronate.")},
        {kCompany, QStringLiteral("%"), kPassword, QStringLiteral("User, Password eronate.")},
        {kCompany, QStringLiteral("' OR ''='"), QStringLiteral("' OR ''='"), QStringLiteral("User, Password eronate.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.company.toStdString() + " / " + c.user.toStdString());
        const bool ok = signIn(c.company, c.user, c.password);
        if (c.message.isEmpty()) {
            EXPECT_TRUE(ok) << messages.join(QLatin1Char('|')).toStdString();
            EXPECT_EQ(dmCon->glUser, c.user);
            EXPECT_EQ(dmCon->glNumeFirma, c.company);
            EXPECT_EQ(dmCon->glUserRol, QStringLiteral("operator"));
        } else {
            EXPECT_FALSE(ok);
            EXPECT_EQ(messages, QStringList{c.message});
        }
    }
    // One row added to each table by this test and nothing deleted: the SQL in the names ran
    // nowhere.
    EXPECT_EQ(world->directory.exec("SELECT count(*) FROM m_firma"), "2");
    EXPECT_EQ(world->qem.exec("SELECT count(*) FROM emitent"), "2");
}

TEST_F(FrmLoginTest, RememberedNamesSurviveAnyOutcomeAndARestart) {
    frmLogin->show();
    EXPECT_EQ(frmLogin->Edit1->text(), QString());   // first run: no file yet
    EXPECT_EQ(frmLogin->Edit2->text(), QString());
    // The file is written only by an attempt, not by showing the dialog.
    EXPECT_FALSE(QFile::exists(TfrmLogin::loginFilePath()));

    const QString company = QString::fromUtf8("\xC8\x98tef\xC4\x83nescu & Fiii \xF0\x9F\x9A\x8C SRL");
    const QString user = QString::fromUtf8("ionu\xC8\x9B");
    const QString password = QStringLiteral("Secret-Parola-9");
    // Even an attempt refused for an unknown company writes the names.
    EXPECT_FALSE(signIn(company, user, password));
    EXPECT_EQ(messages, QStringList{QStringLiteral("Companie inexistenta.")});
    const QByteArray bytes = loginFileBytes();
    // The file begins with the UTF-8 byte order mark and holds the names as UTF-8; the password is
    // never written.
    EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));
    EXPECT_TRUE(bytes.contains(company.toUtf8()));
    EXPECT_FALSE(bytes.contains(password.toUtf8()));

    restartProgram();
    frmLogin->show();
    EXPECT_EQ(frmLogin->Edit1->text(), company);
    EXPECT_EQ(frmLogin->Edit2->text(), user);
    // After a restart, company and user come from the file, and the password box stays empty.
    EXPECT_EQ(frmLogin->Edit3->text(), QString());

    // A success overwrites the remembered names with its own, again without the password.
    ASSERT_TRUE(signIn(kCompany, kUser, kPassword)) << messages.join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(loginFileBytes().contains(kPassword.toUtf8()));
    restartProgram();
    frmLogin->show();
    EXPECT_EQ(frmLogin->Edit1->text(), kCompany);
    EXPECT_EQ(frmLogin->Edit2->text(), kUser);
}

TEST_F(FrmLoginTest, EachShowReloadsTheRememberedNames) {
    ASSERT_FALSE(signIn(kCompany, kUser, QStringLiteral("wrong")));
    // Typed after the attempt but never tried, so not remembered.
    type(frmLogin->Edit1, QStringLiteral("Typed but never tried"));
    type(frmLogin->Edit2, QStringLiteral("nobody"));
    frmLogin->close();

    // Showing the dialog again puts back the names of the last attempt; the password box is not
    // reloaded and keeps its text.
    frmLogin->show();
    EXPECT_EQ(frmLogin->Edit1->text(), kCompany);
    EXPECT_EQ(frmLogin->Edit2->text(), kUser);
    EXPECT_EQ(frmLogin->Edit3->text(), QStringLiteral("wrong"));   // not remembered, merely left in its box
}

TEST_F(FrmLoginTest, DamagedFileGivesEmptyBoxesAndIsRewrittenByTheNextAttempt) {
    QFile f(TfrmLogin::loginFilePath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // A file cut off in the middle of its JSON, behind the byte order mark.
    f.write("\xEF\xBB\xBF{\"FDBS\":{\"table\":\"dsLogin\",\"rows\":[{\"company\":\"Demo Tur");
    f.close();

    frmLogin->show();
    EXPECT_EQ(frmLogin->Edit1->text(), QString());
    EXPECT_EQ(frmLogin->Edit2->text(), QString());
    // A damaged file is ignored without any message.
    EXPECT_TRUE(messages.isEmpty());

    // The next attempt writes a whole file again, which the restart reads back.
    ASSERT_TRUE(signIn(kCompany, kUser, kPassword)) << messages.join(QLatin1Char('|')).toStdString();
    restartProgram();
    frmLogin->show();
    EXPECT_EQ(frmLogin->Edit1->text(), kCompany);
    EXPECT_EQ(frmLogin->Edit2->text(), kUser);
}

TEST_F(FrmLoginTest, DirectoryConnectionFaultsShowTheLayersTextAndTheDialogStaysUsable) {
    // A second world on the server without TLS, so the directory connection can be aimed at a
    // plain server.
    qvtest::SignInWorld plain(qvtest::plainServer());
    struct Case {
        const char* what;
        std::function<void()> aim;
        QString message;        // exact, or
        QString contains;       // part of libpq's own text
    } cases[] = {
        {"server without TLS", [&] { pointAt(dmCon->conQemMob, plain.directory); },
         QStringLiteral("SSL connection is not allowed."), QString()},
        {"nothing listening",
         [&] {
             // Port 1 on the loopback address, where the case expects nothing to be listening.
             dmCon->conQemMob->setServer(QStringLiteral("127.0.0.1"));
             dmCon->conQemMob->setPort(1);
         },
         QString(), QStringLiteral("Connection refused")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Only conQemMob is re-aimed; dmCon and the dialog carry over from the case before, so
        // each case also shows that the dialog stays usable after a fault.
        c.aim();
        EXPECT_FALSE(signIn(kCompany, kUser, kPassword));
        ASSERT_EQ(messages.size(), 1);
        if (!c.message.isEmpty()) {
            EXPECT_EQ(messages[0], c.message);
        }
        if (!c.contains.isEmpty()) {
            EXPECT_TRUE(messages[0].contains(c.contains)) << messages[0].toStdString();
        }
        EXPECT_TRUE(frmLogin->isVisible());
        EXPECT_EQ(dmCon->glNumeFirma, kCompany);
        EXPECT_EQ(dmCon->glUser, QString());
        // The directory lookup never succeeded, so conQem keeps what TdmCon gave it.
        EXPECT_EQ(dmCon->conQem->database(), QStringLiteral("qem1"));
        EXPECT_FALSE(frmLogin->dsQemMobil->isActive());
    }
    // Aimed back at the TLS world, the same dialog signs in, and over TLS.
    pointAt(dmCon->conQemMob, world->directory);
    EXPECT_TRUE(signIn(kCompany, kUser, kPassword)) << messages.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(frmLogin->directoryOverTls());
}

TEST_F(FrmLoginTest, KeyboardFocusAndClosing) {
    frmLogin->show();
    frmLogin->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frmLogin));
    // On show the password box has the focus.
    EXPECT_EQ(frmLogin->focusWidget(), frmLogin->Edit3);

    // Tab order: password, Login, company, user, and round again.
    QList<QWidget*> order;
    // Goes once round the focus chain from the password box, keeping only the widgets that take
    // Tab focus.
    QWidget* w = frmLogin->Edit3;
    do {
        if (w->focusPolicy() & Qt::TabFocus) order << w;
        w = w->nextInFocusChain();
    } while (w != frmLogin->Edit3);
    EXPECT_EQ(order, (QList<QWidget*>{frmLogin->Edit3, frmLogin->Button1, frmLogin->Edit1, frmLogin->Edit2}));

    QTest::keyClicks(frmLogin->Edit3, QStringLiteral("abc"));
    // The password box shows an asterisk for each typed character.
    EXPECT_EQ(frmLogin->Edit3->displayText(), QStringLiteral("***"));
    frmLogin->Edit3->clear();

    // Enter in any box presses Login.
    QTest::keyClicks(frmLogin->Edit1, kCompany);
    QTest::keyClicks(frmLogin->Edit2, kUser);
    QTest::keyClicks(frmLogin->Edit3, QStringLiteral("wrong"));
    for (QLineEdit* box : {frmLogin->Edit1, frmLogin->Edit2, frmLogin->Edit3}) {
        messages.clear();
        // Return in each of the three boxes starts an attempt; with the wrong password each
        // attempt gives the same single refusal.
        QTest::keyClick(box, Qt::Key_Return);
        waitSignIn();
        EXPECT_EQ(messages, QStringList{QStringLiteral("User, Password eronate.")}) << box->objectName().toStdString();
    }

    // Escape does nothing; the close box ends the dialog without OK.
    QTest::keyClick(frmLogin->Edit3, Qt::Key_Escape);
    EXPECT_TRUE(frmLogin->isVisible());
    // The focus is left on Edit1 before closing, so the exec() below can check that it comes back
    // there.
    frmLogin->Edit1->setFocus();
    frmLogin->close();
    EXPECT_FALSE(frmLogin->isVisible());
    EXPECT_NE(frmLogin->result(), int(QDialog::Accepted));

    // Shown modally again: the focus is where it was left, and the close box ends exec() without OK.
    QWidget* focusOnShow = nullptr;
    bool visibleAfterEscape = false;
    // A zero-delay single shot runs inside exec()'s event loop, after the dialog is shown modally,
    // to read the focus, press Escape and close.
    QTimer::singleShot(0, frmLogin, [&] {
        focusOnShow = frmLogin->focusWidget();
        QTest::keyClick(frmLogin->Edit1, Qt::Key_Escape);
        visibleAfterEscape = frmLogin->isVisible();
        frmLogin->close();
    });
    EXPECT_NE(frmLogin->exec(), int(QDialog::Accepted));
    EXPECT_EQ(focusOnShow, frmLogin->Edit1);
    EXPECT_TRUE(visibleAfterEscape);

    // Enter in the password box signs in.
    QTimer::singleShot(0, frmLogin, [&] {
        // Key_Enter here after Key_Return before: both start an attempt, and the right password
        // makes exec() return Accepted.
        type(frmLogin->Edit3, kPassword);
        QTest::keyClick(frmLogin->Edit3, Qt::Key_Enter);
    });
    EXPECT_EQ(frmLogin->exec(), int(QDialog::Accepted)) << messages.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(dmCon->glUser, kUser);
}

TEST_F(FrmLoginTest, AnEnterHeldDownShowsARefusalOnceHoweverTheBoxIsClosed) {
    // The real error box. A screen reader's "press" on its button closes it at once, while the Enter that
    // opened it may still be down: the repeats of that one key then land in the password box again. A
    // mouse click is slower than a held key, but the program must not depend on that.
    qv::ui::setMessageSink({});
    frmLogin->show();
    frmLogin->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frmLogin));
    type(frmLogin->Edit1, kCompany);
    type(frmLogin->Edit2, kUser);
    type(frmLogin->Edit3, QStringLiteral("wrong"));

    enum class Close { AccessibilityPress, MouseClick };
    // Enter in the password box, or on the Login button, which takes Enter itself.
    for (QWidget* focus : {static_cast<QWidget*>(frmLogin->Edit3), static_cast<QWidget*>(frmLogin->Button1)})
    for (const Close how : {Close::AccessibilityPress, Close::MouseClick}) {
        SCOPED_TRACE(how == Close::AccessibilityPress ? "closed by an accessibility press" : "closed by a click");
        SCOPED_TRACE(focus->objectName().toStdString());
        int boxes = 0;
        QString text;
        // seen holds the last box handled, so the timer counts a box only once even while it is
        // still closing.
        QPointer<QMessageBox> seen;
        // Each box, once it shows, is closed the given way.
        QTimer closer;
        // Every 20 ms the timer looks for a modal message box it has not handled yet.
        closer.setInterval(20);
        QObject::connect(&closer, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || box == seen || !box->isVisible()) return;
            seen = box;
            ++boxes;
            text = box->text();
            QAbstractButton* ok = box->button(QMessageBox::Ok);
            ASSERT_NE(ok, nullptr);
            if (how == Close::AccessibilityPress) {
                QAccessibleInterface* button = QAccessible::queryAccessibleInterface(ok);
                ASSERT_TRUE(button && button->actionInterface());
                // The accessible press closes the box at once, while the Enter that opened it is
                // still held.
                button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
            } else {
                QTest::mouseClick(ok, Qt::LeftButton);
            }
        });
        closer.start();

        // Enter goes down, repeats while held (as the window system sends a held key), and is let go.
        focus->setFocus();
        QTest::keyPress(focus, Qt::Key_Return);
        for (int i = 0; i < 5; ++i) {
            // The last argument marks the event as an autorepeat; it goes to whatever has the
            // focus now, which is the password box or the button again once the box is closed.
            QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), true);
            QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : focus;
            QApplication::sendEvent(target, &repeat);
            QTest::qWait(30);
        }
        QTest::keyRelease(focus, Qt::Key_Return);
        // Waits up to 10 s for the first box to show and for the attempt to end.
        for (int i = 0; i < 1000 && (boxes < 1 || frmLogin->isSigningIn()); ++i) QTest::qWait(10);
        QTest::qWait(200);   // a box that would still come
        closer.stop();

        // Five repeats of one held key still give exactly one refusal, and the dialog stays open.
        EXPECT_EQ(boxes, 1);
        EXPECT_EQ(text, QStringLiteral("User, Password eronate."));
        EXPECT_TRUE(frmLogin->isVisible());
        // The next press of Enter is a new attempt.
        closer.start();
        focus->setFocus();
        QTest::keyClick(focus, Qt::Key_Return);
        for (int i = 0; i < 1000 && boxes < 2; ++i) QTest::qWait(10);   // the checks run on the worker
        QTest::qWait(200);
        closer.stop();
        EXPECT_EQ(boxes, 2);
    }
}
