// Extras of the main window that reach outside the mail protocols: the
// release-notes and junk-mail-list downloads (each filed as a new In Box
// message), the Tools menu marks that ask for them at the end of the next
// check, opening a link or file named in a message, editing a named file in
// a text editor, and registering the program as the desktop's mail-to
// handler.
//
// The check driver, at the end of a check:
//   if (web.RunMarkedRelNotes()) ++NewMsgCount;   // G1: unmarked either way
//   web.RunMarkedJunkList();                        // G2: unmarked once stored
//
// Downloads take the busy lock, show their stage in status panel 0 and
// their progress on the meter, and stop at Abort. Any failure to get an
// answer (no connection, a time-out, Abort, an unusable address) is a
// failed download: "Could not connect." in panel 0, nothing filed.
#pragma once

#include "app/windowlink.h"
#include "platform/net/aghttp.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace xb {
class Cursor;
}

class TWebExtras {
public:
    // Mail: the main list's cursor on maildata, which the downloads append to.
    TWebExtras(TWindowLink &Window, xb::Cursor &Mail);
    TWebExtras(const TWebExtras &) = delete;
    TWebExtras &operator=(const TWebExtras &) = delete;

    // ---- the Tools menu marks "Get Latest Release Notes" (G1) and "Get
    // Latest Junk Mail List" (G2); off at start, kept only for the run.
    bool RelNotesMarked() const { return relNotes_; }
    bool JunkListMarked() const { return junkList_; }
    void SetRelNotesMarked(bool on);
    void SetJunkListMarked(bool on);
    // Each toggles its own mark and nothing else.
    void G1Click() { SetRelNotesMarked(!relNotes_); }
    void G2Click() { SetJunkListMarked(!junkList_); }
    // Called after a mark changed (the window shows it on the menu item).
    std::function<void()> OnMarksChanged;

    // ---- the check driver's steps
    // When G1 is marked: GetRelNotes, and G1 is unmarked. Its result (false
    // when nothing was marked).
    bool RunMarkedRelNotes();
    // When G2 is marked: GetJunkList; G2 is unmarked only when that returned
    // true (a failed download is tried again at the next check).
    bool RunMarkedJunkList();

    // ---- the downloads
    // Files the release notes (setting RelNotesURL) as an In Box message
    // with MSG_ID "0000000000", whatever the status of the answer. False
    // only when no answer came.
    bool GetRelNotes();
    // Saves the junk-mail list (setting JunkFileURL) as "junkmail.txt" in the
    // program folder, through a temporary file and a rename, when the answer
    // has a 2xx status and no header line reports "not found"; files an In
    // Box message with MSG_ID "0000000001" that says which happened. True
    // when the list was stored.
    bool GetJunkList();
    // Ends a running download (Abort does this through the window too).
    void Cancel() { agHTTP1.Cancel(); }

    net::TagHTTP agHTTP1;

    static constexpr const char *kRelNotesSubject = "Latest Tarrow release notes";
    static constexpr const char *kJunkListSubject = "Latest Tarrow junk mail list";
    static constexpr const char *kRelNotesMsgId = "0000000000";
    static constexpr const char *kJunkListMsgId = "0000000001";

private:
    // Sets the address and gets the answer; false (with "Could not
    // connect.") when none came.
    bool Download(const std::string &url, const char *stage);
    // Appends the message; a failure cancels the append and shows its text.
    void FileMessage(const char *msgId, const char *sender, const char *subject,
                     const std::vector<std::string> &body);

    TWindowLink &window_;
    xb::Cursor &mail_;
    bool relNotes_ = false, junkList_ = false;
};

// ---- opening what a message names (double click on the viewer or preview)

// The word around a caret position (a byte offset into Text): the run of
// characters that are not in Delims on both sides of it.
std::string WordAtCaret(std::string_view Text, std::size_t Caret, std::string_view Delims);

// True when opening the file with the desktop's handler could run code: a
// folder or missing file, any execute permission, a "#!" script, an ELF
// program, a desktop entry, or a name ending as a program or script does
// (".sh", ".bat", ".desktop", ".exe", ".py", ...).
bool IsRunnableFile(const std::string &path);

// What a double click opens: a link for "http:" and "https:" texts (a text
// beginning with "www.", any case, gets "http://" in front), the path of an
// existing file that is safe to open (never one with ".bat" anywhere in its
// name), or nothing (empty).
std::string DoubleClickTarget(std::string_view Text);
// Hands DoubleClickTarget to the desktop's handler (ui::Dialogs().ShellOpen)
// when there is one; failures are not reported. True when something was
// handed over.
bool OpenNamedInMessage(std::string_view Text);

// ---- editing a file named in a message
// The plain-text editor of this desktop: the first of a list of common
// editors found on PATH; empty when there is none.
std::string TextEditorProgram();
// Starts the text editor on the existing file Word names, as one argument
// (an absolute path, so it is never read as an option). False when there is
// no such file or no editor.
bool EditNamedFile(const std::string &Word);

// ---- the mail-to handler
inline constexpr const char *kMailtoDesktopFile = "tarrow-mailto.desktop";
inline constexpr const char *kMailtoRegistryKey = "Software\\Classes\\Mailto\\Shell\\Open\\Command";
// A program path as one argument of a desktop entry's Exec line: in double
// quotes, with ", `, $ and \ escaped, then every \ doubled and every %
// doubled as the file format wants.
std::string DesktopExecArgument(const std::string &path);
// The desktop entry that starts ProgramPath with "/m" and the mail-to link.
std::string MailtoDesktopEntry(const std::string &ProgramPath);
// After a Yes to the question: the registry store value (ProgramPath in
// upper case followed by " /m %1"), the desktop entry in the user's
// applications folder and its registration with xdg-mime as the handler of
// mailto links. True when xdg-mime accepted it.
bool MakeDefaultMailer(const std::string &ProgramPath);
