// The preferences dialog: settings read at every showing and written at
// every closing (Cancel too), with phone books of 0, 1 and 2 entries; the
// connection type and quick-connect rules; the registry options stored as
// they are clicked; and the colour rules up to and past their limit.
#include "formfixture.h"
#include "forms/preferences.h"
#include "forms/prefslogic.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolButton>

using namespace formfixture;
namespace fs = std::filesystem;

namespace {

class Prefs : public FormTest {
protected:
    // Opens a new dialog over a fake phone book with the given entries. The dialog reads its
    // settings when it is shown, so a test writes the settings file and the globals before calling
    // this. Each call destroys the dialog of the call before, so a reference returned earlier must
    // not be used afterwards.
    TPreferences &Show(std::vector<std::string> entries, bool openColors = true)
    {
        dlg = std::make_unique<TPreferences>();
        auto fake = std::make_unique<os::FakeDialUp>();
        fake->Entries = std::move(entries);
        // The raw pointer is taken before the move, because the dialog owns the fake from then on.
        ras = fake.get();
        dlg->Ras = std::move(fake);
        if (openColors)
            dlg->OpenColorTable();
        dlg->show();
        QApplication::processEvents();
        return *dlg;
    }
    std::vector<std::string> Items(QComboBox *box)
    {
        std::vector<std::string> v;
        for (int i = 0; i < box->count(); ++i)
            v.push_back(ui::FromQ(box->itemText(i)));
        return v;
    }
    // Setting the index from code does not emit activated(), which Qt keeps for a choice by the
    // user, so the signal is sent by hand to run the dialog's rules for a changed type.
    void ChooseType(int index)
    {
        dlg->ConnectType->setCurrentIndex(index);
        Q_EMIT dlg->ConnectType->activated(index); // as the user's choice
    }
    // Reads the stored rules with a cursor of its own, in table order, each as field/text/colour,
    // for example "Name/boss/Red". It shows what reached the table, whatever the grid displays.
    std::vector<std::string> Rules()
    {
        xb::Cursor c;
        mailfixture::OpenOn(c, home.Data(), "colorflt.dbf");
        std::vector<std::string> v;
        for (c.GoTop(); !c.Eof(); c.Skip())
            v.push_back(c.GetString("CFIELD") + "/" + c.GetString("CCONTAINS") + "/" +
                        c.GetString("CCOLOR"));
        return v;
    }
    // Appends n rules that differ only in their text, r0 up to r(n-1). Called before Show(), so
    // that the dialog finds them when it opens the table.
    void MakeRules(int n)
    {
        xb::Cursor c;
        mailfixture::OpenOn(c, home.Data(), "colorflt.dbf");
        for (int i = 0; i < n; ++i) {
            c.Append();
            c.Replace("CFIELD", xb::xbCharacter, "Name");
            c.Replace("CCONTAINS", xb::xbCharacter, "r" + std::to_string(i));
            c.Replace("CCOLOR", xb::xbCharacter, "Red");
            c.Post();
        }
    }
    // Destroys the dialog, and with it the fake that ras points to, before the fixture itself is
    // taken down.
    void TearDown() override { dlg.reset(); }

    std::unique_ptr<TPreferences> dlg;
    // Not owned; valid only as long as the dialog made by the same Show() call.
    os::FakeDialUp *ras = nullptr;
};

TEST_F(Prefs, RoundTripWithPhoneBooksOfNoneOneAndTwoEntries)
{
    // The third connection type is offered only when the phone book has an entry. One entry
    // enables the main service; the alternative one needs a second entry to choose from.
    struct Case {
        std::vector<std::string> entries;
        std::vector<std::string> types;
        bool service, altService;
    } cases[] = {
        {{}, {"Direct network connection", "Other dial-up connection"}, false, false},
        {{"Office"},
         {"Direct network connection", "Other dial-up connection", "Win95/NT Dial-up Networking"},
         true,
         false},
        {{"Office", "Home"},
         {"Direct network connection", "Other dial-up connection", "Win95/NT Dial-up Networking"},
         true,
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.entries.size());
        // Each case must start from the defaults, not from what the case before it stored.
        fs::remove(IniFileName);
        // The last type in the list: index 1 without a phone book, 2 with one.
        ConnectType = int(c.types.size()) - 1; // as read at start
        TPreferences &d = Show(c.entries);
        EXPECT_EQ(Items(d.ConnectType), c.types);
        EXPECT_EQ(d.ConnectType->currentIndex(), int(c.types.size()) - 1);
        EXPECT_EQ(d.Service->isEnabled(), c.service);
        EXPECT_EQ(d.ServiceLabel->isEnabled(), c.service);
        EXPECT_EQ(d.AltService->isEnabled(), c.altService);
        EXPECT_EQ(d.AltServiceLabel->isEnabled(), c.altService);
        EXPECT_EQ(d.QuickConnectBox->isEnabled(), c.service);
        if (!c.entries.empty()) {
            EXPECT_EQ(ui::FromQ(d.Service->currentText()), c.entries.front());
        }
        // Defaults of an empty settings file.
        EXPECT_TRUE(d.QuoteMsg->isChecked());
        EXPECT_TRUE(d.UseKillList->isChecked());
        EXPECT_EQ(d.CheckFreq->value(), 0);

        d.CheckMail->click();
        d.CheckFreq->setValue(5);
        d.CheckLaunch->click();
        d.PackData->click();
        d.PackFreq->setValue(7);
        d.TrashFreq->setValue(3);
        d.QuoteMsg->click();
        d.WAVFile->setText("/sounds/new mail.wav");
        // Picks the second entry, "Home", so that the stored alternative differs from the main
        // service, which stays on the first.
        if (c.altService)
            d.AltService->setCurrentIndex(1);
        d.OKBtn->click();
        EXPECT_FALSE(d.isVisible());

        EXPECT_EQ(IniValue("AutoCheck"), "1");
        // The box counts minutes and the file milliseconds: 5 * 60000 = 300000.
        EXPECT_EQ(IniValue("Timer"), "300000");
        EXPECT_EQ(IniValue("CheckOnLaunch"), "1");
        EXPECT_EQ(IniValue("PackData"), "1");
        // This box was not touched; its value is written all the same.
        EXPECT_EQ(IniValue("EmptyTrash"), "0");
        EXPECT_EQ(IniValue("PackFreq"), "7");
        EXPECT_EQ(IniValue("TrashFreq"), "3");
        EXPECT_EQ(IniValue("QuoteMsg"), "0");
        EXPECT_EQ(IniValue("WaveFile"), "/sounds/new mail.wav");
        EXPECT_EQ(IniValue("ConnectType"), std::to_string(c.types.size() - 1));
        EXPECT_EQ(IniValue("IsDialup"), c.entries.empty() ? "0" : "1");
        EXPECT_EQ(IniValue("Dialup"), c.entries.empty() ? "" : c.entries.front());
        EXPECT_EQ(IniValue("AltDialup"), c.altService ? c.entries[1] : "");
        // Closing also updates the globals, so the new settings hold without reading the file
        // again.
        EXPECT_TRUE(AutoCheck);
        EXPECT_EQ(TimerInterval, 300000);
        EXPECT_TRUE(PackData);
        EXPECT_FALSE(EmptyTrash);
        EXPECT_EQ(NewMailSound, "/sounds/new mail.wav");

        // The next showing reads it all back.
        TPreferences &again = Show(c.entries);
        // This is a new dialog, so the values cannot come from the old controls. The reference d
        // is no longer valid from here on.
        EXPECT_TRUE(again.CheckMail->isChecked());
        EXPECT_EQ(again.CheckFreq->value(), 5);
        EXPECT_TRUE(again.PackData->isChecked());
        EXPECT_FALSE(again.EmptyTrash->isChecked());
        EXPECT_FALSE(again.QuoteMsg->isChecked());
        EXPECT_EQ(again.WAVFile->text(), "/sounds/new mail.wav");
        if (c.altService) {
            EXPECT_EQ(ui::FromQ(again.AltService->currentText()), c.entries[1]);
        }
        again.CancelBtn->click();
    }
}

TEST_F(Prefs, TimerInWholeMinutesAndACancelStillStores)
{
    // 90000 ms is a minute and a half and shows as 1, the fraction dropped. The 12 set next is
    // stored as 12 * 60000 = 720000, although the dialog is closed with Cancel.
    WriteIni("Timer=90000\r\n");
    TPreferences &d = Show({});
    EXPECT_EQ(d.CheckFreq->value(), 1);
    d.CheckFreq->setValue(12);
    d.CancelBtn->click();
    EXPECT_EQ(IniValue("Timer"), "720000");
}

TEST_F(Prefs, StoredConnectionTypeBeyondTheListIsTheLastEntry)
{
    // Without entries the list has two types, so a stored 2 becomes 1. With entries it has three,
    // so 7 becomes 2. A negative value also ends on the last type, not the first: -3 gives 2. A 0
    // fits any list and stays.
    struct Case {
        int stored, entries, shown;
    } cases[] = {{2, 0, 1}, {7, 2, 2}, {-3, 1, 2}, {0, 0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored);
        WriteIni("ConnectType=" + std::to_string(c.stored) + "\r\n");
        ConnectType = c.stored;
        std::vector<std::string> entries;
        for (int i = 0; i < c.entries; ++i)
            entries.push_back("E" + std::to_string(i));
        TPreferences &d = Show(entries);
        EXPECT_EQ(d.ConnectType->currentIndex(), c.shown);
        // The global is already corrected by showing the dialog, before OK writes it to the file.
        EXPECT_EQ(ConnectType, c.shown);
        d.OKBtn->click();
        EXPECT_EQ(IniValue("ConnectType"), std::to_string(c.shown));
    }
}

TEST_F(Prefs, DirectConnectionLeavesTheDialUpKeysAlone)
{
    // Two entries give three types, so the stored 2 is valid and stands for dial-up networking.
    // The other keys are filled to show later which of them the closing leaves alone.
    WriteIni("ConnectType=2\r\nDialup=Office\r\nAltDialup=Home\r\nWorkOffLine=1\r\n");
    ConnectType = 2;
    TPreferences &d = Show({"Office", "Home"});
    EXPECT_TRUE(d.OffLine->isChecked());
    ChooseType(0);
    // The direct connection clears and disables the box on screen only; the stored WorkOffLine is
    // still 1 after OK, as are both phone book names, so going back to dial-up finds them again.
    EXPECT_FALSE(d.OffLine->isChecked());
    EXPECT_FALSE(d.OffLine->isEnabled());
    EXPECT_FALSE(d.Service->isEnabled());
    EXPECT_FALSE(d.AltService->isEnabled());
    EXPECT_FALSE(d.QuickConnectBox->isEnabled());
    EXPECT_FALSE(IsDialup);
    d.OKBtn->click();
    EXPECT_EQ(IniValue("ConnectType"), "0");
    EXPECT_EQ(IniValue("Dialup"), "Office");
    EXPECT_EQ(IniValue("AltDialup"), "Home");
    EXPECT_EQ(IniValue("WorkOffLine"), "1");
}

TEST_F(Prefs, QuickConnectWithDialUpChecksOffLine)
{
    // Starts on the other dial-up type, so that the checks after ChooseType(2) see the effect of
    // the change and not just the state at showing.
    WriteIni("ConnectType=1\r\n");
    ConnectType = 1;
    TPreferences &d = Show({"Office"});
    ChooseType(2);
    EXPECT_TRUE(d.QuickConnectBox->isEnabled());
    EXPECT_TRUE(d.Service->isEnabled());
    EXPECT_FALSE(d.AltService->isEnabled()); // one entry only
    EXPECT_TRUE(IsDialup);
    // One click sets two settings: quick connect also checks the off-line box, and OK then stores
    // both.
    d.QuickConnectBox->click();
    EXPECT_TRUE(d.OffLine->isChecked());
    d.OKBtn->click();
    EXPECT_EQ(IniValue("QuickConnect"), "1");
    EXPECT_EQ(IniValue("WorkOffLine"), "1");
    EXPECT_EQ(IniValue("Dialup"), "Office");
    EXPECT_TRUE(WorkOffLine);
}

TEST_F(Prefs, RegistryOptionsAreStoredWhenClicked)
{
    TPreferences &d = Show({});
    EXPECT_TRUE(d.KillXBox->isEnabled());
    d.NistBox->click();
    // The default passed is the opposite of the value expected, here and in the reads below, so a
    // value that was never stored fails the test.
    EXPECT_TRUE(RegReadBool("Settings", "CheckNist", false));
    EXPECT_TRUE(CheckNist);
    d.KillXBox->click();
    EXPECT_TRUE(RegReadBool("Settings", "KillX", false));
    d.UseKillList->click();
    EXPECT_FALSE(RegReadBool("Settings", "KillList", true));
    EXPECT_FALSE(UseKillList);
    // The KillX option depends on the kill list and is disabled as soon as the list is switched
    // off.
    EXPECT_FALSE(d.KillXBox->isEnabled());
    d.CancelBtn->click();
    EXPECT_FALSE(RegReadBool("Settings", "KillList", true)); // Cancel undoes nothing
}

TEST_F(Prefs, SoundFileChooser)
{
    TPreferences &d = Show({});
    // The answer must be queued before the click, since the click opens the file dialog and takes
    // its answer at once.
    dialogs.OpenAnswers.push_back({"/snd/ding.wav"});
    d.SpeedButton2->click();
    auto opens = dialogs.Of(ui::DialogKind::OpenFile);
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].File.Filter, "WAV Files|*.wav");
    EXPECT_EQ(opens[0].File.DefaultExt, "wav");
    EXPECT_EQ(opens[0].File.InitialDir, "");
    EXPECT_EQ(d.WAVFile->text(), "/snd/ding.wav");
}

TEST_F(Prefs, ColourRulesAreAddedEditedAndDeleted)
{
    MakeRules(1);
    TPreferences &d = Show({});
    ASSERT_EQ(d.DBGrid1->rowCount(), 1);
    EXPECT_EQ(d.DBGrid1->horizontalHeaderItem(0)->text(), "If field");
    EXPECT_EQ(d.DBGrid1->horizontalHeaderItem(1)->text(), "Contains the text");
    EXPECT_EQ(d.DBGrid1->horizontalHeaderItem(2)->text(), "Set color to");
    d.BitBtn1->click();
    ASSERT_EQ(d.DBGrid1->rowCount(), 2);
    d.DBGrid1->item(1, 0)->setText("Subject");
    d.DBGrid1->item(1, 1)->setText("urgent");
    d.DBGrid1->item(1, 2)->setText("Navy");
    // A second new rule left empty is not stored.
    d.BitBtn1->click();
    EXPECT_EQ(d.DBGrid1->rowCount(), 3);
    // Moves the current cell off the empty third row and back to the first rule, which is then
    // edited in place: "r0" becomes "boss".
    d.DBGrid1->setCurrentCell(0, 1);
    d.DBGrid1->item(0, 1)->setText("boss");
    d.OKBtn->click();
    // The grid had three rows, but only two rules come back: the edited one and the filled new
    // one.
    EXPECT_EQ(Rules(), (std::vector<std::string>{"Name/boss/Red", "Subject/urgent/Navy"}));
    EXPECT_FALSE(d.Table6.Active()); // closing closes the table

    TPreferences &again = Show({});
    ASSERT_EQ(again.DBGrid1->rowCount(), 2);
    again.DBGrid1->setCurrentCell(0, 0);
    // A deletion takes effect in the table at once. The remaining rule moves up to row 0, and the
    // change made to it is still pending when Cancel drops it; the deleted rule does not return.
    again.DeleteBtn->click();
    again.DBGrid1->item(0, 1)->setText("changed");
    again.CancelBtn->click(); // drops the rule being edited only
    EXPECT_EQ(Rules(), (std::vector<std::string>{"Subject/urgent/Navy"}));
}

// A text longer than the rule holds is cut on a character boundary, so the
// rule still reads as typed ("x" and 15 of the 17 two-byte letters: 31 of
// the 32 bytes).
TEST_F(Prefs, ALongRuleTextIsCutOnACharacterBoundary)
{
    MakeRules(1);
    TPreferences &d = Show({});
    std::string letters;
    for (int i = 0; i < 17; ++i)
        letters += "\xC3\xB6";
    // The cell must be current before its text is set, as when a user edits it.
    d.DBGrid1->setCurrentCell(0, 1);
    d.DBGrid1->item(0, 1)->setText(QString::fromUtf8("x" + letters));
    d.OKBtn->click();
    // 30 bytes are 15 whole letters; with the "x" that makes 31. A 16th letter would need bytes 32
    // and 33 and would be split by the limit.
    EXPECT_EQ(Rules(), (std::vector<std::string>{"Name/x" + letters.substr(0, 30) + "/Red"}));
}

TEST_F(Prefs, ColourRulesUpToAndPastTheLimit)
{
    // The limit is 20: from 19 one more row may be added, from 20 none. A table that already holds
    // 23 is still shown and kept in full; only adding is refused.
    struct Case {
        int existing;
        bool added;
    } cases[] = {{19, true}, {20, false}, {23, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.existing);
        // Each case starts with an empty table. The file can be replaced because closing the
        // dialog of the case before has closed its table.
        fs::remove(home.Data() + "colorflt.dbf");
        ASSERT_TRUE(CreateColorData());
        MakeRules(c.existing);
        // Drops the messages of the case before, so that only those of this case are compared.
        dialogs.Calls.clear();
        TPreferences &d = Show({});
        d.BitBtn1->click();
        if (c.added) {
            EXPECT_TRUE(Errors().empty());
            EXPECT_EQ(d.DBGrid1->rowCount(), c.existing + 1);
        } else {
            EXPECT_EQ(Errors(),
                      std::vector<std::string>{"A maximum of 20 color filters are allowed."});
            EXPECT_EQ(d.DBGrid1->rowCount(), c.existing);
        }
        d.OKBtn->click();
        // The count is unchanged even where a row was added, because that row was left empty and
        // is not stored. With 23 rules none is lost either.
        EXPECT_EQ(int(Rules().size()), c.existing);
    }
}

TEST_F(Prefs, WithoutTheColourTableTheOtherSettingsWork)
{
    // Show() still tries to open the table. Its failure disables the colour page but must not show
    // an error or stop the other settings from being stored.
    fs::remove(home.Data() + "colorflt.dbf");
    TPreferences &d = Show({});
    EXPECT_FALSE(d.PageControl1->isTabEnabled(d.PageControl1->indexOf(d.TabSheet3)));
    EXPECT_EQ(d.DBGrid1->rowCount(), 0);
    // The handlers are run here although their page is disabled; without a table they must do
    // nothing and stay silent.
    d.BitBtn1->click();
    d.DeleteBtn->click();
    d.EmptyTrash->click();
    d.OKBtn->click();
    EXPECT_EQ(IniValue("EmptyTrash"), "1");
    EXPECT_TRUE(Errors().empty());
}

} // namespace
