// The single-instance lock and the hand-over channel, inside one process
// (the two-process run is in tests/app).
#include "platform/os/instance.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Checks the lock that admits one holder per name and the socket that carries a text to the
// running side. HandOver plays both sides in one process: the calling thread listens and accepts
// while a second thread sends. The server must listen before the sender starts, and the sender's
// result is read only after the join. Locks and sockets live in a temporary folder made for each
// test.
class Instance : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/tarrow-inst-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
    }
    void TearDown() override { fs::remove_all(root); }

    // Runs one hand-over of text; returns what the running side received.
    std::string HandOver(const std::string &text, bool *answered = nullptr)
    {
        os::HandOverServer server;
        EXPECT_TRUE(server.Listen(root + "/x.sock"));
        bool ok = false;
        std::thread sender([&] { ok = os::SendHandOver(root + "/x.sock", text, 60000); });
        // Until the request came (a generous limit ends a hung run).
        std::string got = "<none>";
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // The marker stands for "nothing received yet"; an empty string cannot, because an empty
        // text is a valid request. AcceptOne may return without one, hence the loop.
        while (got == "<none>" && std::chrono::steady_clock::now() < until) {
            server.AcceptOne([&](const std::string &t) { got = t; }, 60000);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Joining comes before ok is read, as the other thread writes it; destroying an unjoined
        // thread would also end the program.
        sender.join();
        if (answered)
            *answered = ok;
        return got;
    }

    std::string root;
};

TEST_F(Instance, OnlyOneHolderAtATime)
{
    os::InstanceLock a("PREVINST:Tarrow", root);
    os::InstanceLock b("PREVINST:Tarrow", root);
    os::InstanceLock other("PREVINST:Other", root);
    EXPECT_TRUE(a.Acquire());
    EXPECT_FALSE(b.Acquire());
    EXPECT_TRUE(other.Acquire());
    // The colon in the lock's name becomes an underscore in its file names.
    EXPECT_EQ(b.SocketPath(), root + "/PREVINST_Tarrow.sock");
    a.Release();
    EXPECT_TRUE(b.Acquire());

    struct stat st {};
    ASSERT_EQ(stat((root + "/PREVINST_Tarrow.lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Instance, RequestTextsAreCutAsTheyTravel)
{
    // At most 254 bytes arrive, so 255 lose just one, and a zero byte ends the text.
    struct Case {
        std::string sent, received;
    } cases[] = {
        {"a@b.example subject ", "a@b.example subject "},
        {"", ""},
        {std::string(300, 'x'), std::string(254, 'x')},
        {std::string(255, 'y'), std::string(254, 'y')},
        {std::string("ab\0cd", 5), "ab"},
    };
    for (const Case &c : cases) {
        bool answered = false;
        EXPECT_EQ(HandOver(c.sent, &answered), c.received);
        // The sender is told of success even when its text was cut.
        EXPECT_TRUE(answered);
    }
}

TEST_F(Instance, SocketIsOwnerOnlyAndSenderGivesUpWithoutReceiver)
{
    os::HandOverServer server;
    ASSERT_TRUE(server.Listen(root + "/y.sock"));
    struct stat st {};
    ASSERT_EQ(stat((root + "/y.sock").c_str(), &st), 0);
    // The mask picks out the group and other bits, which must all be clear.
    EXPECT_EQ(st.st_mode & 077, 0u);
    server.Close();
    EXPECT_FALSE(fs::exists(root + "/y.sock"));
    EXPECT_FALSE(os::SendHandOver(root + "/y.sock", "x", 300));
}

TEST_F(Instance, AStaleSocketFileIsReplaced)
{
    {
        os::HandOverServer first;
        ASSERT_TRUE(first.Listen(root + "/z.sock"));
    }
    std::ofstream(root + "/z.sock") << "stale";
    // Listening must succeed although something already stands at the path.
    os::HandOverServer second;
    EXPECT_TRUE(second.Listen(root + "/z.sock"));
}

} // namespace
