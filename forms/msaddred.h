// The small dialog in which the user edits one mail address. The mail
// library reaches it through TmsMailAddress's editor hook, which
// InstallMailAddressEditor sets.
#pragma once

#include "mail/msmsgcls.h"

#include <QDialog>

#include <memory>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

class TMailAddressDlg : public QDialog {
    Q_OBJECT
public:
    explicit TMailAddressDlg(QWidget *parent = nullptr);
    ~TMailAddressDlg() override;

    // Copies address into the dialog's own address and shows its values.
    void SetAddress(const ms::TmsMailAddress &address);
    // The dialog's own address (filled by OKButtonClick).
    const ms::TmsMailAddress &Address() const { return *address_; }

    QFrame *Bevel1;
    QLabel *Label2;
    QLineEdit *NameEdit;
    QLabel *Label1;
    QLineEdit *AddressEdit;
    QPushButton *OKButton;
    QPushButton *CancelButton;

public slots:
    void FormCreate();
    void FormDestroy();
    // Stores the edits' texts (each cut to 255 characters) into the
    // dialog's address and closes the dialog with the OK result.
    void OKButtonClick();

private:
    std::unique_ptr<ms::TmsMailAddress> address_;
};

// Makes TmsMailAddress::Edit show TMailAddressDlg.
void InstallMailAddressEditor();
