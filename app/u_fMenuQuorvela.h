// The main window: "Login" until a sign-in succeeds, then the menu that opens the import window.
#pragma once

#include <QWidget>

class QCheckBox;
class QFrame;
class QLabel;
class QPushButton;

class TfMenuQuorvela : public QWidget {
    Q_OBJECT
public:
    explicit TfMenuQuorvela(QWidget* parent = nullptr);

    QFrame* PanelLogin;
    QLabel* Label1;
    QPushButton* ButtonLogin;
    QFrame* PanelMenu;
    QLabel* Label2;
    QLabel* LabelDataBase;
    QLabel* LabelUser;
    QFrame* Shape1;
    QPushButton* ButtonImportFact;
    // The unattended fetch signs in as this company and user: ticked, their password is kept in the
    // system's credential store; unticked, it is removed from there.
    QCheckBox* CheckPreluareAutomata;

    void FormCreate();
    void ButtonLoginClick();
    void ButtonImportFactClick();
    void CheckPreluareAutomataClick();

private slots:
    void dialogAccepted();

private:
    // What a successful sign-in shows: the menu, the company's database and the user.
    void signedIn();
    // The box as the credential store has it for the signed-in company and user.
    void showUnattendedState();

    QMetaObject::Connection closeWhenIdle_;   // a close put off until the import window's action ends

protected:
    // Closing the main window ends the program, whatever other windows are open.
    void closeEvent(QCloseEvent* e) override;
};

extern TfMenuQuorvela* fMenuQuorvela;
