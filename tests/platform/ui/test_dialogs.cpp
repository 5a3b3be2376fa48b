// Text conversion at widgets, the filter list of file dialogs and the
// scripted dialog service.
#include "platform/ui/dialogs.h"
#include "platform/ui/qtext.h"
#include "platform/ui/scripteddialogs.h"

#include <gtest/gtest.h>

namespace {

TEST(QText, EveryByteSurvivesTheRoundTrip)
{
    std::string all;
    for (int c = 0; c < 256; ++c)
        all += char(c);
    QString q = ui::ToQ(all);
    ASSERT_EQ(q.size(), 256);
    EXPECT_EQ(q[0x80], QChar(0x20AC)); // the euro sign
    EXPECT_EQ(q[0x93], QChar(0x201C));
    EXPECT_EQ(q[0xE9], QChar(0x00E9));
    EXPECT_EQ(ui::FromQ(q), all);
}

TEST(QText, CharactersOutsideTheCodePageBecomeQuestionMarks)
{
    EXPECT_EQ(ui::FromQ(QString::fromUtf8("a\u0416b\u20ACc")), "a?b\x80"
                                                               "c");
}

TEST(FileDialogs, FilterListInQtForm)
{
    auto list = ui::QtFilterList("Text files|*.txt|Mail|*.eml;*.msg|All files|*.*");
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0], "Text files (*.txt)");
    EXPECT_EQ(list[1], "Mail (*.eml *.msg)");
    EXPECT_EQ(list[2], "All files (*.*)");
    EXPECT_TRUE(ui::QtFilterList("").empty());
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
