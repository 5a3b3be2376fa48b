// What a command unit needs of the main window, and nothing more. The main
// window implements it; tests implement it with a fake (tests/app/fakewindow.h)
// and drive the unit without a window. A unit never includes mainform.h.
#pragma once

#include <string>

class TWindowLink {
public:
    virtual ~TWindowLink() = default;

    // Text of a status-bar panel (0: the stage of long work and errors).
    virtual void SetStatusText(const std::string &text, int panel = 0) = 0;
    virtual std::string StatusText(int panel = 0) const = 0;
    // The progress meter, 0-100; 0 also clears it.
    virtual void SetProgress(int percent) = 0;

    // Lets the window paint and handle input (the Abort button among it)
    // while long work runs on the one GUI thread.
    virtual void ProcessMessages() = 0;
    // True once the user pressed Abort during the current hold of the busy
    // lock; the flag clears when the lock is taken anew, and when the work
    // that Abort ended has ended (ClearAbort), so that the steps after it
    // go on.
    virtual bool AbortRequested() const = 0;
    virtual void ClearAbort() {}

    // The counted busy lock. Take it through TBusyHold.
    virtual void DisableInterface() = 0;
    virtual void EnableInterface() = 0;
    virtual bool Busy() const = 0;

    // Dial-up: once long work has dialled a link, the user may ask to keep
    // it up (the Stay connected button); the work reads the choice at its
    // end, before it hangs up.
    virtual void OfferStayConnected() {}
    virtual bool StayConnectedChosen() const { return false; }

    // The message list's view changed under it (records added, moved or
    // deleted): query it again, keeping the selected record where possible.
    virtual void RefreshList() = 0;
};

// Holds the busy lock for its lifetime, so it is released on every path.
class TBusyHold {
public:
    explicit TBusyHold(TWindowLink &window) : window_(window) { window_.DisableInterface(); }
    ~TBusyHold() { window_.EnableInterface(); }
    TBusyHold(const TBusyHold &) = delete;
    TBusyHold &operator=(const TBusyHold &) = delete;

private:
    TWindowLink &window_;
};
