// "Password Required": asks for an account's password when the account
// stores none. The typed text serves the one check; it is never stored.
// Created once at start and kept for the whole run.
#pragma once

#include <QDialog>

#include <optional>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

class TGetPass : public QDialog {
    Q_OBJECT
public:
    explicit TGetPass(QWidget *parent = nullptr);

    QLabel *Label1 = nullptr;
    QLineEdit *Password = nullptr;
    QPushButton *OKBtn = nullptr, *CancelBtn = nullptr;

    // Shows the prompt modally for the account; the typed text after OK,
    // nothing after Cancel.
    std::optional<std::string> Ask(const std::string &AccountName);

public Q_SLOTS:
    void FormShow();

protected:
    void showEvent(QShowEvent *event) override;
};

extern TGetPass *GetPass;
