// Program folders, the case-blind path resolver and the registry store.
#include "platform/os/oserror.h"
#include "platform/os/paths.h"
#include "platform/os/registry.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Checks how paths are matched to the disk, which modes and groups new folders and files get, and
// how the registry store keeps its values. Both test groups use this one fixture under two alias
// names, so each test works below a fresh temporary root. The mode tests set a strict umask first
// and put the old one back at the end, since it belongs to the whole process. The registry tests
// write through one store and look at the result through the same store, a second one or the file
// itself.
class TempFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/tarrow-os-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
    }
    void TearDown() override { fs::remove_all(root); }
    void Touch(const std::string &rel)
    {
        // Opening a stream creates no folders, so the parents are made first.
        fs::create_directories(fs::path(root + "/" + rel).parent_path());
        std::ofstream(root + "/" + rel) << "x";
    }
    std::string root;
};

using Resolver = TempFolder;

TEST_F(Resolver, MatchesExistingEntriesWithoutCase)
{
    // Matching goes folder by folder from the root, and a backslash separates names just as a
    // slash does.
    fs::create_directories(root + "/DataBase");
    fs::create_directories(root + "/Documents");
    Touch("Documents/Killed Mail.log");

    struct Case {
        std::string in, out;
    } cases[] = {
        {"/database/", "/DataBase/"},
        {"\\DATABASE\\maildata.dbf", "/DataBase/maildata.dbf"}, // missing file kept as written
        {"//documents//killed mail.LOG",
         "/Documents/Killed Mail.log"}, // doubled separators count once
        {"/Documents\\\\Killed Mail.log", "/Documents/Killed Mail.log"},
        {"/nofolder/Documents/x",
         "/nofolder/Documents/x"}, // nothing matched below a missing folder
    };
    for (const Case &c : cases)
        EXPECT_EQ(os::ResolvePath(root + c.in), root + c.out) << c.in;
}

TEST_F(Resolver, ExactSpellingWinsOverOtherCases)
{
    // Two folders that differ only in case can stand side by side here, so the resolver has to
    // choose.
    fs::create_directories(root + "/temp");
    fs::create_directories(root + "/Temp");
    EXPECT_EQ(os::ResolvePath(root + "/temp/a"), root + "/temp/a");
    EXPECT_EQ(os::ResolvePath(root + "/Temp/a"), root + "/Temp/a");
    // Of two other spellings the smaller is taken, whatever the folder order.
    EXPECT_EQ(os::ResolvePath(root + "/tEMP/a"), root + "/Temp/a");
    EXPECT_EQ(os::ResolvePath(root + "/TEMP/a"), root + "/Temp/a");
}

TEST_F(Resolver, ProgramAndConfigFoldersFollowTheEnvironment)
{
    setenv("TARROW_HOME", (root + "\\home\\").c_str(), 1);
    EXPECT_EQ(os::ProgramFolder(), root + "/home/");
    // TARROW_HOME comes before the other variables, so it has to go before XDG_DATA_HOME can have
    // an effect. It names the folder itself, while the XDG folders get "tarrow/" added.
    unsetenv("TARROW_HOME");
    setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    EXPECT_EQ(os::ProgramFolder(), root + "/data/tarrow/");
    setenv("XDG_CONFIG_HOME", (root + "/cfg").c_str(), 1);
    EXPECT_EQ(os::ConfigFolder(), root + "/cfg/tarrow/");
}

TEST_F(Resolver, RuntimeFolderIsPrivate)
{
    setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
    std::string dir = os::RuntimeFolder();
    EXPECT_EQ(dir, root + "/tarrow/");
    struct stat st {};
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // A folder that others can enter is not quietly tightened: the next call throws.
    chmod(dir.c_str(), 0755); // opened up by someone: refused
    EXPECT_THROW(os::RuntimeFolder(), os::EInOutError);
}

TEST_F(Resolver, CreateDirIfMissingUsesAnExistingSpellingAndFailsOnAFile)
{
    fs::create_directories(root + "/documents");
    os::CreateDirIfMissing(root + "/Documents/");
    // The folder "documents" already serves for "Documents", so no second one is made.
    EXPECT_FALSE(fs::exists(root + "/Documents"));
    Touch("Temp");
    EXPECT_THROW(os::CreateDirIfMissing(root + "/Temp/"), os::EInOutError);
    // Only the last level is created here; a missing parent is an error. CreateDirTree is the call
    // that makes every level.
    EXPECT_THROW(os::CreateDirIfMissing(root + "/missing/below/"), os::EInOutError);
}

// Program folders are the sharing group's: created 0770 and files 0660
// exactly, whatever the umask; per-user folders keep the mode asked for.
TEST_F(Resolver, CreatedFoldersAndFilesGetExactModes)
{
    // This umask would turn 0770 into 0700 and 0660 into 0600, so the checks below pass only if
    // the modes are set explicitly.
    const mode_t oldMask = umask(077);
    struct stat st {};
    os::CreateDirTree(root + "/shared/DataBase/");
    for (const char *d : {"/shared", "/shared/DataBase"}) {
        ASSERT_EQ(stat((root + d).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0770u) << d;
    }
    os::CreateDirIfMissing(root + "/private/", os::kPrivateFolderMode);
    ASSERT_EQ(stat((root + "/private").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    chmod((root + "/shared").c_str(), 0750); // an existing folder is left alone
    os::CreateDirIfMissing(root + "/shared/");
    ASSERT_EQ(stat((root + "/shared").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0750u);

    const std::string file = root + "/shared/list.lst";
    int fd = os::CreateFileWithMode(file, O_WRONLY);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    // The earlier call made this file, so creation now fails with -1 and the reason in errno,
    // which must be read before another call can change it.
    EXPECT_EQ(os::CreateFileWithMode(file, O_WRONLY), -1); // never an existing file
    EXPECT_EQ(errno, EEXIST);
    fd = os::CreateFileWithMode(root + "/shared/key", O_WRONLY, os::kKeyFileMode);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_EQ(stat((root + "/shared/key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    umask(oldMask);
}

// A folder shared with a group through its set-group-ID bit: the folders
// made in it, at every level, keep the bit and the group, with the
// program's mode; a private folder's stay without it. (A non-root user can
// set the bit only on a folder of a group of their own, so the group is a
// stranger's only when root runs the test.)
TEST_F(Resolver, FoldersMadeInASharedFolderKeepItsGroupAndBit)
{
    const mode_t oldMask = umask(077);
    const std::string shared = root + "/shared";
    ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
    // Root can use a bare number, with no such group needing to exist; other users are limited to
    // groups they belong to.
    const gid_t group = geteuid() == 0 ? 4242 : getegid();
    // An owner of -1 leaves the owner as it is and changes the group alone.
    ASSERT_EQ(chown(shared.c_str(), uid_t(-1), group), 0);
    ASSERT_EQ(chmod(shared.c_str(), 02770), 0);
    os::CreateDirTree(shared + "/DataBase/Deeper/");
    os::CreateDirIfMissing(shared + "/Documents/");
    // This tree lies beside the shared folder, not in it, and serves as the counterexample: 0770
    // without the bit.
    os::CreateDirTree(root + "/private/Documents/");
    struct stat st {};
    for (const char *d : {"/shared/DataBase", "/shared/DataBase/Deeper", "/shared/Documents"}) {
        ASSERT_EQ(stat((root + d).c_str(), &st), 0);
        // The mask 07777 takes in the set-group-ID bit, which 0777 would hide.
        EXPECT_EQ(st.st_mode & 07777, 02770u) << d << " " << std::oct << st.st_mode;
        EXPECT_EQ(st.st_gid, group) << d;
    }
    for (const char *d : {"/private", "/private/Documents"}) {
        ASSERT_EQ(stat((root + d).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0770u) << d << " " << std::oct << st.st_mode;
    }
    const int fd = os::CreateFileWithMode(shared + "/DataBase/maildata.dbf", O_WRONLY);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_EQ(stat((shared + "/DataBase/maildata.dbf").c_str(), &st), 0);
    EXPECT_EQ(st.st_gid, group);
    // A file takes over the folder's group but not its set-group-ID bit.
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    umask(oldMask);
}

// Appending makes a missing file with exactly its mode and says so; an
// existing file is opened as it is, its mode untouched.
TEST_F(Resolver, OpenForAppendMakesAMissingFileOnly)
{
    const mode_t oldMask = umask(077);
    const std::string log = root + "/SendMail.log";
    bool created = false;
    int fd = os::OpenForAppend(log, &created);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(created);
    ASSERT_EQ(write(fd, "a\r\n", 3), 3);
    close(fd);
    struct stat st {};
    ASSERT_EQ(stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    chmod(log.c_str(), 0640);
    fd = os::OpenForAppend(log, &created);
    ASSERT_GE(fd, 0);
    // The flag was true from the first call, so an existing file must set it back to false.
    EXPECT_FALSE(created);
    ASSERT_EQ(write(fd, "b\r\n", 3), 3);
    close(fd);
    std::ifstream in(log, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "a\r\nb\r\n");
    ASSERT_EQ(stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // The flag is optional, and a missing folder is not created for the file.
    EXPECT_EQ(os::OpenForAppend(root + "/missing/x.log"), -1);
    EXPECT_EQ(errno, ENOENT);
    umask(oldMask);
}

using Registry = TempFolder;

TEST_F(Registry, ValuesSurviveAReopenAndNamesIgnoreCase)
{
    // Neither folder above the file exists yet; the first successful write has to make them.
    const std::string file = root + "/cfg/tarrow/registry";
    {
        os::RegistryStore reg(file);
        EXPECT_FALSE(reg.Read("\\Software\\Fenwhistle\\Tarrow\\Main", "Top"));
        EXPECT_TRUE(reg.Write("\\Software\\Fenwhistle\\Tarrow\\Main", "Top", "-12"));
        EXPECT_TRUE(reg.Write("Software\\Fenwhistle\\Tarrow\\Grid", "BarPos", "200"));
        // This is the first value again in another case and replaces it: -12 becomes 40 and no
        // second entry appears.
        EXPECT_TRUE(reg.Write("\\software\\fenwhistle\\TARROW\\main", "TOP", "40"));
    }
    // The first store is gone by now, so what this one finds must come from the file. Paths match
    // with or without a leading or trailing backslash.
    os::RegistryStore again(file);
    EXPECT_EQ(again.Read("Software\\Fenwhistle\\Tarrow\\Main", "top"), "40");
    EXPECT_EQ(again.Read("\\SOFTWARE\\FENWHISTLE\\TARROW\\GRID\\", "barpos"), "200");
    EXPECT_FALSE(again.Read("Software\\Fenwhistle\\Tarrow\\Grid", "Top"));

    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Registry, AnyBytesRoundTrip)
{
    os::RegistryStore reg(root + "/registry");
    // Brackets, equals signs, backslashes and line breaks have a meaning in the store's own file,
    // so they must be written in a form that reads back unchanged. The blank after \xff ends the
    // escape; without it the "e" would count as a further hex digit.
    std::string odd = "a=b [c] \\d\r\n\x01\xff end";
    std::string name = "N=[x]";
    ASSERT_TRUE(reg.Write("K\\[odd]=", name, odd));
    ASSERT_TRUE(reg.Write("K\\[odd]=", "plain", ""));
    EXPECT_EQ(reg.Read("k\\[ODD]=", "n=[X]"), odd);
    // An empty value is stored and found like any other.
    EXPECT_EQ(reg.Read("K\\[odd]=", "plain"), "");
}

TEST_F(Registry, DamagedLinesAreSkippedAndRemoveWorks)
{
    const std::string file = root + "/registry";
    // The good entries stand among a line without an equals sign, a stray backslash, an empty name
    // and a bare LF line end. Section K and its A occur twice.
    std::ofstream(file) << "junk line\r\n[K]\r\nA=1\r\nbad\\x\r\n=\r\nB=2\n[K]\r\nA=3\r\n";
    os::RegistryStore reg(file);
    EXPECT_EQ(reg.Read("K", "A"), "1"); // the first of two wins
    EXPECT_EQ(reg.Read("K", "B"), "2");
    EXPECT_TRUE(reg.Remove("K", "a"));
    // Removing takes away both A lines; if only the first went, the 3 from the second section
    // would now show up.
    EXPECT_FALSE(reg.Read("K", "A"));
    EXPECT_EQ(reg.Read("K", "B"), "2");
}

TEST_F(Registry, AnUnwritableStoreStoresNothing)
{
    // A plain file where a folder is needed stops root as well, which a folder without write
    // permission would not.
    Touch("blocker");
    os::RegistryStore reg(root + "/blocker/registry"); // its folder is a file
    EXPECT_FALSE(reg.Write("K", "A", "1"));
    // The failed write is not kept in memory either, so a read cannot return a value that never
    // reached the disk.
    EXPECT_FALSE(reg.Read("K", "A"));
}

} // namespace
