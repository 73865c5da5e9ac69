/*
 * A modal gate for the start password. The static ask_start_password skips the dialog when no
 * password is stored and otherwise runs it. The overridden accept compares the typed text with the
 * stored password and keeps the dialog open on a mismatch. Because of that, exec returns Accepted
 * only after a match; Cancel gives Rejected.
 */
#include "ui/password_dialog.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QVBoxLayout>

#include "app/start_password.h"

namespace kavox {

TPasswordDlg::TPasswordDlg(QWidget* parent) : QDialog(parent) {
    setObjectName("PasswordDlg");
    setWindowTitle("Password");
    auto* layout = new QVBoxLayout(this);
    password_ = new QLineEdit;
    password_->setObjectName("Password");
    password_->setEchoMode(QLineEdit::Password);
    layout->addWidget(password_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    // OK is routed through the overridden accept so the password check runs before the dialog can
    // close.
    connect(buttons, &QDialogButtonBox::accepted, this, &TPasswordDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

void TPasswordDlg::accept() {
    if (!start_password_matches(stored_start_password(), password_->text().toStdString())) {
        QMessageBox::critical(this, "Error", "Password incorrect.");
        return;
    }
    QDialog::accept();
}

bool TPasswordDlg::ask_start_password(QWidget* parent) {
    if (stored_start_password().empty())
        return true;
    TPasswordDlg dialog(parent);
    dialog.password_->clear();
    return dialog.exec() == QDialog::Accepted;
}

} // namespace kavox
