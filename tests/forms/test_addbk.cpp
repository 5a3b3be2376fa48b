// The address book: letter tabs and their scope, New (whose table lock no
// longer outlives the append), Delete, Msgs, the shortcut check, and what
// closing leaves behind.
#include "formfixture.h"
#include "forms/addbk.h"
#include "forms/addbklogic.h"
#include "platform/ui/recordbinding.h"

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>

#include <functional>

using namespace formfixture;

namespace {

// Fixture for the address book tests. A test writes its rows with MakeShortcuts and then opens the
// dialog with Show, which keeps it in dlg. Listed, ChooseTab and Choose work on dlg and so need
// Show to have run; StoredCount looks at the table itself and needs no dialog.
class AddressBook : public FormTest {
protected:
    void MakeShortcuts(const std::vector<std::string> &names)
    {
        xb::Cursor c;
        mailfixture::OpenOn(c, home.Data(), "addbook.dbf");
        for (const std::string &n : names) {
            c.Append();
            c.Replace("SHORTCUT", xb::xbCharacter, n);
            c.Post();
            c.Replace("RECIPIENTS", xb::xbMemo, n + "@example.com\r\nsecond@example.com");
        }
    }
    // Called a second time, this would build the new dialog before freeing the old one. Events are
    // processed so that whatever show() queued has run before the test looks.
    TAddBk &Show()
    {
        dlg = std::make_unique<TAddBk>();
        dlg->show();
        QApplication::processEvents();
        return *dlg;
    }
    std::vector<std::string> Listed()
    {
        std::vector<std::string> v;
        for (int i = 0; i < dlg->List->count(); ++i)
            v.push_back(ui::FromQ(dlg->List->item(i)->text()));
        return v;
    }
    // A failed ASSERT_EQ leaves only this helper; the calling test goes on.
    void ChooseTab(int tab)
    {
        dlg->TabsChange(tab);
        ASSERT_EQ(dlg->Tabs->currentIndex(), tab);
    }
    // Takes the first row whose text matches exactly, letter case included. FAIL is reached only
    // when no row matches, and it needs a function returning void.
    void Choose(const std::string &name)
    {
        for (int i = 0; i < dlg->List->count(); ++i)
            if (dlg->List->item(i)->text() == ui::ToQ(name)) {
                dlg->List->setCurrentRow(i);
                return;
            }
        FAIL() << name;
    }
    // Counts through a cursor of its own with no scope set, so the tab the dialog shows has no
    // part in the result.
    int StoredCount()
    {
        xb::Cursor c;
        mailfixture::OpenOn(c, home.Data(), "addbook.dbf");
        return int(c.Count());
    }
    void TearDown() override { dlg.reset(); }

    std::unique_ptr<TAddBk> dlg;
};

TEST_F(AddressBook, LetterTabsScopeTheList)
{
    // Out of order and in mixed case, so the expected lists hold only if sorting ignores case: by
    // bytes "Zulu Two" would come before "zulu".
    MakeShortcuts({"zulu", "Alpha", "beta", "apple", "Zed", "Zulu Two"});
    TAddBk &d = Show();
    EXPECT_EQ(d.windowTitle(), "Address Book");
    // "All" and 26 letters, so a letter's place in the alphabet is its tab index: A is 1, Z is 26.
    ASSERT_EQ(d.Tabs->count(), 27);
    EXPECT_EQ(d.Tabs->tabText(0), "All");
    EXPECT_EQ(d.Tabs->tabText(26), "Z");
    EXPECT_EQ(d.Tabs->currentIndex(), 0);
    // However the tab turns (a click, the arrow keys), the list follows it.
    auto key = [&d](Qt::Key k) {
        // k is copied because the closure runs later, in the loop over the cases, when the
        // parameter no longer exists.
        return [&d, k] {
            QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
            QApplication::sendEvent(d.Tabs, &press);
        };
    };
    auto click = [&d](int tab) {
        return [&d, tab] {
            const QPoint at = d.Tabs->tabRect(tab).center();
            QMouseEvent press(QEvent::MouseButtonPress, at, d.Tabs->mapToGlobal(at), Qt::LeftButton,
                              Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(d.Tabs, &press);
            // A release event gives the buttons still down after it, hence NoButton here and
            // LeftButton in the press.
            QMouseEvent release(QEvent::MouseButtonRelease, at, d.Tabs->mapToGlobal(at),
                                Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(d.Tabs, &release);
        };
    };
    // The rows form one walk: each starts from the tab the row before it left. "Right key" gives 2
    // only because the click on A left 1, so rows cannot be moved or dropped alone.
    struct Case {
        const char *how;
        std::function<void()> turn;
        int tab;
        std::vector<std::string> names;
    } cases[] = {
        {"TabsChange", [&d] { d.TabsChange(26); }, 26, {"Zed", "zulu", "Zulu Two"}},
        {"click on A", click(1), 1, {"Alpha", "apple"}},
        {"Right key", key(Qt::Key_Right), 2, {"beta"}},
        {"Right key again", key(Qt::Key_Right), 3, {}},
        {"Left key", key(Qt::Key_Left), 2, {"beta"}},
        {"click on All", click(0), 0, {"Alpha", "apple", "beta", "Zed", "zulu", "Zulu Two"}},
        {"click on B", click(2), 2, {"beta"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.how);
        c.turn();
        // Stops the test, since a wrong tab here would make the rows after it wrong too.
        ASSERT_EQ(d.Tabs->currentIndex(), c.tab);
        EXPECT_EQ(Listed(), c.names);
        EXPECT_EQ(d.Shortcut->isEnabled(), !c.names.empty());
        if (!c.names.empty()) {
            // The first row becomes the current one without being chosen, and its name fills the
            // edit field.
            EXPECT_EQ(ui::FromQ(d.Shortcut->text()), c.names.front());
        }
    }
    EXPECT_EQ(addbk::TabScope(0).Low, " ");
    EXPECT_EQ(addbk::TabScope(26).High, "Z");
}

TEST_F(AddressBook, NewReleasesTheTableLockAfterTheAppend)
{
    MakeShortcuts({"beta"});
    WriteMainAccount("Work");
    TAddBk &d = Show();
    ChooseTab(2);
    // "Work" is the second choice, so finding it in AcctBox shows that the main account was looked
    // up and not just the first entry taken.
    d.SetAccountChoices({"Home", "Work"});
    d.BitBtn1->click();
    EXPECT_EQ(d.Tabs->currentIndex(), 0); // the scope is cleared
    EXPECT_EQ(d.Table4.State(), xb::CursorState::Append);
    EXPECT_EQ(ui::FromQ(d.AcctBox->currentText()), "Work");
    Type(d.Shortcut, "friends");
    d.Recipients->setPlainText("ann@example.com\nbob@example.com");

    // Another cursor can lock and append while the new entry is open...
    xb::Cursor other;
    mailfixture::OpenOn(other, home.Data(), "addbook.dbf");
    // Succeeds only if the dialog, still in the Append state, holds no table lock.
    ASSERT_TRUE(other.Flock());
    other.Append();
    other.Replace("SHORTCUT", xb::xbCharacter, "from elsewhere");
    other.Post();
    other.Unlock();
    // ...and after it is stored.
    d.OKBtn->click();
    EXPECT_FALSE(d.isVisible());
    ASSERT_TRUE(other.Flock());
    other.Append();
    other.Replace("SHORTCUT", xb::xbCharacter, "later");
    other.Post();
    other.Unlock();
    // The four are "beta", "from elsewhere", "friends" and "later".
    EXPECT_EQ(StoredCount(), 4);

    xb::Cursor c;
    mailfixture::OpenOn(c, home.Data(), "addbook.dbf");
    c.SetOrder(1);
    // The entry was typed as "friends"; the index is searched in capitals.
    ASSERT_TRUE(c.Seek("FRIENDS"));
    // The editor's single line feed is stored as CR LF, and nothing is added after the last line.
    EXPECT_EQ(c.GetMemo("RECIPIENTS"), "ann@example.com\r\nbob@example.com");
    EXPECT_EQ(c.GetString("DATE_TIME"), "Work");
}

TEST_F(AddressBook, NewDoesNothingWhileAnotherHoldsTheLock)
{
    TAddBk &d = Show();
    xb::Cursor other;
    mailfixture::OpenOn(other, home.Data(), "addbook.dbf");
    // The lock is taken before the click, so New fails at its first step: the table stays in
    // Browse and no message is shown.
    ASSERT_TRUE(other.Flock());
    d.BitBtn1->click();
    EXPECT_EQ(d.Table4.State(), xb::CursorState::Browse);
    EXPECT_TRUE(dialogs.Calls.empty());
    other.Unlock();
}

TEST_F(AddressBook, DeleteAsksWithTheNameInCapitals)
{
    MakeShortcuts({"alpha", "beta"});
    TAddBk &d = Show();
    // The answers are used up in order: the first click gets No and leaves both rows, the second
    // gets Yes.
    dialogs.MessageAnswers = {ui::MsgResult::No, ui::MsgResult::Yes};
    d.DeleteBtn->click();
    auto boxes = dialogs.Of(ui::DialogKind::MessageBox);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, "Are you sure you want to delete the shortcut for ALPHA?");
    EXPECT_EQ(StoredCount(), 2);
    d.DeleteBtn->click();
    EXPECT_EQ(StoredCount(), 1);
    EXPECT_EQ(Listed(), std::vector<std::string>{"beta"});
    // On an empty tab there is nothing to delete or to look for.
    ChooseTab(3);
    // Drops the two questions recorded above, so the check below covers only the clicks on the
    // empty tab.
    dialogs.Calls.clear();
    d.DeleteBtn->click();
    d.BitBtn2->click();
    EXPECT_TRUE(dialogs.Calls.empty());
    EXPECT_TRUE(d.isVisible());
    EXPECT_FALSE(d.FindMessages());
}

TEST_F(AddressBook, MsgsClosesForTheCallersQuery)
{
    MakeShortcuts({"alpha", "beta"});
    TAddBk &d = Show();
    // Not the first row, so the name read back later cannot be a default.
    Choose("beta");
    d.BitBtn2->click();
    EXPECT_FALSE(d.isVisible());
    EXPECT_TRUE(d.FindMessages());
    EXPECT_EQ(ui::FromQ(d.Shortcut->text()), "beta");
    const std::string q = addbk::MessagesQuery(
        "beta", addbk::FirstLine(ui::FromQ(d.Recipients->toPlainText()).c_str()));
    EXPECT_EQ(q, "\"BETA\" $ UPPER(NAME) .or. \"BETA@EXAMPLE.COM\" $ UPPER(NAME)");
    // The query on a message table; texts that hold quotes stay literals.
    mailfixture::MakeMailData(home.Data());
    xb::Cursor mail;
    mailfixture::OpenOn(mail, home.Data(), "maildata.dbf");
    mailfixture::Mail m;
    m.name = "Beta <beta@example.com>";
    mailfixture::AddMail(mail, m);
    m.name = "Someone <someone@example.com>";
    mailfixture::AddMail(mail, m);
    // Holds both kinds of quote and a closing bracket, so no single delimiter could simply be put
    // around a text taken from it.
    m.name = "x]\"a\"b'c";
    mailfixture::AddMail(mail, m);
    mail.Query(q);
    EXPECT_EQ(mail.Count(), 1u);
    // The empty address must add no match: if it matched everything, the count would be 3.
    mail.Query(addbk::MessagesQuery("a\"b'c", ""));
    EXPECT_EQ(mail.Count(), 1u);
    d.show();
    QApplication::processEvents();
    EXPECT_FALSE(d.FindMessages()); // each showing starts afresh
}

TEST_F(AddressBook, ShortcutWithAnAtIsRefused)
{
    MakeShortcuts({"alpha"});
    TAddBk &d = Show();
    Type(d.Shortcut, "ann@home");
    d.ShortcutExit();
    EXPECT_EQ(Errors(),
              std::vector<std::string>{"You cannot use the \"@\" character in a shortcut name"});
    EXPECT_EQ(ui::FromQ(d.Shortcut->text()), "ann@home"); // kept as typed
}

TEST_F(AddressBook, CancelDropsChangesAndClosingLeavesNoScope)
{
    MakeShortcuts({"alpha", "beta", "zed", "zulu"});
    TAddBk &d = Show();
    Choose("beta");
    Type(d.Shortcut, "changed");
    d.CancelBtn->click();
    EXPECT_EQ(StoredCount(), 4);
    {
        xb::Cursor c;
        mailfixture::OpenOn(c, home.Data(), "addbook.dbf");
        c.SetOrder(1);
        // The count alone would not show a rename; finding BETA proves that "changed" was not
        // stored.
        EXPECT_TRUE(c.Seek("BETA"));
    }
    // Shows the same dialog again instead of making a new one, so anything the cancelled edit left
    // behind would be seen.
    TAddBk &again = *dlg;
    again.show();
    QApplication::processEvents();
    ChooseTab(26);
    Choose("zulu");
    again.CC->setPlainText("cc@example.com");
    again.OKBtn->click();
    EXPECT_EQ(again.Table4.GetString("SHORTCUT"), "zulu");
    EXPECT_EQ(again.Table4.GetMemo("CC"), "cc@example.com");
    // With the scope of tab Z still set, the first row would be "zed".
    again.Table4.GoTop(); // unscoped: the first of all
    EXPECT_EQ(again.Table4.GetString("SHORTCUT"), "alpha");
}

} // namespace
