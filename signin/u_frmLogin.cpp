#include "signin/u_frmLogin.h"

#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "data/signin_set.h"
#include "data/u_dmCon.h"
#include "platform/error.h"
#include "platform/pg/pg.h"
#include "platform/ui/busy.h"
#include "platform/ui/ui.h"
#include "signin/memtable.h"
#include "signin/signin_sequence.h"

TfrmLogin* frmLogin = nullptr;

using namespace qv::ui;

namespace {
QLabel* makeLabel(const char* name, const char* text, QWidget* parent, int left, int top) {
    auto* l = new QLabel(QString::fromLatin1(text), parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setFont(QFont(QStringLiteral("Tahoma"), 9));
    place(l, left, top);
    return l;
}

QLineEdit* makeEdit(const char* name, QWidget* parent, int top) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(QString::fromLatin1(name));
    place(e, 77, top, 268, 21);
    return e;
}
}  // namespace

TfrmLogin::TfrmLogin(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmLogin"));
    setWindowTitle(QStringLiteral("frmLogin"));
    setFont(QFont(QStringLiteral("Tahoma"), 8));
    setClientSize(this, 362, 158);

    Label1 = makeLabel("Label1", "Company", this, 16, 24);
    Label2 = makeLabel("Label2", "UserName", this, 16, 56);
    Label3 = makeLabel("Label3", "Password", this, 16, 88);
    Edit1 = makeEdit("Edit1", this, 22);
    Edit2 = makeEdit("Edit2", this, 54);
    Edit3 = makeEdit("Edit3", this, 86);
    // A screen reader names each box by its label.
    Label1->setBuddy(Edit1);
    Label2->setBuddy(Edit2);
    Label3->setBuddy(Edit3);
    Edit3->setEchoMode(QLineEdit::Password);
    // The echo character of QLineEdit follows the style; the clerk is used to stars.
    Edit3->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));
    Button1 = new QPushButton(QStringLiteral("Login"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    place(Button1, 77, 120, 75, 30);
    Button1->setDefault(true);

    // The password comes first: company and user are usually remembered from the last time.
    setTabOrder(Edit3, Button1);
    setTabOrder(Button1, Edit1);
    setTabOrder(Edit1, Edit2);

    busy_ = new qv::ui::BusyState(this);
    for (QWidget* w : {static_cast<QWidget*>(Edit1), static_cast<QWidget*>(Edit2), static_cast<QWidget*>(Edit3),
                       static_cast<QWidget*>(Button1)})
        busy_->addWaiting(w);

    dsQemMobil = qv::data::makeQemMobilQuery(dmCon->conQemMob, this);

    dsLogin = new qv::signin::MemTable(QStringLiteral("dsLogin"), this);
    dsLogin->addField(QStringLiteral("company"), 200);
    dsLogin->addField(QStringLiteral("username"), 200);
    new qv::signin::EditLink(Edit1, dsLogin, QStringLiteral("company"));
    new qv::signin::EditLink(Edit2, dsLogin, QStringLiteral("username"));

    // One press of Enter is one attempt, whichever box or button has the focus.
    for (QWidget* w : {static_cast<QWidget*>(Edit1), static_cast<QWidget*>(Edit2), static_cast<QWidget*>(Edit3),
                       static_cast<QWidget*>(Button1)})
        w->installEventFilter(this);

    // A failed attempt shows its message and leaves the dialog open for the next one.
    connect(Button1, &QPushButton::clicked, this, [this] { handle(this, [this] { Button1Click(); }); });
}

QString TfrmLogin::applicationName() const { return applicationName_ ? *applicationName_ : qv::ui::applicationName(); }

QString TfrmLogin::loginFilePath() { return appDataFolder() + QStringLiteral("/QemDorup.json"); }

void TfrmLogin::showEvent(QShowEvent* event) {
    // A window restored by the desktop is not a new show; reloading then would drop what was typed.
    if (event->spontaneous()) {
        QDialog::showEvent(event);
        return;
    }
    // Loading before the dialog paints, so the boxes never flash the previous contents.
    guarded([this] { FormShow(); });
    QDialog::showEvent(event);
    QWidget* target = shownBefore_ && lastFocus_ ? lastFocus_ : Edit3;
    shownBefore_ = true;
    target->setFocus(Qt::OtherFocusReason);
}

void TfrmLogin::hideEvent(QHideEvent* event) {
    if (QWidget* w = focusWidget()) lastFocus_ = w;
    QDialog::hideEvent(event);
}

void TfrmLogin::keyPressEvent(QKeyEvent* event) {
    // No Cancel: Escape must not end the dialog; only the close box does.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

bool TfrmLogin::eventFilter(QObject* watched, QEvent* event) {
    // A held Enter repeats. The repeats are the same press, not new attempts: without this, an error box
    // closed while the key is still down (a screen reader's "press" on its button closes it at once) hands
    // the focus back to the password box, where the next repeat signs in again and opens another box.
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->isAutoRepeat() && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
            event->accept();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TfrmLogin::FormShow() {
    const QString path = loginFilePath();
    // A damaged file only costs the clerk retyping two names; it is no reason to stop the sign-in.
    if (QFile::exists(path)) dsLogin->loadFromFile(path);
    dsLogin->open();
}

bool TfrmLogin::isSigningIn() const { return busy_->isBusy(); }

void TfrmLogin::Button1Click() {
    if (isSigningIn()) return;
    // Remember the names first, so they are there next time whatever happens below.
    dsLogin->saveToFile(loginFilePath());

    dmCon->glNumeFirma = Edit1->text();
    const QString company = Edit1->text(), user = Edit2->text(), password = Edit3->text(), app = applicationName();
    busy_->enter();
    dmCon->worker->submit<qv::signin::SignInAttempt>(
        dmCon->conQemMob->settings(),
        [qem = dmCon->conQem->settings(), company, user, password, app](qv::pg::Connection& directory) {
            return qv::signin::signInJob(directory, qem, company, user, password, app);
        },
        this, [this](qv::pg::Outcome<qv::signin::SignInAttempt>& outcome) { guarded([&] { signedIn(outcome.get()); }); });
}

void TfrmLogin::signedIn(const qv::signin::SignInAttempt& attempt) {
    busy_->leave();
    directoryOverTls_ = attempt.directoryOverTls;
    // The fields a failed attempt got as far as are kept, as after a complete one.
    const qv::signin::SignInFields& fields = attempt.fields;
    if (fields.checked) {
        dmCon->glUser = fields.user;
        dmCon->glUserPass = fields.userPass;
        dmCon->glDataBase = fields.dataBase;
        dmCon->glUserRol = fields.userRol;
        dmCon->glEuPL = fields.euPL;
    }
    if (fields.euRead) {
        dmCon->glJasIP = fields.jasIP;
        dmCon->glJasProtocol = fields.jasProtocol;
    }
    // The QEM connection points where the sign-in pointed it, as far as it got.
    qv::pg::Connection* conQem = dmCon->conQem;
    conQem->setServer(attempt.qem.server);
    conQem->setPort(attempt.qem.port);
    conQem->setDatabase(attempt.qem.database);
    conQem->close();
    conQem->setSslMode(attempt.qem.sslMode);
    if (attempt.error) {
        (fields.checked ? Edit3 : Edit1)->setFocus();
        std::rethrow_exception(attempt.error);
    }
    Edit3->clear();
    // Closed by the clerk while the checks ran: the fields stand, the dialog stays closed.
    if (isVisible()) accept();
}
