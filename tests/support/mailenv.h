// Where the private Postfix and Dovecot of scripts/mailservers.sh listen,
// as scripts/test.sh exports it (TARROW_SMTP_PORT, TARROW_POP3_PORT, ...).
//
// In a test:
//   MailEnv env;
//   TARROW_REQUIRE_MAIL_SERVERS(env);   // skips when the servers are not
//                                       // running; fails under CI=true
//   ... "127.0.0.1:" + std::to_string(env.pop3Port) ...
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct MailEnv {
    std::string host;      // always 127.0.0.1
    uint16_t smtpPort = 0; // Postfix
    uint16_t pop3Port = 0; // Dovecot
    std::string domain;    // mail for user@domain is delivered locally
    // A second local domain outside ASCII (UTF-8) and its A-label, which
    // is how Postfix knows it; mail for user@ it goes to the same mailboxes.
    // Empty when the servers were started without it.
    std::string idnDomain, idnAce;
    std::vector<std::string> users;
    std::string password;    // every test user's POP3 password
    std::string maildirRoot; // maildirRoot + "/" + user + "/Maildir"

    // Reads the variables; false (with what is missing in Missing) when the
    // servers are not set up.
    bool Load();
    std::string Missing;

    std::string SmtpServer() const { return host + ":" + std::to_string(smtpPort); }
    std::string Pop3Server() const { return host + ":" + std::to_string(pop3Port); }
    std::string Maildir(const std::string &user) const
    {
        return maildirRoot + "/" + user + "/Maildir";
    }
    // The files of a user's Maildir (new and cur), sorted by name.
    std::vector<std::string> MaildirFiles(const std::string &user) const;
    // Waits up to ms for the user's Maildir to hold count files (the default is a
    // limit that only a run whose mail never comes reaches).
    bool WaitForMail(const std::string &user, std::size_t count, int ms = 60000) const;
    // Empties the user's Maildir (new and cur) behind the server's back; only
    // for a mailbox that no session has open.
    void ClearMaildir(const std::string &user) const;
};

// True when the environment says this is a CI run.
bool RunningUnderCi();

#define TARROW_REQUIRE_MAIL_SERVERS(env)                                                           \
    do {                                                                                           \
        if (!(env).Load()) {                                                                       \
            if (RunningUnderCi())                                                                  \
                FAIL() << "mail servers are not set up under CI: " << (env).Missing;               \
            GTEST_SKIP() << "mail servers not running (" << (env).Missing                          \
                         << "); run scripts/test.sh, or scripts/mailservers.sh start and "         \
                            "export what scripts/mailservers.sh env prints";                       \
        }                                                                                          \
    } while (0)
