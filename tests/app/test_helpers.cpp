// The shared application helpers.
#include "app/helpers.h"
#include "mail/msmsg.h"
#include "mail/mswriter.h"
#include "platform/os/clock.h"
#include "platform/os/datetime.h"
#include "platform/os/oserror.h"
#include "platform/os/registry.h"
#include "platform/ui/scripteddialogs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// Binary mode keeps the \r\n pairs that the log tests compare byte for byte. A file that can't be
// opened gives an empty string, so a missing file shows up as a failed comparison.
std::string ReadAll(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// A program folder and a registry store of its own for every test.
class Helpers : public ::testing::Test {
protected:
    // Runs before each test body. The folder helpers work from global variables and the
    // environment, so both are pointed at a fresh folder here before a test calls any Init
    // function.
    void SetUp() override
    {
        // mkdtemp writes the unique name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/tarrow-app-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        setenv("TARROW_HOME", (root + "/home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root + "/cfg").c_str(), 1);
        // These globals outlive a test. The message box test, for one, leaves WindowShown false,
        // which would silence the boxes of a later test.
        WindowShown = true;
        NewMailSound.clear();
        PasswordKey.clear();
        // A strict umask: the modes the helpers give are exact.
        oldMask = ::umask(077);
    }
    void TearDown() override
    {
        ::umask(oldMask);
        fs::remove_all(root);
    }
    // Has no trailing slash; tests add "/home" and the like themselves.
    std::string root;
    // The umask belongs to the whole process, so the earlier one is kept here and put back in
    // TearDown.
    mode_t oldMask = 0;
};

// ------------------------------------------------------------------ folders

TEST_F(Helpers, FoldersAreCreatedOnceAndFoundInAnyCase)
{
    // With "documents" already there, DocDir has to take over that spelling, while the folders
    // that don't exist yet get the helpers' own spelling.
    fs::create_directories(root + "/home/documents"); // spelled in lower case already
    InitDataDir();
    InitDocDirs();
    InitFileReqDir();
    InitAttachDir();
    EXPECT_EQ(AppDir, root + "/home/");
    EXPECT_EQ(DataDir, root + "/home/DataBase/");
    EXPECT_EQ(DocDir, root + "/home/documents/");
    EXPECT_EQ(TempDir, root + "/home/Temp/");
    EXPECT_EQ(FileReqDir, root + "/home/FileReq/");
    EXPECT_EQ(AttachDir, root + "/home/Attachments/");
    // DocDir is left out because the test made that folder itself, so its mode says nothing about
    // the helpers.
    for (const std::string &d : {DataDir, TempDir, FileReqDir, AttachDir}) {
        struct stat st {};
        ASSERT_EQ(stat(d.c_str(), &st), 0) << d;
        // Under the umask 077 a plain mkdir with 0770 would leave 0700, so this passes only if the
        // helper gets its mode in spite of the umask.
        EXPECT_EQ(st.st_mode & 0777, 0770u) << d;
    }
    EXPECT_FALSE(fs::exists(root + "/home/Documents"));
}

TEST_F(Helpers, AFolderThatCannotBeCreatedRaises)
{
    fs::create_directories(root + "/home");
    // The name differs from "DataBase" only in letter case, so the search in any case finds it,
    // but a plain file can't serve as the folder. The temporary stream is closed at the end of
    // this statement, before InitDataDir looks.
    std::ofstream(root + "/home/database") << "a file in the way";
    EXPECT_THROW(InitDataDir(), os::EInOutError);
}

// ------------------------------------------------------------ message boxes

TEST_F(Helpers, MessageBoxesCutTheTextAndStaySilentWhileMinimised)
{
    ui::ScriptedDialogs fake;
    // Declared after the fake, so it is destroyed first and never refers to a dead object.
    ui::ScopedDialogs use(fake);
    std::string longText(200, 'e');
    ShowErrorBox(longText);
    ShowInfoBox("Done.");
    ShowErrorText(longText + "\n" + longText); // a list is shown whole
    WindowShown = false;
    ShowErrorBox("lost");
    ShowInfoBox("lost");
    ShowErrorText("lost");
    // Six calls were made, but the three with WindowShown false must leave no record. ASSERT stops
    // the test here if the count is wrong, before the indexing below.
    ASSERT_EQ(fake.Calls.size(), 3u);
    // The 200 characters are cut to 127. ShowErrorText, checked as the third call, keeps all 401.
    EXPECT_EQ(fake.Calls[0].Text, std::string(127, 'e'));
    EXPECT_EQ(fake.Calls[0].Caption, "Tarrow Error");
    EXPECT_EQ(fake.Calls[0].Icon, ui::MsgIcon::Error);
    EXPECT_EQ(fake.Calls[0].Buttons, ui::MsgButtons::Ok);
    EXPECT_EQ(fake.Calls[1].Text, "Done.");
    EXPECT_EQ(fake.Calls[1].Caption, "Tarrow Message");
    EXPECT_EQ(fake.Calls[1].Icon, ui::MsgIcon::Information);
    EXPECT_EQ(fake.Calls[2].Text, longText + "\n" + longText);
    EXPECT_EQ(fake.Calls[2].Caption, "Tarrow Error");
}

// --------------------------------------------------------------------- logs

class Logs : public Helpers {
protected:
    // The base SetUp has to come first: InitDocDirs reads the home folder from the environment set
    // there, and the logs are written to the DocDir it fills in.
    void SetUp() override
    {
        Helpers::SetUp();
        InitDocDirs();
        // Chosen to show the stamp's format: hour 15 becomes "3 ... PM", day and hour have no
        // leading zero, but minutes and seconds do ("04:05").
        clock.LocalNow = os::EncodeDateTime(2026, 12, 7, 15, 4, 5);
    }
    os::FixedClock clock;
    // Has to stay below clock: members are built in this order and destroyed in reverse, so the
    // clock exists for as long as it is in use.
    os::ScopedClock useClock{clock};
};

TEST_F(Logs, KilledMailLogAddsABlankLineAfterEntriesInAnExistingFile)
{
    // This call creates the file and writes just the entry. The next one finds the file in place,
    // so its entry is followed by a line holding a single space.
    LogKilledMail("first");
    EXPECT_EQ(ReadAll(DocDir + "Killed Mail.log"), "12/7/2026 3:04:05 PM: first\r\n");
    LogKilledMail("second");
    EXPECT_EQ(ReadAll(DocDir + "Killed Mail.log"),
              "12/7/2026 3:04:05 PM: first\r\n12/7/2026 3:04:05 PM: second\r\n \r\n");
}

TEST_F(Logs, SentMailLogWritesOneLineEachTime)
{
    LogSentMail("one");
    LogSentMail("two");
    EXPECT_EQ(ReadAll(DocDir + "SendMail.log"),
              "12/7/2026 3:04:05 PM: one\r\n12/7/2026 3:04:05 PM: two\r\n");
    struct stat st {};
    ASSERT_EQ(stat((DocDir + "SendMail.log").c_str(), &st), 0);
    // Group read and write must survive the strict umask, as for the folders.
    EXPECT_EQ(st.st_mode & 0777, 0660u);
}

TEST_F(Logs, ControlCharactersCannotForgeLines)
{
    LogSentMail("550 no\r\n12/7/2026 3:04:05 PM: forged\x1b[2J\x7f\tend");
    EXPECT_EQ(ReadAll(DocDir + "SendMail.log"),
              "12/7/2026 3:04:05 PM: 550 no??12/7/2026 3:04:05 PM: forged?[2J?\tend\r\n");
}

TEST_F(Logs, ALogInAnotherLetterCaseIsTheSameLog)
{
    // The log is looked up without regard to case, so the entry is appended to this file and no
    // second one appears beside it.
    std::ofstream(DocDir + "sendmail.LOG") << "old\r\n";
    LogSentMail("new");
    EXPECT_EQ(ReadAll(DocDir + "sendmail.LOG"), "old\r\n12/7/2026 3:04:05 PM: new\r\n");
    EXPECT_FALSE(fs::exists(DocDir + "SendMail.log"));
}

TEST_F(Logs, ALogThatCannotBeCreatedRaises)
{
    // Only the log file is created on demand, not its folder, so a missing folder has to end in an
    // exception.
    DocDir = root + "/missing/";
    EXPECT_THROW(LogSentMail("x"), os::EInOutError);
}

// ----------------------------------------------------------- new-mail alert

TEST_F(Helpers, NewMailBeepsOrPlaysTheSound)
{
    ui::ScriptedDialogs fake;
    ui::ScopedDialogs use(fake);
    // NewMailSound is still empty from SetUp, which selects the beep; once it holds a path, that
    // file is played instead.
    NotifyNewMail();
    NewMailSound = "/sounds/ding.wav";
    NotifyNewMail();
    ASSERT_EQ(fake.Calls.size(), 2u);
    EXPECT_EQ(fake.Calls[0].Kind, ui::DialogKind::Beep);
    EXPECT_EQ(fake.Calls[0].Beep, ui::BeepKind::Question);
    EXPECT_EQ(fake.Calls[1].Kind, ui::DialogKind::PlaySound);
    EXPECT_EQ(fake.Calls[1].Text, "/sounds/ding.wav");
}

// ---------------------------------------------------------- address strings

TEST(Addresses, PickedApart)
{
    // Without an @ the whole address counts as the domain and the user is empty, as for "nobody".
    // With several, the first one splits: "x@y@z" gives user "x" and domain "y@z". The name may
    // come from quotes, parentheses, the text before the angle brackets or the text after a bare
    // address.
    struct Case {
        std::string text, address, user, domain, name;
    } cases[] = {
        {"\"John Smith\" <john@example.com>", "john@example.com", "john", "example.com",
         "John Smith"},
        {"john@example.com (John Smith)", "john@example.com", "john", "example.com", "John Smith"},
        {"john@example.com", "john@example.com", "john", "example.com", ""},
        {"John Smith <john@example.com>", "john@example.com", "john", "example.com", "John Smith"},
        {"john smith", "john", "", "john", "smith"},
        {"nobody", "nobody", "", "nobody", ""},
        {"", "", "", "", ""},
        {"<a@b>", "a@b", "a", "b", ""},
        {"x@y@z w", "x@y@z", "x", "y@z", "w"},
        {"\t\"Ann\"\x01 <ann@host>\r", "ann@host", "ann", "host", "Ann"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ExtractAddress(c.text), c.address) << c.text;
        EXPECT_EQ(ExtractUser(c.text), c.user) << c.text;
        EXPECT_EQ(ExtractDomain(c.text), c.domain) << c.text;
        EXPECT_EQ(ExtractName(c.text), c.name) << c.text;
    }
}

TEST(Addresses, LongTextsAndTheDomainLimit)
{
    std::string domain(150, 'd');
    // The domain is cut to 99 characters whether or not a user precedes it. Names and StripChars
    // results have no such limit at 300 characters and more.
    EXPECT_EQ(ExtractDomain("u@" + domain), std::string(99, 'd'));
    EXPECT_EQ(ExtractDomain(domain), std::string(99, 'd'));
    std::string name(300, 'n');
    EXPECT_EQ(ExtractName("\"" + name + "\" <a@b>"), name);
    // The second argument is a set of characters to remove, not a substring: both parentheses go
    // although "()" never occurs in the text. An empty set removes nothing.
    EXPECT_EQ(StripChars(std::string(300, 'a') + "(b)" + std::string(300, 'c'), "()"),
              std::string(300, 'a') + "b" + std::string(300, 'c'));
    EXPECT_EQ(StripChars("abc", ""), "abc");
}

// ----------------------------------------------------------------- registry

TEST_F(Helpers, RegistryValuesReadBackAsWritten)
{
    // The smallest int is written as a subtraction because 2147483648 doesn't fit in an int. The
    // default 99 isn't in the list, so a read that falls back to it is noticed.
    for (int v : {0, 1, -1, 200, -32768, 2147483647, -2147483647 - 1}) {
        RegWriteInt("Main", "Top", v);
        EXPECT_EQ(RegReadInt("Main", "Top", 99), v);
    }
    RegWriteBool("Settings", "SafeExit", false);
    // The default is the opposite of the stored value, so a failed lookup can't pass. The changed
    // letter case shows that section and value names ignore case.
    EXPECT_FALSE(RegReadBool("settings", "safeexit", true));
    RegWriteBool("Settings", "SafeExit", true);
    EXPECT_TRUE(RegReadBool("SETTINGS", "SAFEEXIT", false));
    EXPECT_EQ(RegReadInt("Grid", "BarPos", 200), 200);
    EXPECT_TRUE(RegReadBool("Grid", "Missing", true));

    // The order is top, left, width, height; four different numbers reveal any swap.
    SaveFormPos(10, 20, 300, 400, "SendMail");
    EXPECT_EQ(RegReadInt("SendMail", "Top", 0), 10);
    EXPECT_EQ(RegReadInt("SendMail", "Left", 0), 20);
    EXPECT_EQ(RegReadInt("SendMail", "Width", 0), 300);
    EXPECT_EQ(RegReadInt("SendMail", "Height", 0), 400);
    // Stored as text under the program key.
    EXPECT_NE(ReadAll(root + "/cfg/tarrow/registry")
                  .find("[Software\\x5CFenwhistle\\x5CTarrow\\x5CMain]"),
              std::string::npos);
}

TEST(IntegerTexts, DecimalAndHex)
{
    // The whole text has to be a number: blanks, trailing letters and a bare sign or prefix are
    // refused. Hex may fill all 32 bits and is then read as signed, so 0xFFFFFFFF gives -1, while
    // decimal must lie within the int range and 2147483648 fails.
    struct Case {
        const char *text;
        bool ok;
        int value;
    } cases[] = {
        {"42", true, 42},
        {"-7", true, -7},
        {"+7", true, 7},
        {"0x1F", true, 31},
        {"0X1f", true, 31},
        {"0xFFFFFFFF", true, -1},
        {"", false, 0},
        {"abc", false, 0},
        {"12a", false, 0},
        {" 12", false, 0},
        {"0x", false, 0},
        {"0x1G", false, 0},
        {"2147483648", false, 0},
        {"-2147483648", true, -2147483647 - 1},
        {"0x100000000", false, 0},
        {"-", false, 0},
    };
    for (const Case &c : cases) {
        // A value no case expects, so reporting success without storing a result is caught.
        int v = 12345;
        EXPECT_EQ(ParseIntText(c.text, v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

TEST_F(Helpers, RegistryTextThatIsNoNumberGivesTheDefault)
{
    // Written straight to the store because RegWriteInt can only write numbers. The path must be
    // the one RegReadInt uses: a value it can't find would give the same default and the test
    // would prove nothing.
    os::RegistryStore::ForUser().Write(std::string(RegistryRoot) + "Grid", "Col0", "wide");
    EXPECT_EQ(RegReadInt("Grid", "Col0", 40), 40);
    EXPECT_TRUE(RegReadBool("Grid", "Col0", true));
}

// -------------------------------------------------------- stored passwords

TEST(Scramble, RoundTripAndEmptyInputs)
{
    const std::string key = "\x85\x9A\x81";
    // The last string meets the key's own bytes: taken backwards, the key lines up 0x9A with 0x9A
    // in second place, which is the case where a plain XOR would give zero.
    for (std::string s : {std::string("secret"), std::string("a"), std::string(128, 'p'),
                          std::string("\x85\x9A\x81\x85")}) {
        std::string sc = ScrambleStr(s, key);
        EXPECT_EQ(sc.size(), s.size());
        EXPECT_EQ(ScrambleStr(sc, key), s);
        EXPECT_EQ(sc.find('\0'), std::string::npos);
    }
    EXPECT_EQ(ScrambleStr("", key), "");
    EXPECT_EQ(ScrambleStr("secret", ""), "secret");
    // The key runs backwards from its last character.
    EXPECT_EQ(ScrambleStr("AAAA", "\x01\x02\x03"), "BC@B");
    // A character equal to its key character stays as it is.
    EXPECT_EQ(ScrambleStr("C", "\x01\x02\x43"), "C");
}

TEST(Scramble, NoPrintableCharacterBecomesABlankOrControlByte)
{
    // These key bytes have the top bit set and bits 5 and 6 clear, while a printable character has
    // at least one of those two set. The XOR therefore lies between 0xA0 and 0xFF: 0x20 with 0x80
    // gives 0xA0.
    for (int a = 0x80; a <= 0x9F; ++a) {
        std::string key(3, char(a));
        ASSERT_TRUE(IsValidPasswordKey(key));
        for (int c = 0x20; c <= 0x7E; ++c) {
            // Where char is signed, results from 0x80 up would be negative and fail the comparison
            // without this cast.
            unsigned char out =
                static_cast<unsigned char>(ScrambleStr(std::string(1, char(c)), key)[0]);
            EXPECT_GT(out, 0x20) << a << " " << c;
            EXPECT_NE(out, 0x7F);
        }
    }
    // A key needs exactly three bytes, each from 0x80 to 0x9F: the first has the wrong range, the
    // second is too short and the third ends one above the limit.
    EXPECT_FALSE(IsValidPasswordKey("abc"));
    EXPECT_FALSE(IsValidPasswordKey("\x80\x80"));
    EXPECT_FALSE(IsValidPasswordKey("\x80\x80\xA0"));
}

TEST_F(Helpers, PasswordKeyIsMadeOnceReadableByTheGroupAndKept)
{
    InitAppDir();
    LoadPasswordKey();
    std::string first = PasswordKey;
    EXPECT_TRUE(IsValidPasswordKey(first));
    struct stat st {};
    ASSERT_EQ(stat(PasswordKeyFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // Cleared so that the second load has to take the key from the file and not from memory.
    PasswordKey.clear();
    LoadPasswordKey();
    EXPECT_EQ(PasswordKey, first);
    EXPECT_EQ(ReadAll(AppDir + "password.key"), first);
}

TEST_F(Helpers, ADamagedPasswordKeyIsNeverReplaced)
{
    InitAppDir();
    // Seven bytes can't be a key. The file must stay as it is, because a new key could not
    // unscramble passwords stored under the old one.
    std::ofstream(AppDir + "password.key") << "toolong";
    EXPECT_THROW(LoadPasswordKey(), os::EInOutError);
    EXPECT_EQ(ReadAll(AppDir + "password.key"), "toolong");
}

TEST(TrimBlanksTest, OnlyBlanks)
{
    EXPECT_EQ(TrimBlanks("  a b  "), "a b");
    EXPECT_EQ(TrimBlanks("\ta\t"), "\ta\t");
    EXPECT_EQ(TrimBlanks("   "), "");
}

// ------------------------------------------------------- pass-phrase cipher

TEST(CryptLineTest, KnownVectors)
{
    // The vectors fit 254 minus the upper-case phrase character minus the line character, modulo
    // 256. For "A" with "a" that is 254 - 65 - 65 = 124, the '|'. For "AB" with "xy", 'Y' comes
    // first: 254 - 89 - 65 = 100, then 254 - 88 - 66 = 100, twice 'd'.
    struct Case {
        std::string line, phrase, out;
    } cases[] = {
        {"A", "a", "|"},
        {"AB", "xy", "dd"},                  // the phrase runs from its last character
        {"\xBD", "A", std::string(1, '\0')}, // zero bytes are possible
        {"", "key", ""},
        {"abc", "K", "RQP"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CryptLine(c.line, c.phrase), c.out) << c.line;
}

TEST(CryptLineTest, SelfInverseCaseBlindAndLinesIndependent)
{
    std::string line;
    for (int i = 0; i < 256; ++i)
        line += char(i);
    const std::string phrase = "Open Sesame 42";
    std::string enc = CryptLine(line, phrase);
    EXPECT_EQ(enc.size(), line.size());
    EXPECT_EQ(CryptLine(enc, phrase), line);
    EXPECT_EQ(CryptLine(line, "OPEN SESAME 42"), enc);
    // A repeated call gives the same bytes, so no position in the phrase is carried over from one
    // line to the next.
    EXPECT_EQ(CryptLine(line, phrase), enc);
    // Any byte can come out, line breaks and zero included.
    std::string one = CryptLine(line, "a");
    // A one-character phrase maps the 256 different inputs to 256 different outputs, so these
    // three must be among them.
    std::set<char> seen(one.begin(), one.end());
    EXPECT_TRUE(seen.count('\r') && seen.count('\n') && seen.count('\0'));
}

// ------------------------------------------------------------- unique names

TEST(UniqueId, FollowsTheClock)
{
    os::FixedClock clock;
    clock.UtcNow = os::EncodeDateTime(2026, 12, 17, 3, 4, 5, 678);
    clock.Tick = 0x12345678;
    clock.TickStep = 1;
    os::ScopedClock use(clock);
    // The id is eight upper-case hex digits with the extension added unchanged. The clock is
    // fixed, so the expected value is exact.
    EXPECT_EQ(MakeUniqueId(".TXT"), "45CE5C8E.TXT");
    EXPECT_EQ(IntToHex8(0), "00000000");
    EXPECT_EQ(IntToHex8(0xDEADBEEF), "DEADBEEF");
}

TEST_F(Helpers, UniqueFilesNeverReplaceAnExistingFile)
{
    os::FixedClock clock;
    clock.UtcNow = os::EncodeDateTime(2026, 12, 17, 3, 4, 5, 678);
    clock.Tick = 0x12345678;
    os::ScopedClock use(clock); // every id the same: collisions guaranteed
    fs::create_directories(root + "/t");
    // With the clock standing still, this is the very name CreateUniqueFile would come to first.
    std::string taken = root + "/t/" + MakeUniqueId(".TXT");
    std::ofstream(taken) << "keep me";
    std::set<std::string> made;
    for (int i = 0; i < 3; ++i) {
        std::string p = CreateUniqueFile(root + "/t", ".TXT");
        EXPECT_NE(p, taken);
        // insert reports false for a name already in the set, so this checks that the calls don't
        // repeat one another either.
        EXPECT_TRUE(made.insert(p).second);
        EXPECT_TRUE(fs::exists(p));
        // Eight characters and the four of ".TXT": avoiding a collision must not lengthen the
        // name.
        EXPECT_EQ(fs::path(p).filename().string().size(), 12u);
        struct stat st {};
        ASSERT_EQ(stat(p.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0660u);
    }
    EXPECT_EQ(ReadAll(taken), "keep me");
    // A missing folder has to raise an exception and not be treated as one more name collision to
    // get past.
    EXPECT_THROW(CreateUniqueFile(root + "/nowhere", ".TXT"), os::EInOutError);
}

// ------------------------------------------------------------ token walker

TEST(Tokens, NextTokenWalksTheList)
{
    struct Case {
        std::string text;
        std::vector<std::string> tokens;
    } cases[] = {
        {"a|bb|c", {"a", "bb", "c"}},
        {"a|b|", {"a", "b", ""}}, // a last delimiter gives one more, empty token
        {"|x", {"", "x"}},
        {"single", {"single"}},
        {"||", {"", "", ""}},
        {"", {""}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> got;
        // Positions count from 1. Each call moves pos on to the next token and sets it to 0 after
        // the last, which is why the loop tests it at the end: even an empty text yields one empty
        // token.
        int pos = 1;
        std::string token = "junk";
        do {
            NextToken(c.text, '|', pos, token);
            got.push_back(token);
        } while (pos != 0 && got.size() < 10);
        EXPECT_EQ(got, c.tokens) << c.text;
    }
    // A position before the text ends the walk at once and clears the token. Position 4, one past
    // the end of "a|b", ends it too.
    int pos = -3;
    std::string token = "x";
    NextToken("a|b", '|', pos, token);
    EXPECT_EQ(pos, 0);
    EXPECT_EQ(token, "");
    pos = 4;
    NextToken("a|b", '|', pos, token);
    EXPECT_EQ(pos, 0);
}

TEST(Tokens, SafeCopyClamps)
{
    // The index counts from 1 and a smaller one is raised to 1 without shortening the count: index
    // 0 with count 2 gives "ab", not "a". A count running past the end is cut, and an index past
    // the end or a count of zero or less gives an empty string.
    struct Case {
        int index, count;
        const char *out;
    } cases[] = {
        {1, 3, "abc"}, {2, 2, "bc"}, {0, 2, "ab"}, {-5, 10, "abcde"}, {4, 10, "de"},
        {6, 1, ""},    {9, 1, ""},   {3, 0, ""},   {3, -2, ""},       {5, 1, "e"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SafeCopy("abcde", c.index, c.count), c.out) << c.index << "," << c.count;
    EXPECT_EQ(SafeCopy("", 1, 5), "");
}

TEST(Tokens, CharPosFromFindsFromStart)
{
    // The delimiters stand at 2 and 4. The start position itself is included, so 2 finds 2; starts
    // below 1 search from the beginning, and 0 means none was found.
    struct Case {
        int start, pos;
    } cases[] = {{1, 2}, {2, 2}, {3, 4}, {5, 0}, {0, 2}, {-1, 2}, {99, 0}};
    for (const Case &c : cases)
        EXPECT_EQ(CharPosFrom("a|b|c", '|', c.start), c.pos) << c.start;
}

TEST(UserName, IsTheSystemsLoginName)
{
    // The name depends on the account running the tests, so only its bounds can be checked.
    std::string name = GetNetUserName();
    EXPECT_FALSE(name.empty());
    EXPECT_LE(name.size(), 127u);
}

} // namespace

// ------------------------------------------------------------ the one clock

TEST(MailClock, DateHeaderReadsTheProgramClock)
{
    os::FixedClock fixed;
    fixed.LocalNow = os::EncodeDateTime(2026, 12, 17, 3, 55, 20);
    fixed.UtcNow = os::EncodeDateTime(2026, 12, 17, 2, 25, 20); // 90 minutes east
    os::ScopedClock use(fixed);
    // Makes the mail code take its time from the program clock, which is the fixed one here.
    InstallMailClock();

    ms::TmsMessage m;
    m.Sender().SetAddress("ann@example.org");
    m.Recipients().AddAddress("bob@example.org", "Bob");
    m.Body() = {"Hello."};
    ms::TMemoryStream out;
    m.SaveToStream(out);
    // The zone is local time minus UTC: 03:55:20 less 02:25:20 is 1:30, hence +0130. The line
    // breaks in the search text make sure the header is a complete line.
    EXPECT_NE(out.Bytes().find("\r\nDate:     Thu, 17 Dec 2026 03:55:20 +0130\r\n"),
              std::string::npos)
        << out.Bytes();

    // The clock is changed without installing it again, so MailNow has to read it afresh. UTC is
    // now ahead, which makes the zone negative, and the day of the month appears without a leading
    // zero.
    fixed.LocalNow = os::EncodeDateTime(2027, 1, 1, 0, 0, 5);
    fixed.UtcNow = os::EncodeDateTime(2027, 1, 1, 5, 0, 5); // 5 hours west
    const ms::TmsMailTime t = ms::MailNow();
    EXPECT_EQ(ms::FormatMailDate(t), "Fri, 1 Jan 2027 00:00:05 -0500");
    // The clock source is shared by the whole program, so it is reset here to keep this test's
    // setting from reaching later ones.
    ms::SetClockSource({});
}
