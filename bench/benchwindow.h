// The window a benchmark's command unit reports to: it keeps the status
// text (panel 0) and counts the busy holds, and does nothing else.
#pragma once

#include "app/windowlink.h"

#include <string>

class QuietWindow : public TWindowLink {
public:
    void SetStatusText(const std::string &text, int panel) override
    {
        if (panel == 0)
            status = text;
    }
    std::string StatusText(int) const override { return status; }
    void SetProgress(int) override {}
    void ProcessMessages() override {}
    bool AbortRequested() const override { return false; }
    void DisableInterface() override { ++busy; }
    void EnableInterface() override { --busy; }
    bool Busy() const override { return busy > 0; }
    void RefreshList() override {}

    std::string status;
    int busy = 0;
};
