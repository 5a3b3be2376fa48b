/*
 * Runs one modal prompt for a short pass phrase and hands the typed text back as a std::string.
 * AskPassPhrase drives the round: exec shows the dialog, showEvent empties the field through
 * FormShow, and the text is copied out before ClearPassword wipes it. The dialog is reached
 * through one global pointer, null until something assigns it.
 */
#include "forms/getpw.h"

#include "platform/ui/qtext.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QShowEvent>
#include <QVBoxLayout>

TGetPw *GetPw = nullptr;

TGetPw::TGetPw(QWidget *parent) : QDialog(parent)
{
    setObjectName("GetPw");
    setWindowTitle("Encrypted Message");
    auto *layout = new QVBoxLayout(this);
    auto *label = new QLabel("Enter Password", this);
    label->setObjectName("Label1");
    layout->addWidget(label);
    Password = new QLineEdit(this);
    Password->setObjectName("Password");
    Password->setMaxLength(15);
    Password->setEchoMode(QLineEdit::Password);
    // The range starts at 0, so an empty field is acceptable too; the field, as parent, owns the
    // validator.
    Password->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[A-Za-z0-9]{0,15}")), Password));
    label->setBuddy(Password);
    layout->addWidget(Password);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    OKBtn = new QPushButton("OK", this);
    OKBtn->setObjectName("OKBtn");
    OKBtn->setDefault(true);
    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(OKBtn);
    layout->addLayout(buttons);
}

std::string TGetPw::PasswordText() const { return ui::FromQ(Password->text()); }

void TGetPw::ClearPassword()
{
    Password->clear();
    // Also drop the undo history, which would keep the old text.
    Password->setText(QString());
}

void TGetPw::showEvent(QShowEvent *event)
{
    // Spontaneous show events come from the window system, for instance on restoring a minimised
    // window; skipping them keeps a half-typed phrase.
    if (!event->spontaneous())
        FormShow();
    QDialog::showEvent(event);
}

void TGetPw::FormShow()
{
    Password->clear();
    Password->setFocus();
}

std::optional<std::string> AskPassPhrase()
{
    if (!GetPw)
        return std::nullopt;
    GetPw->exec();
    std::string phrase = GetPw->PasswordText();
    GetPw->ClearPassword();
    return phrase;
}
