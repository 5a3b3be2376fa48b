// The dialog service: every modal question, message box, input box, file
// dialog, beep, sound and shell open of the program goes through
// ui::Dialogs(), never straight to Qt. The program runs with the Qt
// implementation (QtDialogs); tests install a ScriptedDialogs
// (platform/ui/scripteddialogs.h) with ScopedDialogs and then assert the
// exact texts asked and script the answers.
//
// Texts are the program's byte strings (Windows-1252); the Qt
// implementation converts them at the widget.
//
//   ui::Dialogs().MessageBox("Delete the message?", "Tarrow Message",
//                            ui::MsgIcon::Question, ui::MsgButtons::YesNo)
//       == ui::MsgResult::Yes
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QWidget;

namespace ui {

enum class MsgIcon { None, Error, Warning, Information, Question };
enum class MsgButtons { Ok, OkCancel, YesNo, YesNoCancel, RetryCancel, AbortRetryIgnore };
enum class MsgResult { Ok, Cancel, Yes, No, Retry, Abort, Ignore };
// The system sounds: the plain beep, and the sounds of the four icons.
enum class BeepKind { Default, Information, Question, Warning, Error };

struct FileDialogOptions {
    std::string Title;
    std::string InitialDir;
    std::string FileName; // proposed name
    // "Description|pattern;pattern|Description|pattern"; empty: all files.
    std::string Filter;
    int FilterIndex = 1;         // 1-based, as the filter lists them
    std::string DefaultExt;      // without the dot; added to a typed name without one
    bool MultiSelect = false;    // open only
    bool OverwritePrompt = true; // save only: ask before replacing a file
};

// A file chosen in a save dialog and the filter chosen with it.
struct SaveChoice {
    std::string FileName;
    int FilterIndex = 1; // 1-based, as the filter lists them
};

class DialogService {
public:
    virtual ~DialogService() = default;

    // A modal message box; owner nullptr means task-modal without an owner.
    virtual MsgResult MessageBox(std::string_view text, std::string_view caption, MsgIcon icon,
                                 MsgButtons buttons, QWidget *owner = nullptr) = 0;
    // A one-line input box proposing Default. The text typed, or nothing on
    // Cancel. With Password the typing is hidden.
    virtual std::optional<std::string> InputBox(std::string_view caption, std::string_view prompt,
                                                std::string_view defaultText,
                                                bool password = false) = 0;
    // A pointer (an owner window, say) is no password flag.
    template <class T>
    std::optional<std::string> InputBox(std::string_view caption, std::string_view prompt,
                                        std::string_view defaultText, T *password) = delete;
    // The chosen file(s); empty on Cancel.
    virtual std::vector<std::string> OpenFile(const FileDialogOptions &options) = 0;
    // The chosen file; nothing on Cancel.
    virtual std::optional<std::string> SaveFile(const FileDialogOptions &options) = 0;
    // The same, telling also which filter the user had chosen. By default
    // the filter proposed in options.
    virtual std::optional<SaveChoice> SaveFileAs(const FileDialogOptions &options);
    virtual void Beep(BeepKind kind) = 0;
    // Starts playing a sound file and returns at once.
    virtual void PlaySoundFile(std::string_view path) = 0;
    // Opens a file, folder or URL with the desktop's handler; false when
    // that could not be started.
    virtual bool ShellOpen(std::string_view target) = 0;
};

// The service in use: the Qt one unless another was installed.
DialogService &Dialogs();
// Installs a service (nullptr restores the Qt one); returns the previous.
DialogService *SetDialogs(DialogService *service);

// Installs a service for the lifetime of the guard.
class ScopedDialogs {
public:
    explicit ScopedDialogs(DialogService &service) : previous_(SetDialogs(&service)) {}
    ~ScopedDialogs() { SetDialogs(previous_); }
    ScopedDialogs(const ScopedDialogs &) = delete;
    ScopedDialogs &operator=(const ScopedDialogs &) = delete;

private:
    DialogService *previous_;
};

// The Qt implementation.
class QtDialogs : public DialogService {
public:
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

// "Text files|*.txt|All files|*.*" as a Qt filter list, and the entry at
// the 1-based index (the first when out of range).
std::vector<std::string> QtFilterList(std::string_view filter);

} // namespace ui
