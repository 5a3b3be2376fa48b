// The message composer: storing a composition (sent now, queued, scheduled,
// cancelled; encodings; pass phrase) and drafts, the close question, the
// look-ups of the From, To and CC boxes, paste by focus, the signature and
// letter lists, recent attachments, dropped files and spell checking.
#include "app/cipherlines.h"
#include "app/compose.h"
#include "forms/attachdlg.h"
#include "forms/cclist.h"
#include "forms/getpw.h"
#include "forms/opencomposer.h"
#include "forms/sendwhen.h"
#include "forms/sndmailform.h"
#include "forms/sndmaillogic.h"
#include "platform/os/clock.h"
#include "platform/os/datetime.h"
#include "platform/os/registry.h"
#include "platform/ui/recordbinding.h"
#include "platform/ui/spelling.h"

#include "formfixture.h"
#include "support/composerwindows.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QCoreApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QToolButton>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>

using formfixture::FormTest;
using formfixture::ScriptedSpell;
using formfixture::Slurp;

namespace {

// Types text into a field key by key, as the user would.
void TypeKeys(QWidget *w, const std::string &text)
{
    // Each byte is sent as one character, so this is for ASCII text; only key presses are sent,
    // with the letter in the event's text.
    for (char c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(QChar(c)));
        QCoreApplication::sendEvent(w, &press);
    }
}

using Lines = std::vector<std::string>;

// Answers the next modal dialog once it runs.
void WhenModal(std::function<void(QWidget *)> fn)
{
    // The zero timer fires once the dialog's own event loop runs, so this must be called before
    // the step that opens the dialog, with nothing in between that processes events. fn is copied
    // into the timer's function because this call returns first.
    QTimer::singleShot(0, [fn] {
        QWidget *w = QApplication::activeModalWidget();
        ASSERT_NE(w, nullptr);
        fn(w);
    });
}

// Fixture for the composer on its own, without the main window. Hooks stand in for that window and
// note which record was to be sent at once, how the source message was to be marked and how often
// the composer closed. Compose opens a message, a test sends, saves or closes it, and Last moves
// the fixture's own cursor to the stored record for Str and Memo to read.
class Composer : public FormTest {
protected:
    void SetUp() override
    {
        FormTest::SetUp();
        ASSERT_TRUE(CreateMailData());
        // A fixed time, 1/1/2001 3:05pm, makes the stored dates predictable. UTC is set to the
        // same value, so there is no zone offset between the two.
        clock.LocalNow = os::EncodeDateTime(2001, 1, 1, 15, 5, 0);
        clock.UtcNow = clock.LocalNow;
        // The user name ends up in NEXT_DATE of a message that was sent or queued.
        NetUserName = "ann";
        MainAccount = "Work";
        WorkOffLine = false;
        AddAccount("Work", DocDir + "work.sig");
        AddAccount("Home", "");
        // FRIENDS names a reply account and BOSS has none, which gives the To look-up both of its
        // cases.
        AddShortcut("FRIENDS", "Home", "bob@example.com\r\ncy@example.com\r\n");
        AddShortcut("BOSS", "", "boss@example.com\r\n");
        testsupport::MakeComposerWindows();
        form = SndMailForm;
        // Visibility is noted inside the hook because the order matters: the composer must have
        // closed before the sending starts.
        form->SendNowHook = [this](std::uint32_t r) {
            sentNow.push_back(r);
            visibleWhenSent = form->isVisible();
        };
        form->MarkSourceHook = [this](int a) { marked.push_back(a); };
        form->ClosedHook = [this] { ++closed; };
        form->ShortcutList = {"BOSS", "FRIENDS"};
        mailfixture::OpenOn(table, DataDir, "maildata.dbf");
    }
    // The previous clock is put back because the fixed one is a member and dies with the fixture.
    // The windows go first, while the fixed clock is still in force.
    void TearDown() override
    {
        testsupport::FreeComposerWindows();
        os::SetClock(previous);
    }

    void AddAccount(const std::string &name, const std::string &sig)
    {
        xb::Cursor a;
        mailfixture::OpenOn(a, DataDir, "acctdata.dbf");
        a.Append();
        a.Replace("ACCT_NAME", xb::xbCharacter, name);
        a.Replace("RET_ADD", xb::xbCharacter, name + "@example.org");
        a.Replace("REAL_NAME", xb::xbCharacter, name + " User");
        a.Replace("SIG_FILE", xb::xbCharacter, sig);
        a.Post();
    }
    void AddShortcut(const std::string &name, const std::string &account,
                     const std::string &recipients)
    {
        xb::Cursor a;
        mailfixture::OpenOn(a, DataDir, "addbook.dbf");
        a.Append();
        a.Replace("SHORTCUT", xb::xbCharacter, name);
        // In the address book DATE_TIME holds the name of the reply account, not a date.
        a.Replace("DATE_TIME", xb::xbCharacter, account);
        a.Replace("RECIPIENTS", xb::xbMemo, recipients);
        a.Post();
    }
    std::string MakeFile(const std::string &path, const std::string &text = "data")
    {
        // Binary mode keeps CR LF as written. The temporary stream closes the file before the path
        // is returned.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // A new composition as the New command prepares it.
    void Compose(const std::string &to, const std::string &text,
                 TComposeOpener opener = TComposeOpener::New)
    {
        // ReplyTo carries the signature file, as in the plans made by the commands. The opener
        // decides how the source message is marked later: 5 after Reply, 6 after Forward.
        TComposePlan p;
        p.Account = "Work";
        p.ReplyTo = DocDir + "work.sig";
        p.Name = to;
        p.Subject = "Greetings";
        p.Text = text;
        OpenComposer(*form, p, opener, {"Home", "Work"});
        ASSERT_TRUE(form->isVisible());
    }
    // The record last stored.
    void Last()
    {
        // The cursor stays on this record, and Str and Memo read from wherever it stands.
        table.GoBottom();
        ASSERT_FALSE(table.Eof());
    }
    std::string Str(const char *f) { return table.GetString(f); }
    std::string Memo(const char *f) { return table.GetMemo(f); }

    os::FixedClock clock;
    // Swaps the clock while the fixture is being constructed, before SetUp, and keeps the one that
    // was in force. It must be declared after clock, whose address it passes.
    os::Clock *previous = os::SetClock(&clock);
    TSndMailForm *form = nullptr;
    xb::Cursor table;
    std::vector<std::uint32_t> sentNow;
    std::vector<int> marked;
    // Starts as true, so the check for false passes only after the hook has run.
    bool visibleWhenSent = true;
    int closed = 0;
};

} // namespace

// ------------------------------------------------------------------ sends

TEST_F(Composer, SendsStoreTheRecordForTheQueue)
{
    const std::string att = MakeFile(home.Home() + "report.txt");
    const std::string gone = home.Home() + "gone.txt";
    // dayBar counts days from today and minuteBar minutes from midnight: day 1 with 9 * 60 gives
    // 1/2/2001 9:00am. A time already past, 1:00am against a clock at 3:05pm, is stored as chosen.
    // PROTECTED is set only for the exact text "Mime"; "mime" in lower case leaves it false.
    struct Case {
        const char *name;
        TSndMailForm::TSendKind kind;
        int dayBar = 0;     // send later: the day bar and the minute bar
        int minuteBar = -1; // -1: as shown
        bool cancelLater = false;
        const char *encoding = "Mime";
        const char *dateTime;
        bool protectedFlag = true;
    } cases[] = {
        {"now", TSndMailForm::TSendKind::Now, 0, -1, false, "Mime", "1/1/2001 3:05pm", true},
        {"next", TSndMailForm::TSendKind::Next, 0, -1, false, "UUEncode", "1/1/2001 3:05pm", false},
        {"later", TSndMailForm::TSendKind::Later, 1, 9 * 60, false, "mime", "1/2/2001 9:00am",
         false},
        {"past", TSndMailForm::TSendKind::Later, 0, 60, false, "Mime", "1/1/2001 1:00am", true},
        {"cancelled", TSndMailForm::TSendKind::Later, 0, -1, true, "Mime", "", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sentNow.clear();
        // Taken before the composer opens, so the cancelled case can show that its open append
        // added no record.
        const std::uint32_t before = table.RecCount();
        Compose("dee@example.com", "First line\nSecond line\n", TComposeOpener::Reply);
        CCList->SetCCLines({"cc@example.com"});
        CCList->SetBCCLines({"bcc@example.com"});
        AttachDlg->SetLines({att, gone});
        AttachDlg->SetEncodingText(c.encoding);
        // Only "later" opens a dialog. For the other kinds the timer would fire with no modal
        // window and fail.
        if (c.kind == TSndMailForm::TSendKind::Later)
            WhenModal([&](QWidget *w) {
                auto *dlg = qobject_cast<TSendWhen *>(w);
                ASSERT_NE(dlg, nullptr);
                if (c.cancelLater) {
                    dlg->CancelBtn->click();
                    return;
                }
                dlg->TrackBar1->setValue(c.dayBar);
                // With -1 the bar stays where the dialog put it.
                if (c.minuteBar >= 0)
                    dlg->TrackBar2->setValue(c.minuteBar);
                dlg->OKBtn->click();
            });
        // For "later" this does not return until the answer above has closed the dialog, so the
        // references captured there are still valid.
        form->SendBtnClick(c.kind);
        if (c.cancelLater) {
            // Nothing stored, nothing marked, the composer still open.
            EXPECT_TRUE(form->isVisible());
            EXPECT_EQ(table.RecCount(), before);
            EXPECT_TRUE(marked.empty());
            // Closing now asks whether to abandon the message, since it was neither sent nor
            // stored.
            dialogs.MessageAnswers = {ui::MsgResult::Yes};
            form->close();
            EXPECT_FALSE(form->isVisible());
            EXPECT_EQ(table.RecCount(), before); // the new record was never stored
            continue;
        }
        EXPECT_FALSE(form->isVisible());
        // 5 is the mark for a source message that was replied to. The composer was opened with
        // Reply, so the hook must be called exactly once.
        EXPECT_EQ(marked, std::vector<int>{5});
        marked.clear();
        Last();
        // 10 is the status of an outgoing message. It is the same for every kind of send; they
        // differ in DATE_TIME and in whether the hook is called.
        EXPECT_EQ(table.GetInteger("STATUS"), 10);
        EXPECT_EQ(Str("MBOX"), "Outgoing");
        EXPECT_EQ(Str("DATE_TIME"), c.dateTime);
        EXPECT_EQ(Str("NEXT_DATE"), "ann");
        EXPECT_EQ(table.GetLogical("PROTECTED"), c.protectedFlag);
        EXPECT_EQ(Str("NAME"), "dee@example.com");
        EXPECT_EQ(Str("ACCOUNT"), "Work");
        EXPECT_EQ(Str("SUBJECT"), "Greetings");
        EXPECT_EQ(Str("REPLYTO"), DocDir + "work.sig");
        // Lists are stored with CR LF after each line, the last one included.
        EXPECT_EQ(Memo("CC"), "cc@example.com\r\n");
        EXPECT_EQ(Memo("BCC"), "bcc@example.com\r\n");
        // A missing attachment is stored all the same (the queue reports it).
        EXPECT_EQ(Memo("ATTACHMENT"), att + "\r\n" + gone + "\r\n");
        EXPECT_EQ(Memo("BODY"), "First line\r\nSecond line\r\n");
        EXPECT_FALSE(table.GetLogical("ENCRYPTED"));
        if (c.kind == TSndMailForm::TSendKind::Now) {
            // The hook is handed the number of the record just stored, not a position in a list.
            EXPECT_EQ(sentNow, std::vector<std::uint32_t>{table.RecNo()});
            EXPECT_FALSE(visibleWhenSent);
        } else {
            EXPECT_TRUE(sentNow.empty());
        }
        // Only the file that exists became a recent attachment.
        EXPECT_EQ(form->RecentAttachments, Lines{att});
        EXPECT_TRUE(MessageSent);
    }
    // The encoding is kept for the next composition, in the program's own
    // settings file.
    EXPECT_EQ(os::IniFile(AppDir + "TARROW.INI").ReadString("Encoding", "Attachments", ""), "Mime");
}

TEST_F(Composer, EncodingLivesInTheProgramsSettingsFileWhateverItsLetterCase)
{
    // A settings file copied from elsewhere, named in lower case: the
    // composer reads and writes that one and makes no second file.
    std::filesystem::remove(AppDir + "TARROW.INI");
    MakeFile(AppDir + "tarrow.ini", "[Encoding]\r\nAttachments=UUEncode\r\n");
    Compose("dee@example.com", "text");
    // The value is read from the file when the composer opens.
    EXPECT_EQ(AttachDlg->EncodingText(), "UUEncode");
    AttachDlg->SetEncodingText("Mime");
    form->SendBtnClick(TSndMailForm::TSendKind::Next);
    // Sending writes the encoding back. A writer that used the name as spelled in the program
    // would have made a second file here.
    EXPECT_FALSE(std::filesystem::exists(AppDir + "TARROW.INI"));
    EXPECT_EQ(os::IniFile(AppDir + "tarrow.ini").ReadString("Encoding", "Attachments", ""), "Mime");
}

TEST_F(Composer, EncryptedSendStoresOneCipherLinePerShownLine)
{
    Compose("dee@example.com", "");
    // A narrow window makes the long paragraphs wrap, so that shown lines and paragraphs differ in
    // number.
    form->resize(400, 400);
    // A paragraph long enough to wrap, a line too long to encipher whole.
    const std::string para(200, 'w');
    form->SetText("Short\n" + para + "\n" + std::string(1500, 'x'));
    WhenModal([](QWidget *w) {
        auto *dlg = qobject_cast<TGetPw *>(w);
        ASSERT_NE(dlg, nullptr);
        TypeKeys(dlg->Password, "Key1");
        dlg->OKBtn->click();
    });
    form->SecretBtnClick();
    EXPECT_EQ(form->PassPhrase, "Key1");
    EXPECT_EQ(GetPw->PasswordText(), ""); // not left in the prompt
    // A draft stores its text in BODY, so once encryption is chosen both ways of saving one are
    // turned off.
    EXPECT_FALSE(form->DraftBtn->isEnabled());
    EXPECT_FALSE(form->SaveDraft1->isEnabled());

    // Word wrap off: every paragraph is one line.
    form->WWBtnClick();
    // Word wrap is on at first, so the first click turns it off and the second turns it on again.
    // It must be on when the message is sent, because the enciphered lines follow the lines as
    // shown.
    const Lines shownUnwrapped = form->ShownLines();
    ASSERT_EQ(shownUnwrapped.size(), 3u);
    form->WWBtnClick();
    const Lines shown = form->ShownLines();
    ASSERT_GT(shown.size(), 3u); // the long paragraphs wrap
    form->SendBtnClick(TSndMailForm::TSendKind::Next);
    Last();
    // BODY holds only a notice; the enciphered text goes into EBODY.
    EXPECT_EQ(Memo("BODY"), "Encrypted message.\r\n");
    EXPECT_TRUE(table.GetLogical("ENCRYPTED"));
    // Deciphering gives one line for each shown line. The comparison allows for a line being cut
    // to its first 1024 bytes.
    const Lines back = DecipherBody(Memo("EBODY"), "Key1");
    ASSERT_EQ(back.size(), shown.size());
    for (std::size_t i = 0; i < shown.size(); ++i)
        EXPECT_EQ(back[i], shown[i].substr(0, 1024)) << i;
    // The pass phrase is gone with the composition.
    EXPECT_EQ(form->PassPhrase, "");
}

TEST_F(Composer, EncryptWithAnEmptyPassPhraseSendsPlainAndKeepsDraftsOff)
{
    Compose("dee@example.com", "Hello\n");
    // Confirms the prompt with nothing typed into it.
    WhenModal([](QWidget *w) { qobject_cast<TGetPw *>(w)->OKBtn->click(); });
    form->SecretBtnClick();
    // Drafts are off as soon as the prompt was confirmed, even though there is no phrase to
    // encipher with.
    EXPECT_FALSE(form->DraftBtn->isEnabled());
    form->SendBtnClick(TSndMailForm::TSendKind::Next);
    Last();
    EXPECT_EQ(Memo("BODY"), "Hello\r\n");
    EXPECT_FALSE(table.GetLogical("ENCRYPTED"));
    EXPECT_EQ(Memo("EBODY"), "");
    // Shown again: drafts are allowed again.
    Compose("x@example.com", "");
    // The button's state belongs to one composition and is set again at each opening.
    EXPECT_TRUE(form->DraftBtn->isEnabled());
}

TEST_F(Composer, WorkingOfflineDisablesSendNow)
{
    WorkOffLine = true;
    Compose("dee@example.com", "");
    EXPECT_FALSE(form->SendBtn->isEnabled());
    EXPECT_FALSE(form->SendNow1->isEnabled());
    EXPECT_TRUE(form->SendNext->isEnabled());
    dialogs.MessageAnswers = {ui::MsgResult::Yes};
    form->close();
    WorkOffLine = false;
    // The flag is looked at when the composer opens, so a new composition is needed to see the
    // change.
    Compose("dee@example.com", "");
    EXPECT_TRUE(form->SendBtn->isEnabled());
}

// ----------------------------------------------------------------- drafts

TEST_F(Composer, DraftKeepsTheWorkAndReopensWithIt)
{
    const std::string att = MakeFile(home.Home() + "a.txt");
    Compose("dee@example.com", "Draft text\n", TComposeOpener::Forward);
    CCList->SetCCLines({"cc@example.com"});
    AttachDlg->SetLines({att});
    // Replaces the signature given by Compose, to show that the draft keeps the choice made in the
    // composer.
    form->SetSigText("<No Signature>");
    form->DraftBtnClick();
    EXPECT_FALSE(form->isVisible());
    // 6 is the mark for a source message that was forwarded; saving a draft marks it just as
    // sending does.
    EXPECT_EQ(marked, std::vector<int>{6});
    Last();
    const std::uint32_t rec = table.RecNo();
    // 9 is the status of a draft. Unlike a sent message it has a text in place of the date and no
    // user name in NEXT_DATE.
    EXPECT_EQ(table.GetInteger("STATUS"), 9);
    EXPECT_EQ(Str("MBOX"), "Drafts");
    EXPECT_EQ(Str("DATE_TIME"), "In progress...");
    EXPECT_EQ(Str("NEXT_DATE"), "");
    EXPECT_EQ(Str("REPLYTO"), "<No Signature>");
    EXPECT_EQ(Memo("CC"), "cc@example.com\r\n");
    EXPECT_EQ(Memo("ATTACHMENT"), att + "\r\n");
    EXPECT_EQ(Memo("BODY"), "Draft text\r\n");
    EXPECT_TRUE(form->RecentAttachments.empty()); // drafts leave the recent list alone
    EXPECT_EQ(form->LastForwardTo, "dee@example.com");

    // Opened again: the To text, signature, lists and text come back.
    OpenComposerAgain(*form, rec, {"Draft text"}, {"Home", "Work"});
    // The recipient, signature and lists come from the record, while the text is made from the
    // lines handed to the call, each ended with a line break.
    EXPECT_EQ(form->ToText(), "dee@example.com");
    EXPECT_EQ(form->SigText(), "<No Signature>");
    EXPECT_EQ(CCList->CCLines(), Lines{"cc@example.com"});
    EXPECT_EQ(AttachDlg->Lines(), Lines{att});
    EXPECT_EQ(form->Text(), "Draft text\n");
    form->SendBtnClick(TSndMailForm::TSendKind::Next);
    table.Go(rec);
    // The draft's own record turns into the outgoing message. The count of 1 shows that no second
    // record was added.
    EXPECT_EQ(table.GetInteger("STATUS"), 10);
    EXPECT_EQ(table.RecCount(), 1u);
    EXPECT_EQ(marked, std::vector<int>{6}); // sending again marks nothing
}

// Whatever language the user types in, the record holds the same text in
// UTF-8, and a draft opened again shows it as typed.
TEST_F(Composer, TypedTextInAnyLanguageIsStoredAsUtf8)
{
    // "Jürgen Ёлкин", "für Привет ☕😀", "Grüße € 5"
    const std::string to = "J\xC3\xBCrgen \xD0\x81\xD0\xBB\xD0\xBA\xD0\xB8\xD0\xBD <j@example.de>";
    // The last character lies outside the 16-bit range and takes two QChars, so cutting the text
    // per QChar would show up here.
    const std::string subject = "f\xC3\xBCr \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 "
                                "\xE2\x98\x95\xF0\x9F\x98\x80";
    // The literal is split because the "e" after the escape is a hex digit and would be read as
    // part of it.
    const std::string line = "Gr\xC3\xBC\xC3\x9F"
                             "e \xE2\x82\xAC 5";
    // Sends the whole text in one key event, decoded from UTF-8. A line break needs the Return key
    // code as well, since the editor goes by the key.
    auto type = [](QWidget *w, const std::string &text) {
        QKeyEvent press(QEvent::KeyPress, text == "\n" ? Qt::Key_Return : 0, Qt::NoModifier,
                        QString::fromUtf8(text));
        QCoreApplication::sendEvent(w, &press);
    };
    Compose("", "");
    form->ToBox->lineEdit()->clear();
    type(form->ToBox->lineEdit(), to);
    form->SubjectBox->clear();
    type(form->SubjectBox, subject);
    form->EditWindow->clear();
    type(form->EditWindow, line);
    type(form->EditWindow, "\n");
    type(form->EditWindow, subject);
    form->DraftBtnClick();
    Last();
    const std::uint32_t rec = table.RecNo();
    EXPECT_EQ(Str("NAME"), to);
    EXPECT_EQ(Str("SUBJECT"), subject);
    // The text typed ends without a line break, and none is added when it is stored.
    EXPECT_EQ(Memo("BODY"), line + "\r\n" + subject);

    OpenComposerAgain(*form, rec, {line, subject}, {"Home", "Work"});
    EXPECT_EQ(form->ToBox->currentText(), QString::fromUtf8(to));
    EXPECT_EQ(form->SubjectBox->text(), QString::fromUtf8(subject));
    // Opened again, the text has a line break at its end that was not typed, because every line
    // handed over is ended with one.
    EXPECT_EQ(form->Text(), line + "\n" + subject + "\n");
    form->SendBtnClick(TSndMailForm::TSendKind::Next);
    table.Go(rec);
    EXPECT_EQ(Str("NAME"), to);
    EXPECT_EQ(Str("SUBJECT"), subject);
}

TEST_F(Composer, SendingAnEncipheredRecordAgainAsksForItsPassPhrase)
{
    Compose("dee@example.com", "Secret words\n");
    WhenModal([](QWidget *w) {
        TypeKeys(qobject_cast<TGetPw *>(w)->Password, "abc");
        qobject_cast<TGetPw *>(w)->OKBtn->click();
    });
    form->SecretBtnClick();
    form->SendBtnClick(TSndMailForm::TSendKind::Next);
    Last();
    const std::uint32_t rec = table.RecNo();

    WhenModal([](QWidget *w) {
        TypeKeys(qobject_cast<TGetPw *>(w)->Password, "abc");
        qobject_cast<TGetPw *>(w)->OKBtn->click();
    });
    // The line passed in is only the notice from BODY. Once the phrase is given, the text shown
    // comes from EBODY instead.
    OpenComposerAgain(*form, rec, {"Encrypted message."}, {"Work"});
    EXPECT_EQ(form->Text(), "Secret words\n");
    // The phrase is kept for the edited text, so the next send enciphers it again without asking.
    EXPECT_EQ(form->PassPhrase, "abc");
    EXPECT_FALSE(form->DraftBtn->isEnabled());
    form->SetText("Edited words\n");
    form->SendBtnClick(TSndMailForm::TSendKind::Next);
    table.Go(rec);
    EXPECT_EQ(DecipherBody(Memo("EBODY"), "abc"), Lines{"Edited words"});

    // Without the pass phrase the edited text goes out plain.
    WhenModal([](QWidget *w) { qobject_cast<TGetPw *>(w)->OKBtn->click(); });
    OpenComposerAgain(*form, rec, {"Encrypted message."}, {"Work"});
    form->SetText("Plain now\n");
    form->SendBtnClick(TSndMailForm::TSendKind::Next);
    table.Go(rec);
    EXPECT_FALSE(table.GetLogical("ENCRYPTED"));
    EXPECT_EQ(Memo("BODY"), "Plain now\r\n");
    // The old enciphered text has to go, or the record would still carry the earlier message
    // beside the plain one.
    EXPECT_EQ(Memo("EBODY"), "");
}

// ------------------------------------------------------------------ close

TEST_F(Composer, CloseQuestionMatrix)
{
    // Empty To: closes without a question, and leaves no record in the
    // middle of an edit.
    Compose("", "typed");
    // An open composer holds a new record that is not yet stored. Closing has to cancel it, which
    // the return to Browse shows.
    EXPECT_EQ(form->Table1.State(), xb::CursorState::Append);
    form->AbortBtnClick();
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(dialogs.Of(ui::DialogKind::MessageBox).empty());
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(form->Table1.State(), xb::CursorState::Browse);
    EXPECT_EQ(table.RecCount(), 0u);

    // No: stays open, unchanged.
    Compose("dee@example.com", "typed");
    dialogs.MessageAnswers = {ui::MsgResult::No};
    form->close();
    EXPECT_TRUE(form->isVisible());
    ASSERT_EQ(dialogs.Of(ui::DialogKind::MessageBox).size(), 1u);
    const ui::DialogCall q = dialogs.Of(ui::DialogKind::MessageBox)[0];
    // The text has "\n\r", in that order, between its two sentences; the comparison is exact.
    EXPECT_EQ(q.Text, "This message has not been sent.\n\rAbandon this message?");
    EXPECT_EQ(q.Icon, ui::MsgIcon::Warning);
    EXPECT_EQ(q.Buttons, ui::MsgButtons::YesNo);
    EXPECT_EQ(dialogs.Of(ui::DialogKind::Beep).size(), 1u);
    EXPECT_EQ(form->ToText(), "dee@example.com");
    // Still 1 from the first composition: a close that was refused does not call the hook.
    EXPECT_EQ(closed, 1);

    // Yes: the composition is dropped; nothing stored.
    dialogs.MessageAnswers = {ui::MsgResult::Yes};
    form->close();
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(form->ToText(), "");
    EXPECT_EQ(table.RecCount(), 0u);
    EXPECT_EQ(closed, 2);

    // Stored: no question.
    Compose("dee@example.com", "typed");
    form->SendBtnClick(TSndMailForm::TSendKind::Next);
    // The calls add up over the test, so 2 means the No and the Yes above, and no question for the
    // stored message.
    EXPECT_EQ(dialogs.Of(ui::DialogKind::MessageBox).size(), 2u);
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(form->CCBoxText(), "");
}

// ---------------------------------------------------------------- look-ups

TEST_F(Composer, FromToAndCCLookUps)
{
    MakeFile(DocDir + "work.sig", "-- \nWork\n");
    Compose("", "");
    // From: the account's signature, "<No Signature>" for none; an unknown
    // name changes nothing.
    formfixture::Type(form->FromBox->lineEdit(), "Home");
    EXPECT_EQ(form->SigText(), "<No Signature>");
    // The account is found without regard to letter case; the signature comes from its record.
    formfixture::Type(form->FromBox->lineEdit(), "work");
    EXPECT_EQ(form->SigText(), DocDir + "work.sig");
    formfixture::Type(form->FromBox->lineEdit(), "Nobody");
    EXPECT_EQ(form->SigText(), DocDir + "work.sig");

    // To: a shortcut switches the account to its reply account, or the
    // main account, while From holds no "@".
    formfixture::Type(form->FromBox->lineEdit(), "Work");
    formfixture::Type(form->ToBox->lineEdit(), "friends");
    EXPECT_EQ(form->FromText(), "Home");
    EXPECT_EQ(form->SigText(), "<No Signature>");
    // BOSS has no reply account, so the main account is taken.
    formfixture::Type(form->ToBox->lineEdit(), "BOSS");
    EXPECT_EQ(form->FromText(), "Work");
    EXPECT_EQ(form->SigText(), DocDir + "work.sig");
    // With an "@" in From, the sender was typed as an address, and the shortcut's account must not
    // replace it.
    formfixture::Type(form->FromBox->lineEdit(), "me@example.org");
    formfixture::Type(form->ToBox->lineEdit(), "FRIENDS");
    EXPECT_EQ(form->FromText(), "me@example.org");
    formfixture::Type(form->ToBox->lineEdit(), "nobody@example.com");
    EXPECT_EQ(form->FromText(), "me@example.org");

    // CC entries: a shortcut's recipients, or the text once.
    form->SetCCBoxText("Friends");
    form->CCBoxExit();
    form->SetCCBoxText("dee@example.com");
    form->CCBoxExit();
    // Leaving the box a second time with the same text adds nothing. The shortcut before it put in
    // its two recipients, not its own name.
    form->CCBoxExit();
    EXPECT_EQ(CCList->CCLines(), (Lines{"bob@example.com", "cy@example.com", "dee@example.com"}));
}

TEST_F(Composer, PostmasterCopyAndCCBoxTextFromTheCommand)
{
    // Blanks and the display name are dropped, and only the domain of the address is kept.
    EXPECT_EQ(PostmasterCopy(" Spam King <king@spam.example> "), "postmaster@spam.example");
    TComposePlan p;
    p.Account = "Work";
    p.Name = "postmaster@spam.example";
    p.CCBoxText = "king@spam.example";
    p.Text = " ";
    OpenComposer(*form, p, TComposeOpener::None, {"Work"});
    // Text given for the CC box by the plan is already in the list when the composer has opened.
    EXPECT_EQ(CCList->CCLines(), Lines{"king@spam.example"});
    form->Flame2BtnClick();
    EXPECT_EQ(form->CCBoxText(), "postmaster@spam.example");
    EXPECT_EQ(CCList->CCLines(), (Lines{"king@spam.example", "postmaster@spam.example"}));
    form->Flame2BtnClick();
    // A second click finds the address in the list and leaves the count at 2.
    EXPECT_EQ(CCList->CCLines().size(), 2u);
    // The postmaster button shows only with the marker file.
    EXPECT_FALSE(form->Flame2Action->isVisible());
}

TEST_F(Composer, PasteGoesWhereTheFocusIs)
{
    Compose("ann@example.com|bob@example.com", "Body\n");
    QApplication::clipboard()->setText("cy@example.com");
    // To: the text up to the caret, then the clipboard; the rest dropped.
    form->ToBox->lineEdit()->setCursorPosition(16);
    form->PasteInto(form->ToBox->lineEdit());
    EXPECT_EQ(form->ToText(), "ann@example.com|cy@example.com");
    // Moves the text of the bound fields into the record, so the next check sees what would be
    // stored.
    form->dSendmail->UpdateRecord();
    EXPECT_EQ(form->Table1.GetString("NAME"), "ann@example.com|cy@example.com");
    form->ToBox->lineEdit()->setCursorPosition(0);
    form->PasteInto(form->ToBox->lineEdit());
    EXPECT_EQ(form->ToText(), "cy@example.com");

    // CC box: its whole text replaced.
    form->SetCCBoxText("old");
    form->PasteInto(form->CCBox->lineEdit());
    EXPECT_EQ(form->CCBoxText(), "cy@example.com");

    // Subject: at its caret, into the record.
    form->SubjectBox->setText("Re: ");
    form->SubjectBox->setCursorPosition(4);
    form->PasteInto(form->SubjectBox);
    EXPECT_EQ(form->SubjectText(), "Re: cy@example.com");
    // There is no UpdateRecord call before this check: a paste into the subject reaches the record
    // by itself.
    EXPECT_EQ(form->Table1.GetString("SUBJECT"), "Re: cy@example.com");

    // Editor: at the caret.
    form->EditWindow->moveCursor(QTextCursor::End);
    form->PasteInto(form->EditWindow);
    EXPECT_EQ(form->Text(), "Body\ncy@example.com");

    // Any other control: nothing.
    form->PasteInto(form->Sig);
    // A null widget stands for no control having the focus and is accepted.
    form->PasteInto(nullptr);
    EXPECT_EQ(form->SigText(), DocDir + "work.sig");
}

// ------------------------------------------------------ signatures, letters

TEST_F(Composer, SignatureAndLetterListsFromTheDocumentsFolder)
{
    MakeFile(DocDir + "work.sig");
    // The ending is matched in any letter case. Names that begin with a dot are left out of both
    // lists.
    MakeFile(DocDir + "b.SIG");
    MakeFile(DocDir + ".hidden.sig");
    MakeFile(DocDir + "Thanks.trw", "Thank you for your letter.\r\nBest regards\r\n");
    MakeFile(DocDir + "a.b.trw", "x");
    MakeFile(DocDir + "More.trw", "More\r\n");
    MakeFile(DocDir + ".x.trw", "x");
    MakeFile(DocDir + "notes.txt");
    // Sorted without regard to case, "<No Signature>" among them.
    EXPECT_EQ(SignatureChoices(DocDir),
              (Lines{DocDir + "b.SIG", DocDir + "work.sig", "<No Signature>"}));
    // A letter is listed by its name up to the first dot, so "a.b.trw" appears as "a".
    EXPECT_EQ(LetterChoices(DocDir), (Lines{"<No Document>", "a", "More", "Thanks"}));

    Compose("dee@example.com", "");
    form->SubjectBox->clear();
    // The field and the record are both emptied, because a letter gives its name to the subject
    // only when there is none.
    form->Table1.Replace("SUBJECT", xb::xbCharacter, "");
    form->SetSigText(DocDir + "work.sig");
    form->SigDropDown();
    EXPECT_EQ(form->Sig->count(), 3);
    // Filling the list again must not lose the signature already chosen.
    EXPECT_EQ(form->SigText(), DocDir + "work.sig");
    form->ReDocDropDown();
    ASSERT_EQ(form->ReDoc->count(), 4);
    form->ReDoc->setCurrentIndex(form->ReDoc->findText("Thanks"));
    form->ReDocChange();
    EXPECT_EQ(form->SubjectText(), "Thanks");
    // The letter's CR LF become single line breaks, and one empty line follows it, so the next
    // letter starts after a gap.
    EXPECT_EQ(form->Text(), "Thank you for your letter.\nBest regards\n\n");
    // A subject already typed stays.
    form->ReDoc->setCurrentIndex(form->ReDoc->findText("More"));
    form->ReDocChange();
    EXPECT_EQ(form->SubjectText(), "Thanks");
    EXPECT_EQ(form->Text(), "Thank you for your letter.\nBest regards\n\nMore\n\n");
    // "<No Document>" inserts nothing; a letter that cannot be read is an
    // error and leaves the text.
    const std::string before = form->Text();
    form->SetReDocText("<No Document>");
    form->ReDocChange();
    form->SetReDocText("a"); // "a.b.trw" lists as "a", which names no file
    // The file looked for would be "a.trw", which does not exist.
    EXPECT_ANY_THROW(form->ReDocChange());
    EXPECT_EQ(form->Text(), before);
}

// ------------------------------------------------------------ attachments

TEST_F(Composer, RecentAttachmentsAndDroppedFiles)
{
    const std::string a = MakeFile(home.Home() + "a.txt"), b = MakeFile(home.Home() + "b.txt");
    const std::string gone = home.Home() + "gone.txt";
    // Twelve entries against a limit of ten: /f0 and /f1 fall out. Adding /f5 again moves it to
    // the front instead of listing it twice, so /f11 becomes second.
    std::vector<std::string> recent;
    for (int i = 0; i < 12; ++i)
        AddRecent(recent, "/f" + std::to_string(i));
    AddRecent(recent, "/f5");
    ASSERT_EQ(recent.size(), 10u);
    EXPECT_EQ(recent.front(), "/f5");
    EXPECT_EQ(recent[1], "/f11");

    Compose("dee@example.com", "");
    form->RecentAttachments = {gone, b, a};
    form->SaveRecent();
    form->LoadRecent();
    // Saving and loading keep the order, and also a file that no longer exists; that is found out
    // only when it is chosen.
    EXPECT_EQ(form->RecentAttachments, (Lines{gone, b, a}));
    form->MRUMRUItemClick(a);
    form->MRUMRUItemClick(a); // already listed: nothing
    EXPECT_EQ(AttachDlg->Lines(), Lines{a});
    form->MRUMRUItemClick(gone);
    EXPECT_EQ(Errors(), Lines{"File is no longer available."});
    EXPECT_EQ(form->RecentAttachments, (Lines{b, a}));
    // Reading the list from storage again shows that the missing file was removed there too, not
    // just in memory.
    form->LoadRecent();
    EXPECT_EQ(form->RecentAttachments, (Lines{b, a}));
    // Dropped: existing regular files only, no duplicate test.
    form->DropFile1DropFile({b, gone, home.Home(), a});
    // The first "a" was there before. The drop adds b and a second "a", and passes over the
    // missing file and the folder.
    EXPECT_EQ(AttachDlg->Lines(), (Lines{a, b, a}));
    // The attach menu lists the recent files after "Browse...".
    Q_EMIT form->AttachMenu->aboutToShow();
    ASSERT_EQ(form->AttachMenu->actions().size(), 4);
    EXPECT_EQ(form->AttachMenu->actions()[0]->text(), "Browse...");
}

// ------------------------------------------------------- editing and search

TEST_F(Composer, SearchWordWrapStatusAndSpelling)
{
    Compose("dee@example.com", "helo the Tarrow fox\nsecond line fox\n");
    // One answer for each time the search text is asked for: "FOX" now, "zebra" after the search
    // has run out.
    dialogs.InputAnswers = {std::string("FOX"), std::string("zebra")};
    form->SearchBtnClick();
    EXPECT_EQ(form->EditWindow->textCursor().selectedText(), "fox");
    form->AgainBtnClick();
    // The second line starts at position 20 and its "fox" covers 32 to 34, so the caret stands
    // behind it at 35.
    EXPECT_EQ(form->EditWindow->textCursor().position(), 35);
    form->AgainBtnClick();
    EXPECT_EQ(dialogs.Of(ui::DialogKind::MessageBox).back().Text, "No more occurances of \"FOX\".");
    // Running out of matches clears the search text, which is why the next Again asks for a new
    // one.
    EXPECT_EQ(ComposerSearchText, "");
    form->AgainBtnClick(); // asks anew
    EXPECT_EQ(dialogs.Of(ui::DialogKind::MessageBox).back().Text,
              "Search text \"zebra\" not found.");

    QTextCursor c = form->EditWindow->textCursor();
    c.setPosition(24);
    form->EditWindow->setTextCursor(c);
    // Position 24 is four characters into the line that starts at 20, hence column 5. The line
    // break at the end of the text makes an empty third line.
    EXPECT_EQ(form->StatusText(), "Line: 2/3   Col: 5");

    EXPECT_TRUE(form->WordWrap());
    EXPECT_TRUE(form->W1->isChecked());
    form->WWBtnClick();
    EXPECT_FALSE(form->WordWrap());
    // The button and the menu item show opposite states: the button is down when wrapping is off,
    // while the item is checked when it is on.
    EXPECT_TRUE(form->WWBtn->isChecked());
    EXPECT_FALSE(form->W1->isChecked());
    form->WWBtnClick();

    // The dictionaries come from the source tree, so TARROW_SOURCE_DIR must be set in the
    // environment of the test run.
    const std::string fixtures =
        std::string(std::getenv("TARROW_SOURCE_DIR")) + "/tests/platform/ui/fixtures/";
    form->Speller = std::make_unique<ui::HunspellChecker>(
        fixtures + "small.aff", fixtures + "small.dic", AppDir + "USERDCT.TXT");
    ScriptedSpell prompt;
    // The replies are used in order: "helo" is replaced, then "Tarrow" is added to the user's
    // dictionary.
    prompt.Replies = {{ui::SpellAction::Replace, "hello"}, {ui::SpellAction::Add, {}}};
    form->SpellPromptOverride = &prompt;
    QAction *spell = form->MainMenu1->findChild<QAction *>("CheckSpelling1");
    ASSERT_NE(spell, nullptr);
    EXPECT_EQ(spell->shortcut(), QKeySequence("Ctrl+S"));
    spell->trigger();
    EXPECT_EQ(prompt.Asked.front(), "helo");
    EXPECT_EQ(form->Text().substr(0, 9), "hello the");
    // Only the added word is written to the user's file, ended with CR LF; the replacement leaves
    // no trace there.
    EXPECT_EQ(Slurp(AppDir + "USERDCT.TXT"), "Tarrow\r\n");
}

TEST_F(Composer, ControlsAndTexts)
{
    EXPECT_EQ(ui::FromQ(form->windowTitle()), "Tarrow E-Mail Editor");
    struct Button {
        QToolButton *b;
        const char *hint;
    } buttons[] = {
        {form->SendBtn, "Send message now"},
        {form->SendNext, "Put message in Outgoing folder"},
        {form->HoldBtn, "Schedule delivery of message"},
        {form->DraftBtn, "Save as draft"},
        {form->AbortBtn, "Cancel message"},
        {form->CCBtn, "View CC/BCC List"},
        {form->AttachBtn, "Attach file"},
        {form->SpeedButton4, "Use Mailing List"},
        {form->SpellBtn, "Spell check"},
        {form->SearchBtn, "Search"},
        {form->AgainBtn, "Search again"},
        {form->WWBtn, "Word wrap"},
    };
    for (const Button &b : buttons)
        EXPECT_EQ(ui::FromQ(b.b->toolTip()), b.hint);
    // QFont reports the family that was asked for, so this holds even where the font is not
    // installed.
    EXPECT_EQ(form->EditWindow->font().family(), "Courier New");
    EXPECT_EQ(form->EditWindow->font().pointSize(), 9);

    // The mailing-list button: a list file becomes the recipient.
    Compose("", "");
    // The list file is never made: the chosen path is taken as the recipient without being opened.
    dialogs.OpenAnswers = {{DocDir + "club.lst"}};
    form->SpeedButton4Click();
    EXPECT_EQ(form->ToText(), DocDir + "club.lst");
    const ui::DialogCall open = dialogs.Of(ui::DialogKind::OpenFile).back();
    EXPECT_EQ(open.File.InitialDir, DocDir);
    EXPECT_EQ(open.File.Filter,
              "Mailing Lists (*.lst)|*.lst|Text Files (*.txt)|*.txt|All Files (*.*)|*.*");
}

TEST_F(Composer, TitleBarHelpOpensTheHelpFromAnyControl)
{
    EXPECT_TRUE(form->windowFlags() & Qt::WindowContextHelpButtonHint);
    std::ofstream(AppDir + "tarrow.hlp") << "help";
    Compose("bob@example.com", "text");
    // Context help asked of a control travels up to the window.
    for (QWidget *w :
         {static_cast<QWidget *>(form->EditWindow), static_cast<QWidget *>(form->SendBtn)}) {
        // Title bar help comes in two events: the query asks whether help exists at this point,
        // and the second event asks for the help itself. Sending both to a child shows that they
        // reach the window.
        QHelpEvent query(QEvent::QueryWhatsThis, QPoint(1, 1), w->mapToGlobal(QPoint(1, 1)));
        QApplication::sendEvent(w, &query);
        EXPECT_TRUE(query.isAccepted());
        QHelpEvent help(QEvent::WhatsThis, QPoint(1, 1), w->mapToGlobal(QPoint(1, 1)));
        QApplication::sendEvent(w, &help);
    }
    const std::vector<ui::DialogCall> opened = dialogs.Of(ui::DialogKind::ShellOpen);
    // One opening for each of the two controls, so the query by itself opens nothing.
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0].Text, AppDir + "tarrow.hlp");
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(dialogs.Of(ui::DialogKind::MessageBox).empty());

    // A help file the desktop cannot open, and none at all: the user is told.
    dialogs.ShellOpenResult = false;
    // The file still exists here, but the desktop refuses it. After the removal below, the second
    // call has to give the other message.
    form->HelpClick();
    std::filesystem::remove(AppDir + "tarrow.hlp");
    form->HelpClick();
    const std::vector<ui::DialogCall> boxes = dialogs.Of(ui::DialogKind::MessageBox);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].Text, "Cannot open the help file \"" + AppDir + "tarrow.hlp\".");
    EXPECT_EQ(boxes[1].Text,
              "No help file is installed: \"" + AppDir + "tarrow.hlp\" was not found.");
    // Two openings from the loop and the one that was refused. A missing file is not handed to the
    // desktop at all.
    EXPECT_EQ(dialogs.Of(ui::DialogKind::ShellOpen).size(), 3u);
}
