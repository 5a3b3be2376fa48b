// Spell checking over a small dictionary of the tests' own: the checker and
// its user dictionary, the words of a text, the walk over a text's
// misspelled words with each answer, and a whole document as one undo step.
#include "platform/ui/qtext.h"
#include "platform/ui/spelling.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTextDocument>
#include <QTimer>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// The application is made on the first call and is not deleted. QApplication keeps references to
// argc and argv for as long as it lives, so both are static too.
QApplication &App()
{
    static int argc = 1;
    static char name[] = "test_spelling";
    static char *argv[] = {name, nullptr};
    static QApplication *app = new QApplication(argc, argv);
    return *app;
}

std::string Fixture(const char *name)
{
    // With TARROW_SOURCE_DIR unset the path starts at the current directory, so the tests must
    // then run from the top of the source tree.
    const char *src = std::getenv("TARROW_SOURCE_DIR");
    return std::string(src ? src : ".") + "/tests/platform/ui/fixtures/" + name;
}

std::string Slurp(const std::string &path)
{
    // Binary mode keeps CR LF as the two bytes it is, which the tests compare. A file that cannot
    // be opened gives an empty string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class Spelling : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        // mkdtemp writes the folder's real name over the X's, so this must be an array of its own
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/tarrow-spell-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        user = dir + "/USERDCT.TXT";
    }
    void TearDown() override { fs::remove_all(dir); }
    // Each call builds a new checker over the same user dictionary path. A second checker thus
    // knows an added word only from what the first one left on disk.
    std::unique_ptr<ui::HunspellChecker> Open()
    {
        return std::make_unique<ui::HunspellChecker>(Fixture("small.aff"), Fixture("small.dic"),
                                                     user);
    }
    std::string dir, user;
};

// Answers from a queue; Stop once it is empty. Records every question.
class ScriptedPrompt : public ui::SpellPrompt {
public:
    std::deque<ui::SpellReply> Replies;
    std::vector<ui::SpellQuestion> Asked;
    ui::SpellReply Ask(const ui::SpellQuestion &q) override
    {
        // The question is kept before the queue is looked at, so one that gets the fallback Stop
        // is counted too.
        Asked.push_back(q);
        if (Replies.empty())
            return {ui::SpellAction::Stop, {}};
        ui::SpellReply r = Replies.front();
        Replies.pop_front();
        return r;
    }
};

TEST_F(Spelling, ChecksAndSuggestsInUtf8)
{
    auto s = Open();
    EXPECT_TRUE(s->Check("hello"));
    EXPECT_TRUE(s->Check("worlds")); // through the affix rule
    EXPECT_FALSE(s->Check("wrold"));
    EXPECT_TRUE(s->Check("caf\xC3\xA9"));
    EXPECT_TRUE(s->Check("caf\xE9")); // a word written before, in Windows-1252
    EXPECT_FALSE(s->Check("cafe"));
    auto sug = s->Suggest("cafe", 15);
    ASSERT_FALSE(sug.empty());
    EXPECT_EQ(sug.front(), "caf\xC3\xA9");
    EXPECT_EQ(s->Suggest("wrold", 15).front(), "world");
    // A limit of 0 gives no suggestions, even for a word that has some.
    EXPECT_TRUE(s->Suggest("wrold", 0).empty());
}

TEST_F(Spelling, UserDictionaryKeepsAddedWords)
{
    {
        auto s = Open();
        EXPECT_FALSE(s->Check("Tarrow"));
        s->AddToUserDictionary("Tarrow");
        s->AddToUserDictionary("na\xC3\xAFve");
        EXPECT_TRUE(s->Check("Tarrow"));
    }
    // Added words are written one per line in the order they came, in UTF-8 and ending in CR LF.
    EXPECT_EQ(Slurp(user), "Tarrow\r\nna\xC3\xAFve\r\n");
    auto again = Open();
    EXPECT_TRUE(again->Check("Tarrow"));
    EXPECT_TRUE(again->Check("na\xC3\xAFve"));
    // A user dictionary written before, in Windows-1252, still counts.
    std::ofstream(user, std::ios::binary) << "r\xE9sum\xE9\r\n";
    // The temporary stream above closes its file at the end of its own statement, so the bytes are
    // on disk when this checker reads them. It also emptied the file first: the words added
    // earlier are gone.
    EXPECT_TRUE(Open()->Check("r\xC3\xA9sum\xC3\xA9"));
}

TEST_F(Spelling, MissingDictionaryAndUnwritableUserDictionaryAreErrors)
{
    EXPECT_THROW(ui::HunspellChecker(dir + "/none.aff", dir + "/none.dic", user), ui::ESpellError);
    // The user dictionary's folder does not exist. Construction must still succeed, so that
    // checking works without a writable place; only adding a word throws.
    ui::HunspellChecker s(Fixture("small.aff"), Fixture("small.dic"), dir + "/no/such/USERDCT.TXT");
    EXPECT_THROW(s.AddToUserDictionary("Tarrow"), ui::ESpellError);
}

TEST(SpellWords, WordsOfAText)
{
    // An apostrophe counts inside a word but not around it, addresses drop out whole, and so does
    // a word with a digit in it: "3rd abc123 route66 x2 ok" leaves just "ok". Some literals are
    // split because a hex escape takes every hex digit after it: "\x9F" followed directly by "e"
    // would be read as one escape.
    struct Case {
        std::string text;
        std::vector<std::string> words;
    } cases[] = {
        {"Hello, world!", {"Hello", "world"}},
        {"don't 'quoted' it's", {"don't", "quoted", "it's"}},
        {"mail me at ann@example.com or see http://x.org/path www.site.com now",
         {"mail", "me", "at", "or", "see", "now"}},
        {"3rd abc123 route66 x2 ok", {"ok"}},
        {"caf\xC3\xA9 na\xC3\xAFve", {"caf\xC3\xA9", "na\xC3\xAFve"}},
        // Letters of any script; signs and emoji are no letters.
        {"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xE2\x82\xAC"
         "5 "
         "Stra\xC3\x9F"
         "e\xF0\x9F\x98\x80ok",
         {"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82",
          "Stra\xC3\x9F"
          "e",
          "ok"}},
        // Text in the old code page: a byte a character.
        {"caf\xE9 na\xEFve", {"caf\xE9", "na\xEFve"}},
        {"line one\r\nline-two", {"line", "one", "line", "two"}},
        {"", {}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> got;
        // Pos and Len count bytes, not characters. In the UTF-8 text "café naïve" the first word
        // is 5 bytes long and the second starts at byte 6.
        for (const ui::WordSpan &w : ui::Words(c.text))
            got.push_back(c.text.substr(w.Pos, w.Len));
        EXPECT_EQ(got, c.words) << c.text;
    }
}

TEST_F(Spelling, WalkAnswersEachMisspelledWord)
{
    auto s = Open();
    ui::SpellSession walk(*s);
    walk.Start("helo wrold, helo again; the fox\nbrwn letter");
    // The calls go round in this order: Next finds a misspelled word, Question describes it, Apply
    // answers it. Next returns false when no such word is left.
    ASSERT_TRUE(walk.Next());
    ui::SpellQuestion q = walk.Question();
    EXPECT_EQ(q.Word, "helo");
    EXPECT_EQ(q.Suggestions.front(), "hello");
    EXPECT_EQ(q.Line, "helo wrold, helo again; the fox");
    ASSERT_TRUE(walk.Apply({ui::SpellAction::ReplaceAll, "hello"}));
    ASSERT_TRUE(walk.Next());
    EXPECT_EQ(walk.Question().Word, "wrold");
    // Earlier answers move the later words: once "helo" has become "hello", "wrold" starts at byte
    // 6 instead of 5, and the replacement must land there.
    ASSERT_TRUE(walk.Apply({ui::SpellAction::Replace, "world"}));
    ASSERT_TRUE(walk.Next()); // the second "helo" was replaced on the way
    EXPECT_EQ(walk.Question().Word, "again");
    ASSERT_TRUE(walk.Apply({ui::SpellAction::Add, {}}));
    ASSERT_TRUE(walk.Next());
    EXPECT_EQ(walk.Question().Word, "brwn");
    EXPECT_EQ(walk.Question().Line, "brwn letter");
    ASSERT_TRUE(walk.Apply({ui::SpellAction::Skip, {}}));
    EXPECT_FALSE(walk.Next());
    EXPECT_EQ(walk.Text(), "hello world, hello again; the fox\nbrwn letter");
    EXPECT_TRUE(s->Check("again"));
    EXPECT_EQ(Slurp(user), "again\r\n");
}

TEST_F(Spelling, SkipAllAndStop)
{
    auto s = Open();
    ui::SpellSession walk(*s);
    walk.Start("zzz the zzz yyy zzz");
    ASSERT_TRUE(walk.Next());
    // One answer settles all three "zzz". The next question is "yyy", since "the" is spelled
    // right.
    ASSERT_TRUE(walk.Apply({ui::SpellAction::SkipAll, {}}));
    ASSERT_TRUE(walk.Next());
    EXPECT_EQ(walk.Question().Word, "yyy");
    // Apply returns false on Stop, which tells the caller to end its loop.
    EXPECT_FALSE(walk.Apply({ui::SpellAction::Stop, {}}));
    EXPECT_FALSE(s->Check("zzz")); // skipping is for this walk only
    EXPECT_TRUE(walk.Changes().empty());
}

TEST_F(Spelling, DocumentChangesAreOneUndoStep)
{
    auto s = Open();
    QTextDocument doc;
    // Characters of more than one byte before the words: the places in the
    // document are counted in characters.
    doc.setPlainText(ui::ToQ("\xE2\x98\x95 helo wrold\n\xF0\x9F\x98\x80 cafe helo"));
    ScriptedPrompt p;
    p.Replies = {{ui::SpellAction::ReplaceAll, "hello"},
                 {ui::SpellAction::Replace, "world"},
                 {ui::SpellAction::Replace, "caf\xC3\xA9"}};
    // Three questions make four changes, because ReplaceAll also covers the second "helo". Places
    // must be converted from bytes to the document's UTF-16 units: the first "helo" is at byte 4
    // but at position 2, and the emoji on the second line takes four bytes but two units.
    EXPECT_EQ(ui::CheckSpelling(doc, *s, p), 4);
    EXPECT_EQ(ui::FromQ(doc.toPlainText()),
              "\xE2\x98\x95 hello world\n\xF0\x9F\x98\x80 caf\xC3\xA9 hello");
    // This is an ASSERT because the next line indexes the third question.
    ASSERT_EQ(p.Asked.size(), 3u);
    EXPECT_EQ(p.Asked[2].Word, "cafe");
    doc.undo();
    EXPECT_EQ(ui::FromQ(doc.toPlainText()), "\xE2\x98\x95 helo wrold\n\xF0\x9F\x98\x80 cafe helo");
}

TEST_F(Spelling, DialogAnswersWithTheChosenSuggestion)
{
    auto s = Open();
    ui::SpellDialog dlg;
    ui::SpellQuestion q;
    q.Word = "wrold";
    q.Suggestions = s->Suggest("wrold", 15);
    q.Line = "a wrold";
    // The timer is set before Ask because Ask returns only when the dialog is answered. The lambda
    // runs inside the dialog's event loop, with the question already shown and the first
    // suggestion filled in.
    QTimer::singleShot(0, &dlg, [&] {
        EXPECT_EQ(dlg.ReplaceWith->text(), "world");
        EXPECT_EQ(dlg.Suggestions->count(), int(q.Suggestions.size()));
        // A text typed over the suggestion is what the reply must carry.
        dlg.ReplaceWith->setText("whirled");
        dlg.ReplaceAllBtn->click();
    });
    ui::SpellReply r = dlg.Ask(q);
    EXPECT_EQ(r.Action, ui::SpellAction::ReplaceAll);
    EXPECT_EQ(r.Replacement, "whirled");
    // Closing the dialog without choosing an answer counts as Stop. The same dialog is asked a
    // second time, so its earlier ReplaceAll must not linger.
    QTimer::singleShot(0, &dlg, [&] { dlg.reject(); });
    EXPECT_EQ(dlg.Ask(q).Action, ui::SpellAction::Stop);
}

} // namespace
