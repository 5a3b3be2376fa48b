// Test fixtures of the main window's tests: a scratch program folder with a
// registry store of its own, and message tables made with the engine.
#pragma once

#include "app/database.h"
#include "platform/xbase/xbcursor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace mailfixture {

// A program folder and registry store for one test, removed afterwards.
class ScratchHome {
public:
    ScratchHome()
    {
        // mkdtemp writes the chosen name over the X's, so the template has to be a writable array.
        char tmpl[] = "/tmp/tarrow-mw-XXXXXX";
        if (!mkdtemp(tmpl))
            throw std::runtime_error("mkdtemp failed");
        root_ = tmpl;
        // The last argument lets these replace what the environment already held. They count for
        // the whole process and stay set after the destructor, naming a folder that is gone, until
        // the next ScratchHome sets them.
        setenv("TARROW_HOME", (root_ + "/home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root_ + "/cfg").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (root_ + "/run").c_str(), 1);
        std::filesystem::create_directories(root_ + "/home/DataBase");
        std::filesystem::create_directories(root_ + "/run");
        // An XDG runtime folder has to be open to its user alone, so the mode becomes 0700
        // whatever the umask left.
        std::filesystem::permissions(root_ + "/run", std::filesystem::perms::owner_all);
    }
    ~ScratchHome()
    {
        // With an error code a failed removal is not thrown, which in a destructor would end the
        // test program.
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    std::string Home() const { return root_ + "/home/"; }
    std::string Data() const { return root_ + "/home/DataBase/"; }

private:
    std::string root_;
};

// The tables as the program creates them (with their index files).
inline void MakeMailData(const std::string &folder)
{
    // ASSERT_TRUE returns from this helper only: the test is marked as failed, but the caller goes
    // on.
    ASSERT_TRUE(CreateTableIfMissing(MailDataLayout(), folder));
}
inline void MakeColorData(const std::string &folder)
{
    ASSERT_TRUE(CreateTableIfMissing(ColorDataLayout(), folder));
}
inline void MakeAccountData(const std::string &folder)
{
    ASSERT_TRUE(CreateTableIfMissing(AccountDataLayout(), folder));
}
inline void MakeAddBookData(const std::string &folder)
{
    ASSERT_TRUE(CreateTableIfMissing(AddBookLayout(), folder));
}

inline void OpenOn(xb::Cursor &c, const std::string &folder, const std::string &table)
{
    c.SetDatabaseName(folder);
    c.SetTableName(table);
    c.Open();
}

struct Mail {
    int status = 1;
    std::string account = "Work";
    std::string mbox = "In Box";
    std::string name = "Ann <ann@example.com>";
    std::string subject = "Hello";
    std::string attachment;
    std::string header;
    bool isNew = true;
};

inline Mail MailOf(int status, std::string account, std::string mbox)
{
    Mail m;
    m.status = status;
    m.account = std::move(account);
    m.mbox = std::move(mbox);
    return m;
}

// Adds m as a new record and returns its number. Memos go in after Post, onto the record the
// cursor still stands on, and an empty one is not written at all.
inline std::uint32_t AddMail(xb::Cursor &c, const Mail &m)
{
    c.Append();
    c.Replace("STATUS", xb::xbInteger, m.status);
    c.Replace("ACCOUNT", xb::xbCharacter, m.account);
    c.Replace("MBOX", xb::xbCharacter, m.mbox);
    c.Replace("NAME", xb::xbCharacter, m.name);
    c.Replace("SUBJECT", xb::xbCharacter, m.subject);
    c.Replace("NEW", xb::xbLogical, m.isNew);
    c.Post();
    if (!m.header.empty())
        c.Replace("HEADER", xb::xbMemo, m.header);
    if (!m.attachment.empty())
        c.Replace("ATTACHMENT", xb::xbMemo, m.attachment);
    return c.RecNo();
}

// Record numbers of a cursor's view in its order.
inline std::vector<std::uint32_t> Walk(xb::Cursor &c)
{
    // Leaves the cursor past the end, so a test has to place it again before reading fields.
    std::vector<std::uint32_t> v;
    for (c.GoTop(); !c.Eof(); c.Skip())
        v.push_back(c.RecNo());
    return v;
}

} // namespace mailfixture
