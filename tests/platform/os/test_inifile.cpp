// Settings files: lookups, defaults, numbers and in-place rewriting.
#include "platform/os/inifile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using os::IniFile;

namespace {

// Checks reading and rewriting of settings files against their exact bytes. Each test gets a
// folder of its own; Put lays down the raw text, an IniFile reads or changes it, and Get returns
// the bytes for comparison. Reads fall back to the caller's default, while writes either replace
// the file or throw EIniFileError. Several tests also count the folder's entries, so a temporary
// file left behind by a write would show.
class IniFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the X's, so it needs a writable buffer and not a
        // constant.
        std::string tmpl = (fs::temp_directory_path() / "inifile.XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        path = (fs::path(dir) / "TARROW.INI").string();
    }
    void TearDown() override { fs::remove_all(dir); }

    // The stream is a temporary: it is flushed and closed at the end of the statement, so the text
    // is on disk before an IniFile looks at it. Opening it also empties the file, so each Put
    // replaces the former content.
    void Put(const std::string &text) { std::ofstream(path, std::ios::binary) << text; }
    std::string Get() const
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    std::string dir, path;
};

TEST_F(IniFileTest, MissingFileSectionOrKeyGivesDefault)
{
    // This one object is used across the later Puts and sees their content, so lookups go to the
    // file as it is now and not to a copy taken at construction.
    IniFile ini(path);
    EXPECT_EQ(ini.ReadString("Settings", "DefaultFolder", "In Box"), "In Box");
    EXPECT_EQ(ini.ReadInteger("Settings", "Timer", 7), 7);
    EXPECT_TRUE(ini.ReadBool("Settings", "QuoteMsg", true));
    EXPECT_FALSE(ini.SectionExists("Settings"));
    EXPECT_FALSE(fs::exists(path)); // reading never creates the file

    Put("[Other]\r\nTimer=5\r\n");
    EXPECT_EQ(ini.ReadInteger("Settings", "Timer", 7), 7);
    // A key must match as a whole: TimerX does not answer for Timer.
    Put("[Settings]\r\nTimerX=5\r\n");
    EXPECT_EQ(ini.ReadInteger("Settings", "Timer", 7), 7);
    EXPECT_TRUE(ini.SectionExists("settings"));
    EXPECT_FALSE(ini.ValueExists("Settings", "Timer"));
}

TEST_F(IniFileTest, LookupRules)
{
    // The header with blanks inside and outside its brackets still opens the section found as
    // "settings". Its key appears in two spellings, to show that they count as the same key and
    // that the earlier line is used.
    Put("; comment line\r\n"
        "[Other]\r\n"
        "Key=other section\r\n"
        "  [ SETTINGS ]  \r\n"
        "  key =  first value  \r\n"
        "KEY=second value\r\n"
        "Empty=\r\n"
        "Quoted=\"  padded  \"\r\n"
        "Single='x'\r\n"
        "Half=\"x\r\n"
        "Eq=a=b\r\n"
        ";Hidden=1\r\n"
        "NoEquals\r\n"
        "[settings]\r\n"
        "Late=from the second section\r\n");
    IniFile ini(path);
    struct Case {
        const char *section, *key, *expected;
    } cases[] = {
        {"settings", "KEY", "first value"}, // case and blanks ignored, first key wins
        {"Other", "key", "other section"},
        {"Settings", "Empty", ""},            // present but empty: not the default
        {"Settings", "Quoted", "  padded  "}, // a matching pair of quotes is removed
        {"Settings", "Single", "x"},
        {"Settings", "Half", "\"x"},
        {"Settings", "Eq", "a=b"},      // the value is the rest of the line
        {"Settings", "Hidden", "dflt"}, // comments are no keys
        {"Settings", ";Hidden", "dflt"},
        {"Settings", "NoEquals", "dflt"},
        {"Settings", "Late", "dflt"}, // only the first section of a name counts
    };
    for (const auto &c : cases)
        EXPECT_EQ(ini.ReadString(c.section, c.key, "dflt"), c.expected)
            << c.section << "/" << c.key;
}

TEST_F(IniFileTest, NumbersAndBooleans)
{
    // Decimal numbers may have a sign and must fit 32 bits. Hexadecimal ones take no sign and are
    // read as a 32-bit pattern, so 0xFFFFFFFF gives -1. Their size is judged by value and not by
    // digit count: nine digits in 0x000000001 still give 1, while 0x100000000 is too large. Text
    // that is not wholly a number gives the default.
    struct Case {
        const char *text;
        // No row holds -7 as a readable number, so that result can only come from the default.
        int expected; // with default -7
    } cases[] = {
        {"300000", 300000},
        {"-12", -12},
        {"+12", 12},
        {"0", 0},
        {"0x1F", 31},
        {"0XfF", 255},
        {"0xFFFFFFFF", -1},
        {"0x7FFFFFFF", 2147483647},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"2147483648", -7},
        {"0x100000000", -7},
        {"0x", -7},
        {"12abc", -7},
        {"1.5", -7},
        {"abc", -7},
        {"", -7},
        {"- 1", -7},
        {"$10", -7},
        {"0x000000001", 1},
        {"-0x10", -7},
        {"0xG", -7},
        {"  42  ", 42}, // the value is trimmed
    };
    IniFile ini(path);
    for (const auto &c : cases) {
        Put(std::string("[S]\r\nN=") + c.text + "\r\n");
        EXPECT_EQ(ini.ReadInteger("S", "N", -7), c.expected) << "'" << c.text << "'";
    }
    // A boolean is read as a number: 0 in either notation is false and other numbers are true.
    // Words such as "yes" and "true" are no numbers and give the default, which is why "yes"
    // appears with both defaults.
    struct BoolCase {
        const char *text;
        bool dflt, expected;
    } bools[] = {
        {"1", false, true},  {"0", true, false},    {"2", false, true},     {"-1", false, true},
        {"yes", true, true}, {"yes", false, false}, {"true", false, false}, {"0x0", true, false},
    };
    for (const auto &c : bools) {
        Put(std::string("[S]\r\nB=") + c.text + "\r\n");
        EXPECT_EQ(ini.ReadBool("S", "B", c.dflt), c.expected) << c.text;
    }
}

TEST_F(IniFileTest, FirstWriteCreatesTheFileWithCrLf)
{
    IniFile ini(path);
    ini.WriteBool("Settings", "AutoCheck", true);
    ini.WriteInteger("Settings", "Timer", 300000);
    ini.WriteString("Encoding", "Attachments", "Mime");
    // A blank line is put before a new section, but not before the first one in an empty file.
    EXPECT_EQ(Get(), "[Settings]\r\nAutoCheck=1\r\nTimer=300000\r\n"
                     "\r\n[Encoding]\r\nAttachments=Mime\r\n");
    EXPECT_EQ(ini.ReadInteger("settings", "timer", 0), 300000);
}

TEST_F(IniFileTest, WriteKeepsEveryOtherLine)
{
    // The input has bare LF line ends on purpose: a rewrite gives the whole file CRLF, so other
    // lines keep their text but not their line ends.
    Put("; Tarrow settings\n"
        "[Settings]\n"
        "; how often\n"
        "timer = 60000\n"
        "AutoCheck=0\n"
        "\n"
        "; the composer\n"
        "[Encoding]\n"
        "Attachments=UU\n"
        "[Settings]\n"
        "Timer=1\n");
    IniFile ini(path);
    // The key keeps its lower-case spelling, but the blanks around the equals sign go: "timer =
    // 60000" becomes "timer=300000". The Timer in the second [Settings] section stays at 1, as
    // reads would not reach it either.
    ini.WriteInteger("SETTINGS", "Timer", 300000);       // in place, the file's spelling kept
    // The new line goes in after AutoCheck=0 and ahead of the blank line, so the comment above
    // [Encoding] stays next to its section.
    ini.WriteString("Settings", "WaveFile", "ding.wav"); // after the section's last entry
    ini.WriteString("Nist Locations", "Default", "time.example"); // new section at the end
    EXPECT_EQ(Get(), "; Tarrow settings\r\n"
                     "[Settings]\r\n"
                     "; how often\r\n"
                     "timer=300000\r\n"
                     "AutoCheck=0\r\n"
                     "WaveFile=ding.wav\r\n"
                     "\r\n"
                     "; the composer\r\n"
                     "[Encoding]\r\n"
                     "Attachments=UU\r\n"
                     "[Settings]\r\n"
                     "Timer=1\r\n"
                     "\r\n"
                     "[Nist Locations]\r\n"
                     "Default=time.example\r\n");

    // A section with no entries yet gets its first key right after the header.
    Put("[Empty]\r\n\r\n[Next]\r\nA=1\r\n");
    ini.WriteString("empty", "K", "v");
    EXPECT_EQ(Get(), "[Empty]\r\nK=v\r\n\r\n[Next]\r\nA=1\r\n");
}

TEST_F(IniFileTest, ValueIsOneLine)
{
    IniFile ini(path);
    // The value is cut at the first line break. Written whole, the rest would become a header and
    // a key of its own and switch AutoCheck on.
    ini.WriteString("Settings", "WaveFile", "a.wav\r\n[Settings]\r\nAutoCheck=1");
    // The length is given because a plain C string would already end at the zero byte: 4 + 1 + 6 =
    // 11 bytes. The write then cuts the value there.
    ini.WriteString("Settings", "Dialup", std::string("Home\0Office", 11));
    EXPECT_EQ(ini.ReadString("Settings", "WaveFile", ""), "a.wav");
    EXPECT_EQ(ini.ReadString("Settings", "Dialup", ""), "Home");
    EXPECT_FALSE(ini.ValueExists("Settings", "AutoCheck"));
    EXPECT_EQ(Get(), "[Settings]\r\nWaveFile=a.wav\r\nDialup=Home\r\n");
}

TEST_F(IniFileTest, NamesThatCannotBeReadBackAreRefused)
{
    // Each name would read back as something else: a bracket ends the header early, an equals sign
    // ends the key, a line break splits the line and a semicolon starts a comment. An empty
    // section name is refused as well.
    IniFile ini(path);
    EXPECT_THROW(ini.WriteString("", "K", "v"), os::EIniFileError);
    EXPECT_THROW(ini.WriteString("A]B", "K", "v"), os::EIniFileError);
    EXPECT_THROW(ini.WriteString("S", "K=1", "v"), os::EIniFileError);
    EXPECT_THROW(ini.WriteString("S", "K\nX", "v"), os::EIniFileError);
    EXPECT_THROW(ini.WriteString("S", ";K", "v"), os::EIniFileError);
    // The names are checked before anything is written, so not even an empty file appears.
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(IniFileTest, WriteFailureIsReportedAndLosesNothing)
{
    // A folder that does not exist: nothing can be written.
    std::string missing = (fs::path(dir) / "gone" / "TARROW.INI").string();
    try {
        IniFile(missing).WriteInteger("Settings", "Timer", 6);
        ADD_FAILURE() << "no error";
    } catch (const os::EIniFileError &e) {
        EXPECT_NE(std::string(e.what()).find(missing), std::string::npos) << e.what();
    }
    // The write does not create the missing folder.
    EXPECT_FALSE(fs::exists(fs::path(dir) / "gone"));

    // A name that is a folder, not a file: refused, the folder untouched.
    fs::create_directory(fs::path(dir) / "NIST.INI");
    EXPECT_THROW(IniFile((fs::path(dir) / "NIST.INI").string()).WriteString("A", "B", "C"),
                 os::EIniFileError);
    EXPECT_TRUE(fs::is_directory(fs::path(dir) / "NIST.INI"));
    fs::remove(fs::path(dir) / "NIST.INI");

    // A folder the user may not write to (root may write anywhere).
    Put("[Settings]\r\nTimer=5\r\n");
    ::chmod(dir.c_str(), 0500);
    // The outcome is kept in a flag and judged later, since root succeeds here and the folder's
    // mode must be put back first in either case.
    bool threw = false;
    try {
        IniFile(path).WriteInteger("Settings", "Timer", 6);
    } catch (const os::EIniFileError &) {
        threw = true;
    }
    ::chmod(dir.c_str(), 0700);
    if (::geteuid() != 0) {
        EXPECT_TRUE(threw);
        EXPECT_EQ(Get(), "[Settings]\r\nTimer=5\r\n");
        // Only the settings file is in the folder: the failed write left no temporary file.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    }
}

TEST_F(IniFileTest, RewriteKeepsTheFileModeAndANewFileIsTheGroups)
{
    // A strict umask: a new settings file still gets exactly 0660, the mode
    // of the shared program folder's files.
    const mode_t oldMask = ::umask(077);
    // Under this umask a plain create asking for 0660 would end as 0600, so the mode has to be set
    // apart from the create call.
    IniFile(path).WriteString("S", "A", "1");
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    // These modes lie on both sides of what the umask lets through; 0640 and 0604, for example,
    // would both shrink to 0600 if the rewrite did not carry the old mode over.
    for (unsigned mode : {0600u, 0640u, 0604u, 0660u}) {
        ::chmod(path.c_str(), mode);
        // The mode doubles as the value, so each pass really changes the file: 0600 is written as
        // "384".
        IniFile(path).WriteString("S", "A", std::to_string(mode));
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, mode) << std::oct << mode;
    }
    ::umask(oldMask);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

} // namespace
