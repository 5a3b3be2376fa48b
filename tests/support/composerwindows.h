// The composer and its four dialogs, made the way the program makes them at
// start, for tests that open the composer: made afresh in a test's set-up
// and freed in its tear-down.
#pragma once

#include "forms/attachdlg.h"
#include "forms/cclist.h"
#include "forms/getpw.h"
#include "forms/sendwhen.h"
#include "forms/sndmailform.h"

namespace testsupport {

inline void MakeComposerWindows()
{
    CCList = new TCCList;
    AttachDlg = new TAttachDlg;
    SendWhen = new TSendWhen;
    GetPw = new TGetPw;
    SndMailForm = new TSndMailForm;
}

inline void FreeComposerWindows()
{
    if (SndMailForm)
        SndMailForm->hide();
    delete SndMailForm;
    delete CCList;
    delete AttachDlg;
    delete SendWhen;
    delete GetPw;
    SndMailForm = nullptr;
    CCList = nullptr;
    AttachDlg = nullptr;
    SendWhen = nullptr;
    GetPw = nullptr;
}

} // namespace testsupport
