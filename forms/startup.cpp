#include "forms/startup.h"
#include "app/helpers.h"
#include "forms/aboutbox.h"
#include "forms/addbk.h"
#include "forms/attachdlg.h"
#include "forms/cclist.h"
#include "forms/editform.h"
#include "forms/fingerinfo.h"
#include "forms/folders.h"
#include "forms/getpass.h"
#include "forms/getpw.h"
#include "forms/killdlg.h"
#include "forms/mailaccounts.h"
#include "forms/mainform.h"
#include "forms/msaddred.h"
#include "forms/passworddlg.h"
#include "forms/preferences.h"
#include "forms/searchdlg.h"
#include "forms/sendwhen.h"
#include "forms/sndmailform.h"
#include "forms/splash.h"
#include "platform/os/instance.h"
#include "platform/os/paths.h"
#include "platform/ui/dialogs.h"

#include <QApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <sys/stat.h>

namespace {

bool g_splashShown = false;

// The identifier the hand-over channel stands for (registered window
// messages lie above 0xC000).
constexpr std::uint16_t kInstanceMessageId = 0xC0DE;

template <class T>
void Make(T *&var)
{
    var = new T;
}

template <class T>
void Free(T *&var)
{
    delete var;
    var = nullptr;
}

} // namespace

std::string ParseMailtoArg(const std::vector<std::string> &args)
{
    std::string out;
    if (args.empty() || (args[0] != "/m" && args[0] != "/M"))
        return out;
    for (std::size_t i = 1; i < args.size(); ++i)
        out += args[i] + " ";
    return out;
}

const std::vector<const char *> &FormClassOrder()
{
    static const std::vector<const char *> order = {
        "TTarrowMainForm", "TSndMailForm", "TEditForm",  "TMailAccounts", "TPasswordDlg",
        "TCCList",         "TAttachDlg",   "TAddBk",     "TFingerInfo",   "TKillDlg",
        "TFolders",        "TGetPw",       "TSearchDlg", "TPreferences",  "TGetPass",
        "TSendWhen",       "TAboutBox"};
    return order;
}

void ShowApplicationError(const std::string &text)
{
    ui::Dialogs().MessageBox(text, "Tarrow", ui::MsgIcon::Error, ui::MsgButtons::Ok);
}

void CreateForms()
{
    // The main window's creation step runs inside its constructor; it
    // reports its own errors, so start-up always goes on with the next form.
    Make(TarrowMainForm);
    Make(SndMailForm);
    Make(EditForm);
    Make(MailAccounts);
    Make(PasswordDlg);
    Make(CCList);
    Make(AttachDlg);
    Make(AddBk);
    Make(FingerInfo);
    Make(KillDlg);
    Make(Folders);
    Make(GetPw);
    Make(SearchDlg);
    Make(Preferences);
    Make(GetPass);
    Make(SendWhen);
    Make(AboutBox);
    // The mail library edits an address through this dialog.
    InstallMailAddressEditor();
}

void DestroyForms()
{
    Free(AboutBox);
    Free(SendWhen);
    Free(GetPass);
    Free(Preferences);
    Free(SearchDlg);
    Free(GetPw);
    Free(Folders);
    Free(KillDlg);
    Free(FingerInfo);
    Free(AddBk);
    Free(AttachDlg);
    Free(CCList);
    Free(PasswordDlg);
    Free(MailAccounts);
    Free(EditForm);
    Free(SndMailForm);
    Free(TarrowMainForm);
}

bool SplashWasShown() { return g_splashShown; }

bool GraphicalDisplayAvailable(const std::vector<std::string> &args)
{
    for (const std::string &a : args)
        if (a == "-platform" || a == "--platform" || a.rfind("-platform=", 0) == 0)
            return true;
    for (const char *var : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        if (const char *v = std::getenv(var); v && *v)
            return true;
    return false;
}

int TarrowMain(int argc, char **argv, const StartupHooks &hooks)
{
    // Files and folders the program creates are for the group that shares
    // the program folder, never for others (the program's own code sets
    // exact modes; this covers every other library).
    ::umask(os::kProgramUmask);
    // The single-instance lock first, as the program's units initialise.
    static os::InstanceLock lock(InstanceName);
    const bool first = lock.Acquire();

    // The hand-over channel needs no registration here; it counts as
    // registered until the running copy fails to open it.
    InstanceMessage = kInstanceMessageId;

    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    MailtoArg = ParseMailtoArg(args);
    const bool noRequest = MailtoArg.empty();

    if (!first) {
        // A second copy: hand the request over (the running copy also comes
        // to the front) and end without creating anything.
        bool handed = false;
        if (InstanceMessage != 0) {
            AtomText = MailtoArg.substr(0, os::HandOverSendMax);
            handed = !lock.SocketPath().empty() && os::SendHandOver(lock.SocketPath(), AtomText);
        }
        if (!handed && !lock.Error().empty())
            std::fprintf(stderr, "Tarrow: %s\n", lock.Error().c_str());
        if (hooks.Finished)
            hooks.Finished(false, handed);
        return 0;
    }

    // Without a display Qt would end the run with its own plugin message.
    if (!GraphicalDisplayAvailable(args)) {
        std::fprintf(stderr, "%s\n", kNoDisplayText);
        return 1;
    }

    QApplication app(argc, argv);
    InitYieldWindow();
    InstallMailClock();

    os::HandOverServer server;
    if (!server.Listen(lock.SocketPath()))
        InstanceMessage = 0;
    std::unique_ptr<QSocketNotifier> notifier;
    if (server.Fd() >= 0) {
        notifier = std::make_unique<QSocketNotifier>(server.Fd(), QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, [&] {
            server.AcceptOne([&](const std::string &text) {
                try {
                    if (TarrowMainForm)
                        TarrowMainForm->HandOverReceived(text);
                    else if (!text.empty())
                        MailtoArg = text; // still starting: the first idle pass opens it
                    if (hooks.HandOverReceived)
                        hooks.HandOverReceived(text);
                } catch (const std::exception &e) {
                    ShowErrorBox(e.what());
                }
            });
        });
    }

    int rc = 0;
    try {
        InitAppDir();
        LoadPasswordKey();
    } catch (const std::exception &e) {
        ShowApplicationError(e.what());
        rc = 1;
    }

    if (rc == 0) {
        Splash = new TSplash;
        g_splashShown = noRequest;
        if (noRequest) {
            Splash->show();
            Splash->repaint();
        }
        // No display name: the window manager would show it after every
        // caption; the captions are the program's own.
        QApplication::setApplicationName("Tarrow");
        // Hidden forms must not keep the program alive, nor may closing the
        // last visible dialog end it: the main window's close ends the run.
        QApplication::setQuitOnLastWindowClosed(false);

        CreateForms();

        if (g_splashShown)
            Splash->hide();
        delete Splash;
        Splash = nullptr;

        TarrowMainForm->show();
        if (hooks.FormsCreated)
            hooks.FormsCreated();
        rc = app.exec();
    }

    if (hooks.Finished)
        hooks.Finished(true, false);
    notifier.reset();
    DestroyForms();
    server.Close();
    DestroyYieldWindow();
    return rc;
}
