// "Encrypted Message": asks for a pass phrase of up to 15 letters or
// digits. The composer's "Encrypt Message" and the main window's decode
// command show it modally and read the Password text after it closes, then
// clear it (ClearPassword). What is typed is not shown; the text is emptied
// each time the dialog is shown.
#pragma once

#include <QDialog>

#include <optional>
#include <string>

class QLineEdit;
class QPushButton;

class TGetPw : public QDialog {
    Q_OBJECT
public:
    explicit TGetPw(QWidget *parent = nullptr);

    QLineEdit *Password = nullptr;
    QPushButton *OKBtn = nullptr;

    std::string PasswordText() const;
    // Empties the field, so the pass phrase stays in it no longer than its
    // caller needs it.
    void ClearPassword();

public Q_SLOTS:
    void FormShow();

protected:
    void showEvent(QShowEvent *event) override;
};

extern TGetPw *GetPw;

// Shows GetPw modally and returns the pass phrase typed (empty when none
// was), the field emptied again; nothing when the dialog does not exist.
std::optional<std::string> AskPassPhrase();
