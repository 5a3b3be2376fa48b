/*
 * Edits a mail address in a small modal dialog and registers that dialog as the editor of
 * TmsMailAddress. EditWithDialog hands the address to the dialog, which works on its own copy; OK
 * writes the fields into the copy, and only then is it assigned back, so cancelling leaves the
 * caller's address as it was.
 */
#include "forms/msaddred.h"

#include "platform/ui/qtext.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using ms::TmsMailAddress;

namespace {

// True means OK was chosen, even if the text is unchanged.
bool EditWithDialog(TmsMailAddress &address)
{
    TMailAddressDlg dialog;
    dialog.SetAddress(address);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    address.Assign(dialog.Address());
    return true;
}

} // namespace

TMailAddressDlg::TMailAddressDlg(QWidget *parent) : QDialog(parent)
{
    setObjectName("MailAddressDlg");
    setWindowTitle("Address");
    // The controls have fixed coordinates and no layout, hence the fixed size.
    setFixedSize(240, 124);

    Bevel1 = new QFrame(this);
    Bevel1->setObjectName("Bevel1");
    Bevel1->setFrameShape(QFrame::Box);
    Bevel1->setFrameShadow(QFrame::Sunken);
    Bevel1->setGeometry(8, 8, 224, 73);

    Label2 = new QLabel("Name", this);
    Label2->setObjectName("Label2");
    Label2->setGeometry(16, 20, 48, 16);
    NameEdit = new QLineEdit(this);
    NameEdit->setObjectName("NameEdit");
    NameEdit->setGeometry(68, 16, 156, 21);
    Label2->setBuddy(NameEdit);

    Label1 = new QLabel("Address", this);
    Label1->setObjectName("Label1");
    Label1->setGeometry(16, 52, 48, 16);
    AddressEdit = new QLineEdit(this);
    AddressEdit->setObjectName("AddressEdit");
    AddressEdit->setGeometry(68, 48, 156, 21);
    Label1->setBuddy(AddressEdit);

    OKButton = new QPushButton("OK", this);
    OKButton->setObjectName("OKButton");
    OKButton->setGeometry(76, 92, 75, 25);
    // Enter in either field acts as OK.
    OKButton->setDefault(true);
    CancelButton = new QPushButton("Cancel", this);
    CancelButton->setObjectName("CancelButton");
    CancelButton->setGeometry(157, 92, 75, 25);

    setTabOrder(NameEdit, AddressEdit);
    setTabOrder(AddressEdit, OKButton);
    setTabOrder(OKButton, CancelButton);

    connect(OKButton, &QPushButton::clicked, this, &TMailAddressDlg::OKButtonClick);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    // This creates address_, which SetAddress and OKButtonClick use without a null check.
    FormCreate();
}

TMailAddressDlg::~TMailAddressDlg() { FormDestroy(); }

void TMailAddressDlg::FormCreate() { address_ = std::make_unique<TmsMailAddress>(); }

void TMailAddressDlg::FormDestroy() { address_.reset(); }

void TMailAddressDlg::SetAddress(const TmsMailAddress &address)
{
    address_->Assign(address);
    NameEdit->setText(ui::ToQ(address_->Name()));
    AddressEdit->setText(ui::ToQ(address_->Address()));
}

void TMailAddressDlg::OKButtonClick()
{
    // The copy must be updated before accept() ends exec(), because the caller reads Address()
    // next.
    address_->SetName(ui::FromQ(NameEdit->text()));
    address_->SetAddress(ui::FromQ(AddressEdit->text()));
    accept();
}

// Call this before an address is to be edited through TmsMailAddress.
void InstallMailAddressEditor() { TmsMailAddress::SetEditor(&EditWithDialog); }
