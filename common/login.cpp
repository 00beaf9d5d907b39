// Server login and store check (see login.h).
#include "common/login.h"

#include "common/dialogparts.h"
#include "common/uiservices.h"
#include "common/util.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace ovc {

const char* const kLoginExpressionRequest = "$$ReadString^%INI(\"kestrum.ini\",\"Login\",\"GUI\")";

// ====== TLoginDialog

TLoginDialog::TLoginDialog(QWidget* parent) : QDialog(parent)
{
    // The database is shown as a label, so the user cannot change which database the login is for.
    setObjectName(QStringLiteral("LoginDialog"));
    setWindowTitle(QStringLiteral("Database Login"));
    m_database = new QLabel(this);
    m_database->setObjectName(QStringLiteral("lblDatabase"));
    m_database->setTextFormat(Qt::PlainText);  // a database name, never markup
    m_user = new QLineEdit(this);
    m_user->setObjectName(QStringLiteral("edtUserName"));
    // QLineEdit also cuts text given through setText to this length, so a remembered name longer
    // than 31 characters is shortened too.
    m_user->setMaxLength(kLoginFieldLength);
    m_password = new QLineEdit(this);
    m_password->setObjectName(QStringLiteral("edtPassword"));
    m_password->setMaxLength(kLoginFieldLength);
    m_password->setEchoMode(QLineEdit::Password);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Database:"), m_database);
    auto* userLabel = new QLabel(QStringLiteral("&User Name:"), this);
    userLabel->setBuddy(m_user);
    form->addRow(userLabel, m_user);
    auto* passwordLabel = new QLabel(QStringLiteral("&Password:"), this);
    passwordLabel->setBuddy(m_password);
    form->addRow(passwordLabel, m_password);

    const OkCancelRow buttons = makeOkCancelRow(this, QStringLiteral("&OK"), QStringLiteral("Cancel"));
    auto* main = new QVBoxLayout(this);
    main->addLayout(form);
    main->addLayout(buttons.row);
    // Height 0 asks for no particular height: resize keeps the dialog at least at the minimum size
    // its layout sets, so it opens exactly tall enough for the form and the button row.
    resize(320, 0);
    setDialogFrame(this, DialogFrame::Fixed, DialogPlacement::ScreenCentre);
}

void TLoginDialog::setDatabase(const QString& database) { m_database->setText(database); }
QString TLoginDialog::database() const { return m_database->text(); }
void TLoginDialog::setUserName(const QString& name) { m_user->setText(name); }
QString TLoginDialog::userName() const { return m_user->text(); }
void TLoginDialog::setPassword(const QString& password) { m_password->setText(password); }
QString TLoginDialog::password() const { return m_password->text(); }

QWidget* TLoginDialog::initialFocus() const
{
    // With a name already filled in, the user only has to type the password; an empty name field
    // gets the focus first.
    return m_user->text().isEmpty() ? static_cast<QWidget*>(m_user) : m_password;
}

void TLoginDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Focus is set on every show, after the base class has run, so when ServerLogin shows the
    // dialog again after a refused password with the name kept, the caret lands in the password
    // field.
    initialFocus()->setFocus();
}

// ====== Login

bool ServerLogin(Session& connect, const QString& database)
{
    // The first reply is discarded: the expression is read a second time and that one is used.
    connect.Read(kLoginExpressionRequest);
    const std::string expression = connect.Read(kLoginExpressionRequest);
    // An empty login expression means the server asks for no login: the dialog is never shown.
    if (expression.empty())
        return true;

    TLoginDialog dialog;
    dialog.setDatabase(database);
    QString user;
    for (;;) {
        // Each pass clears the password and puts back the last name typed, so a retry needs only
        // the password.
        dialog.setPassword(QString());
        dialog.setUserName(user);
        // Cancel is the only way this function returns false.
        if (ui().execDialog(dialog) != QDialog::Accepted)
            return false;
        user = dialog.userName();
        // An empty name shows the dialog again without asking the server.
        if (user.isEmpty())
            continue;
        // Both variables are written before the expression runs, because the server's expression
        // reads them to decide.
        connect.Write("%username", user.toStdString());
        connect.Write("%password", dialog.password().toStdString());
        // The password leaves the widget as soon as it has been sent.
        dialog.setPassword(QString());
        std::string verdict;
        try {
            verdict = connect.Read(expression);
        } catch (...) {
            // On a failed check the password is still killed on the server before the original
            // exception propagates; an error from Kill itself is swallowed so it cannot replace
            // the first one.
            try {
                connect.Kill("%password");
            } catch (...) {
                // the first error is the one to report
            }
            throw;
        }
        connect.Kill("%password");
        // Any verdict whose atoiText is not 0 accepts the login; a 0 falls through to the message
        // and another pass.
        if (atoiText(verdict) != 0)
            return true;
        errorBox(nullptr, applicationTitle(), QStringLiteral("Password is not valid. Try again."));
    }
}

// ====== Store check

bool CheckServerStorage(Session& connect)
{
    // testStore gets only a way to evaluate expressions; every read goes through this session.
    const auto test = server::testStore([&connect](const std::string& e) { return connect.Read(e); });
    return test.result == server::StoreTest::Result::Current;
}

}  // namespace ovc
