// The fixture of the dialog tests: a scratch program folder with its
// settings file, password key and mail database, the scripted dialog
// service, and a few helpers that act as the user would.
#pragma once

#include "app/database.h"
#include "app/helpers.h"
#include "app/mailfixture.h"
#include "app/settings.h"
#include "platform/os/inifile.h"
#include "platform/ui/qtext.h"
#include "platform/ui/scripteddialogs.h"
#include "platform/ui/spelling.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>

#include <deque>
#include <fstream>
#include <sstream>
#include <string>

namespace formfixture {

inline QApplication &App()
{
    static int argc = 1;
    static char name[] = "test_forms";
    static char *argv[] = {name, nullptr};
    static QApplication *app = new QApplication(argc, argv);
    return *app;
}

// The user types a whole new text into a field.
inline void Type(QLineEdit *e, const std::string &text)
{
    const QString q = ui::ToQ(text);
    e->setText(q);
    Q_EMIT e->textEdited(q);
}

inline std::string Slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class FormTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        ResetSettings();
        InitAppDir();
        InitDataDir();
        InitDocDirs();
        ChooseIniFile();
        LoadPasswordKey();
        WindowShown = true;
        ASSERT_TRUE(CreateAccountData());
        ASSERT_TRUE(CreateAddBookData());
        ASSERT_TRUE(CreateColorData());
    }

    std::string IniValue(const char *key)
    {
        return os::IniFile(IniFileName).ReadString("Settings", key, "<none>");
    }
    void WriteIni(const std::string &text)
    {
        std::ofstream(IniFileName, std::ios::binary) << "[Settings]\r\n" << text;
    }
    // The messages shown in the error box, in order.
    std::vector<std::string> Errors() const
    {
        std::vector<std::string> out;
        for (const ui::DialogCall &c : dialogs.Of(ui::DialogKind::MessageBox))
            if (c.Caption == "Tarrow Error")
                out.push_back(c.Text);
        return out;
    }

    mailfixture::ScratchHome home;
    ui::ScriptedDialogs dialogs;
    ui::ScopedDialogs useDialogs{dialogs};
};

// The spelling questions answered from a queue (Stop once it is empty);
// every word asked about is kept.
class ScriptedSpell : public ui::SpellPrompt {
public:
    std::deque<ui::SpellReply> Replies;
    std::vector<std::string> Asked;
    ui::SpellReply Ask(const ui::SpellQuestion &q) override
    {
        Asked.push_back(q.Word);
        if (Replies.empty())
            return {ui::SpellAction::Stop, {}};
        auto r = Replies.front();
        Replies.pop_front();
        return r;
    }
};

} // namespace formfixture
