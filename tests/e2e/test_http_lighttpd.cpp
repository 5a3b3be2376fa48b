// Downloads from Debian's lighttpd on 127.0.0.1: the HTTP client alone, and
// the junk-mail list and release notes as the program fetches them.
#include "../app/fakewindow.h"
#include "../app/mailfixture.h"
#include "app/helpers.h"
#include "app/settings.h"
#include "app/webextras.h"
#include "platform/net/aghttp.h"
#include "support/netenv.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

// Fetches files from the web server that NetEnv describes and compares them with what
// env.ServedFile returns for the same path. The first test drives TagHTTP directly, with a fresh
// client for each path. The second goes through TWebExtras, which takes its URLs from the settings
// and leaves its results in JunkFile and in the mail table, so the folder, the settings and the
// table are set up first.
TEST(HttpLighttpd, FilesArriveUnchangedAndAMissingOneIs404)
{
    NetEnv env;
    TARROW_REQUIRE_NET_SERVERS(env);
    struct Case {
        const char *path;
        int status;
    } cases[] = {
        {"/renotes/relnotes.txt", 200},
        {"/big/big.bin", 200},
        {"/no/such/file.txt", 404},
    };
    for (const Case &c : cases) {
        net::TagHTTP h;
        h.TimeOut = 10;
        // Starting at -1 means a final 100 can only have come from OnProgress.
        int last = -1;
        h.OnProgress = [&](int32_t p) { last = p; };
        h.SetURL(env.Url(c.path));
        h.Get();
        EXPECT_EQ(h.StatusCode(), c.status) << c.path;
        // Stops on an empty Header, because the next check indexes its first line.
        ASSERT_FALSE(h.Header.empty());
        EXPECT_EQ(h.Header[0].substr(0, 9), "HTTP/1.1 ");
        if (c.status == 200) {
            EXPECT_EQ(h.Body, env.ServedFile(c.path)) << c.path;
            EXPECT_EQ(last, 100);
        }
    }
}

TEST(HttpLighttpd, JunkListAndReleaseNotesThroughTheProgram)
{
    NetEnv env;
    TARROW_REQUIRE_NET_SERVERS(env);
    mailfixture::ScratchHome home;
    InitAppDir();
    ResetSettings();
    ChooseIniFile();
    MainAccount = "Work";
    JunkFile = AppDir + "junkmail.txt";
    mailfixture::MakeMailData(home.Data());
    xb::Cursor mail;
    mailfixture::OpenOn(mail, home.Data(), "maildata");
    FakeWindow window;
    TWebExtras web(window, mail);
    os::IniFile ini = SettingsFile();

    // JunkFileURL is written after web is built and changed again before the second download, so
    // GetJunkList has to look it up on each call.
    ini.WriteString("Settings", "JunkFileURL", env.Url("/junkmail/junkmail.txt"));
    ini.WriteString("Settings", "RelNotesURL", env.Url("/renotes/relnotes.txt"));
    EXPECT_TRUE(web.GetJunkList());
    EXPECT_TRUE(web.GetRelNotes());
    std::ifstream in(JunkFile, std::ios::binary);
    std::ostringstream got;
    got << in.rdbuf();
    EXPECT_EQ(got.str(), env.ServedFile("/junkmail/junkmail.txt"));

    // A missing list leaves the stored one alone.
    ini.WriteString("Settings", "JunkFileURL", env.Url("/junkmail/gone.txt"));
    EXPECT_FALSE(web.GetJunkList());
    std::ifstream again(JunkFile, std::ios::binary);
    std::ostringstream kept;
    kept << again.rdbuf();
    EXPECT_EQ(kept.str(), env.ServedFile("/junkmail/junkmail.txt"));

    mail.Query("");
    EXPECT_EQ(mail.Count(), 3u);
    mail.GoTop();
    mail.Skip();
    // The notes are the second record in the cursor's current order; different fixture messages or
    // another order would move them.
    EXPECT_EQ(mail.GetString("SUBJECT"), "Latest Tarrow release notes");
    EXPECT_EQ(mail.GetMemo("BODY"), env.ServedFile("/renotes/relnotes.txt"));
    mail.Close();
}
