// A wait for a lock calls the program's wait handler (the window's event
// pump) from inside the kernel's wait; what the handler does must not be
// broken by the signal that wakes the wait.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/xbase/xbfile.h"
#include "platform/xbase/xblock.h"
#include "xbtestutil.h"

using namespace xb;

TEST(XbWait, TheHandlersOwnSystemCallsAreNotBroken)
{
    xbtest::TempDir dir;
    const std::string path = dir.File("locked.dat");
    // Two opens of one file lock against each other like two processes.
    const int holder = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
    const int waiter = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(holder, 0);
    ASSERT_GE(waiter, 0);
    ASSERT_TRUE(lock::Take(holder, lock::Kind::Write, 0, 1, lock::Wait(), path));

    int calls = 0, broken = 0;
    SetWaitHandler([&] {
        // A sleep several ticks long stands for a pump that blocks in a
        // read: it ends early only when a signal breaks it.
        struct timespec nap {
            0, 200 * 1000 * 1000
        };
        if (::nanosleep(&nap, nullptr) != 0 && errno == EINTR)
            ++broken;
        if (++calls == 3)
            lock::Release(holder, 0, 1);
        return true;
    });
    const bool got = lock::Take(waiter, lock::Kind::Write, 0, 1, lock::Wait(60000), path);
    SetWaitHandler(nullptr);
    EXPECT_TRUE(got);
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(broken, 0);
    ::close(waiter);
    ::close(holder);
}
