// Helpers of the table-engine tests: a scratch folder and the shape of the
// program's message table.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/xbase/xbcursor.h"
#include "tests/platform/xbase/maildata_shape.h"

namespace xbtest {

// Owns one scratch folder from construction to destruction. Keep to one object per folder: a copy
// would hold the same path, and whichever is destroyed first removes the folder for both.
class TempDir {
public:
    TempDir()
    {
        // mkdtemp overwrites the six X's in place with a unique suffix, so the template has to be
        // a writable string, and path_ is taken from it only afterwards.
        std::string tmpl = (std::filesystem::temp_directory_path() / "xbtest-XXXXXX").string();
        if (!mkdtemp(tmpl.data()))
            throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~TempDir()
    {
        // With an error code remove_all reports failure instead of throwing, which in a destructor
        // would end the test program; a folder that cannot be removed is left behind.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string &Path() const { return path_; }
    std::string File(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Opens a cursor on folder/name.
inline void OpenOn(xb::Cursor &c, const std::string &folder, const std::string &name,
                   bool exclusive = false)
{
    c.SetDatabaseName(folder);
    c.SetTableName(name);
    // Set on each call, so a reused cursor does not keep the mode of an earlier open.
    c.SetExclusive(exclusive);
    c.Open();
}

// Appends one message record.
inline std::uint32_t AddMail(xb::Cursor &c, int status, const std::string &account,
                             const std::string &mbox, const std::string &name,
                             const std::string &subject)
{
    c.Append();
    c.Replace("STATUS", xb::xbInteger, status);
    c.Replace("ACCOUNT", xb::xbCharacter, account);
    c.Replace("MBOX", xb::xbCharacter, mbox);
    c.Replace("NAME", xb::xbCharacter, name);
    c.Replace("SUBJECT", xb::xbCharacter, subject);
    c.Post();
    // Read after Post, while the cursor is still on the record just added.
    return c.RecNo();
}

} // namespace xbtest
