/*
 * Asks for an account's password in a modal dialog that is reused between calls. Ask sets the
 * label and runs exec, whose show event centres the window and empties the field through FormShow;
 * the result is then read from the field.
 */
#include "forms/getpass.h"

#include "forms/formutil.h"
#include "platform/ui/qtext.h"

#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QVBoxLayout>

TGetPass *GetPass = nullptr;

TGetPass::TGetPass(QWidget *parent) : QDialog(parent)
{
    setObjectName("GetPass");
    setWindowTitle("Password Required");
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    auto *layout = new QVBoxLayout(this);
    Label1 = new QLabel("Enter password:", this);
    Label1->setObjectName("Label1");
    layout->addWidget(Label1);
    Password = new QLineEdit(this);
    Password->setObjectName("Password");
    Password->setEchoMode(QLineEdit::Password);
    layout->addWidget(Password);
    // Sets OKBtn and CancelBtn, so it must come before the connects.
    AddOKCancelRow(this, layout, OKBtn, CancelBtn);
    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
}

void TGetPass::FormShow()
{
    Password->clear();
    Password->setFocus();
}

void TGetPass::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, as on restoring a minimised window, and
    // must not wipe what has been typed.
    if (!event->spontaneous()) {
        if (QScreen *s = screen() ? screen() : QGuiApplication::primaryScreen())
            move(s->geometry().center() - rect().center());
        FormShow();
    }
}

std::optional<std::string> TGetPass::Ask(const std::string &AccountName)
{
    Label1->setText(ui::ToQ("Password for: " + AccountName));
    const bool ok = exec() == QDialog::Accepted;
    std::string typed = ui::FromQ(Password->text());
    // Emptied on OK and Cancel alike, so the password does not stay in the hidden dialog. An empty
    // password confirmed with OK returns an empty string, not nullopt.
    Password->clear();
    if (!ok)
        return std::nullopt;
    return typed;
}
