// Text conversion at widgets, the filter list of file dialogs and the
// scripted dialog service.
#include "platform/ui/dialogs.h"
#include "platform/ui/qtext.h"
#include "platform/ui/scripteddialogs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QTimer>

#include <filesystem>
#include <fstream>

namespace {

TEST(QText, StoredTextIsUtf8OrElseWindows1252)
{
    // Valid UTF-8 reads as UTF-8 and comes back unchanged.
    const std::string utf8 = "Gr\xC3\xBC\xC3\x9F"
                             "e \xD0\x96 \xE2\x82\xAC \xF0\x9F\x98\x80";
    EXPECT_EQ(ui::ToQ(utf8), QString::fromUtf8(utf8));
    EXPECT_EQ(ui::FromQ(ui::ToQ(utf8)), utf8);
    EXPECT_EQ(ui::FromQ(QString::fromUtf8("a\u0416b\u20ACc")), "a\xD0\x96"
                                                               "b\xE2\x82\xAC"
                                                               "c");
    // Anything else is Windows-1252, a byte a character: every byte shows.
    std::string all;
    for (int c = 0; c < 256; ++c)
        all += char(c);
    const QString q = ui::ToQ(all);
    ASSERT_EQ(q.size(), 256);
    EXPECT_EQ(q[0x80], QChar(0x20AC)); // the euro sign
    EXPECT_EQ(q[0x81], QChar(0x0081)); // undefined: the C1 control
    EXPECT_EQ(q[0x93], QChar(0x201C));
    EXPECT_EQ(q[0xE9], QChar(0x00E9));
    // ... and is stored as UTF-8 when written back.
    EXPECT_EQ(ui::FromQ(ui::ToQ("caf\xE9 \x80")), "caf\xC3\xA9 \xE2\x82\xAC");
}

TEST(QText, PositionsBetweenBytesAndCharacters)
{
    const QString shown = QString::fromUtf8("a\xC3\xA9\xF0\x9F\x98\x80"
                                            "b");
    const std::string bytes = ui::FromQ(shown);
    // a(1) é(1 unit, 2 bytes) emoji(2 units, 4 bytes) b
    EXPECT_EQ(ui::ByteOffset(shown, 0), 0u);
    EXPECT_EQ(ui::ByteOffset(shown, 2), 3u);
    EXPECT_EQ(ui::ByteOffset(shown, 4), 7u);
    EXPECT_EQ(ui::ByteOffset(shown, 5), 8u);
    EXPECT_EQ(ui::UnitOffset(bytes, 3), 2);
    EXPECT_EQ(ui::UnitOffset(bytes, 7), 4);
    EXPECT_EQ(ui::UnitOffset(bytes, 99), 5);
}

TEST(QText, StoredNamesKeepTheirBytes)
{
    // A folder name written before, in Windows-1252, comes back as stored;
    // a name typed over it is the new text.
    const std::string old = "Priv\xE9";
    const QVariant data = ui::StoredBytes(old);
    EXPECT_EQ(ui::StoredName(data, ui::ToQ(old)), old);
    EXPECT_EQ(ui::StoredName(data, QString::fromUtf8("Neu")), "Neu");
    EXPECT_EQ(ui::StoredName(QVariant(), QString::fromUtf8("Priv\xC3\xA9")), "Priv\xC3\xA9");
}

TEST(FileDialogs, FilterListInQtForm)
{
    auto list = ui::QtFilterList("Text files|*.txt|Mail|*.eml;*.msg|All files|*.*");
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0], "Text files (*.txt)");
    EXPECT_EQ(list[1], "Mail (*.eml *.msg)");
    EXPECT_EQ(list[2], "All files (*.*)");
    EXPECT_TRUE(ui::QtFilterList("").empty());
    // Descriptions that already show their patterns keep them once.
    EXPECT_EQ(ui::QtFilterList("Tarrow Letters (*.trw)|*.trw|All Files (*.*)|*.*"),
              (std::vector<std::string>{"Tarrow Letters (*.trw)", "All Files (*.*)"}));
}

TEST(ScriptedDialogs, RecordsAndAnswersInOrder)
{
    ui::ScriptedDialogs fake;
    ui::ScopedDialogs use(fake);
    fake.MessageAnswers = {ui::MsgResult::Yes};
    fake.InputAnswers = {std::string("typed")};

    EXPECT_EQ(ui::Dialogs().MessageBox("Delete?", "Tarrow Message", ui::MsgIcon::Question,
                                       ui::MsgButtons::YesNo),
              ui::MsgResult::Yes);
    EXPECT_EQ(ui::Dialogs().InputBox("Password", "Enter it:", "", true), "typed");
    ui::Dialogs().Beep(ui::BeepKind::Question);
    EXPECT_EQ(fake.Unscripted, 0);

    // Unscripted: the answer of a user who cancels.
    EXPECT_EQ(ui::Dialogs().MessageBox("Go?", "C", ui::MsgIcon::None, ui::MsgButtons::YesNo),
              ui::MsgResult::No);
    EXPECT_EQ(ui::Dialogs().MessageBox("Go?", "C", ui::MsgIcon::None, ui::MsgButtons::Ok),
              ui::MsgResult::Ok);
    EXPECT_EQ(ui::Dialogs().MessageBox("Go?", "C", ui::MsgIcon::None, ui::MsgButtons::YesNoCancel),
              ui::MsgResult::Cancel);
    EXPECT_FALSE(ui::Dialogs().InputBox("a", "b", "c"));
    EXPECT_TRUE(ui::Dialogs().OpenFile({}).empty());
    EXPECT_FALSE(ui::Dialogs().SaveFile({}));
    EXPECT_EQ(fake.Unscripted, 6);

    ASSERT_EQ(fake.Calls.size(), 9u);
    EXPECT_EQ(fake.Calls[0].Text, "Delete?");
    EXPECT_EQ(fake.Calls[0].Caption, "Tarrow Message");
    EXPECT_EQ(fake.Calls[0].Icon, ui::MsgIcon::Question);
    EXPECT_TRUE(fake.Calls[1].Password);
    EXPECT_EQ(fake.Calls[1].Text, "Enter it:");
    EXPECT_EQ(fake.Of(ui::DialogKind::Beep).size(), 1u);
    EXPECT_EQ(fake.Of(ui::DialogKind::Beep)[0].Beep, ui::BeepKind::Question);
}

TEST(ScriptedDialogs, GuardRestoresThePreviousService)
{
    ui::DialogService *before = &ui::Dialogs();
    {
        ui::ScriptedDialogs fake;
        ui::ScopedDialogs use(fake);
        EXPECT_EQ(&ui::Dialogs(), &fake);
    }
    EXPECT_EQ(&ui::Dialogs(), before);
}

} // namespace

// ------------------------------------------------------------- file paths

namespace {

// "Mail Ünïcødé 日本" as the OS holds it (UTF-8 bytes).
const std::string kUnicodeName = "Mail \xC3\x9C"
                                 "n\xC3\xAF"
                                 "c\xC3\xB8"
                                 "d\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC";

QApplication &App()
{
    static int argc = 1;
    static char name[] = "test_dialogs";
    static char *argv[] = {name, nullptr};
    static QApplication *app = new QApplication(argc, argv);
    return *app;
}

} // namespace

TEST(QText, PathsGoThroughTheFileNameCodec)
{
    const std::string path = "/tmp/" + kUnicodeName +
                             "/Br\xC3\xBC"
                             "cke.trw";
    EXPECT_EQ(ui::PathToQ(path), QString::fromUtf8(path));
    EXPECT_EQ(ui::PathFromQ(ui::PathToQ(path)), path);
}

// The real file dialog starts in a folder with such a name and hands the
// chosen file back as the same bytes.
TEST(FileDialogs, OpenStartsInAUnicodeFolderAndReturnsItsBytes)
{
    App();
    char tmpl[] = "/tmp/tarrow-ui-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = std::string(tmpl) + "/" + kUnicodeName;
    std::filesystem::create_directories(dir);
    const std::string file = dir + "/Br\xC3\xBC"
                                   "cke.trw";
    std::ofstream(file) << "x";

    QString shownDir;
    QTimer::singleShot(0, [&] {
        auto *dlg = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        ASSERT_NE(dlg, nullptr);
        shownDir = dlg->directory().absolutePath();
        dlg->selectFile(QString::fromUtf8(file));
        static_cast<QDialog *>(dlg)->accept();
    });
    ui::QtDialogs real;
    ui::FileDialogOptions o;
    o.Title = "Open File";
    o.InitialDir = dir;
    const std::vector<std::string> chosen = real.OpenFile(o);
    EXPECT_EQ(shownDir, QString::fromUtf8(dir));
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(chosen[0], file);
    std::filesystem::remove_all(tmpl);
}
