// The program's main block: the command line, the single running copy and
// the hand-over of a second copy's request, the splash and the creation of
// every form, and the message loop.
#pragma once

#include <functional>
#include <string>
#include <vector>

// The name of the single-instance lock: "PREVINST:" and the application's
// title.
inline constexpr const char *InstanceName = "PREVINST:Tarrow";

// The mail-to request of a command line (the arguments after the program
// name): when the first is exactly "/m" or "/M", every further argument
// followed by one blank; otherwise empty.
std::string ParseMailtoArg(const std::vector<std::string> &args);

// Creates the seventeen forms once each, the main window first, and
// records each in its form variable. DestroyForms frees them, last first.
void CreateForms();
void DestroyForms();
// The class names of the forms in creation order.
const std::vector<const char *> &FormClassOrder();

// The application's standard error display (used when a form's creation
// step fails).
void ShowApplicationError(const std::string &text);

// Hooks for test programs; each may be left empty.
struct StartupHooks {
    // The first copy has created its forms; the loop is about to run.
    std::function<void()> FormsCreated;
    // The running copy received a hand-over (after handling it).
    std::function<void(const std::string &)> HandOverReceived;
    // The program is about to end (firstCopy false: a second copy that
    // handed over; handedOver: whether the running copy answered).
    std::function<void(bool firstCopy, bool handedOver)> Finished;
};

// True when the splash was shown during this start.
bool SplashWasShown();

// The whole program; returns the exit code.
// Whether the program has a graphical display to open its windows on: a
// platform named on the command line (-platform) or in QT_QPA_PLATFORM, an X
// display (DISPLAY) or a Wayland one (WAYLAND_DISPLAY).
bool GraphicalDisplayAvailable(const std::vector<std::string> &args);
inline constexpr const char *kNoDisplayText =
    "Tarrow needs a graphical display: start it in a desktop session, or set DISPLAY "
    "(X11) or WAYLAND_DISPLAY to the display to use.";

int TarrowMain(int argc, char **argv, const StartupHooks &hooks = {});
