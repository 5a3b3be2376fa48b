// A stand-in for the main window in tests of the command units: it records
// status texts and progress, counts idle passes and busy holds, and can be
// told to report Abort after a number of idle passes.
#pragma once

#include "app/windowlink.h"

#include <string>
#include <vector>

class FakeWindow : public TWindowLink {
public:
    void SetStatusText(const std::string &text, int panel = 0) override
    {
        if (panel >= 0 && panel < 3)
            panels[panel] = text;
        if (panel == 0)
            statusLog.push_back(text);
        if (panel == 2)
            counterLog.push_back(text);
    }
    std::string StatusText(int panel = 0) const override
    {
        return panel >= 0 && panel < 3 ? panels[panel] : std::string();
    }
    void SetProgress(int percent) override
    {
        progress = percent;
        progressLog.push_back(percent);
    }
    void ProcessMessages() override
    {
        ++idlePasses;
        if (abortAfterPasses >= 0 && idlePasses >= abortAfterPasses)
            abort = true;
    }
    bool AbortRequested() const override { return abort; }
    // The scripted Abort has been answered: it comes no more.
    void ClearAbort() override
    {
        abort = false;
        abortAfterPasses = -1;
        ++abortsCleared;
    }
    void DisableInterface() override
    {
        if (busy++ == 0)
            abort = false;
        ++holds;
    }
    void EnableInterface() override
    {
        if (busy > 0)
            --busy;
    }
    bool Busy() const override { return busy > 0; }
    void RefreshList() override { ++refreshes; }
    void OfferStayConnected() override { stayOffered = true; }
    bool StayConnectedChosen() const override { return stayConnected; }

    std::string panels[3];
    std::vector<std::string> statusLog;  // panel 0
    std::vector<std::string> counterLog; // panel 2
    std::vector<int> progressLog;
    int progress = 0;
    int idlePasses = 0;
    int abortAfterPasses = -1; // -1: never
    bool abort = false;
    int abortsCleared = 0;
    int busy = 0;
    int holds = 0;
    int refreshes = 0;
    bool stayOffered = false;
    bool stayConnected = false;
};
