// Helpers of the table-engine tests: a scratch folder and the shape of the
// program's message table.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/xbase/xbcursor.h"

namespace xbtest {

class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "xbtest-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string &Path() const { return path_; }
    std::string File(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline std::vector<xb::FieldDef> MailFields() {
    struct F { const char *n; char t; int w; };
    static const F f[] = {
        {"status", 'N', 2}, {"account", 'C', 128}, {"mbox", 'C', 32}, {"name", 'C', 128},
        {"subject", 'C', 128}, {"date_time", 'C', 32}, {"new", 'L', 1}, {"msg_id", 'C', 128},
        {"returnpath", 'C', 128}, {"replyto", 'C', 128}, {"encrypted", 'L', 1}, {"bookmark", 'L', 1},
        {"pending", 'L', 1}, {"followup", 'L', 1}, {"next_date", 'C', 32}, {"protected", 'L', 1},
        {"onserver", 'L', 1}, {"no_body", 'L', 1}, {"get_body", 'L', 1}, {"header", 'M', 10},
        {"body", 'M', 10}, {"ebody", 'M', 10}, {"cc", 'M', 10}, {"bcc", 'M', 10}, {"attachment", 'M', 10}};
    std::vector<xb::FieldDef> out;
    for (auto &x : f) {
        xb::FieldDef d;
        d.name = x.n;
        d.type = x.t;
        d.length = x.w;
        out.push_back(d);
    }
    return out;
}

// Opens a cursor on folder/name.
inline void OpenOn(xb::Cursor &c, const std::string &folder, const std::string &name, bool exclusive = false) {
    c.SetDatabaseName(folder);
    c.SetTableName(name);
    c.SetExclusive(exclusive);
    c.Open();
}

// Appends one message record.
inline std::uint32_t AddMail(xb::Cursor &c, int status, const std::string &account, const std::string &mbox,
                             const std::string &name, const std::string &subject) {
    c.Append();
    c.Replace("STATUS", xb::xbInteger, status);
    c.Replace("ACCOUNT", xb::xbCharacter, account);
    c.Replace("MBOX", xb::xbCharacter, mbox);
    c.Replace("NAME", xb::xbCharacter, name);
    c.Replace("SUBJECT", xb::xbCharacter, subject);
    c.Post();
    return c.RecNo();
}

} // namespace xbtest
