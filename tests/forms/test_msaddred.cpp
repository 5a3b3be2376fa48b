// The address dialog: its controls, SetAddress, OK and Cancel, and
// TmsMailAddress::Edit through it.
#include "forms/msaddred.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

using ms::TmsMailAddress;

namespace {

// The one QApplication of the test program, built on the first call and returned by later ones.
// QApplication keeps references to argc and argv, so these are static and outlive the call. The
// object is never deleted, so the tests can run in any order.
QApplication &App()
{
    static int argc = 1;
    static char name[] = "test_msaddred";
    static char *argv[] = {name, nullptr};
    static QApplication *app = new QApplication(argc, argv);
    return *app;
}

// Runs action on the modal dialog once exec() has entered its loop.
void WhenModal(std::function<void(TMailAddressDlg *)> action)
{
    // A zero timer fires only once an event loop runs, here the one inside the dialog's exec(). So
    // this must be called before the call that opens the dialog, which does not return until the
    // action has closed it.
    QTimer::singleShot(0, [action] {
        auto *dlg = qobject_cast<TMailAddressDlg *>(QApplication::activeModalWidget());
        ASSERT_NE(dlg, nullptr);
        action(dlg);
    });
}

} // namespace

TEST(MailAddressDlg, Layout)
{
    App();
    TMailAddressDlg dlg;
    EXPECT_EQ(dlg.windowTitle(), "Address");
    EXPECT_EQ(dlg.size(), QSize(240, 124));
    EXPECT_EQ(dlg.findChild<QLabel *>("Label2")->text(), "Name");
    EXPECT_EQ(dlg.findChild<QLabel *>("Label1")->text(), "Address");
    EXPECT_EQ(dlg.findChild<QPushButton *>("OKButton")->text(), "OK");
    EXPECT_TRUE(dlg.OKButton->isDefault());
    EXPECT_EQ(dlg.findChild<QPushButton *>("CancelButton")->text(), "Cancel");
    // Tab order: NameEdit, AddressEdit, OK, Cancel.
    std::vector<QWidget *> order;
    QWidget *w = dlg.NameEdit;
    // The focus chain is a ring that also holds widgets other than these four, so only the four
    // controls are recorded, and the walk ends when it comes back to NameEdit.
    do {
        if (w == dlg.NameEdit || w == dlg.AddressEdit || w == dlg.OKButton || w == dlg.CancelButton)
            order.push_back(w);
        w = w->nextInFocusChain();
    } while (w != dlg.NameEdit && order.size() < 10);
    EXPECT_EQ(order, (std::vector<QWidget *>{dlg.NameEdit, dlg.AddressEdit, dlg.OKButton,
                                             dlg.CancelButton}));
}

TEST(MailAddressDlg, OkStoresCutTexts)
{
    App();
    TMailAddressDlg dlg;
    // The byte 0x80 is the euro sign in Windows-1252, so the name has to show as U+20AC.
    dlg.SetAddress(TmsMailAddress("ann@example.com", "Ann \x80uro"));
    EXPECT_EQ(dlg.NameEdit->text(), QString::fromUtf8("Ann \u20acuro"));
    EXPECT_EQ(dlg.AddressEdit->text(), "ann@example.com");
    // 300 letters go in and 255 must come out: the name is cut when OK stores it, not while it is
    // typed.
    dlg.NameEdit->setText(QString(300, QChar('n')));
    // Typed text is stored as UTF-8: the one character U+00E9 comes back as the two bytes C3 A9.
    dlg.AddressEdit->setText(QString::fromUtf8("b\u00e9@example.com"));
    dlg.OKButtonClick();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.Address().Name(), std::string(255, 'n'));
    EXPECT_EQ(dlg.Address().Address(), "b\xc3\xa9@example.com");
}

TEST(MailAddressDlg, EditThroughTheDialog)
{
    App();
    // Edit() reaches the dialog through an installed editor, so this comes before the first
    // Edit(). The editor is static state of the class, which is why the test takes it out again at
    // its end.
    InstallMailAddressEditor();
    TmsMailAddress a("old@example.com", "Old");

    WhenModal([](TMailAddressDlg *dlg) {
        EXPECT_EQ(dlg->AddressEdit->text(), "old@example.com");
        dlg->AddressEdit->setText("new@example.com");
        dlg->NameEdit->setText("New");
        dlg->OKButton->click();
    });
    EXPECT_TRUE(a.Edit());
    EXPECT_EQ(a.Address(), "new@example.com");
    EXPECT_EQ(a.Name(), "New");

    // Only the address is changed before Cancel. Edit() must then return false and leave the
    // values that the first round stored.
    WhenModal([](TMailAddressDlg *dlg) {
        dlg->AddressEdit->setText("ignored@example.com");
        dlg->CancelButton->click();
    });
    EXPECT_FALSE(a.Edit());
    EXPECT_EQ(a.Address(), "new@example.com");
    TmsMailAddress::SetEditor(nullptr);
}
