/*
 * Reads the mail servers' settings from the environment and watches the users' Maildirs directly
 * on disk. Load has to succeed first, since the Maildir functions build their paths from the root
 * it stores. The waiting and clearing functions both work from the file list that MaildirFiles
 * collects.
 */
#include "support/mailenv.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

std::string Var(const char *name)
{
    // An unset variable becomes an empty string, so unset and empty are treated alike below.
    const char *v = std::getenv(name);
    return v ? v : "";
}

} // namespace

bool RunningUnderCi() { return Var("CI") == "true"; }

bool MailEnv::Load()
{
    Missing.clear();
    host = Var("TARROW_MAIL_HOST");
    std::string smtp = Var("TARROW_SMTP_PORT"), pop3 = Var("TARROW_POP3_PORT");
    domain = Var("TARROW_MAIL_DOMAIN");
    idnDomain = Var("TARROW_MAIL_IDN_DOMAIN");
    idnAce = Var("TARROW_MAIL_IDN_ACE");
    password = Var("TARROW_MAIL_PASSWORD");
    maildirRoot = Var("TARROW_MAILDIR_ROOT");
    std::istringstream us(Var("TARROW_MAIL_USERS"));
    // Emptied first, so a second Load does not append the same users again.
    users.clear();
    for (std::string u; us >> u;)
        users.push_back(u);
    // The two IDN variables are left out of this check because the servers may run without them.
    // Several gaps are joined into one message, such as "TARROW_SMTP_PORT not set,
    // TARROW_POP3_PORT not set".
    for (auto [name, value] : {std::pair{"TARROW_MAIL_HOST", host},
                               {"TARROW_SMTP_PORT", smtp},
                               {"TARROW_POP3_PORT", pop3},
                               {"TARROW_MAIL_DOMAIN", domain},
                               {"TARROW_MAIL_PASSWORD", password},
                               {"TARROW_MAILDIR_ROOT", maildirRoot}})
        if (value.empty())
            Missing += std::string(Missing.empty() ? "" : ", ") + name + " not set";
    if (users.size() < 2)
        Missing += std::string(Missing.empty() ? "" : ", ") +
                   "TARROW_MAIL_USERS names fewer than two users";
    if (!Missing.empty())
        return false;
    // Missing is known to be empty here, so the plain assignment loses no earlier message.
    if (host != "127.0.0.1") {
        Missing = "TARROW_MAIL_HOST is not 127.0.0.1";
        return false;
    }
    smtpPort = static_cast<uint16_t>(std::atoi(smtp.c_str()));
    pop3Port = static_cast<uint16_t>(std::atoi(pop3.c_str()));
    return true;
}

std::vector<std::string> MailEnv::MaildirFiles(const std::string &user) const
{
    std::vector<std::string> files;
    for (const char *sub : {"new", "cur"}) {
        fs::path dir = fs::path(Maildir(user)) / sub;
        // With an error code, a directory that does not exist yet gives an empty range instead of
        // an exception, so a user without mail simply has no files.
        std::error_code ec;
        for (const auto &e : fs::directory_iterator(dir, ec))
            if (e.is_regular_file())
                files.push_back(e.path().string());
    }
    // Directory order is unspecified. The full paths are compared, so files in cur come before
    // those in new.
    std::sort(files.begin(), files.end());
    return files;
}

bool MailEnv::WaitForMail(const std::string &user, std::size_t count, int ms) const
{
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (MaildirFiles(user).size() >= count)
            return true;
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void MailEnv::ClearMaildir(const std::string &user) const
{
    // The list is complete before the first removal, so deleting does not disturb a running
    // directory scan.
    for (const auto &f : MaildirFiles(user)) {
        std::error_code ec;
        fs::remove(f, ec);
    }
}
