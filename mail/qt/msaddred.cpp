/*
 * Lets the user edit a mail address in a small modal dialog and converts its text between
 * Windows-1252 bytes and QString. InstallMailAddressEditor registers EditWithDialog with
 * TmsMailAddress; that function fills a dialog, runs it and copies the result back after OK. The
 * dialog works on its own address_, so cancelling leaves the caller's address as it was.
 */
#include "mail/qt/msaddred.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

// Windows-1252 characters 0x80-0x9F; 0 marks the five unassigned codes,
// which pass through as the same code point.
const char16_t kHigh1252[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Each byte becomes one QChar, so the lengths match. Byte 0x93 reads entry 19 and gives U+201C;
// byte 0x81 finds a 0 entry and stays U+0081.
QString FromBytes(const std::string &bytes)
{
    QString text;
    text.reserve(static_cast<qsizetype>(bytes.size()));
    for (char ch : bytes) {
        // Where char is signed, a byte such as 0x80 would be negative and miss the range test
        // without this cast.
        unsigned char c = static_cast<unsigned char>(ch);
        char16_t u = c;
        if (c >= 0x80 && c <= 0x9F && kHigh1252[c - 0x80] != 0)
            u = kHigh1252[c - 0x80];
        text.append(QChar(u));
    }
    return text;
}

std::string ToBytes(const QString &text)
{
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(text.size()));
    for (QChar qc : text) {
        char16_t u = qc.unicode();
        char out = '?';
        if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
            out = static_cast<char>(u);
        } else {
            // U+20AC matches entry 0 and gives 0x80. U+0081 matches through the 0 in entry 1 and
            // goes back to 0x81, so bytes read by FromBytes survive the round trip.
            for (int i = 0; i < 32; ++i)
                if (kHigh1252[i] == u || (kHigh1252[i] == 0 && u == 0x80 + i))
                    out = static_cast<char>(0x80 + i);
        }
        bytes += out;
    }
    return bytes;
}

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
    OKButton->setDefault(true);
    CancelButton = new QPushButton("Cancel", this);
    CancelButton->setObjectName("CancelButton");
    CancelButton->setGeometry(157, 92, 75, 25);

    setTabOrder(NameEdit, AddressEdit);
    setTabOrder(AddressEdit, OKButton);
    setTabOrder(OKButton, CancelButton);

    connect(OKButton, &QPushButton::clicked, this, &TMailAddressDlg::OKButtonClick);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    FormCreate();
}

TMailAddressDlg::~TMailAddressDlg() { FormDestroy(); }

// The constructor calls this last; SetAddress and OKButtonClick dereference address_ without a
// test, so it must exist before either can run.
void TMailAddressDlg::FormCreate() { address_ = std::make_unique<TmsMailAddress>(); }

void TMailAddressDlg::FormDestroy() { address_.reset(); }

void TMailAddressDlg::SetAddress(const TmsMailAddress &address)
{
    address_->Assign(address);
    NameEdit->setText(FromBytes(address_->Name()));
    AddressEdit->setText(FromBytes(address_->Address()));
}

// The edits go into address_ before accept(), because accept() ends exec() and EditWithDialog then
// reads Address().
void TMailAddressDlg::OKButtonClick()
{
    address_->SetName(ToBytes(NameEdit->text()));
    address_->SetAddress(ToBytes(AddressEdit->text()));
    accept();
}

void InstallMailAddressEditor() { TmsMailAddress::SetEditor(&EditWithDialog); }
