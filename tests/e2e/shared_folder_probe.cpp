// The whole program (start-up, the main window offscreen, the real menu
// items and buttons) driven line by line from stdin, for the shared-folder
// test, which starts one copy per Unix user on one program folder. Message
// boxes go to a scripted dialog service and are reported, never shown.
//
// Commands (fields after the first separated by tabs):
//   account NAME SERVER USER PASSWORD KILLPHRASE
//                     a new account, as the account editor stores the first
//                     one (the password scrambled, the default account set)
//   folders NAME...   the user folders (folders.dat)
//   select NAME       the account selector's choice, as the user makes it
//   at SUBJECT        the list's current message: the one with the subject
//   answer yes|no     the answer to the next question
//   input TEXT        the text typed into the next input box
//   do PATH           a menu item or button by name; "Menu>Submenu>caption"
//                     opens each menu on the way
//   records           "RECORD mbox|subject" for every record in the table
//   quit              closes the main window
// Reports on stdout: "BOX caption|text" for every message box, then
// "READY error" once the forms are up (error: the database error, empty
// when the tables opened), "DONE status" after each command (status: panel
// 0 of the status bar) or "FAILED why", and "EXIT" at the end.
#include "app/actions.h"
#include "app/helpers.h"
#include "app/mailstatus.h"
#include "app/settings.h"
#include "forms/mainform.h"
#include "forms/startup.h"
#include "platform/ui/qtext.h"
#include "platform/ui/scripteddialogs.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QMenu>
#include <QSocketNotifier>

#include <cstdio>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

ui::ScriptedDialogs g_dialogs;
std::size_t g_reported = 0;

void ReportBoxes()
{
    for (; g_reported < g_dialogs.Calls.size(); ++g_reported) {
        const ui::DialogCall &c = g_dialogs.Calls[g_reported];
        if (c.Kind != ui::DialogKind::MessageBox)
            continue;
        std::string text = c.Text;
        for (char &ch : text)
            if (ch == '\n' || ch == '\r')
                ch = ' ';
        std::printf("BOX %s|%s\n", c.Caption.c_str(), text.c_str());
    }
}

std::vector<std::string> Fields(const std::string &rest)
{
    std::vector<std::string> out;
    std::string f;
    std::istringstream in(rest);
    while (std::getline(in, f, '\t'))
        out.push_back(f);
    return out;
}

QObject *Control(const std::string &path)
{
    TTarrowMainForm &w = *TarrowMainForm;
    std::vector<std::string> parts;
    for (std::size_t from = 0;;) {
        const std::size_t gt = path.find('>', from);
        parts.push_back(path.substr(from, gt - from));
        if (gt == std::string::npos)
            break;
        from = gt + 1;
    }
    if (parts.size() == 1) {
        if (QObject *a = w.findChild<QAction *>(ui::ToQ(parts[0])))
            return a;
        return w.findChild<QAbstractButton *>(ui::ToQ(parts[0]));
    }
    QMenu *menu = nullptr;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        menu = w.findChild<QMenu *>(ui::ToQ(parts[i]));
        if (!menu)
            return nullptr;
        Q_EMIT menu->aboutToShow();
    }
    for (QAction *a : menu->actions())
        if (a->text() == ui::ToQ(parts.back()) || a->objectName() == ui::ToQ(parts.back()))
            return a;
    return nullptr;
}

void Run(const std::string &line)
{
    TTarrowMainForm &w = *TarrowMainForm;
    const std::size_t blank = line.find(' ');
    const std::string cmd = line.substr(0, blank);
    const std::string rest = blank == std::string::npos ? "" : line.substr(blank + 1);
    if (cmd == "account") {
        const std::vector<std::string> f = Fields(rest);
        if (f.size() != 5)
            throw std::runtime_error("account needs five fields");
        xb::Cursor &a = w.dAccount;
        a.Append();
        a.Replace("ACCT_NAME", xb::xbCharacter, f[0]);
        a.Replace("POP3_SERV", xb::xbCharacter, f[1]);
        a.Replace("POP3_PORT", xb::xbInteger, 110);
        a.Replace("USER_ID", xb::xbCharacter, f[2]);
        a.Replace("PASSWORD", xb::xbCharacter, ScrambleStr(f[3], PasswordKey));
        a.Replace("KILL_LIST", xb::xbMemo, f[4]);
        a.Post();
        WriteMainAccount(f[0]);
        MainAccount = f[0];
        w.GetAccounts();
    } else if (cmd == "folders") {
        WriteUserFolders(DataDir + kFoldersFile, Fields(rest));
        w.GetFolders();
    } else if (cmd == "select") {
        const int i = w.AcctCombo->findText(ui::ToQ(rest));
        if (i < 0)
            throw std::runtime_error("no account " + rest);
        w.AcctCombo->setCurrentIndex(i);
        Q_EMIT w.AcctCombo->activated(i);
    } else if (cmd == "at") {
        w.QueryList(CurQuery);
        std::uint32_t found = 0;
        for (w.dMail.GoTop(); !w.dMail.Eof() && !found; w.dMail.Skip())
            if (w.dMail.GetString("SUBJECT") == rest)
                found = w.dMail.RecNo();
        if (!found)
            throw std::runtime_error("not in the list: " + rest);
        w.dMail.Go(found);
        w.UpdateCount();
    } else if (cmd == "answer") {
        g_dialogs.MessageAnswers.push_back(rest == "yes" ? ui::MsgResult::Yes : ui::MsgResult::No);
    } else if (cmd == "input") {
        g_dialogs.InputAnswers.push_back(rest);
    } else if (cmd == "do") {
        QObject *c = Control(rest);
        if (auto *a = qobject_cast<QAction *>(c))
            a->trigger();
        else if (auto *b = qobject_cast<QAbstractButton *>(c))
            b->click();
        else
            throw std::runtime_error("no control " + rest);
    } else if (cmd == "records") {
        xb::Cursor all;
        all.SetDatabaseName(DataDir);
        all.SetTableName("maildata.dbf");
        all.SetReadOnly(true);
        all.Open();
        for (all.GoTop(); !all.Eof(); all.Skip())
            std::printf("RECORD %s|%s\n", all.GetString("MBOX").c_str(),
                        all.GetString("SUBJECT").c_str());
    } else if (cmd == "quit") {
        w.close();
    } else {
        throw std::runtime_error("unknown command " + cmd);
    }
}

} // namespace

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    ui::ScopedDialogs useDialogs(g_dialogs);
    std::unique_ptr<QSocketNotifier> commands;
    std::string pending;
    StartupHooks hooks;
    hooks.FormsCreated = [&] {
        ReportBoxes();
        std::printf("READY %s\n", TarrowMainForm->DatabaseError.c_str());
        commands = std::make_unique<QSocketNotifier>(0, QSocketNotifier::Read);
        QObject::connect(commands.get(), &QSocketNotifier::activated, [&] {
            char buf[4096];
            const ssize_t n = ::read(0, buf, sizeof buf);
            if (n <= 0) {
                commands->setEnabled(false);
                if (TarrowMainForm)
                    TarrowMainForm->close();
                return;
            }
            pending.append(buf, std::size_t(n));
            // A command may pump events (a check does); no second one starts
            // inside it.
            commands->setEnabled(false);
            for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
                const std::string line = pending.substr(0, nl);
                pending.erase(0, nl + 1);
                try {
                    Run(line);
                    QApplication::processEvents();
                    ReportBoxes();
                    std::printf("DONE %s\n",
                                TarrowMainForm ? TarrowMainForm->StatusText(0).c_str() : "");
                } catch (const std::exception &e) {
                    ReportBoxes();
                    std::printf("FAILED %s\n", e.what());
                }
            }
            commands->setEnabled(true);
        });
    };
    hooks.Finished = [](bool, bool) {
        ReportBoxes();
        std::printf("EXIT\n");
    };
    return TarrowMain(argc, argv, hooks);
}
