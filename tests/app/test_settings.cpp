// Settings: the choice of the settings file, every setting's default and
// stored value, the SafeExit flag and the write-back routines.
#include "app/settings.h"

#include "app/helpers.h"
#include "platform/os/registry.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A fresh program folder and registry store for every test.
class SettingsTest : public ::testing::Test {
protected:
    // Builds a folder of its own for each test and points the program at it through the
    // environment, so no test reads or changes the settings of the user who runs it.
    void SetUp() override
    {
        std::string tmpl = (fs::temp_directory_path() / "settings.XXXXXX").string();
        // mkdtemp writes the name it has chosen over the X characters, so it needs the string's
        // own buffer, and the path is only valid afterwards.
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        root = tmpl;
        // The slash at the end matters, because file names are simply appended to this string.
        home = root + "/home/";
        fs::create_directories(home);
        fs::create_directories(root + "/config");
        ::setenv("TARROW_HOME", home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
        // Has to run after the environment is set, as the program folder depends on it. The
        // settings are global variables that outlive a test, hence the reset that follows.
        InitAppDir();
        ResetSettings();
    }
    // Removes the program folder and the registry store together, since both lie under root. The
    // environment variables stay set until the next SetUp replaces them.
    void TearDown() override { fs::remove_all(root); }

    // A name that starts with a slash is taken as a full path, any other as a file in the program
    // folder. The name must not be empty, because its first character is read.
    void Put(const std::string &name, const std::string &text)
    {
        // Binary mode keeps the line ends as given. The stream is a temporary that closes at the
        // end of the statement, so the file is complete when Put returns.
        std::ofstream(name.front() == '/' ? name : home + name, std::ios::binary) << text;
    }
    // Returns the bytes unchanged, so tests can compare line ends and the order of keys. A file
    // that cannot be opened gives an empty string.
    std::string Get(const std::string &name) const
    {
        std::ifstream in(home + name, std::ios::binary);
        std::ostringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // The registry value as it stands in the store's file right now.
    std::optional<std::string> OnDisk(const char *section, const char *name) const
    {
        // A store is opened anew on each call, so the answer does not come from values that the
        // settings code holds in memory. A value that was never written gives nullopt, which
        // differs from a stored "0".
        return os::RegistryStore::ForUser().Read(
            std::string("\\Software\\Fenwhistle\\Tarrow\\") + section, name);
    }

    std::string root, home;
};

// PROFILE.INI can send the program to another settings file, but only if that file exists and the
// condition file does not. In the other cases the choice falls back to TARROW.INI.
TEST_F(SettingsTest, ChoiceOfTheSettingsFile)
{
    struct Case {
        const char *what;
        // "%C" in the text stands for the path of the condition file, which is known only once the
        // test has its folder.
        const char *profile;  // PROFILE.INI text; nullptr: no such file
        bool otherExists;     // OTHER.INI in the program folder
        bool conditionExists; // the NotFileCondition file
        // The last row expects "other.ini" although the file on disk is OTHER.INI: it is found
        // whatever its case, but the name is kept as PROFILE.INI spells it.
        const char *expected;
    } cases[] = {
        {"no PROFILE.INI", nullptr, true, false, "TARROW.INI"},
        {"names an existing file", "[Settings]\r\nUseIniFile=OTHER.INI\r\nNotFileCondition=%C\r\n",
         true, false, "OTHER.INI"},
        {"condition file exists", "[Settings]\r\nUseIniFile=OTHER.INI\r\nNotFileCondition=%C\r\n",
         true, true, "TARROW.INI"},
        {"named file missing", "[Settings]\r\nUseIniFile=OTHER.INI\r\nNotFileCondition=%C\r\n",
         false, false, "TARROW.INI"},
        {"empty PROFILE.INI", "", true, false, "TARROW.INI"},
        {"names in any case", "[settings]\r\nuseinifile=other.ini\r\nnotfilecondition=%C\r\n", true,
         false, "other.ini"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The rows share one folder, so what an earlier row left behind has to go first, or it
        // would decide the choice for the next one.
        fs::remove(home + "PROFILE.INI");
        fs::remove(home + "OTHER.INI");
        fs::remove(root + "/condition");
        std::string condition = root + "/condition";
        if (c.profile) {
            std::string text = c.profile;
            if (auto p = text.find("%C"); p != std::string::npos)
                text.replace(p, 2, condition);
            Put("PROFILE.INI", text);
        }
        if (c.otherExists)
            Put("OTHER.INI", "[Settings]\r\nDefaultFolder=Other\r\n");
        if (c.conditionExists)
            Put(condition, "x");
        // Called after the files are in place, because the choice depends on which of them exist
        // at that moment.
        ChooseIniFile();
        EXPECT_EQ(IniFileName, AppDir + c.expected);
    }
}

// The attachment encoding stays in TARROW.INI even when another file is chosen for the settings,
// so the two kinds of write must end up in different files.
TEST_F(SettingsTest, ChosenFileHoldsSettingsButNotTheEncoding)
{
    // The condition names a file that does not exist, which lets OTHER.INI be chosen.
    Put("PROFILE.INI",
        "[Settings]\r\nUseIniFile=OTHER.INI\r\nNotFileCondition=" + root + "/none\r\n");
    Put("OTHER.INI", "[Settings]\r\nMainAccount=Home\r\n");
    // MainAccount=Wrong is there to be ignored: it would show up if the account were read from
    // TARROW.INI, and it must still be there after the writes.
    Put("TARROW.INI", "[Settings]\r\nMainAccount=Wrong\r\n[Encoding]\r\nAttachments=UUCode\r\n");
    os::FakeDialUp ras;
    ReadSettingsAtStart({}, ras);
    EXPECT_EQ(IniFileName, AppDir + "OTHER.INI");
    EXPECT_EQ(MainAccount, "Home");
    WriteMainAccount("Work");
    WriteAttachEncoding("Mime");
    // Whole files are compared, to show that each write changed its own key in its own file and
    // nothing else.
    EXPECT_EQ(Get("OTHER.INI"), "[Settings]\r\nMainAccount=Work\r\n");
    EXPECT_EQ(Get("TARROW.INI"),
              "[Settings]\r\nMainAccount=Wrong\r\n[Encoding]\r\nAttachments=Mime\r\n");
    EXPECT_EQ(ReadAttachEncoding(), "Mime");
    EXPECT_EQ(ReadMainAccount(), "Work");
}

TEST_F(SettingsTest, EveryDefaultOnAnEmptyFolder)
{
    os::FakeDialUp ras; // an empty phone book
    // The four numbers are the top, left, width and height of the present window. They serve as
    // defaults for layout values that are not stored, which is why they come back unchanged below.
    StartSettings st = ReadSettingsAtStart({10, 20, 640, 480}, ras);
    EXPECT_EQ(IniFileName, AppDir + "TARROW.INI");
    EXPECT_FALSE(AutoCheck);
    EXPECT_EQ(MainAccount, "");
    EXPECT_EQ(TimerInterval, 0);
    EXPECT_EQ(DefaultFolder, "In Box");
    EXPECT_TRUE(QuoteMsg);
    EXPECT_FALSE(CheckOnLaunch);
    // With no type stored, the type follows from the phone book: an empty one gives 1, while one
    // with entries gives 2.
    EXPECT_EQ(ConnectType, 1);
    EXPECT_FALSE(IsDialup);
    EXPECT_FALSE(QuickConnect);
    EXPECT_FALSE(WorkOffLine);
    EXPECT_EQ(RasEntry, "");
    EXPECT_EQ(AltDialup, "");
    EXPECT_EQ(NewMailSound, "");
    EXPECT_FALSE(PackData);
    EXPECT_EQ(PackFreq, 0);
    EXPECT_FALSE(EmptyTrash);
    EXPECT_EQ(TrashFreq, 0);
    EXPECT_EQ(GlobalKillFile, "");
    EXPECT_EQ(MaxMessageKb, kDefaultMaxMessageKb);
    // The cap is kept in kilobytes and returned in bytes, in 64 bits; the default works out at 256
    // MB.
    EXPECT_EQ(LargestMessageBytes(), std::int64_t{256} * 1024 * 1024);
    // A cap of zero or less would refuse every message if it were taken literally.
    for (std::int32_t wrong : {0, -5}) {
        MaxMessageKb = wrong; // a wrong setting keeps the default cap
        EXPECT_EQ(LargestMessageBytes(), std::int64_t{256} * 1024 * 1024);
    }
    MaxMessageKb = kDefaultMaxMessageKb;
    EXPECT_TRUE(UseKillList);
    EXPECT_FALSE(CheckNist);
    EXPECT_FALSE(KillX);
    // The name depends on the machine, so the test can only ask that there is one.
    EXPECT_FALSE(NetUserName.empty());
    EXPECT_TRUE(st.SafeExit);
    EXPECT_FALSE(st.DaytimeServer.has_value());
    EXPECT_EQ(st.Layout.Top, 10);
    EXPECT_EQ(st.Layout.Left, 20);
    EXPECT_EQ(st.Layout.Width, 640);
    EXPECT_EQ(st.Layout.Height, 480);
    EXPECT_EQ(st.Layout.BarPos, 200);
    EXPECT_EQ(st.Layout.BarPos2, 100);
    const int cols[5] = {40, 60, 60, 100, 100};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(st.Layout.Col[i], cols[i]);
    // A missing date gives 0 and not the number passed in. That number is for a stored text that
    // cannot be read, as LastPack=junk shows in the next test.
    EXPECT_EQ(ReadLastTrash(123.5), 0.0);
    EXPECT_EQ(ReadLastPack(123.5), 0.0);
    EXPECT_EQ(ReadLastNist(), 0);
    // The first pair of checks ties the addresses to kMakerWebHost and the second fixes the full
    // text, so a change of that constant fails here too.
    EXPECT_EQ(ReadRelNotesURL(), std::string("http://") + kMakerWebHost + "/renotes/relnotes.txt");
    EXPECT_EQ(ReadJunkFileURL(), std::string("http://") + kMakerWebHost + "/junkmail/junkmail.txt");
    // Nothing is fetched from a host nobody here controls until one is set.
    EXPECT_EQ(ReadRelNotesURL(), "http://www.fenwhistle.invalid/renotes/relnotes.txt");
    EXPECT_EQ(ReadJunkFileURL(), "http://www.fenwhistle.invalid/junkmail/junkmail.txt");
    EXPECT_EQ(ReadAttachEncoding(), "Mime");
    EXPECT_FALSE(fs::exists(home + "TARROW.INI")); // reading creates nothing
}

TEST_F(SettingsTest, FilledFilesAreReadIntoTheirVariables)
{
    // The section name is in small letters to show that case does not matter, and Timer is in
    // hexadecimal: 0x493E0 is 300000. LastPack holds a word, to try the fallback for an unreadable
    // date.
    Put("TARROW.INI", "[settings]\r\n"
                      "AutoCheck=1\r\nMainAccount=Home\r\nTimer=0x493E0\r\n"
                      "DefaultFolder=Kept\r\nQuoteMsg=0\r\nCheckOnLaunch=1\r\n"
                      "ConnectType=2\r\nQuickConnect=1\r\nWorkOffLine=1\r\n"
                      "Dialup=Office\r\nAltDialup=Home line\r\nWaveFile=/snd/ding.wav\r\n"
                      "PackData=1\r\nPackFreq=7\r\nEmptyTrash=1\r\nTrashFreq=14\r\n"
                      "GlobalKillFile=/kill.txt\r\nLastTrash=36526.5\r\nLastPack=junk\r\n"
                      "LastNist=36526\r\nRelNotesURL=http://127.0.0.1/r.txt\r\n"
                      "MaxMessageKB=2048\r\n");
    Put("NIST.INI", "[Nist Locations]\r\nDefault=127.0.0.1\r\n");
    os::RegistryStore reg = os::RegistryStore::ForUser();
    const std::string key = "\\Software\\Fenwhistle\\Tarrow\\";
    reg.Write(key + "Main", "Top", "5");
    // Numbers in the registry may be hexadecimal too: 0x320 is read as 800. Left and BarPos2 are
    // not written at all, so they must come out as the current 2 and the default 100.
    reg.Write(key + "Main", "Width", "0x320");
    reg.Write(key + "Main", "Height", "tall"); // no number: the current height
    reg.Write(key + "Grid", "BarPos", "333");
    // A negative column value is passed on as it is stored, without being replaced by the default.
    reg.Write(key + "Grid", "Col4", "-1");
    reg.Write(key + "Settings", "SafeExit", "0");
    reg.Write(key + "Settings", "KillX", "1");
    reg.Write(key + "Settings", "CheckNist", "1");
    reg.Write(key + "Settings", "KillList", "0");

    os::FakeDialUp ras;
    // Office is second in the list, so finding it selected shows that the stored entry was used
    // and not simply the first one.
    ras.Entries = {"Home line", "Office"};
    StartSettings st = ReadSettingsAtStart({1, 2, 3, 4}, ras);

    struct Case {
        const char *name;
        // Values of different types are turned into text so that one table can hold them; true and
        // false become "1" and "0". MaxMessageKB=2048 is checked through the byte limit, 2048 *
        // 1024 = 2097152.
        std::string got, expected;
    } cases[] = {
        {"AutoCheck", std::to_string(AutoCheck), "1"},
        {"MainAccount", MainAccount, "Home"},
        {"TimerInterval", std::to_string(TimerInterval), "300000"},
        {"DefaultFolder", DefaultFolder, "Kept"},
        {"QuoteMsg", std::to_string(QuoteMsg), "0"},
        {"CheckOnLaunch", std::to_string(CheckOnLaunch), "1"},
        {"ConnectType", std::to_string(ConnectType), "2"},
        {"IsDialup", std::to_string(IsDialup), "1"},
        {"QuickConnect", std::to_string(QuickConnect), "1"},
        {"WorkOffLine", std::to_string(WorkOffLine), "1"},
        {"RasEntry", RasEntry, "Office"},
        {"AltDialup", AltDialup, "Home line"},
        {"NewMailSound", NewMailSound, "/snd/ding.wav"},
        {"PackData", std::to_string(PackData), "1"},
        {"PackFreq", std::to_string(PackFreq), "7"},
        {"EmptyTrash", std::to_string(EmptyTrash), "1"},
        {"TrashFreq", std::to_string(TrashFreq), "14"},
        {"GlobalKillFile", GlobalKillFile, "/kill.txt"},
        {"MaxMessageKB", std::to_string(LargestMessageBytes()), "2097152"},
        {"UseKillList", std::to_string(UseKillList), "0"},
        {"CheckNist", std::to_string(CheckNist), "1"},
        {"KillX", std::to_string(KillX), "1"},
        {"SafeExit", std::to_string(st.SafeExit), "0"},
        {"DaytimeServer", st.DaytimeServer.value_or("none"), "127.0.0.1"},
        {"Top", std::to_string(st.Layout.Top), "5"},
        {"Left", std::to_string(st.Layout.Left), "2"},
        {"Width", std::to_string(st.Layout.Width), "800"},
        {"Height", std::to_string(st.Layout.Height), "4"},
        {"BarPos", std::to_string(st.Layout.BarPos), "333"},
        {"BarPos2", std::to_string(st.Layout.BarPos2), "100"},
        {"Col4", std::to_string(st.Layout.Col[4]), "-1"},
        {"LastTrash", DateTimeNumberToText(ReadLastTrash(99)), "36526.5"},
        {"LastPack", DateTimeNumberToText(ReadLastPack(99)), "99"},
        {"LastNist", std::to_string(ReadLastNist()), "36526"},
        {"RelNotesURL", ReadRelNotesURL(), "http://127.0.0.1/r.txt"},
        {"dial-up entry", ras.Service(), "Office"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.got, c.expected) << c.name;
}

// Reading the flag returns how the last run ended and at once stores 0 for the present run. Only a
// normal close writes 1, so a run that dies leaves the 0 behind for the next start.
TEST_F(SettingsTest, SafeExitIsOnDiskRightAfterStart)
{
    os::FakeDialUp ras;
    EXPECT_FALSE(OnDisk("Settings", "SafeExit").has_value());
    EXPECT_TRUE(ReadRegistryFlags()); // first start: a normal end is assumed
    EXPECT_EQ(OnDisk("Settings", "SafeExit"), "0");

    // The program dies here. The next start sees it.
    ResetSettings();
    // The reset clears the variables but not the store, so the false comes from the 0 that the
    // first start wrote.
    EXPECT_FALSE(ReadSettingsAtStart({}, ras).SafeExit);
    EXPECT_EQ(OnDisk("Settings", "SafeExit"), "0");

    // A normal close stores True, KillX and the layout.
    KillX = true;
    // The values are in the order top, left, width, height, so the 14 is what is expected under
    // Height.
    MainLayout layout{11, 12, 13, 14};
    layout.BarPos = 250;
    layout.Col[2] = 77;
    WriteClosingState(layout);
    EXPECT_EQ(OnDisk("Settings", "SafeExit"), "1");
    EXPECT_EQ(OnDisk("Settings", "KillX"), "1");
    EXPECT_EQ(OnDisk("Main", "Height"), "14");
    EXPECT_EQ(OnDisk("Grid", "Col2"), "77");
    ResetSettings();
    StartSettings st = ReadSettingsAtStart({}, ras);
    EXPECT_TRUE(st.SafeExit);
    EXPECT_EQ(st.Layout.BarPos, 250);
    EXPECT_TRUE(KillX);
    // Having reported the normal end, the new start has marked itself as running again.
    EXPECT_EQ(OnDisk("Settings", "SafeExit"), "0");
}

TEST_F(SettingsTest, SafeExitSurvivesAKilledProcess)
{
    ::fflush(nullptr);
    // The child gets a copy of the memory, so nothing it sets reaches the parent except through
    // the store on disk. Output buffers are flushed before the fork, or text waiting in them could
    // be written by both processes.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The started program reads its flags and dies at once.
        ReadRegistryFlags();
        ::raise(SIGKILL);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // Shows that the child was ended by a signal and did not get as far as _exit. SIGKILL lets no
    // destructor or exit handler run, so the 0 on disk must have been written while the flags were
    // read.
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(OnDisk("Settings", "SafeExit"), "0");
    EXPECT_FALSE(ReadRegistryFlags());
}

TEST_F(SettingsTest, ConnectionTypeAndDialUpEntry)
{
    struct Case {
        const char *what;
        const char *ini;
        std::vector<std::string> entries;
        // The first makes the phone book unreadable, the second makes it impossible to select an
        // entry.
        bool failPhoneBook, failSetService;
        int connectType;
        bool quickConnect, workOffLine;
        const char *rasEntry;
    } cases[] = {
        {"no entries: type 1", "", {}, false, false, 1, false, false, ""},
        {"entries: type 2, first entry", "", {"A", "B"}, false, false, 2, false, false, "A"},
        {"type 1 stored: off-line not read",
         "ConnectType=1\r\nQuickConnect=1\r\nWorkOffLine=1\r\nDialup=B\r\n",
         {"A", "B"},
         false,
         false,
         1,
         false,
         false,
         "B"},
        {"type 2 stored",
         "ConnectType=2\r\nQuickConnect=1\r\nWorkOffLine=1\r\nDialup=B\r\n",
         {"A", "B"},
         false,
         false,
         2,
         true,
         true,
         "B"},
        {"no entries: entry emptied",
         "ConnectType=2\r\nDialup=B\r\n",
         {},
         false,
         false,
         2,
         false,
         false,
         ""},
        {"phone book unreadable",
         "ConnectType=2\r\nQuickConnect=1\r\nDialup=B\r\n",
         {"A"},
         true,
         false,
         1,
         false,
         false,
         ""},
        {"entry cannot be set",
         "ConnectType=2\r\nDialup=B\r\n",
         {"A", "B"},
         false,
         true,
         2,
         false,
         false,
         ""},
        {"type 0 stored",
         "ConnectType=0\r\nWorkOffLine=1\r\n",
         {"A"},
         false,
         false,
         0,
         false,
         false,
         "A"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The rows share the global variables, and without the reset a value from one row could
        // pass for a result of the next.
        ResetSettings();
        Put("TARROW.INI", std::string("[Settings]\r\n") + c.ini);
        os::FakeDialUp ras;
        ras.Entries = c.entries;
        ras.FailPhoneBook = c.failPhoneBook;
        ras.FailSetService = c.failSetService;
        ChooseIniFile();
        ReadIniSettings(ras);
        EXPECT_EQ(ConnectType, c.connectType);
        // IsDialup follows from the type and is not read on its own: it is true only above 1.
        EXPECT_EQ(IsDialup, c.connectType > 1);
        EXPECT_EQ(QuickConnect, c.quickConnect);
        EXPECT_EQ(WorkOffLine, c.workOffLine);
        EXPECT_EQ(RasEntry, c.rasEntry);
        // The dial-up service can only hold the entry if the book could be read, had entries and
        // accepted the choice, so the other rows are left out.
        if (!c.entries.empty() && !c.failPhoneBook && !c.failSetService) {
            EXPECT_EQ(ras.Service(), c.rasEntry);
        }
    }
}

TEST_F(SettingsTest, PreferencesAreWrittenInPlaceAndIntoTheVariables)
{
    // The comment line and the old keys are there to show that writing keeps the rest of the file
    // and changes a value where it stands.
    Put("TARROW.INI", "; mine\r\n[Settings]\r\nDialup=Old\r\nAltDialup=Old2\r\n"
                      "WorkOffLine=1\r\nTimer=1\r\n");
    ChooseIniFile();
    PreferenceValues v;
    v.ConnectType = 0; // direct: the dial-up keys keep their old values
    v.AutoCheck = true;
    // Minutes are stored in milliseconds: 5 * 60 * 1000 = 300000, in the file and in TimerInterval
    // alike.
    v.CheckFreqMinutes = 5;
    v.QuickConnect = false;
    v.Dialup = "New";
    v.WorkOffLine = false;
    v.WaveFile = "ding.wav";
    v.PackData = true;
    v.EmptyTrash = false;
    v.QuoteMsg = false;
    v.PackFreq = 3;
    WritePreferences(v);
    // Timer keeps its place, while keys that were not there are appended in the order they are
    // written. WorkOffLine stays 1 although false was passed, as it belongs to the dial-up keys.
    // CheckOnLaunch and TrashFreq were not set above and come from the defaults of
    // PreferenceValues.
    EXPECT_EQ(Get("TARROW.INI"), "; mine\r\n[Settings]\r\nDialup=Old\r\nAltDialup=Old2\r\n"
                                 "WorkOffLine=1\r\nTimer=300000\r\nConnectType=0\r\n"
                                 "AutoCheck=1\r\nIsDialup=0\r\nCheckOnLaunch=0\r\n"
                                 "QuickConnect=0\r\nWaveFile=ding.wav\r\nPackData=1\r\n"
                                 "EmptyTrash=0\r\nQuoteMsg=0\r\nPackFreq=3\r\nTrashFreq=0\r\n");
    EXPECT_EQ(TimerInterval, 300000);
    EXPECT_TRUE(AutoCheck);
    EXPECT_TRUE(PackData);
    EXPECT_FALSE(EmptyTrash);
    EXPECT_EQ(NewMailSound, "ding.wav");
    // With a direct connection the entry in memory is empty, although the file still holds the old
    // one.
    EXPECT_EQ(RasEntry, "");

    // Switching to dial-up lets the keys skipped before be written, so "New" now replaces "Old" in
    // the file and becomes the entry in memory.
    v.ConnectType = 2;
    v.CheckFreqMinutes = 0;
    v.WorkOffLine = true;
    WritePreferences(v);
    // Opened after the write, so these checks see what is stored and not the values in v.
    os::IniFile ini = SettingsFile();
    EXPECT_EQ(ini.ReadString("Settings", "Dialup", ""), "New");
    EXPECT_EQ(ini.ReadString("Settings", "Timer", ""), "0");
    EXPECT_EQ(ini.ReadString("Settings", "IsDialup", ""), "1");
    EXPECT_TRUE(WorkOffLine);
    EXPECT_TRUE(IsDialup);
    EXPECT_EQ(RasEntry, "New");
}

TEST_F(SettingsTest, FirstWriteCreatesTarrowIni)
{
    os::FakeDialUp ras;
    ReadSettingsAtStart({}, ras);
    // Neither the file nor its section exists yet, so this write has to create both. The next one
    // adds its key below, in the order of the calls.
    WriteLastNist(45000);
    WriteLastTrash(45000.25);
    EXPECT_EQ(Get("TARROW.INI"), "[Settings]\r\nLastNist=45000\r\nLastTrash=45000.25\r\n");
    EXPECT_EQ(ReadLastTrash(0), 45000.25);
    // These three switches go to the registry and not to the settings file, so they are looked up
    // with OnDisk. UseKillList must change in memory as well, not just in the store.
    WriteUseKillList(false);
    WriteCheckNist(true);
    WriteKillX(true);
    EXPECT_EQ(OnDisk("Settings", "KillList"), "0");
    EXPECT_EQ(OnDisk("Settings", "CheckNist"), "1");
    EXPECT_EQ(OnDisk("Settings", "KillX"), "1");
    EXPECT_FALSE(UseKillList);
}

// Dates are stored as decimal text and must come back as the same number, with a point whatever
// the locale and without needless zeros.
TEST(DateTimeNumber, TextRoundTrip)
{
    struct Case {
        double value;
        const char *text;
    } cases[] = {
        {0, "0"},
        {45000, "45000"},
        {45000.25, "45000.25"},
        {36526.5123456019, "36526.5123456019"},
        {-1.5, "-1.5"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(DateTimeNumberToText(c.value), c.text);
        // Starts at a value that no row expects, so a call that returned true without storing
        // anything would be noticed.
        double v = -99;
        ASSERT_TRUE(TextToDateTimeNumber(c.text, v)) << c.text;
        EXPECT_DOUBLE_EQ(v, c.value);
    }
    // The whole text has to be a decimal number: "12x" fails on its tail and "1,5" on the comma.
    // "inf", "nan" and "0x10" are refused as well, although the C library's strtod would accept
    // them.
    for (const char *bad : {"", "abc", "1,5", "12x", "inf", "nan", "0x10"}) {
        double v = 7;
        EXPECT_FALSE(TextToDateTimeNumber(bad, v)) << bad;
        // On failure the variable keeps its value, so a caller can put its fallback there
        // beforehand.
        EXPECT_EQ(v, 7);
    }
}

} // namespace
