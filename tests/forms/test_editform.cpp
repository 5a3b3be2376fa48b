// The text editor: file kinds, the close questions, save and save as with
// their filters, a byte-exact round trip, failed saves, search, word wrap
// and the spell check on a small dictionary.
#include "formfixture.h"
#include "forms/editform.h"
#include "forms/editorlogic.h"
#include "platform/ui/spelling.h"

#include <QAction>
#include <QLabel>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QToolButton>

#include <deque>

using namespace formfixture;
namespace fs = std::filesystem;

namespace {

// Gives each test its own editor, shown without a modal loop. The handlers can then be called
// straight from the test body, with their dialogs answered from the scripted queues.
class Editor : public FormTest {
protected:
    void SetUp() override
    {
        FormTest::SetUp();
        dlg = std::make_unique<TEditForm>();
    }
    void TearDown() override { dlg.reset(); }
    // Shows the editor on a file as File | Open does (no name: File | New).
    void Open(const std::string &path)
    {
        // The name is set before show(), because the status line and the word wrap are chosen from
        // the file's kind when the editor appears.
        dlg->FileName = path;
        dlg->SetSaveEnabled(!path.empty());
        if (!path.empty())
            dlg->LoadFile(path);
        dlg->show();
        QApplication::processEvents();
    }
    void TypeText(const std::string &text)
    {
        // The caret goes to the end first, so the text is appended. Inserting at the caret also
        // marks the document as modified, which the save and close tests rely on.
        dlg->EditWindow->moveCursor(QTextCursor::End);
        dlg->EditWindow->insertPlainText(ui::ToQ(text));
    }
    std::string Write(const std::string &name, const std::string &bytes)
    {
        const std::string path = DocDir + name;
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before its path is returned. Binary mode keeps the CR LF pairs as given.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    std::unique_ptr<TEditForm> dlg;
};

TEST(EditorRules, FileKindsByTheirExtension)
{
    // The extension is compared with its case, so "A.SIG" counts as unknown and keeps word wrap
    // on. A dot in a directory name, as in "/d.x/noext", is not taken for an extension.
    struct Case {
        const char *path, *status;
        bool wrapOff;
    } cases[] = {
        {"/d/a.trw", "Editing Tarrow letter: N", false},
        {"/d/a.sig", "Editing signature file: N", true},
        {"/d/a.lst", "Editing Mailing List: N", true},
        {"/d/a.txt", "Editing text file: N", false},
        {"/d/A.SIG", "Editing new file: (Untitled)", false},
        {"/d/a.log", "Editing new file: (Untitled)", false},
        {"/d.x/noext", "Editing new file: (Untitled)", false},
        {"", "Editing new file: (Untitled)", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(editor::StatusFor(c.path, "N"), c.status);
        EXPECT_EQ(editor::WrapOff(editor::KindOf(c.path)), c.wrapOff);
    }
    // With the third argument true the status is the general one, even for a known extension such
    // as .trw.
    EXPECT_EQ(editor::StatusFor("/d/a.trw", "N", true), "Editing file: N");
    // The "W" stands at index 6, so a search from 0 finds it and a search from 7 is already past
    // it. An empty search text counts as not found rather than as a match at the start.
    EXPECT_EQ(editor::FindNoCase("Hello World", "world", 0), 6u);
    EXPECT_EQ(editor::FindNoCase("Hello World", "world", 7), std::string::npos);
    EXPECT_EQ(editor::FindNoCase("abc", "", 0), std::string::npos);
    // Byte C9 is the capital of E9 in the old code page. The search passes over it at index 0 and
    // stops at index 2.
    EXPECT_EQ(editor::FindNoCase("\xC9t\xE9", "\xE9", 0), 2u); // no case folding beyond ASCII
    EXPECT_EQ(editor::LineColText(3, 10, 7), "Line: 3/10   Col: 7");
}

// The search commands without a window: what is selected, what is said and
// when the remembered text is forgotten.
TEST(EditorRules, SearchAndSearchAgainRememberUntilAMiss)
{
    // Stands in for the editor window. Select leaves the caret behind the match, so the next
    // search starts after it. AskSearchText takes one answer from the front of the queue and must
    // not be called on an empty one, so the test supplies four answers for its four questions.
    struct Target : editor::TSearchTarget {
        std::string text = "ab AB xab";
        std::size_t caret = 0;
        std::deque<std::optional<std::string>> answers;
        std::vector<std::string> told;
        std::string Text() const override { return text; }
        std::size_t Caret() const override { return caret; }
        void Select(std::size_t at, std::size_t length) override { caret = at + length; }
        std::optional<std::string> AskSearchText() override
        {
            auto a = answers.front();
            answers.pop_front();
            return a;
        }
        void Tell(const std::string &message) override { told.push_back(message); }
    } t;
    // A value that is not empty at the start lets the check below show that the two fruitless
    // searches leave nothing remembered.
    std::string last = "old";
    t.answers = {std::nullopt, std::string(), std::string("Ab"), std::string("zz")};
    editor::Search(t, last); // cancelled
    editor::Search(t, last); // empty
    EXPECT_EQ(last, "");
    EXPECT_TRUE(t.told.empty());
    editor::SearchAgain(t, last); // nothing remembered: asks
    EXPECT_EQ(last, "Ab");
    // In "ab AB xab" the matches for "Ab" begin at 0, 3 and 7. With a length of two, the caret
    // stops at 2, 5 and 9.
    EXPECT_EQ(t.caret, 2u);
    editor::SearchAgain(t, last);
    EXPECT_EQ(t.caret, 5u);
    editor::SearchAgain(t, last);
    EXPECT_EQ(t.caret, 9u);
    // The caret is at the end of the text, so this search misses. It forgets the text and reports
    // that there is no more, but leaves the caret where it was.
    editor::SearchAgain(t, last);
    EXPECT_EQ(last, "");
    EXPECT_EQ(t.caret, 9u);
    // A text that is not found at all gets a different message from one that has run out, and it
    // is not remembered either.
    editor::Search(t, last);
    EXPECT_EQ(last, "");
    EXPECT_EQ(t.told,
              (std::vector<std::string>{editor::NoMoreText("Ab"), editor::NotFoundText("zz")}));
}

TEST_F(Editor, ShowingSetsStatusAndWrapByKind)
{
    const std::string sig = Write("me.sig", "-- \r\nMe\r\n");
    Open(sig);
    EXPECT_EQ(dlg->windowTitle(), "Tarrow File Editor");
    EXPECT_EQ(dlg->StatusText(), "Editing signature file: " + sig);
    EXPECT_FALSE(dlg->WordWrap());
    EXPECT_TRUE(dlg->WWBtn->isChecked()); // down while wrap is off
    EXPECT_FALSE(dlg->W1->isChecked());
    // The button and the menu item show the same setting in opposite senses: WWBtn is checked
    // while wrap is off, W1 while it is on. Using either one has to update the other.
    dlg->WWBtn->click();
    EXPECT_TRUE(dlg->WordWrap());
    EXPECT_FALSE(dlg->WWBtn->isChecked());
    EXPECT_TRUE(dlg->W1->isChecked());
    dlg->W1->trigger();
    EXPECT_FALSE(dlg->WordWrap());
    EXPECT_EQ(dlg->EditWindow->lineWrapMode(), QPlainTextEdit::NoWrap);
    // The caret's line and column.
    QTextCursor c = dlg->EditWindow->textCursor();
    c.setPosition(5);
    dlg->EditWindow->setTextCursor(c);
    EXPECT_EQ(dlg->StatusText(), "Line: 2/3   Col: 2");
    EXPECT_EQ(dlg->Text(), "-- \nMe\n");
    EXPECT_EQ(dialogs.Unscripted, 0);
}

// A UTF-8 file comes back byte for byte; a file in the old code page
// (Windows-1252) reads as what it says and is written as the same text in
// UTF-8.
TEST_F(Editor, CrLfFilesWithEightBitBytesRoundTripAsUtf8)
{
    // Covers characters of two, three and four bytes, an empty line, a tab and a last line without
    // a line end.
    const std::string utf8 = "Caf\xC3\xA9 \xE2\x82\xAC \xE2\x80\x9Cquoted\xE2\x80\x9D\r\n\r\n"
                             "\tTab \xD0\x9F\xD1\x80\xD0\xB8 \xF0\x9F\x98\x80\r\nlast";
    // Byte E9 followed by a blank is not valid UTF-8, so this text can be told from a UTF-8 file.
    // The bytes 81, 8D, 8F, 90 and 9D have no character in Windows-1252 and are expected back as
    // the control characters of the same numbers, for example 81 as C2 81.
    const std::string old =
        "Caf\xE9 \x80 \x93quoted\x94\r\n\r\n\tTab\xFF\x81\x8D\x8F\x90\x9D\r\nlast";
    const std::string oldAsUtf8 = "Caf\xC3\xA9 \xE2\x82\xAC \xE2\x80\x9Cquoted\xE2\x80\x9D\r\n\r\n"
                                  "\tTab\xC3\xBF\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D\r\nlast";
    // The second member of each pair is what the file must hold after saving. For the UTF-8 text
    // that is the input itself.
    for (const auto &[bytes, saved] : {std::pair{utf8, utf8}, std::pair{old, oldAsUtf8}}) {
        const std::string path = Write("round.txt", bytes);
        Open(path);
        EXPECT_EQ(dlg->EditWindow->toPlainText(), QString::fromStdString(ui::CrLfToLf(saved)));
        // Loading must not count as a change, or closing an untouched file would ask about saving.
        EXPECT_FALSE(dlg->EditWindow->document()->isModified());
        TypeText("!");
        dlg->SaveBtnClick();
        // The exact comparison also shows that the line ends are CR LF again and that no line end
        // was added after the last line.
        EXPECT_EQ(Slurp(path), saved + "!");
        EXPECT_FALSE(dlg->EditWindow->document()->isModified());
        EXPECT_TRUE(Errors().empty());
    }
}

TEST_F(Editor, SaveWithoutANameDoesNothing)
{
    Open("");
    EXPECT_FALSE(dlg->SaveBtn->isEnabled());
    EXPECT_FALSE(dlg->Save2->isEnabled());
    TypeText("text");
    // The handler is called directly, past the disabled button, to show that it does nothing by
    // itself without a name. It opens no dialog, and the text still counts as modified.
    dlg->SaveBtnClick();
    EXPECT_TRUE(dialogs.Calls.empty());
    EXPECT_TRUE(dlg->EditWindow->document()->isModified());
}

TEST_F(Editor, SaveAsByFilter)
{
    // Filters count from 1. Filters 1 to 4 force their own extension: "a.txt" with filter 1
    // becomes "a.trw", and "c" with filter 3 becomes "c.lst". Filter 5 keeps the name as typed and
    // gives the general status, yet wrap still follows the extension, so "e.sig" turns it off.
    struct Case {
        std::string typed;
        int filter;
        std::string saved, status;
        bool wrapOff;
    } cases[] = {
        {"a.txt", 1, "a.trw", "Editing Tarrow letter: ", false},
        {"b.txt", 2, "b.sig", "Editing signature file: ", true},
        {"c", 3, "c.lst", "Editing Mailing List: ", true},
        {"d.trw", 4, "d.txt", "Editing text file: ", false},
        {"e.sig", 5, "e.sig", "Editing file: ", true},
        {"f.dat", 5, "f.dat", "Editing file: ", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        // A new form for each case keeps the file name, wrap and status of the previous case out
        // of this one.
        dlg = std::make_unique<TEditForm>();
        Open("");
        // Wrap is on before saving, so the .sig and .lst cases show that saving turns it off.
        dlg->SetWordWrap(true);
        TypeText("body");
        // The recorded calls are cleared so that the count below covers this case alone.
        dialogs.Calls.clear();
        dialogs.SaveAnswers.push_back(DocDir + c.typed);
        dialogs.SaveFilterAnswers.push_back(c.filter);
        dlg->SaveAsBtnClick();
        auto saves = dialogs.Of(ui::DialogKind::SaveFile);
        ASSERT_EQ(saves.size(), 1u);
        EXPECT_EQ(saves[0].File.Title, "Save as");
        EXPECT_EQ(saves[0].File.Filter, "Tarrow Letter (*.trw)|*.trw|Signature (*.sig)|*.sig|"
                                        "Mailing List (*.lst)|*.lst|Text File (*.txt)|*.txt|"
                                        "All Files (*.*)|*.*");
        EXPECT_TRUE(saves[0].File.OverwritePrompt);
        EXPECT_EQ(saves[0].File.InitialDir, DocDir);
        EXPECT_EQ(dlg->FileName, DocDir + c.saved);
        EXPECT_EQ(Slurp(DocDir + c.saved), "body");
        EXPECT_EQ(dlg->StatusText(), c.status + DocDir + c.saved);
        EXPECT_EQ(dlg->WordWrap(), !c.wrapOff);
        EXPECT_TRUE(dlg->SaveBtn->isEnabled());
        EXPECT_TRUE(dlg->Save2->isEnabled());
        // Where the extension was changed, nothing may be left under the name that was typed.
        if (c.saved != c.typed) {
            EXPECT_FALSE(fs::exists(DocDir + c.typed));
        }
    }
}

TEST_F(Editor, SaveAsAsksBeforeReplacingAnotherExistingFile)
{
    const std::string other = Write("taken.sig", "old signature");
    Open("");
    TypeText("new text");
    // The dialog asked about "taken.txt"; the filter makes it "taken.sig".
    dialogs.SaveAnswers = {DocDir + "taken.txt", DocDir + "taken.txt"};
    // Filter 2 is chosen both times, so the two attempts differ in the answer alone: No first,
    // then Yes.
    dialogs.SaveFilterAnswers = {2, 2};
    dialogs.MessageAnswers = {ui::MsgResult::No, ui::MsgResult::Yes};
    dlg->SaveAsBtnClick();
    auto boxes = dialogs.Of(ui::DialogKind::MessageBox);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, other + " already exists.\n\rDo you want to replace it?");
    EXPECT_EQ(Slurp(other), "old signature");
    // Refusing leaves the document without a name as well as the old file untouched, so a later
    // plain save cannot write over it.
    EXPECT_EQ(dlg->FileName, "");
    dlg->SaveAsBtnClick();
    EXPECT_EQ(Slurp(other), "new text");
    EXPECT_EQ(dlg->FileName, other);
    // Saving under the file's own name again asks nothing more.
    dialogs.Calls.clear();
    // This name already ends in .sig, so filter 2 leaves it alone and it equals the editor's
    // current file name.
    dialogs.SaveAnswers = {other};
    dialogs.SaveFilterAnswers = {2};
    dlg->SaveAsBtnClick();
    EXPECT_TRUE(dialogs.Of(ui::DialogKind::MessageBox).empty());
}

TEST_F(Editor, CloseQuestions)
{
    // A row gives the starting state, the answer to the question, the save dialog's answer and the
    // expected outcome. Cancelling the save dialog after Yes counts as cancelling the close: the
    // editor stays open and keeps the text.
    struct Case {
        bool named, modified;
        std::deque<ui::MsgResult> answers;
        std::deque<std::optional<std::string>> saveAs; // the save dialog's answers
        bool closed;
        const char *savedAs; // file that holds the text afterwards (or nullptr)
    } cases[] = {
        {true, false, {}, {}, true, nullptr},
        {true, true, {ui::MsgResult::Yes}, {}, true, "named.txt"},
        {true, true, {ui::MsgResult::No}, {}, true, nullptr},
        {true, true, {ui::MsgResult::Cancel}, {}, false, nullptr},
        {false, false, {}, {}, true, nullptr},
        {false, true, {ui::MsgResult::Yes}, {std::string("typed.any")}, true, "typed.any"},
        {false, true, {ui::MsgResult::Yes}, {std::nullopt}, false, nullptr},
        {false, true, {ui::MsgResult::No}, {}, true, nullptr},
        {false, true, {ui::MsgResult::Cancel}, {}, false, nullptr},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(n++);
        // Files from the previous case are removed, so a check cannot pass on something left
        // behind.
        fs::remove(DocDir + "named.txt");
        fs::remove(DocDir + "typed.any");
        dlg = std::make_unique<TEditForm>();
        // The file is written in the unnamed cases too, which lets the check at the end show that
        // it was not touched.
        const std::string named = Write("named.txt", "stored");
        Open(c.named ? named : "");
        if (c.modified)
            TypeText(" typed");
        // The text is taken before closing, for comparison with the saved file or with the text
        // that is still open.
        const std::string text = dlg->Text();
        dialogs.Calls.clear();
        // The queues for answers and filters are assigned rather than added to, so an answer that
        // one case did not use cannot slip into the next.
        dialogs.MessageAnswers = c.answers;
        for (auto &a : c.saveAs)
            dialogs.SaveAnswers.push_back(a ? std::optional<std::string>(DocDir + *a) : a);
        // Filter 5 keeps the name as typed, so "typed.any" is not given another extension.
        dialogs.SaveFilterAnswers = {5};
        dlg->CloseBtnClick();
        EXPECT_EQ(!dlg->isVisible(), c.closed);
        auto boxes = dialogs.Of(ui::DialogKind::MessageBox);
        // An unmodified text closes without a question, with or without a file name. A modified
        // one is asked about once, and the wording depends on whether it has a name.
        if (c.modified) {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].Text, c.named ? named + " has been modified. Save changes?"
                                             : "Would you like to save this file?");
            EXPECT_EQ(boxes[0].Buttons, ui::MsgButtons::YesNoCancel);
        } else {
            EXPECT_TRUE(boxes.empty());
        }
        if (c.savedAs)
            EXPECT_EQ(Slurp(DocDir + c.savedAs), text);
        else
            EXPECT_EQ(Slurp(named), "stored");
        if (!c.closed) {
            EXPECT_EQ(dlg->Text(), text); // kept with its text
        }
        EXPECT_EQ(dialogs.Unscripted, 0);
    }
}

TEST_F(Editor, AFailedSaveKeepsTheTextAndSaysWhy)
{
    const std::string path = Write("gone.txt", "x");
    Open(path);
    TypeText("y");
    // Removing the directory makes the write fail for any user, whereas a read-only file would not
    // stop root.
    fs::remove_all(DocDir);
    dlg->SaveBtnClick();
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_EQ(Errors()[0], "Not saved (No such file or directory): " + path);
    // The modified mark must survive the failure, because it is what makes the close below ask
    // again.
    EXPECT_TRUE(dlg->EditWindow->document()->isModified());
    // Closing asks, fails again, and stays open.
    dialogs.MessageAnswers = {ui::MsgResult::Yes};
    dlg->CloseBtnClick();
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_EQ(dlg->Text(), "xy");
    // The calls are not cleared in between, so the second failed save brings the count to 2.
    EXPECT_EQ(Errors().size(), 2u);
}

TEST_F(Editor, SearchAndSearchAgain)
{
    Open(Write("s.txt", "one Two\r\nthree two TWO\r\n"));
    dialogs.InputAnswers = {std::string("two")};
    dlg->SearchBtnClick();
    auto inputs = dialogs.Of(ui::DialogKind::InputBox);
    ASSERT_EQ(inputs.size(), 1u);
    EXPECT_EQ(inputs[0].Caption, "Search");
    EXPECT_EQ(inputs[0].Text, "Enter search criteria");
    EXPECT_EQ(inputs[0].Default, "");
    // The editor counts a line end as one character. In "one Two\nthree two TWO" the matches begin
    // at 4, 14 and 18, and the letter case does not matter.
    EXPECT_EQ(dlg->EditWindow->textCursor().selectionStart(), 4);
    EXPECT_EQ(LastSearchText, "two");
    for (int expected : {14, 18}) {
        dlg->AgainBtnClick();
        EXPECT_EQ(dlg->EditWindow->textCursor().selectionStart(), expected);
    }
    dlg->AgainBtnClick();
    EXPECT_EQ(dialogs.Of(ui::DialogKind::MessageBox).back().Text, "No more occurances of \"two\".");
    EXPECT_EQ(LastSearchText, "");
    // After that, Search again asks anew; a text not there is said so.
    dialogs.InputAnswers = {std::string("four")};
    dlg->AgainBtnClick();
    // The second input box shows that the forgotten text makes Search again ask, rather than
    // repeat a search for "two".
    EXPECT_EQ(dialogs.Of(ui::DialogKind::InputBox).size(), 2u);
    auto last = dialogs.Of(ui::DialogKind::MessageBox).back();
    EXPECT_EQ(last.Text, "Search text \"four\" not found.");
    EXPECT_EQ(last.Caption, "Tarrow Message");
    dialogs.InputAnswers = {std::nullopt};
    dlg->SearchBtnClick(); // cancelled: nothing
    // The count of messages stays at 2, so the cancelled search said nothing.
    EXPECT_EQ(dialogs.Of(ui::DialogKind::MessageBox).size(), 2u);
}

// Text outside ASCII: the search finds it, and selects the place in
// characters whatever the bytes before it.
TEST_F(Editor, SearchFindsNonAsciiTextAtItsPlace)
{
    // "Grüße ☕😀 Köln köln"
    Open(Write("u.txt", "Gr\xC3\xBC\xC3\x9F"
                        "e \xE2\x98\x95\xF0\x9F\x98\x80 K\xC3\xB6ln k\xC3\xB6ln"));
    // The capitals L and N match by ASCII folding, while the "ö" must be the same in both texts.
    dialogs.InputAnswers = {std::string("K\xC3\xB6LN")};
    dlg->SearchBtnClick();
    QTextCursor c = dlg->EditWindow->textCursor();
    // The first "K" is at byte 16 but at position 10 in the editor, which counts UTF-16 units.
    // Five letters, a blank, one unit for the cup, two for the face and another blank come before
    // it.
    EXPECT_EQ(c.selectionStart(), 10); // the emoji is two units
    EXPECT_EQ(c.selectedText(), QString::fromUtf8("K\xC3\xB6ln"));
    dlg->AgainBtnClick();
    c = dlg->EditWindow->textCursor();
    EXPECT_EQ(c.selectionStart(), 15);
    EXPECT_EQ(c.selectedText(), QString::fromUtf8("k\xC3\xB6ln"));
}

TEST_F(Editor, SpellCheckOnASmallDictionary)
{
    // TARROW_SOURCE_DIR must be set in the environment, because a std::string cannot be made from
    // a null pointer.
    const std::string fixtures =
        std::string(std::getenv("TARROW_SOURCE_DIR")) + "/tests/platform/ui/fixtures/";
    dlg->Speller = std::make_unique<ui::HunspellChecker>(
        fixtures + "small.aff", fixtures + "small.dic", AppDir + "USERDCT.TXT");
    ScriptedSpell prompt;
    // The replies are used in the order of the questions: "helo" is replaced, then "Tarrow" is
    // added to the user dictionary.
    prompt.Replies = {{ui::SpellAction::Replace, "hello"}, {ui::SpellAction::Add, {}}};
    dlg->SpellPromptOverride = &prompt;
    Open(Write("sp.txt", "helo the Tarrow fox"));
    QTextCursor c = dlg->EditWindow->textCursor();
    // The first call sets the anchor and the second moves the caret alone. "Tarrow" fills
    // positions 9 to 14, so the selection ends at 15.
    c.setPosition(9);
    c.setPosition(15, QTextCursor::KeepAnchor); // "Tarrow" selected
    dlg->EditWindow->setTextCursor(c);

    // Ctrl+S is the spell check here, not a save.
    QAction *spell = dlg->MainMenu1->findChild<QAction *>("CheckSpelling1");
    ASSERT_NE(spell, nullptr);
    EXPECT_EQ(spell->shortcut(), QKeySequence("Ctrl+S"));
    spell->trigger();
    // "helo" lies outside the selection and is still asked about, so the check covers the whole
    // text.
    EXPECT_EQ(prompt.Asked, (std::vector<std::string>{"helo", "Tarrow"}));
    EXPECT_EQ(dlg->Text(), "hello the Tarrow fox");
    EXPECT_EQ(Slurp(DocDir + "sp.txt"), "helo the Tarrow fox"); // not saved
    EXPECT_EQ(Slurp(AppDir + "USERDCT.TXT"), "Tarrow\r\n");
    // The anchor and caret come back as the same numbers, although "hello" made the text one
    // character longer.
    EXPECT_EQ(dlg->EditWindow->textCursor().anchor(), 9);
    EXPECT_EQ(dlg->EditWindow->textCursor().position(), 15);
}

TEST_F(Editor, UserDictionaryFoundWhateverTheLetterCaseOfItsName)
{
    // The system's English dictionary and a user dictionary copied from
    // elsewhere under a lower-case name: its words are known.
    if (!std::filesystem::exists("/usr/share/hunspell/en_US.dic"))
        GTEST_SKIP() << "no English dictionary installed";
    // No Speller is set in this test, so the editor has to find both dictionaries itself.
    // "Tarrowish" is known from this file alone.
    std::ofstream(AppDir + "userdct.txt", std::ios::binary) << "Tarrowish\r\n";
    ScriptedSpell prompt;
    dlg->SpellPromptOverride = &prompt;
    Open(Write("words.txt", "the Tarrowish fox"));
    dlg->SpellBtnClick();
    EXPECT_TRUE(prompt.Asked.empty());
    // The lower-case file must be used as it is, without a second one being made under the
    // upper-case name.
    EXPECT_FALSE(std::filesystem::exists(AppDir + "USERDCT.TXT"));
}

TEST_F(Editor, ToolbarAndMenusReachTheHandlers)
{
    // The lookup goes by object name, so renaming a button's object breaks this test even if the
    // member keeps its name.
    const char *buttons[] = {"SaveBtn",   "SaveAsBtn", "CutBtn",   "CopyBtn",
                             "PasteBtn",  "UndoBtn",   "RedoBtn",  "WWBtn",
                             "SearchBtn", "AgainBtn",  "SpellBtn", "ExitBtn"};
    for (const char *b : buttons)
        EXPECT_NE(dlg->findChild<QToolButton *>(b), nullptr) << b;
    EXPECT_EQ(dlg->SaveBtn->toolTip(), "Save");
    EXPECT_EQ(dlg->AgainBtn->toolTip(), "Search again");
    struct Item {
        const char *name, *keys;
    } items[] = {{"Undo1", "Ctrl+Z"}, {"Redo1", "Shift+Ctrl+Z"}, {"Cut1", "Ctrl+X"},
                 {"Copy1", "Ctrl+C"}, {"Paste1", "Ctrl+V"},      {"Find1", "Ctrl+F"},
                 {"FindAgain1", "F3"}};
    for (const Item &i : items) {
        QAction *a = dlg->findChild<QAction *>(i.name);
        ASSERT_NE(a, nullptr) << i.name;
        EXPECT_EQ(a->shortcut(), QKeySequence(i.keys)) << i.name;
    }
    Open("");
    TypeText("abc");
    // Cut works on the selection, so the text has to be selected first. The paste then takes the
    // text back from the clipboard.
    dlg->EditWindow->selectAll();
    dlg->CutBtn->click();
    EXPECT_EQ(dlg->Text(), "");
    dlg->PasteBtn->click();
    EXPECT_EQ(dlg->Text(), "abc");
    // The paste is one undo step, so a single Undo empties the editor and a single Redo brings the
    // whole text back.
    dlg->UndoBtn->click();
    EXPECT_EQ(dlg->Text(), "");
    dlg->RedoBtn->click();
    EXPECT_EQ(dlg->Text(), "abc");
}

} // namespace
