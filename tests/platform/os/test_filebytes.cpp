// Whole files: read as bytes, and replaced through a temporary file that is
// renamed into place, keeping the old file's mode; failures name the file
// and leave nothing behind.
#include "platform/os/filebytes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class FileBytes : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/tarrow-fb-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override
    {
        fs::permissions(dir, fs::perms::owner_all);
        fs::remove_all(dir);
    }
    unsigned Mode(const std::string &p)
    {
        struct stat st;
        return ::stat(p.c_str(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0;
    }
    std::size_t Entries() { return std::size_t(std::distance(fs::directory_iterator(dir), {})); }
    std::string dir;
};

TEST_F(FileBytes, EveryByteRoundTrips)
{
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += char(i);
    all += "\r\n\r\n";
    os::WriteFileAtomically(dir + "/a.txt", all);
    EXPECT_EQ(os::ReadFileBytes(dir + "/a.txt"), all);
    os::WriteFileAtomically(dir + "/a.txt", "");
    EXPECT_EQ(os::ReadFileBytes(dir + "/a.txt"), "");
    EXPECT_EQ(Entries(), 1u);
}

TEST_F(FileBytes, NewFilesGetExactlyTheirModeAndOldFilesKeepTheirs)
{
    const mode_t old = ::umask(077);
    os::WriteFileAtomically(dir + "/new.txt", "x");
    os::WriteFileAtomically(dir + "/own.txt", "x", 0600);
    ::umask(old);
    EXPECT_EQ(Mode(dir + "/new.txt"), 0660u);
    EXPECT_EQ(Mode(dir + "/own.txt"), 0600u);
    ::chmod((dir + "/new.txt").c_str(), 0604);
    os::WriteFileAtomically(dir + "/new.txt", "y");
    EXPECT_EQ(Mode(dir + "/new.txt"), 0604u);
}

// In a folder shared through its set-group-ID bit a new file takes the
// folder's group; a file written again keeps the group it had, also where
// that is not the folder's. (Giving a file a stranger's group takes root.)
TEST_F(FileBytes, ARewrittenFileKeepsItsGroup)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving files other groups takes root (CI runs as root)";
    const gid_t folderGroup = 4242, fileGroup = ::getegid();
    ASSERT_NE(fileGroup, folderGroup);
    ASSERT_EQ(::chown(dir.c_str(), uid_t(-1), folderGroup), 0);
    ASSERT_EQ(::chmod(dir.c_str(), 02770), 0);
    auto group = [&](const char *name) {
        struct stat st;
        return ::stat((dir + name).c_str(), &st) == 0 ? st.st_gid : gid_t(-1);
    };
    os::WriteFileAtomically(dir + "/new.txt", "x");
    EXPECT_EQ(group("/new.txt"), folderGroup);
    EXPECT_EQ(Mode(dir + "/new.txt"), 0660u);
    // The user's own group, which the temporary file does not have.
    ASSERT_EQ(::chown((dir + "/new.txt").c_str(), uid_t(-1), fileGroup), 0);
    ::chmod((dir + "/new.txt").c_str(), 0640);
    os::WriteFileAtomically(dir + "/new.txt", "y");
    EXPECT_EQ(group("/new.txt"), fileGroup);
    EXPECT_EQ(Mode(dir + "/new.txt"), 0640u);
    EXPECT_EQ(os::ReadFileBytes(dir + "/new.txt"), "y");
    // Another stranger's group stays too.
    ASSERT_EQ(::chown((dir + "/new.txt").c_str(), uid_t(-1), 4343), 0);
    os::WriteFileAtomically(dir + "/new.txt", "z");
    EXPECT_EQ(group("/new.txt"), gid_t(4343));
    EXPECT_EQ(Entries(), 1u);
}

TEST_F(FileBytes, FailuresNameTheFileAndLeaveTheOldOne)
{
    EXPECT_THROW(os::ReadFileBytes(dir + "/missing.txt"), os::EInOutError);
    try {
        os::WriteFileAtomically(dir + "/no/such/folder/x.txt", "x");
        FAIL() << "no error";
    } catch (const os::EFileError &e) {
        EXPECT_NE(std::string(e.what()).find("x.txt"), std::string::npos) << e.what();
        EXPECT_EQ(e.Reason, "No such file or directory");
    }
    fs::create_directory(dir + "/sub");
    EXPECT_THROW(os::WriteFileAtomically(dir + "/sub", "x"), os::EInOutError);
    std::ofstream(dir + "/keep.txt") << "old";
    if (::geteuid() != 0) { // root writes anywhere
        fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_THROW(os::WriteFileAtomically(dir + "/keep.txt", "new"), os::EInOutError);
        fs::permissions(dir, fs::perms::owner_all);
        EXPECT_EQ(os::ReadFileBytes(dir + "/keep.txt"), "old");
    }
    EXPECT_EQ(Entries(), 2u); // keep.txt and sub: no temporary file left
}

} // namespace
