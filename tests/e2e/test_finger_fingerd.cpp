// The finger client against Debian's in.fingerd on 127.0.0.1.
#include "mail/finger.h"
#include "support/netenv.h"

#include <gtest/gtest.h>

using namespace ms;
using namespace net;

namespace {

struct StringTerminal : TFingerTerminal {
    std::string text;
    bool readOnly = true;
    bool ReadOnly() const override { return readOnly; }
    void SetReadOnly(bool on) override { readOnly = on; }
    void AddText(const std::string &t) override { text += t; }
};

} // namespace

TEST(FingerDaemon, AnswersAboutAUserAndListsTheUsers)
{
    NetEnv env;
    TARROW_REQUIRE_NET_SERVERS(env);
    struct Case {
        const char *user;
        std::vector<std::string> parts;
    } cases[] = {
        {"root", {"Login: root", "\tName: root\n", "Directory: /root", "Shell: /bin/bash\n"}},
        // An empty user part asks for the users logged on.
        {"", {"No one logged on.\n"}},
    };
    for (const Case &c : cases) {
        TFinger f;
        StringTerminal term;
        f.Terminal = &term;
        f.TimeOut = 10;
        f.Port = env.fingerPort;
        bool closed = false;
        f.OnClosed = [&](TFinger &) { closed = true; };
        f.SetQuery(std::string(c.user) + "@127.0.0.1");
        f.Execute();
        EXPECT_TRUE(closed);
        for (const std::string &part : c.parts)
            EXPECT_NE(term.text.find(part), std::string::npos) << part << " in:\n" << term.text;
        // Carriage returns are not shown; every line ends with a line feed.
        EXPECT_EQ(term.text.find('\r'), std::string::npos);
        EXPECT_FALSE(term.text.empty());
        EXPECT_EQ(term.text.back(), '\n');
        EXPECT_TRUE(term.readOnly);
    }
}
