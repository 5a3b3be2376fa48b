/*
 * Plays the user's part in a test. A call that shows a dialog is copied into Calls first and then
 * takes the front answer of the queue for its kind, so answers are used in the order they were
 * pushed and a call is on record even if nothing was scripted for it. Beeps, sounds and shell
 * targets have no queue: they are recorded only, and ShellOpen returns one fixed result.
 */
#include "platform/ui/scripteddialogs.h"

namespace ui {

// Returns copies, so dialogs shown afterwards do not appear in the result.
std::vector<DialogCall> ScriptedDialogs::Of(DialogKind kind) const
{
    std::vector<DialogCall> out;
    for (const DialogCall &c : Calls)
        if (c.Kind == kind)
            out.push_back(c);
    return out;
}

MsgResult ScriptedDialogs::MessageBox(std::string_view text, std::string_view caption, MsgIcon icon,
                                      MsgButtons buttons, QWidget *owner)
{
    DialogCall c;
    c.Kind = DialogKind::MessageBox;
    c.Text = text;
    c.Caption = caption;
    c.Icon = icon;
    c.Buttons = buttons;
    c.Owner = owner;
    Calls.push_back(c);
    if (!MessageAnswers.empty()) {
        MsgResult r = MessageAnswers.front();
        MessageAnswers.pop_front();
        return r;
    }
    // A queued answer is not matched against the buttons: a scripted Yes comes back even from a
    // box with only OK. The defaults below apply to the empty queue alone.
    ++Unscripted;
    switch (buttons) {
    case MsgButtons::Ok: return MsgResult::Ok;
    case MsgButtons::YesNo: return MsgResult::No;
    case MsgButtons::AbortRetryIgnore: return MsgResult::Abort;
    default: return MsgResult::Cancel;
    }
}

std::optional<std::string> ScriptedDialogs::InputBox(std::string_view caption,
                                                     std::string_view prompt,
                                                     std::string_view defaultText, bool password)
{
    DialogCall c;
    c.Kind = DialogKind::InputBox;
    c.Caption = caption;
    c.Text = prompt;
    c.Default = defaultText;
    c.Password = password;
    Calls.push_back(c);
    // A queued nullopt is a scripted cancel. The caller sees the same result as with an empty
    // queue, but Unscripted stays as it was.
    if (InputAnswers.empty()) {
        ++Unscripted;
        return std::nullopt;
    }
    auto r = InputAnswers.front();
    InputAnswers.pop_front();
    return r;
}

std::vector<std::string> ScriptedDialogs::OpenFile(const FileDialogOptions &options)
{
    DialogCall c;
    c.Kind = DialogKind::OpenFile;
    c.Caption = options.Title;
    c.Default = options.FileName;
    c.File = options;
    Calls.push_back(c);
    if (OpenAnswers.empty()) {
        ++Unscripted;
        return {};
    }
    auto r = OpenAnswers.front();
    OpenAnswers.pop_front();
    return r;
}

std::optional<std::string> ScriptedDialogs::SaveFile(const FileDialogOptions &options)
{
    DialogCall c;
    c.Kind = DialogKind::SaveFile;
    c.Caption = options.Title;
    c.Default = options.FileName;
    c.File = options;
    Calls.push_back(c);
    if (SaveAnswers.empty()) {
        ++Unscripted;
        return std::nullopt;
    }
    auto r = SaveAnswers.front();
    SaveAnswers.pop_front();
    return r;
}

// Runs through SaveFile, so it is recorded once, as SaveFile, and shares SaveAnswers. A cancelled
// dialog leaves the filter queue alone: with names {nullopt, "a.txt"} and filters {2}, the first
// call returns nothing and the second returns a.txt with filter 2.
std::optional<SaveChoice> ScriptedDialogs::SaveFileAs(const FileDialogOptions &options)
{
    auto name = SaveFile(options);
    int filter = options.FilterIndex;
    if (name && !SaveFilterAnswers.empty()) {
        filter = SaveFilterAnswers.front();
        SaveFilterAnswers.pop_front();
    }
    if (!name)
        return std::nullopt;
    return SaveChoice{*name, filter};
}

void ScriptedDialogs::Beep(BeepKind kind)
{
    DialogCall c;
    c.Kind = DialogKind::Beep;
    c.Beep = kind;
    Calls.push_back(c);
}

void ScriptedDialogs::PlaySoundFile(std::string_view path)
{
    DialogCall c;
    c.Kind = DialogKind::PlaySound;
    c.Text = path;
    Calls.push_back(c);
}

bool ScriptedDialogs::ShellOpen(std::string_view target)
{
    DialogCall c;
    c.Kind = DialogKind::ShellOpen;
    c.Text = target;
    Calls.push_back(c);
    return ShellOpenResult;
}

} // namespace ui
