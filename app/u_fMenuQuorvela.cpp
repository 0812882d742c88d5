#include "app/u_fMenuQuorvela.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>

#include "data/u_dmCon.h"
#include "import/u_fQuorvelaImportFactCI.h"
#include "import/unattended_log.h"
#include "platform/ui/ui.h"
#include "qv_version.h"
#include "signin/stored_secret.h"
#include "signin/u_frmLogin.h"

TfMenuQuorvela* fMenuQuorvela = nullptr;

using namespace qv::ui;

namespace {
// A right-anchored caption placed for the Windows font: where the font at hand is wider, the caption moves
// left to stay whole inside the window instead of running off its edge.
void keepInside(QLabel* l, int parentWidth) {
    if (l->geometry().right() >= parentWidth) l->move(std::max(0, parentWidth - l->width()), l->y());
}

QLabel* navyLabel(const char* name, const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(QString::fromLatin1(name));
    QFont f = l->font();
    f.setBold(true);
    l->setFont(f);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, QColor(0, 0, 128));
    l->setPalette(p);
    return l;
}
}  // namespace

TfMenuQuorvela::TfMenuQuorvela(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("fMenuQuorvela"));
    setWindowTitle(QStringLiteral("fMenuQuorvela"));
    setFont(QFont(QStringLiteral("Segoe UI"), 9));
    setClientSize(this, 351, 295);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    PanelLogin = new QFrame(this);
    PanelLogin->setObjectName(QStringLiteral("PanelLogin"));
    PanelLogin->setFixedHeight(46);
    PanelLogin->resize(351, 46);
    // At the top whether or not the menu below it shows.
    layout->addWidget(PanelLogin, 0, Qt::AlignTop);
    Label1 = navyLabel("Label1", QStringLiteral(QV_VERSION_CAPTION), PanelLogin);
    place(Label1, 209, 0);
    keepInside(Label1, 351);
    anchor(Label1, AnchorTop | AnchorRight);
    ButtonLogin = new QPushButton(QStringLiteral("Login"), PanelLogin);
    ButtonLogin->setObjectName(QStringLiteral("ButtonLogin"));
    place(ButtonLogin, 16, 8, 75, 30);

    PanelMenu = new QFrame(this);
    PanelMenu->setObjectName(QStringLiteral("PanelMenu"));
    PanelMenu->resize(351, 295 - 46);
    layout->addWidget(PanelMenu, 1);
    Label2 = navyLabel("Label2", QStringLiteral(QV_VERSION_CAPTION), PanelMenu);
    place(Label2, 209, 8);
    keepInside(Label2, 351);
    anchor(Label2, AnchorTop | AnchorRight);
    LabelDataBase = navyLabel("LabelDataBase", QString(), PanelMenu);
    LabelDataBase->setWordWrap(true);
    LabelDataBase->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    place(LabelDataBase, 6, 2, 81, 17);
    LabelUser = navyLabel("LabelUser", QString(), PanelMenu);
    place(LabelUser, 6, 23);
    Shape1 = new QFrame(PanelMenu);
    Shape1->setObjectName(QStringLiteral("Shape1"));
    Shape1->setStyleSheet(QStringLiteral("background-color: silver; border: none;"));
    place(Shape1, 0, 44, 511, 2);
    anchor(Shape1, AnchorLeft | AnchorTop | AnchorRight);
    ButtonImportFact = new QPushButton(QStringLiteral("Import facturi client"), PanelMenu);
    ButtonImportFact->setObjectName(QStringLiteral("ButtonImportFact"));
    place(ButtonImportFact, 16, 64, 121, 25);

    CheckPreluareAutomata = new QCheckBox(QStringLiteral("Preluare automata"), PanelMenu);
    CheckPreluareAutomata->setObjectName(QStringLiteral("CheckPreluareAutomata"));
    place(CheckPreluareAutomata, 16, 100);

    qv::ui::connectGuarded(ButtonLogin, &QPushButton::clicked, this, &TfMenuQuorvela::ButtonLoginClick);
    qv::ui::connectGuarded(ButtonImportFact, &QPushButton::clicked, this, &TfMenuQuorvela::ButtonImportFactClick);
    qv::ui::connectGuarded(CheckPreluareAutomata, &QCheckBox::clicked, this,
                           &TfMenuQuorvela::CheckPreluareAutomataClick);
    FormCreate();
}

void TfMenuQuorvela::FormCreate() { PanelMenu->hide(); }

void TfMenuQuorvela::ButtonLoginClick() {
    // Opened, not run: the main window's thread never waits in a loop of the dialog's own.
    connect(frmLogin, &QDialog::accepted, this, &TfMenuQuorvela::dialogAccepted, Qt::UniqueConnection);
    frmLogin->setWindowModality(Qt::WindowModal);
    frmLogin->open();
}

void TfMenuQuorvela::dialogAccepted() {
    qv::ui::guarded([this] { signedIn(); });
}

void TfMenuQuorvela::signedIn() {
    PanelLogin->hide();
    PanelMenu->show();
    LabelDataBase->setText(dmCon->glDataBase);
    // A long name wraps at the label's width and the label grows downward.
    LabelDataBase->setFixedHeight(LabelDataBase->heightForWidth(81));
    LabelUser->setText(QStringLiteral("User ") + dmCon->glUser);
    LabelUser->adjustSize();
    showUnattendedState();
}

namespace {
qv::signin::SecretOwner signedInOwner() {
    return {qv::signin::directoryName(dmCon->conQemMob->server(), dmCon->conQemMob->port()), dmCon->glNumeFirma,
            dmCon->glUser};
}
}  // namespace

void TfMenuQuorvela::showUnattendedState() {
    // Unknown until the store answers; the answer sets it.
    CheckPreluareAutomata->setEnabled(false);
    const qv::signin::SecretOwner owner = signedInOwner();
    const QString password = dmCon->glUserPass;
    qv::signin::readSecret(owner, CheckPreluareAutomata, [this, owner, password](const qv::signin::SecretAnswer& a) {
        const QSignalBlocker block(CheckPreluareAutomata);
        const bool kept = a.ok();
        if (!kept && a.outcome != qv::signin::SecretAnswer::Outcome::NotFound) {
            // Without a credential store there is nothing to opt into; the clerk sees why.
            CheckPreluareAutomata->setChecked(false);
            CheckPreluareAutomata->setToolTip(qv::signin::describe(a));
            return;
        }
        // A password changed since the clerk opted in (the sign-in just checked the new one, and the
        // unattended fetch would fail with the old), or one kept under an older version's name: kept again.
        if (kept && a.password != password) qv::signin::storeSecret(owner, password, this, [](const auto&) {});
        if (kept) qv::import::markUnattendedOptIn(true);
        CheckPreluareAutomata->setChecked(kept);
        CheckPreluareAutomata->setEnabled(true);
        CheckPreluareAutomata->setToolTip(
            QStringLiteral("Bifat: wquorvela --preia (pornit de sistem) preia facturile ca user-ul %1 al firmei %2")
                .arg(owner.user, owner.company));
    });
}

void TfMenuQuorvela::CheckPreluareAutomataClick() {
    const bool on = CheckPreluareAutomata->isChecked();
    // One change at a time: the box answers again once the store has.
    CheckPreluareAutomata->setEnabled(false);
    auto done = [this, on](const qv::signin::SecretAnswer& a) {
        CheckPreluareAutomata->setEnabled(true);
        if (a.ok()) {
            qv::import::markUnattendedOptIn(on);
            return;
        }
        const QSignalBlocker block(CheckPreluareAutomata);
        CheckPreluareAutomata->setChecked(!on);
        qv::ui::showError((on ? QStringLiteral("Parola nu a putut fi pastrata: ")
                              : QStringLiteral("Parola nu a putut fi stearsa: ")) +
                          qv::signin::describe(a));
    };
    if (on)
        qv::signin::storeSecret(signedInOwner(), dmCon->glUserPass, CheckPreluareAutomata, done);
    else
        qv::signin::deleteSecret(signedInOwner(), CheckPreluareAutomata, done);
}

void TfMenuQuorvela::ButtonImportFactClick() {
    fQuorvelaImportFactCI->show();
    fQuorvelaImportFactCI->raise();
    fQuorvelaImportFactCI->activateWindow();
}

void TfMenuQuorvela::closeEvent(QCloseEvent* e) {
    // An action under way ends first (a fetch gives up its call, "move all" ends after the invoice it is
    // moving, a statement under way finishes): nothing is left half done. The window closes, and the program
    // ends, once the action has ended.
    if (fQuorvelaImportFactCI && fQuorvelaImportFactCI->isBusy()) {
        e->ignore();
        fQuorvelaImportFactCI->endSoon();
        // Once: a close asked for now must not come back at the end of some later action.
        if (!closeWhenIdle_)
            closeWhenIdle_ = connect(fQuorvelaImportFactCI, &TfQuorvelaImportFactCI::idle, this, [this] {
                disconnect(closeWhenIdle_);
                closeWhenIdle_ = {};
                close();
            });
        return;
    }
    QWidget::closeEvent(e);
    QCoreApplication::quit();
}
