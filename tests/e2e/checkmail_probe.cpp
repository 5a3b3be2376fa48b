// The program's check of one account, without a window, in the program
// folder that TARROW_HOME names: opens the mail database as the program
// does and runs the check driver for the account given as the argument.
// The crash-safety and two-copies runs of test_checkmail_e2e start it as a
// process of its own (and kill it at random points). Exit status: 0 when
// the check ended with "Last checked: ", 5 when the account was left to
// another copy checking it, else 1 (3: an error outside the check). With
// "--after-crash" it starts as the program does after a run that did not
// end normally: the index files are discarded and built again from the
// tables. With "--report-writes" it writes a "." to descriptor 3 before
// every write to a table, memo or index file, so that a test can kill it
// between two.
#include "app/checkmail.h"
#include "app/database.h"
#include "app/helpers.h"
#include "app/settings.h"
#include "mail/mspop3.h"
#include "platform/xbase/xbcursor.h"
#include "platform/xbase/xbfile.h"
#include "tests/app/fakewindow.h"

#include <unistd.h>

#include <cstdio>
#include <string>

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s ACCOUNT [--after-crash] [--report-writes]\n", argv[0]);
        return 2;
    }
    bool afterCrash = false;
    for (int i = 2; i < argc; ++i) {
        const std::string flag = argv[i];
        if (flag == "--after-crash") {
            afterCrash = true;
        } else if (flag == "--report-writes") {
            xb::SetWriteFault([](const std::string &, std::size_t) {
                if (::write(3, ".", 1) != 1)
                    ::_exit(4);
                return 0;
            });
        } else {
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
            return 2;
        }
    }
    try {
        InitAppDir();
        InitDataDir();
        InitDocDirs();
        InitAttachDir();
        LoadPasswordKey();
        // The tables exist (the test made them). Building indexes needs the
        // tables to itself, so it is done only after a crash.
        if (afterCrash)
            StartTables(false);
        xb::Cursor list, accounts, filing;
        for (xb::Cursor *c : {&list, &accounts}) {
            c->SetDatabaseName(DataDir);
            c->SetTableName(c == &list ? "maildata.dbf" : "acctdata.dbf");
            c->Open();
        }
        accounts.SetOrder(AccountOrderName);
        filing.SetDatabaseName(DataDir);
        filing.SetTableName("maildata.dbf");
        ms::TmsRemotePOP pop;
        FakeWindow window;
        TCheckMail check(TCheckMail::Tables{list, accounts, filing}, pop, window);
        check.BasePopTimeout = 20;
        check.Run(TCheckSource::CheckButton, {argv[1]}, 1);
        std::printf("%s\n", window.StatusText(0).c_str());
        if (window.StatusText(0).rfind("Last checked: ", 0) == 0)
            return 0;
        // Another copy was checking the account.
        if (window.StatusText(0).find("skipped: another copy of the program") != std::string::npos)
            return 5;
        std::fprintf(stderr, "%s: %s\n", argv[1], window.StatusText(0).c_str());
        return 1;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 3;
    }
}
