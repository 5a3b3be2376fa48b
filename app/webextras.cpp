/*
 * Fetches release notes and a junk-mail list over HTTP, files each as a mail record, and opens,
 * edits or registers things on the desktop. Both fetches go through Download, which leaves the
 * answer in agHTTP1; FileMessage reads the headers from there, so it has to follow a Download that
 * returned true. The two marks hold a request until the check driver runs it. The free functions
 * share no state with the class: double-clicked text passes DoubleClickTarget and IsRunnableFile
 * before the desktop gets it, and MakeDefaultMailer writes the entry that xdg-mime then registers.
 */
#include "app/webextras.h"

#include "app/helpers.h"
#include "app/mailstatus.h"
#include "app/settings.h"
#include "mail/msutils.h"
#include "platform/os/clock.h"
#include "platform/os/datetime.h"
#include "platform/os/filebytes.h"
#include "platform/os/paths.h"
#include "platform/os/programs.h"
#include "platform/os/registry.h"
#include "platform/text/ascii.h"
#include "platform/ui/dialogs.h"
#include "platform/xbase/xbcursor.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

// ============================================================ downloads

TWebExtras::TWebExtras(TWindowLink &Window, xb::Cursor &Mail) : window_(Window), mail_(Mail) {}

void TWebExtras::SetRelNotesMarked(bool on)
{
    // The mark changes before the callback runs, so a handler that asks RelNotesMarked() sees the
    // new value. The callback also runs when the value stays the same.
    relNotes_ = on;
    if (OnMarksChanged)
        OnMarksChanged();
}

void TWebExtras::SetJunkListMarked(bool on)
{
    junkList_ = on;
    if (OnMarksChanged)
        OnMarksChanged();
}

bool TWebExtras::RunMarkedRelNotes()
{
    if (!relNotes_)
        return false;
    bool got = GetRelNotes();
    SetRelNotesMarked(false);
    return got;
}

bool TWebExtras::RunMarkedJunkList()
{
    if (!junkList_)
        return false;
    // An answer that could not be stored counts as a failure too, so the mark stays on and the
    // next check asks again.
    bool stored = GetJunkList();
    if (stored)
        SetJunkListMarked(false);
    return stored;
}

// True means that some answer came, whatever its HTTP status; a caller that cares has to ask
// agHTTP1.Success() itself, as GetJunkList does.
bool TWebExtras::Download(const std::string &url, const char *stage)
{
    window_.SetStatusText(stage);
    TBusyHold hold(window_);
    bool canceled = false;
    // The handler holds a reference to the local canceled, so it must not outlive this call; Reset
    // below removes it on both the normal and the failing way out.
    agHTTP1.OnIdle = [this, &canceled] {
        window_.ProcessMessages();
        // The abort flag stays set while the transfer winds down and idle calls go on, so canceled
        // makes sure that Cancel is called once.
        if (window_.AbortRequested() && !canceled) {
            canceled = true;
            agHTTP1.Cancel();
        }
    };
    agHTTP1.OnProgress = [this](int32_t perc) { window_.SetProgress(perc); };
    // Declared after the busy hold and therefore destroyed before it: the handlers are gone and
    // the meter is cleared while the interface is still locked.
    struct Reset {
        TWebExtras *w;
        ~Reset()
        {
            w->agHTTP1.OnIdle = nullptr;
            w->agHTTP1.OnProgress = nullptr;
            w->window_.SetProgress(0);
        }
    } reset{this};
    try {
        agHTTP1.SetURL(url);
        agHTTP1.Get();
    } catch (const std::exception &) {
        window_.SetStatusText("Could not connect.");
        if (canceled)
            window_.ClearAbort(); // Abort ended this download, not the ones after it
        return false;
    }
    return true;
}

// Builds one new, unread In Box record from the given body and the headers of the last answer.
// Failures end here as status text, so the callers do not learn of them.
void TWebExtras::FileMessage(const char *msgId, const char *sender, const char *subject,
                             const std::vector<std::string> &body)
{
    // Read once, so that the Received line and DATE_TIME show the same moment.
    const double now = os::CurrentClock().Now();
    // A copy, so the lines added below stay out of agHTTP1.Header.
    std::vector<std::string> header = agHTTP1.Header;
    header.push_back(" ");
    header.push_back("[Tarrow Message Activity]");
    header.push_back("Received: " + os::LongDateShortTimeText(now) + " local time.");
    try {
        mail_.SetOrder(0);
        mail_.Append();
        // Once Append has succeeded, any failure must drop the half-filled record; the rethrow
        // then lets the outer handler show the reason. A failing SetOrder or Append goes straight
        // to the outer handler, with nothing to cancel.
        try {
            mail_.Replace("STATUS", xb::xbInteger, int(stNew));
            mail_.Replace("NEW", xb::xbLogical, true);
            mail_.Replace("ONSERVER", xb::xbLogical, false);
            mail_.Replace("MBOX", xb::xbCharacter, kInBox);
            mail_.Replace("MSG_ID", xb::xbCharacter, msgId);
            mail_.Replace("ACCOUNT", xb::xbCharacter, MainAccount);
            mail_.Replace("NAME", xb::xbCharacter, sender);
            mail_.Replace("SUBJECT", xb::xbCharacter, subject);
            mail_.Replace("DATE_TIME", xb::xbCharacter,
                          os::ShortDateText(now) + " " + os::ShortTimeText(now));
            mail_.Replace("RETURNPATH", xb::xbCharacter, " ");
            mail_.Replace("HEADER", xb::xbMemo, ms::JoinLines(header));
            mail_.Replace("BODY", xb::xbMemo, ms::JoinLines(body));
            mail_.Post();
        } catch (...) {
            mail_.Cancel();
            throw;
        }
    } catch (const std::exception &e) {
        window_.SetStatusText(e.what());
        return;
    }
    // Reached only after a successful Post, since the list's view changes only then.
    window_.RefreshList();
}

// The result tells about the download alone: it is true even when the append failed and the status
// panel shows why.
bool TWebExtras::GetRelNotes()
{
    if (!Download(ReadRelNotesURL(), "Getting latest release notes... Please wait."))
        return false;
    FileMessage(kRelNotesMsgId, kTechSupportAddress, kRelNotesSubject,
                ms::SplitLines(agHTTP1.Body));
    ProcessYieldMessages();
    return true;
}

bool TWebExtras::GetJunkList()
{
    if (!Download(ReadJunkFileURL(), "Getting latest junk mail file... Please wait."))
        return false;
    // Only a whole, successful answer replaces the list: an error page must
    // never become kill phrases.
    bool stored = agHTTP1.Success();
    for (const std::string &line : agHTTP1.Header) {
        // The text counts only from position 1 on. In "x: not found" it is at 3 and blocks the
        // list; a line that begins with "not found" gives 0 and does not.
        std::size_t at = txt::FindText(line, "not found");
        if (at != std::string::npos && at >= 1)
            stored = false;
    }
    if (stored) {
        const std::string file =
            os::ResolvePath(JunkFile.empty() ? AppDir + "junkmail.txt" : JunkFile);
        try {
            os::WriteFileAtomically(file, agHTTP1.Body);
        } catch (const std::exception &e) {
            window_.SetStatusText(e.what());
            // A failed write takes the same way as a bad answer: the failure text is filed below,
            // and the false result keeps the mark on.
            stored = false;
        }
    }
    std::vector<std::string> body;
    if (stored) {
        body = {"Your list has been updated successfully.",
                std::string("Please report any potential additions to ") + kJunkMailAddress + ".",
                "  ", "Contents of latest junk mail list:", "  "};
        for (std::string &l : ms::SplitLines(agHTTP1.Body))
            body.push_back(std::move(l));
    } else {
        body = {"Could not download file. Please try again later."};
    }
    // Filed for both outcomes; only a download without any answer, which returned above, leaves no
    // message.
    FileMessage(kJunkListMsgId, kJunkMailAddress, kJunkListSubject, body);
    ProcessYieldMessages();
    return stored;
}

// ============================================================ opening

namespace {

bool EndsWith(const std::string &s, const std::string &tail)
{
    // The size test comes first because the subtraction is unsigned and would wrap for a short s.
    // For "a.sh" and ".sh" the comparison starts at 4 - 3 = 1.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// What a file begins with, up to n bytes.
std::string Head(const std::string &path, std::size_t n)
{
    std::ifstream in(path, std::ios::binary);
    std::string s(n, '\0');
    in.read(s.data(), static_cast<std::streamsize>(n));
    // Cuts the buffer to the bytes really read: a 10-byte file gives 10 characters, and one that
    // cannot be opened gives an empty string.
    s.resize(static_cast<std::size_t>(in.gcount()));
    return s;
}

} // namespace

// With a blank as delimiter, "see a.txt now" and caret 6 give start 4 and end 9, so "a.txt". A
// caret just after a word still finds it: 3 gives "see". Between two delimiters the result is
// empty, and a caret past the end counts as the end.
std::string WordAtCaret(std::string_view Text, std::size_t Caret, std::string_view Delims)
{
    Caret = std::min(Caret, Text.size());
    auto delim = [&](char c) { return Delims.find(c) != std::string_view::npos; };
    std::size_t start = Caret, end = Caret;
    while (start > 0 && !delim(Text[start - 1]))
        --start;
    while (end < Text.size() && !delim(Text[end]))
        ++end;
    return std::string(Text.substr(start, end - start));
}

bool IsRunnableFile(const std::string &path)
{
    struct stat st;
    // What cannot be examined counts as runnable, so callers refuse it. stat follows symbolic
    // links, so type and mode are those of the link's target.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return true;
    if (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH))
        return true;
    static const char *const kRunnable[] = {
        ".desktop", ".sh",  ".bash",     ".csh", ".ksh", ".zsh",        ".fish", ".bat",
        ".cmd",     ".com", ".exe",      ".msi", ".scr", ".pif",        ".cpl",  ".lnk",
        ".hta",     ".reg", ".vbs",      ".vbe", ".js",  ".jse",        ".wsf",  ".wsh",
        ".ps1",     ".jar", ".py",       ".pyw", ".pl",  ".rb",         ".php",  ".tcl",
        ".run",     ".bin", ".appimage", ".deb", ".rpm", ".flatpakref",
    };
    // Lower case makes "SETUP.EXE" match ".exe". The extension decides even when no execute bit is
    // set.
    const std::string name = txt::LowerCase(path);
    for (const char *ext : kRunnable)
        if (EndsWith(name, ext))
            return true;
    const std::string head = Head(path, 64);
    // The literal is split after \x7f because E is a hex digit and would otherwise become part of
    // the escape. Both signatures have to stand at the very first byte.
    if (head.rfind("#!", 0) == 0 || head.rfind("\x7f"
                                               "ELF",
                                               0) == 0)
        return true;
    // Unlike the signatures above, the group header may follow blank space, so it is looked for in
    // the trimmed text.
    const std::string trimmed = txt::TrimLeft(head);
    return trimmed.rfind("[Desktop Entry]", 0) == 0;
}

std::string DoubleClickTarget(std::string_view Text)
{
    const std::string t = txt::Trim(Text);
    if (t.empty())
        return {};
    const std::string lower = txt::LowerCase(t);
    const bool web = lower.rfind("http:", 0) == 0 || lower.rfind("https:", 0) == 0;
    const bool www = lower.rfind("www.", 0) == 0;
    if (web || www) {
        if (std::any_of(t.begin(), t.end(), [](char c) {
                auto u = static_cast<unsigned char>(c);
                return u <= 0x20 || u == 0x7F;
            }))
            return {};
        return www ? "http://" + t : t;
    }
    // The whole text is searched, not just its end, so "notes.bat.txt" is refused as well.
    if (lower.find(".bat") != std::string::npos)
        return {};
    // The resolved path is what gets tested and also what is returned, so the caller opens the
    // same name that was checked.
    const std::string path = os::ResolvePath(t);
    if (!os::PathExists(path) || IsRunnableFile(path))
        return {};
    return path;
}

bool OpenNamedInMessage(std::string_view Text)
{
    const std::string target = DoubleClickTarget(Text);
    if (target.empty())
        return false;
    ui::Dialogs().ShellOpen(target);
    return true;
}

// ============================================================ editing

std::string TextEditorProgram()
{
    static const char *const kEditors[] = {
        "gnome-text-editor", "gedit",   "kwrite", "kate", "mousepad", "pluma", "xed",
        "featherpad",        "leafpad", "geany",
    };
    for (const char *e : kEditors)
        if (std::string p = os::FindProgram(e); !p.empty())
            return p;
    return {};
}

bool EditNamedFile(const std::string &Word)
{
    std::string path = os::ResolvePath(Word);
    struct stat st;
    if (Word.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    const std::string editor = TextEditorProgram();
    if (editor.empty())
        return false;
    // stat fails on an empty path, so path has a first character here. A relative one is put
    // behind the working directory: "notes.txt" in /home/ann becomes "/home/ann/notes.txt".
    if (path.front() != '/') {
        char cwd[4096];
        if (!::getcwd(cwd, sizeof cwd))
            return false;
        path = os::WithSlash(cwd) + path;
    }
    return os::Programs().Start(editor, {path});
}

// ============================================================ mail-to

std::string DesktopExecArgument(const std::string &path)
{
    // Two passes, in this order, because the second must also double the backslashes that the
    // first one adds. /opt/a$b 5% becomes "/opt/a\$b 5%" and then "/opt/a\\$b 5%%"; a single
    // backslash in the path ends up as four.
    std::string quoted = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    std::string out;
    for (char c : quoted) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '%')
            out += "%%";
        else
            out += c;
    }
    return out;
}

// The % of %u stays single because it is a field code, which the launcher replaces with the link;
// those in the path are doubled. A line break in ProgramPath would start a new key, so the caller
// has to rule it out first, as MakeDefaultMailer does.
std::string MailtoDesktopEntry(const std::string &ProgramPath)
{
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Tarrow\n"
           "Comment=Write a message with Tarrow\n"
           "Exec=" +
           DesktopExecArgument(ProgramPath) +
           " /m %u\n"
           "MimeType=x-scheme-handler/mailto;\n"
           "NoDisplay=true\n"
           "Terminal=false\n";
}

bool MakeDefaultMailer(const std::string &ProgramPath)
{
    if (ui::Dialogs().MessageBox(
            "Are you sure you want to make Tarrow the default e-mail application for your browser?",
            "Confirm", ui::MsgIcon::Question, ui::MsgButtons::YesNo) != ui::MsgResult::Yes)
        return false;
    // Written before the checks below, so this value is stored even when the function later
    // returns false.
    os::RegistryStore::ForUser().Write(kMailtoRegistryKey, "",
                                       txt::UpperCase(ProgramPath) + " /m %1");
    // A path that no desktop entry line can hold is not registered.
    if (ProgramPath.empty() ||
        ProgramPath.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
        return false;
    // XDG_DATA_HOME counts only as an absolute path; unset, empty or relative, it gives way to
    // .local/share under HOME. With neither there is no place for the entry.
    const char *dataHome = std::getenv("XDG_DATA_HOME");
    const char *home = std::getenv("HOME");
    std::string apps;
    if (dataHome && *dataHome == '/')
        apps = os::WithSlash(dataHome) + "applications/";
    else if (home && *home)
        apps = os::WithSlash(home) + ".local/share/applications/";
    else
        return false;
    try {
        os::CreateDirTree(apps, 0755);
        os::WriteFileAtomically(apps + kMailtoDesktopFile, MailtoDesktopEntry(ProgramPath),
                                os::kPrivateFileMode);
    } catch (const std::exception &) {
        return false;
    }
    // xdg-mime gets the bare file name and looks it up in the applications folders, so the entry
    // must have been written by now.
    return os::Programs().Run("xdg-mime",
                              {"default", kMailtoDesktopFile, "x-scheme-handler/mailto"}) == 0;
}
