// The server login ("Database Login" dialog, %username/%password checked by the server's own
// login expression) and the store check (the eight store routines present, store version at
// least 5.1). Both run synchronous requests on the GUI thread; server errors propagate.
#pragma once

#include "common/session.h"
#include "server/storeroutines.h"

#include <QDialog>

class QLabel;
class QLineEdit;

namespace ovc {

constexpr int kLoginFieldLength = 31;

// "Database Login": the database as a label, "&User Name:" and "&Password:" (masked), at most
// 31 characters each.
class TLoginDialog : public QDialog {
public:
    explicit TLoginDialog(QWidget* parent = nullptr);
    void setDatabase(const QString& database);
    QString database() const;
    void setUserName(const QString& name);
    QString userName() const;
    void setPassword(const QString& password);
    QString password() const;
    // edtPassword when a user name is filled in, else edtUserName.
    QWidget* initialFocus() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QLabel* m_database;
    QLineEdit* m_user;
    QLineEdit* m_password;
};

// The expression that reads the server's login expression for graphical clients.
extern const char* const kLoginExpressionRequest;
// The store routines, in the order they are checked (one list with the installers).
inline constexpr const auto& kStoreRoutines = server::kStoreRoutines;

// Asks the server whether it wants a login and, if so, asks the user until the server accepts
// the name and password. False only when the user cancels the dialog. "%password" is killed
// after each check (also when the check fails with an error).
bool ServerLogin(Session& connect, const QString& database);

// True when the store routines are all present and $$GetR9ServerVersion^OV51() is at least 5.1:
// server::testStore through "connect", the test ovmeta's installer and kestrumd
// install-routines run after an installation.
bool CheckServerStorage(Session& connect);

}  // namespace ovc
