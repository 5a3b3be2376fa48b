// The main window's tests: the application, the globals a window reads
// reset, a scratch program folder and scripted dialogs. Make() builds the
// window on what the test has put in place; the window, and any composer
// it opened, are put away after the test.
#pragma once

#include "app/helpers.h"
#include "app/mailfixture.h"
#include "forms/mainform.h"
#include "forms/sndmailform.h"
#include "platform/ui/scripteddialogs.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>

#include <memory>

namespace mailfixture {

inline QApplication &TestApp()
{
    static int argc = 1;
    static char name[] = "tarrow_test";
    static char *argv[] = {name, nullptr};
    static QApplication *app = new QApplication(argc, argv);
    return *app;
}

class MainFormTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApp();
        BusyFlag = BusyFlag2 = false;
        MailtoArg.clear();
        WindowShown = true;
    }
    void TearDown() override
    {
        form.reset();
        delete SndMailForm;
        SndMailForm = nullptr;
    }
    TTarrowMainForm &Make()
    {
        form = std::make_unique<TTarrowMainForm>();
        TarrowMainForm = form.get();
        return *form;
    }
    QAction *Item(const char *name) { return form->findChild<QAction *>(name); }

    ScratchHome home;
    ui::ScriptedDialogs dialogs;
    ui::ScopedDialogs useDialogs{dialogs};
    std::unique_ptr<TTarrowMainForm> form;
};

} // namespace mailfixture
