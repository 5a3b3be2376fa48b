// Test fixtures of the main window's tests: a scratch program folder with a
// registry store of its own, and message tables made with the engine.
#pragma once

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
        char tmpl[] = "/tmp/tarrow-mw-XXXXXX";
        if (!mkdtemp(tmpl))
            throw std::runtime_error("mkdtemp failed");
        root_ = tmpl;
        setenv("TARROW_HOME", (root_ + "/home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root_ + "/cfg").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (root_ + "/run").c_str(), 1);
        std::filesystem::create_directories(root_ + "/home/DataBase");
        std::filesystem::create_directories(root_ + "/run");
        std::filesystem::permissions(root_ + "/run", std::filesystem::perms::owner_all);
    }
    ~ScratchHome()
    {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    std::string Home() const { return root_ + "/home/"; }
    std::string Data() const { return root_ + "/home/DataBase/"; }

private:
    std::string root_;
};

// The fields of maildata, in order.
inline void DescribeMailData(xb::Cursor &c)
{
    struct F {
        const char *n;
        char t;
        int w;
    };
    static const F f[] = {
        {"status", 'N', 2},      {"account", 'C', 128}, {"mbox", 'C', 32},        {"name", 'C', 128},
        {"subject", 'C', 128},   {"date_time", 'C', 32}, {"new", 'L', 1},          {"msg_id", 'C', 128},
        {"returnpath", 'C', 128}, {"replyto", 'C', 128}, {"encrypted", 'L', 1},    {"bookmark", 'L', 1},
        {"pending", 'L', 1},     {"followup", 'L', 1},  {"next_date", 'C', 32},   {"protected", 'L', 1},
        {"onserver", 'L', 1},    {"no_body", 'L', 1},   {"get_body", 'L', 1},     {"header", 'M', 10},
        {"body", 'M', 10},       {"ebody", 'M', 10},    {"cc", 'M', 10},          {"bcc", 'M', 10},
        {"attachment", 'M', 10}};
    c.CreateNew();
    for (const F &x : f)
        c.CreateField(x.n, x.t, x.w, 0);
    c.CreateExec();
}

// Creates DataBase/maildata.dbf (and colorflt.dbf when asked) in folder.
inline void MakeMailData(const std::string &folder)
{
    xb::Cursor c;
    c.SetDatabaseName(folder);
    c.SetTableName("maildata.dbf");
    DescribeMailData(c);
}

inline void MakeColorData(const std::string &folder)
{
    xb::Cursor c;
    c.SetDatabaseName(folder);
    c.SetTableName("colorflt.dbf");
    c.CreateNew();
    c.CreateField("cField", 'C', 7, 0);
    c.CreateField("cContains", 'C', 32, 0);
    c.CreateField("cColor", 'C', 12, 0);
    c.CreateExec();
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
    std::vector<std::uint32_t> v;
    for (c.GoTop(); !c.Eof(); c.Skip())
        v.push_back(c.RecNo());
    return v;
}

} // namespace mailfixture
