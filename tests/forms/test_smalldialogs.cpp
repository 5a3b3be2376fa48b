// The small dialogs: the folder editor, the search and kill-list dialogs,
// the finger window with a scripted finger server, the about box and the
// splash window.
#include "app/fakewindow.h"
#include "app/helpers.h"
#include "app/mailfixture.h"
#include "forms/aboutbox.h"
#include "forms/fingerinfo.h"
#include "forms/folders.h"
#include "forms/killdlg.h"
#include "forms/programpicture.h"
#include "forms/searchdlg.h"
#include "forms/splash.h"
#include "platform/ui/qtext.h"
#include "platform/ui/scripteddialogs.h"
#include "support/scriptserver.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

namespace {

// The QApplication shared by all the tests here, made on first use and never deleted. Its argc and
// argv are static because Qt goes on referring to them.
QApplication &App()
{
    static int argc = 1;
    static char name[] = "test_smalldialogs";
    static char *argv[] = {name, nullptr};
    static QApplication *app = new QApplication(argc, argv);
    return *app;
}

// Gives each test a scratch home of its own, so stored searches do not pass from one test to the
// next, and answers message and input boxes from a script. Tests queue an answer before the action
// that asks for it and read the calls made afterwards.
class SmallDialogs : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        WindowShown = true;
    }
    mailfixture::ScratchHome home;
    ui::ScriptedDialogs dialogs;
    // Declared after dialogs because it refers to it: members are destroyed in reverse order, so
    // the script outlives its use.
    ui::ScopedDialogs useDialogs{dialogs};
};

std::string Plain(QPlainTextEdit *t) { return ui::FromQ(t->toPlainText()); }

} // namespace

// ------------------------------------------------------------ folders

TEST(FolderNames, CleanedOrRefused)
{
    // No name means that the text is refused. The limit is 32 bytes: 31 letters, two spaces and a
    // "y" are cut to 31 letters and one space, and the space is then trimmed. A two-byte character
    // after 31 letters would end at byte 33, so all of it goes. Control bytes are trimmed at the
    // end but refuse the name when inside it. The single byte E9, which is not UTF-8, is kept as
    // it is.
    struct Case {
        std::string typed;
        std::optional<std::string> name;
    } cases[] = {
        {"Projects", "Projects"},
        {"  Projects \t", "Projects"},
        {"In Box", "In Box"}, // any text, also a fixed folder's name
        {std::string(40, 'x'), std::string(32, 'x')},
        {std::string(31, 'x') + "  y", std::string(31, 'x')}, // cut, then trimmed
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"two\nlines", std::nullopt},
        {"bell\x07", "bell"}, // a trailing control byte is trimmed away
        {"a\x01z", std::nullopt},
        {"del\x7fx", std::nullopt},
        {"caf\xe9", "caf\xe9"},
        // A long name is cut, never inside a UTF-8 character.
        {std::string(31, 'x') + "\xc3\xa9", std::string(31, 'x')},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CleanFolderName(c.typed), c.name) << c.typed;
}

TEST_F(SmallDialogs, FoldersNewAppendsUnlessHeld)
{
    TFolders f;
    EXPECT_EQ(f.windowTitle(), "Folders");
    // A name written before, in Windows-1252, shows as it reads and comes
    // back as it is stored.
    f.SetNames({"Caf\xe9", "Work"});
    EXPECT_EQ(f.FolderList->item(0)->text(), QString::fromUtf8("Caf\xc3\xa9"));
    EXPECT_EQ(f.Names(), (std::vector<std::string>{"Caf\xe9", "Work"}));
    f.SetNames({"Family", "Work"});
    // The steps build on each other: each one starts with the list that the step before it left.
    struct Step {
        std::optional<std::string> typed;
        std::vector<std::string> after;
    } steps[] = {
        {"Projects", {"Family", "Work", "Projects"}},
        {"  WORK  ", {"Family", "Work", "Projects"}},   // case not distinguished
        {std::nullopt, {"Family", "Work", "Projects"}}, // Cancel
        {"", {"Family", "Work", "Projects"}},
        {"bad\rname", {"Family", "Work", "Projects"}},
        {"Archive", {"Family", "Work", "Projects", "Archive"}},
    };
    for (const Step &s : steps) {
        // An answer without a value stands for Cancel, unlike the empty text of a later step,
        // which is OK on an empty box.
        dialogs.InputAnswers.push_back(s.typed);
        f.NewBtnClick();
        EXPECT_EQ(f.Names(), s.after) << (s.typed ? *s.typed : "(cancel)");
    }
    // The default is empty every time, so a refused name is not offered again for correction.
    for (const ui::DialogCall &c : dialogs.Of(ui::DialogKind::InputBox)) {
        EXPECT_EQ(c.Caption, "New Folder");
        EXPECT_EQ(c.Text, "Name for the new mail folder");
        EXPECT_EQ(c.Default, "");
    }
}

TEST_F(SmallDialogs, FoldersDeleteAsksAndKeepsOnNo)
{
    TFolders f;
    // Empty list, or nothing selected: no question.
    f.DeleteBtnClick();
    // Setting the names selects no row, so the next click has nothing to delete and must not ask.
    f.SetNames({"Family", "Work"});
    f.DeleteBtnClick();
    EXPECT_TRUE(dialogs.Calls.empty());

    // Row 1 is "Work", the name that the question has to contain.
    f.FolderList->setCurrentRow(1);
    dialogs.MessageAnswers.push_back(ui::MsgResult::No);
    f.DeleteBtnClick();
    EXPECT_EQ(f.Names(), (std::vector<std::string>{"Family", "Work"}));
    ASSERT_EQ(dialogs.Calls.size(), 1u);
    EXPECT_EQ(
        dialogs.Calls[0].Text,
        "WARNING: By deleting this folder, you are not deleting the messages it contains.\n\r"
        "You should delete or move related messages before deleting the folder itself.\r\n\r\n"
        "Are you sure you want to delete the Work folder?");
    EXPECT_EQ(dialogs.Calls[0].Buttons, ui::MsgButtons::YesNo);

    // The row is not selected again: answering No has to leave the selection as it was for this
    // second question to be about the same folder.
    dialogs.MessageAnswers.push_back(ui::MsgResult::Yes);
    f.DeleteBtnClick();
    EXPECT_EQ(f.Names(), std::vector<std::string>{"Family"});
}

// ------------------------------------------------------------- search

TEST_F(SmallDialogs, SearchRecentListHoldsTenNewestFirst)
{
    // Eleven texts for ten places: "text 1" drops out, leaving "text 11" first and "text 2" last.
    for (int i = 1; i <= 11; ++i)
        AddRecentSearch("text " + std::to_string(i));
    std::vector<std::string> list = ReadRecentSearches();
    ASSERT_EQ(list.size(), 10u);
    EXPECT_EQ(list.front(), "text 11");
    EXPECT_EQ(list.back(), "text 2"); // the oldest went
    // A repeat moves to the top without a duplicate.
    AddRecentSearch("TEXT 5");
    // Texts are compared without regard to case, so "TEXT 5" replaces "text 5" instead of joining
    // it. The list stays at ten, and the new spelling is the one kept.
    list = ReadRecentSearches();
    ASSERT_EQ(list.size(), 10u);
    EXPECT_EQ(list.front(), "TEXT 5");
    EXPECT_EQ(std::count(list.begin(), list.end(), "text 5"), 0);
    // An empty text is not stored.
    AddRecentSearch("");
    EXPECT_EQ(ReadRecentSearches(), list);
}

TEST_F(SmallDialogs, SearchDialogOkStoresCancelDoesNot)
{
    TSearchDlg d;
    EXPECT_EQ(d.windowTitle(), "Search Messages");
    EXPECT_TRUE(d.RadioButton1->isChecked());
    EXPECT_EQ(d.RadioButton1->text(), "Search \"Subjects\"");
    EXPECT_EQ(d.RadioButton2->text(), "Search \"Names\"");
    EXPECT_EQ(d.RadioButton3->text(), "Search Messages");
    EXPECT_EQ(d.AllFolders->text(), "Search All Folders");

    // Stored after the dialog was created but before it is shown; the entry appears because the
    // list is read at showing.
    AddRecentSearch("older");
    d.show();
    ASSERT_EQ(d.SearchText->count(), 1);
    EXPECT_EQ(d.SearchText->itemText(0), "older");
    d.SearchText->setEditText(ui::ToQ("invoice \xc3\xa9"));
    d.RadioButton3->setChecked(true);
    d.AllFolders->setChecked(true);
    d.OKBtnClick();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(ReadRecentSearches(), (std::vector<std::string>{"invoice \xc3\xa9", "older"}));

    // Shown again: the choices kept, the list renewed; Cancel stores nothing.
    d.show();
    EXPECT_TRUE(d.RadioButton3->isChecked());
    EXPECT_TRUE(d.AllFolders->isChecked());
    // The text accepted before is now in the list too, next to "older".
    EXPECT_EQ(d.SearchText->count(), 2);
    EXPECT_EQ(d.Text(), "invoice \xc3\xa9");
    d.SearchText->setEditText("never stored");
    d.CancelBtn->click();
    EXPECT_EQ(d.result(), QDialog::Rejected);
    EXPECT_EQ(ReadRecentSearches(), (std::vector<std::string>{"invoice \xc3\xa9", "older"}));
}

// What the user types stays as typed: the recent searches that begin alike,
// letter case aside, are offered as the text is typed, and taken only when
// chosen.
TEST_F(SmallDialogs, SearchTextStaysAsTyped)
{
    const std::string capital = "\u041c\u043e\u0441\u043a\u0432\u044b"; // "Moskvy"
    // Differs from the other word only in the case of its first letter, so a completion that took
    // over the typed text would show as a changed capital.
    const std::string small = "\u043c\u043e\u0441\u043a\u0432\u044b";
    TSearchDlg d;
    auto *offer = d.findChild<QCompleter *>();
    ASSERT_NE(offer, nullptr);
    QLineEdit *edit = d.SearchText->lineEdit();
    ASSERT_NE(edit, nullptr);
    // Key by key, as a keyboard of the user's language sends them.
    auto type = [&](const std::string &text) {
        // The key code is 0 and only the text is given, since a letter outside the Latin alphabet
        // may have no Qt key code; the edit box inserts the event's text.
        for (const QChar ch : ui::ToQ(text)) {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
            QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(ch));
            QApplication::sendEvent(edit, &press);
            QApplication::sendEvent(edit, &release);
        }
        // Lets the queued work run, so that the list of offers is up before it is checked.
        QApplication::processEvents();
    };
    const struct {
        std::string typed;
        bool enter; // Enter in the box, else the OK button
    } cases[] = {{small, true},
                 {small, false},
                 {"\u043c\u043e\u0441\u043a", true},
                 {"budget", true},
                 {"bud", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed);
        // Put back in every round, because accepting "budget" or the lower-case word replaces the
        // capitalised entry. Without this the next round would be offered the lower-case spelling.
        AddRecentSearch("Budget");
        AddRecentSearch(capital);
        d.show();
        // The window has to be on screen before the edit box can take the focus and the offers can
        // pop up.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
        edit->clear();
        edit->setFocus();
        type(c.typed);
        EXPECT_EQ(ui::FromQ(edit->text()), c.typed);
        EXPECT_TRUE(offer->popup()->isVisible());
        // The first byte tells the two groups apart: the Latin texts begin with "b", the Cyrillic
        // ones with a UTF-8 lead byte.
        EXPECT_EQ(ui::FromQ(offer->currentCompletion()), c.typed[0] == 'b' ? "Budget" : capital);
        if (c.enter)
            QTest::keyClick(edit, Qt::Key_Return);
        // Return may already have closed the dialog; the button is used only when it is still
        // open.
        if (d.isVisible())
            d.OKBtn->click();
        EXPECT_FALSE(d.isVisible());
        EXPECT_EQ(d.Text(), c.typed);
        // The typed form is stored, not the offer: "bud" goes in as "bud" even though "Budget" was
        // offered.
        EXPECT_EQ(ReadRecentSearches().front(), c.typed);
    }

    // An offer the user picks becomes the text.
    AddRecentSearch(capital);
    d.show();
    edit->clear();
    edit->setFocus();
    type("\u043c\u043e\u0441");
    ASSERT_TRUE(offer->popup()->isVisible());
    // Chooses the first offer, then sends Return to the popup and not to the edit box; this is the
    // one way in the test by which an offer replaces the typed text.
    offer->popup()->setCurrentIndex(offer->completionModel()->index(0, 0));
    QTest::keyClick(offer->popup(), Qt::Key_Return);
    EXPECT_EQ(d.Text(), capital);
    d.reject();
}

// ------------------------------------------------------ kill list, about

TEST_F(SmallDialogs, KillDialogChoosesTheDomainAtFirstAndRemembers)
{
    TKillDlg k;
    EXPECT_EQ(k.windowTitle(), "Add To Kill List");
    EXPECT_EQ(k.RadioButton1->text(), "Add Complete Address");
    EXPECT_EQ(k.Label1->text(), "(Blocks mail from selected user ID only)");
    EXPECT_EQ(k.RadioButton2->text(), "Add Domain Name");
    EXPECT_EQ(k.Label2->text(), "(Blocks all mail from selected domain)");
    // The domain is the choice before the user has touched anything.
    EXPECT_TRUE(k.DomainOnly());
    k.RadioButton1->setChecked(true);
    k.OKBtn->click();
    EXPECT_EQ(k.result(), QDialog::Accepted);
    // Read after the dialog has closed: the caller gets the choice from the buttons, which keep
    // their state.
    EXPECT_FALSE(k.DomainOnly());
}

TEST_F(SmallDialogs, AboutBoxTakesTheSplashPicture)
{
    // The global has to be set before the about box is created, which takes its picture from it.
    // The splash is deleted before the pictures are compared, so the about box must hold its own.
    // Setting the global to null then makes the second box find no splash.
    Splash = new TSplash;
    EXPECT_EQ(Splash->windowTitle(), "Splash");
    EXPECT_FALSE(Splash->Image1->pixmap().isNull());
    TAboutBox about;
    delete Splash;
    Splash = nullptr;
    EXPECT_EQ(about.windowTitle(), "About Tarrow");
    EXPECT_EQ(about.Label1->text(), "Tarrow Beta1 Build 97-0507a");
    EXPECT_EQ(about.Image1->pixmap().toImage(), ProgramPicture().toImage());
    // Without a splash window it still has the picture.
    TAboutBox alone;
    EXPECT_FALSE(alone.Image1->pixmap().isNull());
}

// -------------------------------------------------------------- finger

TEST_F(SmallDialogs, FingerWindowShowsTheAnswerWhileTheWindowIsLocked)
{
    // The script covers two connections, one for each query below, and is complete before the
    // server starts. The server expects only the user name, without the host.
    ScriptServer srv;
    srv.Expect("ann").Send("Login: ann\tName: Ann\r\nbell\x07\r\n").Close();
    srv.Accept().Expect("bob").Send("Login: bob\r\n").Close();
    srv.Start();
    TFingerInfo w;
    EXPECT_TRUE(w.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(w.windowFlags() & Qt::WindowCloseButtonHint);
    // Neither query names a port, so the client is pointed at the one the script server listens
    // on.
    w.Finger1.Port = srv.Port();
    FakeWindow window;
    bool okDuring = true;
    int busyDuring = 0;
    // Runs while the answer is coming in, the only moment at which the locked state can be seen;
    // the values are kept for the checks after the call.
    w.Finger1.OnReceiving = [&](ms::TFinger &) {
        okDuring = w.OKBtn->isEnabled();
        busyDuring = window.busy;
    };
    // The address is taken from between the angle brackets and the display name is dropped. The
    // call returns once the server has closed the connection, so the results can be checked
    // directly.
    w.FingerSender("Ann <ann@127.0.0.1>", window);
    EXPECT_EQ(w.Finger1.Query(), "ann@127.0.0.1");
    EXPECT_FALSE(okDuring);
    EXPECT_EQ(busyDuring, 1);
    EXPECT_EQ(window.busy, 0);
    EXPECT_TRUE(w.OKBtn->isEnabled());
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.windowTitle(), "Finger Information");
    // Each CR LF shows as one line end, the tab stays, and the bell byte is left out.
    EXPECT_EQ(Plain(w.Terminal), "Login: ann\tName: Ann\nbell\n");
    EXPECT_TRUE(w.Terminal->isReadOnly());

    // OK empties and closes; the next query starts with an empty text.
    w.OKBtnClick();
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(Plain(w.Terminal), "");
    w.FingerSender("bob@127.0.0.1", window);
    EXPECT_EQ(Plain(w.Terminal), "Login: bob\n");
    // Closing the window without the OK button has to empty the text in the same way.
    w.close();
    EXPECT_EQ(Plain(w.Terminal), "");
    srv.Finish();
    EXPECT_EQ(srv.Failures(), "");
    EXPECT_TRUE(dialogs.Calls.empty());
}

TEST_F(SmallDialogs, FingerWindowErrors)
{
    TFingerInfo w;
    FakeWindow window;
    // A socket failure: the window closes, the caller's box names it.
    w.FingerSender("ann@127.0.0.1:25", window);
    EXPECT_FALSE(w.isVisible());
    ASSERT_EQ(dialogs.Calls.size(), 1u);
    EXPECT_EQ(dialogs.Calls[0].Text, "Finger not supported on remote server");
    EXPECT_EQ(window.busy, 0);
    EXPECT_TRUE(w.OKBtn->isEnabled());

    // A name without "@" passes its error on, before anything is shown.
    try {
        w.FingerSender("Ann Example", window);
        // Reached only when the call does not throw.
        ADD_FAILURE() << "no error";
    } catch (const ms::EFingerError &e) {
        EXPECT_STREQ(e.what(), "Invalid query string format.\r\nValid format is user@domain");
    }
    EXPECT_EQ(window.busy, 0);
    EXPECT_TRUE(w.OKBtn->isEnabled());
    // Still the one box from the socket failure: an error that is thrown is left to the caller to
    // show.
    EXPECT_EQ(dialogs.Calls.size(), 1u);
}

TEST_F(SmallDialogs, FingerWindowAbortCancelsTheQuery)
{
    ScriptServer srv;
    // The server sends part of an answer and then keeps the connection open, so the query cannot
    // end by itself and only the abort finishes it.
    srv.Expect("ann").Send("half an answer\r\n").Hang();
    srv.Start();
    TFingerInfo w;
    w.Finger1.Port = srv.Port();
    FakeWindow window;
    // Makes the fake window ask for the abort after a few passes of the waiting loop; without it
    // the query would go on waiting for the server.
    window.abortAfterPasses = 5;
    try {
        w.FingerSender("ann@127.0.0.1", window);
        ADD_FAILURE() << "no error";
    } catch (const ms::EFingerError &e) {
        EXPECT_STREQ(e.what(), "Operation canceled");
    }
    EXPECT_FALSE(w.isVisible());
    // The part that had already arrived is removed too, so the next query starts with an empty
    // text.
    EXPECT_EQ(Plain(w.Terminal), "");
    EXPECT_EQ(window.busy, 0);
    EXPECT_TRUE(w.OKBtn->isEnabled());
    srv.Finish();
}
