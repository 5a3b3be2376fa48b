// The composer's dialogs: the send-when dialog and its day numbers, the
// pass-phrase prompt, the attachment and CC/BCC lists; and the stored form
// of enciphered lines.
#include "app/cipherlines.h"
#include "app/helpers.h"
#include "forms/attachdlg.h"
#include "forms/cclist.h"
#include "forms/getpw.h"
#include "forms/sendwhen.h"
#include "forms/sendwhenlogic.h"
#include "platform/os/clock.h"
#include "platform/os/datetime.h"
#include "platform/ui/qtext.h"

#include "formfixture.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QTimer>

#include <fstream>

using formfixture::FormTest;

namespace {

// Types text into a field key by key, as the user would.
void TypeKeys(QWidget *w, const std::string &text)
{
    for (char c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(QChar(c)));
        QCoreApplication::sendEvent(w, &press);
    }
}

double Date(int y, int m, int d) { return os::EncodeDate(y, m, d); }

class ComposerDialogs : public FormTest {
protected:
    void SetUp() override
    {
        FormTest::SetUp();
        clock.LocalNow = os::EncodeDateTime(2001, 1, 1, 15, 5, 0);
        clock.UtcNow = clock.LocalNow;
    }
    void TearDown() override { os::SetClock(previous); }
    std::string MakeFile(const std::string &name, const std::string &text = "x")
    {
        const std::string path = home.Home() + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    os::FixedClock clock;
    os::Clock *previous = os::SetClock(&clock);
};

} // namespace

// ------------------------------------------------------------- day numbers

TEST(DayNumbers, StandardNumbersAndBack)
{
    struct Case {
        int y, m, d;
        std::int64_t jd;
    } cases[] = {
        {2000, 1, 1, 2451545},   {2000, 2, 28, 2451603}, {2000, 3, 1, 2451605},
        {1999, 12, 31, 2451544}, {2100, 3, 1, 2488129},  {1900, 2, 28, 2415079},
        {2024, 2, 29, 2460370},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.y) + "-" + std::to_string(c.m) + "-" + std::to_string(c.d));
        EXPECT_EQ(DateToJulianDay(Date(c.y, c.m, c.d) + 0.75), c.jd);
        EXPECT_EQ(JulianDayToDate(c.jd), Date(c.y, c.m, c.d));
    }
    // Every day of four centuries goes there and back.
    for (double d = Date(1900, 1, 1); d < Date(2300, 1, 1); d += 1)
        ASSERT_EQ(JulianDayToDate(DateToJulianDay(d)), d);
}

TEST(DayNumbers, OffsetsFromToday)
{
    EXPECT_EQ(SendDateFor(Date(2001, 1, 1) + 0.5, 365), Date(2002, 1, 1));
    EXPECT_EQ(SendDateFor(Date(2000, 1, 1) + 0.5, 365), Date(2000, 12, 31));
    EXPECT_EQ(SendDateFor(Date(2000, 2, 28), 1), Date(2000, 2, 29));
    EXPECT_EQ(MinuteText(0), "12:00 am");
    EXPECT_EQ(MinuteText(1439), "11:59 pm");
    EXPECT_EQ(MinuteText(12 * 60 + 5), "12:05 pm");
    EXPECT_EQ(MinuteText(15 * 60 + 5), "3:05 pm");
}

// --------------------------------------------------------------- send when

TEST_F(ComposerDialogs, SendWhenStartsAtTodayAndNow)
{
    TSendWhen dlg;
    EXPECT_EQ(ui::FromQ(dlg.windowTitle()), "Send Message When?");
    dlg.TrackBar1->setValue(40); // left there by an earlier showing
    dlg.show();
    EXPECT_EQ(dlg.TrackBar1->value(), 0);
    EXPECT_EQ(dlg.SendDateText, "1/1/2001");
    EXPECT_EQ(ui::FromQ(dlg.OnDate->text()), "Monday, January 1, 2001");
    EXPECT_EQ(dlg.AtTimeText(), "3:05 pm");
    EXPECT_EQ(dlg.TrackBar2->value(), 15 * 60 + 5);
    double at = 0;
    ASSERT_TRUE(dlg.Chosen(at));
    EXPECT_EQ(at, os::EncodeDateTime(2001, 1, 1, 15, 5, 0));

    dlg.TrackBar1->setValue(365);
    dlg.TrackBar2->setValue(0);
    EXPECT_EQ(dlg.SendDateText, "1/1/2002");
    EXPECT_EQ(ui::FromQ(dlg.OnDate->text()), "Tuesday, January 1, 2002");
    EXPECT_EQ(dlg.AtTimeText(), "12:00 am");
    ASSERT_TRUE(dlg.Chosen(at));
    EXPECT_EQ(at, os::EncodeDateTime(2002, 1, 1, 0, 0, 0));
    dlg.TrackBar2->setValue(1439);
    EXPECT_EQ(dlg.AtTimeText(), "11:59 pm");
    dlg.hide();

    // Shown again: today once more, whatever the bar said before.
    clock.LocalNow = os::EncodeDateTime(2001, 3, 4, 9, 30, 0);
    dlg.show();
    EXPECT_EQ(dlg.SendDateText, "3/4/2001");
    EXPECT_EQ(dlg.AtTimeText(), "9:30 am");
}

TEST_F(ComposerDialogs, SendWhenCancelGivesTheCancelResult)
{
    TSendWhen dlg;
    QTimer::singleShot(0, &dlg, [&] { dlg.CancelBtn->click(); });
    EXPECT_EQ(dlg.exec(), QDialog::Rejected);
    QTimer::singleShot(0, &dlg, [&] { dlg.OKBtn->click(); });
    EXPECT_EQ(dlg.exec(), QDialog::Accepted);
}

// ------------------------------------------------------------- pass phrase

TEST_F(ComposerDialogs, PassPhraseHiddenLimitedAndEmptiedOnShow)
{
    TGetPw dlg;
    EXPECT_EQ(ui::FromQ(dlg.windowTitle()), "Encrypted Message");
    EXPECT_EQ(dlg.Password->echoMode(), QLineEdit::Password);
    dlg.show();
    TypeKeys(dlg.Password, "abc DEF-123,456789xyz");
    // Blanks and punctuation are not taken; 15 characters at most.
    EXPECT_EQ(dlg.PasswordText(), "abcDEF123456789");
    dlg.hide();
    dlg.show();
    EXPECT_EQ(dlg.PasswordText(), "");
    TypeKeys(dlg.Password, "Secret1");
    dlg.OKBtn->click();
    EXPECT_EQ(dlg.PasswordText(), "Secret1");
    dlg.ClearPassword();
    EXPECT_EQ(dlg.PasswordText(), "");
    dlg.Password->undo();
    EXPECT_EQ(dlg.PasswordText(), "");
}

// ------------------------------------------------------------- attachments

TEST_F(ComposerDialogs, AttachmentsBrowseDropDeleteAndCancel)
{
    TAttachDlg dlg;
    EXPECT_EQ(ui::FromQ(dlg.windowTitle()), "Attachments");
    EXPECT_EQ(dlg.EncodingText(), "Mime");
    const std::string a = MakeFile("a.txt"), b = MakeFile("b.bin");
    const std::string gone = home.Home() + "gone.txt";
    dlg.SetLines({a}); // a stored draft's attachment
    dlg.show();

    // The same file browsed twice is listed twice.
    dialogs.OpenAnswers = {{b}, {b}, {}};
    dlg.BrowseBtn->click();
    dlg.BrowseBtn->click();
    dlg.BrowseBtn->click(); // cancelled
    EXPECT_EQ(dlg.Lines(), (std::vector<std::string>{a, b, b}));
    ASSERT_EQ(dialogs.Of(ui::DialogKind::OpenFile).size(), 3u);
    EXPECT_EQ(dialogs.Of(ui::DialogKind::OpenFile)[0].File.Filter, "");
    EXPECT_EQ(dialogs.Of(ui::DialogKind::OpenFile)[0].File.InitialDir, "");

    // Drops: existing regular files only, in the order given.
    dlg.DropFile1DropFile({gone, home.Home(), a});
    EXPECT_EQ(dlg.Lines(), (std::vector<std::string>{a, b, b, a}));

    // Delete with no line selected changes nothing; with one, removes it.
    dlg.Attachments->clearSelection();
    dlg.Attachments->setCurrentRow(-1);
    dlg.AttachmentsKeyUp(Qt::Key_Delete);
    EXPECT_EQ(dlg.Lines().size(), 4u);
    dlg.Attachments->setCurrentRow(1);
    dlg.AttachmentsKeyUp(Qt::Key_Delete);
    EXPECT_EQ(dlg.Lines(), (std::vector<std::string>{a, b, a}));

    // Cancel keeps what the composition held when the dialog was shown.
    dlg.CancelBtn->click();
    EXPECT_EQ(dlg.Lines(), (std::vector<std::string>{a}));

    // OK keeps what was added.
    dlg.show();
    dlg.DropFile1DropFile({b});
    dlg.OKBtn->click();
    EXPECT_EQ(dlg.Lines(), (std::vector<std::string>{a, b}));
    // Closing by the title bar is a cancel.
    dlg.show();
    dlg.Clear();
    dlg.close();
    EXPECT_EQ(dlg.Lines(), (std::vector<std::string>{a, b}));
}

TEST_F(ComposerDialogs, CCListCancelRestoresBothLists)
{
    TCCList dlg;
    EXPECT_EQ(ui::FromQ(dlg.windowTitle()), "CC/BCC Lists");
    dlg.SetCCLines({"ann@example.com"});
    dlg.SetBCCLines({"bob@example.com", "cy@example.com"});
    dlg.show();
    dlg.AddCC("dee@example.com");
    dlg.BCC->setPlainText("");
    dlg.CancelBtn->click();
    EXPECT_EQ(dlg.CCLines(), (std::vector<std::string>{"ann@example.com"}));
    EXPECT_EQ(dlg.BCCLines(), (std::vector<std::string>{"bob@example.com", "cy@example.com"}));
    dlg.show();
    dlg.AddCC("dee@example.com");
    dlg.OKBtn->click();
    EXPECT_EQ(dlg.CCLines(), (std::vector<std::string>{"ann@example.com", "dee@example.com"}));
    dlg.Clear();
    EXPECT_TRUE(dlg.CCLines().empty());
    EXPECT_TRUE(dlg.BCCLines().empty());
}

// --------------------------------------------------------- enciphered lines

TEST(CipherLines, EveryLineComesBackExactly)
{
    // Pass phrases and texts whose cipher holds NUL, LF and CR bytes: a
    // text byte and its pass-phrase byte adding up to 254, 244 or 241.
    const std::string pass = "KEY";
    // The first byte is enciphered with the last pass-phrase character.
    const auto clash = [&](std::size_t i, int sum) {
        const std::string key = "KEY";
        const unsigned k = static_cast<unsigned char>(key[key.size() - 1 - i % key.size()]);
        return static_cast<char>(sum - k);
    };
    std::vector<std::string> lines = {
        "",
        "Plain words, nothing odd.",
        std::string(1, clash(0, 254)) + "starts with a NUL cipher byte",
        "ab" + std::string(1, clash(2, 244)) + "LF in the middle",
        "x" + std::string(1, clash(1, 241)) + std::string(1, clash(2, 244)) + "CR LF",
        "8-bit \xe9\xe8\xff\x80 bytes",
        std::string(300, 'q'),
    };
    for (const char *pp : {"KEY", "a", "Z9z9Z9z9Z9z9Z9z"}) {
        SCOPED_TRACE(pp);
        for (const std::string &l : lines) {
            const std::string stored = EncipherStoredLine(l, pp);
            EXPECT_EQ(stored.find('\0'), std::string::npos);
            EXPECT_EQ(stored.find('\n'), std::string::npos);
            EXPECT_EQ(stored.find('\r'), std::string::npos);
            EXPECT_EQ(DecipherStoredLine(stored, pp), l);
        }
        const std::vector<std::string> back = DecipherBody(EncipherBody(lines, pp), pp);
        EXPECT_EQ(back, lines);
    }
    // A line whose cipher holds none of those bytes is stored as it is.
    EXPECT_EQ(EncipherStoredLine("Plain words", pass), CryptLine("Plain words", pass));
    EXPECT_NE(EncipherStoredLine(lines[3], pass), CryptLine(lines[3], pass));
}

// Every pair of text byte and pass-phrase character, as the first and a
// later byte of a line.
TEST(CipherLines, AllBytePairs)
{
    for (int k = 1; k < 256; ++k) {
        const std::string pp(1, static_cast<char>(k));
        for (int c = 1; c < 256; ++c) {
            if (c == '\n' || c == '\r')
                continue;
            const std::string line = std::string(1, char(c)) + "a" + std::string(1, char(c));
            ASSERT_EQ(DecipherStoredLine(EncipherStoredLine(line, pp), pp), line)
                << "key " << k << " byte " << c;
        }
    }
}
