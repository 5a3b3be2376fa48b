// The scripted dialog service for tests: records every call with its exact
// texts and answers from queues the test fills beforehand.
//
//   ui::ScriptedDialogs fake;
//   ui::ScopedDialogs use(fake);
//   fake.MessageAnswers.push_back(ui::MsgResult::Yes);
//   ... run the handler ...
//   ASSERT_EQ(fake.Calls.size(), 1u);
//   EXPECT_EQ(fake.Calls[0].Text, "Delete the message?");
//
// An empty queue gives the answer of a user who cancels (Ok for a box with
// only an OK button, No for Yes/No, Abort for Abort/Retry/Ignore, else
// Cancel; nothing for input boxes and file dialogs), and counts the call in
// Unscripted so a test can insist that every answer was scripted.
#pragma once

#include "platform/ui/dialogs.h"

#include <deque>

namespace ui {

enum class DialogKind { MessageBox, InputBox, OpenFile, SaveFile, Beep, PlaySound, ShellOpen };

struct DialogCall {
    DialogKind Kind{};
    std::string Text;    // message text, input prompt, sound file or shell target
    std::string Caption; // caption or dialog title
    std::string Default; // input box default, or proposed file name
    MsgIcon Icon = MsgIcon::None;
    MsgButtons Buttons = MsgButtons::Ok;
    BeepKind Beep = BeepKind::Default;
    bool Password = false;
    QWidget *Owner = nullptr;
    FileDialogOptions File; // file dialogs
};

class ScriptedDialogs : public DialogService {
public:
    std::vector<DialogCall> Calls;
    std::deque<MsgResult> MessageAnswers;
    std::deque<std::optional<std::string>> InputAnswers;
    std::deque<std::vector<std::string>> OpenAnswers;
    std::deque<std::optional<std::string>> SaveAnswers;
    // The filter chosen with each answered save dialog; empty: the one
    // proposed.
    std::deque<int> SaveFilterAnswers;
    bool ShellOpenResult = true;
    int Unscripted = 0;

    // The calls of one kind, in order.
    std::vector<DialogCall> Of(DialogKind kind) const;

    MsgResult MessageBox(std::string_view text, std::string_view caption, MsgIcon icon,
                         MsgButtons buttons, QWidget *owner = nullptr) override;
    std::optional<std::string> InputBox(std::string_view caption, std::string_view prompt,
                                        std::string_view defaultText,
                                        bool password = false) override;
    std::vector<std::string> OpenFile(const FileDialogOptions &options) override;
    std::optional<std::string> SaveFile(const FileDialogOptions &options) override;
    std::optional<SaveChoice> SaveFileAs(const FileDialogOptions &options) override;
    void Beep(BeepKind kind) override;
    void PlaySoundFile(std::string_view path) override;
    bool ShellOpen(std::string_view target) override;
};

} // namespace ui
