/*
 * Resolves a mailing list choice to a file path and merges sender addresses into that file or
 * takes one out. An empty path runs through the code as the sign that the user backed out or that
 * a name was unusable, and the menu commands stop on it. Edits load the whole file into lines,
 * change them in memory and save them once, so a failure before the save leaves the stored list as
 * it was. The bulk add also borrows the message cursor and the busy window, and hands both back
 * even when an exception ends it.
 */
#include "app/mailinglists.h"

#include "app/helpers.h"
#include "app/windowlink.h"
#include "mail/msutils.h"
#include "platform/os/filebytes.h"
#include "platform/os/oserror.h"
#include "platform/os/paths.h"
#include "platform/text/utf8.h"
#include "platform/ui/dialogs.h"
#include "platform/xbase/xbcursor.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <unordered_set>

namespace fs = std::filesystem;

namespace {

constexpr const char *kConfirmCaption = "Confirm";

bool EndsWithListExtension(std::string_view name)
{
    const std::string_view ext = kListExtension;
    // The length test must come first because size() is unsigned: for a name of 3 characters, 3 -
    // 4 would wrap to a huge position and substr would throw.
    return name.size() >= ext.size() && txt::SameText(name.substr(name.size() - ext.size()), ext);
}

// The set of upper-cased lines, for the duplicate test.
std::unordered_set<std::string> UpperSet(const std::vector<std::string> &lines)
{
    std::unordered_set<std::string> set;
    for (const std::string &l : lines)
        set.insert(txt::UpperCase(l));
    return set;
}

bool Confirmed(const std::string &question)
{
    return ui::Dialogs().MessageBox(question, kConfirmCaption, ui::MsgIcon::Question,
                                    ui::MsgButtons::YesNo) != ui::MsgResult::No;
}

// The file-open dialog on the mailing lists of the documents folder; empty
// on Cancel.
std::string BrowseForList()
{
    ui::FileDialogOptions o;
    o.Title = "Open File";
    o.InitialDir = DocDir;
    o.Filter = kOpenDialogFilter;
    // The index counts from 1, so 3 picks the mailing lists in kOpenDialogFilter. Reordering that
    // string means changing this number too.
    o.FilterIndex = 3;
    o.DefaultExt = "lst";
    std::vector<std::string> chosen = ui::Dialogs().OpenFile(o);
    return chosen.empty() ? std::string() : chosen.front();
}

// Asks for the name of a new list and creates its file empty (after asking
// before an existing file is emptied). The file, or empty when the user
// gave no name or kept the existing file.
std::string NewListFile()
{
    std::optional<std::string> name =
        ui::Dialogs().InputBox("New Mailing List", "Name for the new mailing list", "");
    if (!name || txt::Trim(*name).empty())
        return {};
    // The name can still reduce to nothing here, for example "team/" or "..", hence the second
    // test for empty.
    const std::string file = MailingListFile(*name);
    if (file.empty())
        return {};
    if (os::PathExists(file) &&
        ui::Dialogs().MessageBox("A file with that name aready exists. Overwrite?", kConfirmCaption,
                                 ui::MsgIcon::Question,
                                 ui::MsgButtons::YesNo) != ui::MsgResult::Yes)
        return {};
    // The file has to be on disk before its path is returned: AddAllNames loads it without testing
    // that it exists, and LoadListFile raises on a missing file.
    SaveListFile(file, {});
    return file;
}

} // namespace

bool IsListAddress(std::string_view Address)
{
    if (Address.find('@') == std::string_view::npos || Address.find('.') == std::string_view::npos)
        return false;
    // One address is one line: nothing that could split or blank it.
    return std::none_of(Address.begin(), Address.end(), [](char c) {
        // Where char is signed, the bytes of a non-ASCII UTF-8 letter are negative and would count
        // as control characters. After the cast 0xC3 is 195 and passes.
        const unsigned char u = static_cast<unsigned char>(c);
        return u <= ' ' || u == 127;
    });
}

std::vector<std::string> LoadListFile(const std::string &FileName)
{
    const std::string path = os::ResolvePath(FileName);
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw os::EInOutError("Cannot open " + path + ": " + std::strerror(errno));
    std::ostringstream text;
    text << in.rdbuf();
    // Only a bad input stream is an error. Copying an empty file sets the fail bit on the output
    // stream text, not on in, so an empty list loads without raising.
    if (in.bad())
        throw os::EInOutError("Cannot read " + path);
    return ms::SplitLines(txt::StoredTextToUtf8(text.str()));
}

void SaveListFile(const std::string &FileName, const std::vector<std::string> &Lines)
{
    os::WriteFileAtomically(os::ResolvePath(FileName), ms::JoinLines(Lines));
}

int AddOneName(const std::string &Address, const std::string &FileName)
{
    if (!IsListAddress(Address))
        return 0;
    if (!os::PathExists(FileName))
        SaveListFile(FileName, {});
    std::vector<std::string> lines = LoadListFile(FileName);
    const bool listed = std::any_of(lines.begin(), lines.end(), [&](const std::string &l) {
        return txt::SameText(l, Address);
    });
    if (!listed)
        lines.push_back(Address);
    // The file is written back even when the address was already listed, so a list with LF line
    // ends or Windows-1252 text comes out with CR LF and UTF-8.
    SaveListFile(FileName, lines);
    return listed ? 0 : 1;
}

int DeleteOneName(const std::string &Address, const std::string &FileName)
{
    if (!IsListAddress(Address) || !os::PathExists(FileName))
        return 0;
    std::vector<std::string> lines = LoadListFile(FileName);
    auto it = std::find_if(lines.begin(), lines.end(),
                           [&](const std::string &l) { return txt::SameText(l, Address); });
    // The result is taken before the erase, which invalidates the iterator.
    const bool found = it != lines.end();
    if (found)
        lines.erase(it);
    SaveListFile(FileName, lines);
    return found ? 1 : 0;
}

int AddAllNames(const std::string &FileName, xb::Cursor &List, TWindowLink &Window)
{
    // Loading comes before the busy hold and the cursor walk, so an unreadable list raises while
    // the window and the cursor are still untouched.
    std::vector<std::string> lines = LoadListFile(FileName);
    // Holds the stored lines and also takes in each address added during the walk, so three
    // messages from one new sender add one line.
    std::unordered_set<std::string> known = UpperSet(lines);

    // Declared before walk and therefore destroyed after it: the cursor is back on its record
    // before the window is released.
    TBusyHold hold(Window);
    // The list's controls stay frozen while the cursor walks, and the
    // cursor goes back to its record afterwards.
    struct Walk {
        xb::Cursor &c;
        std::uint32_t at;
        // The members are set in the order they are declared, so the record number is saved before
        // the controls are frozen.
        explicit Walk(xb::Cursor &cursor) : c(cursor), at(cursor.RecNo()) { c.DisableControls(); }
        ~Walk()
        {
            // An exception leaving a destructor would end the program, and EnableControls must run
            // even if the record cannot be reached again.
            try {
                if (at != 0)
                    c.Go(at);
            } catch (...) {
            }
            c.EnableControls();
        }
    } walk(List);

    int added = 0;
    std::uint32_t i = 0;
    const std::uint32_t total = List.Count();
    Window.SetProgress(0);
    // An abort only ends the walk. The addresses gathered up to then are still saved below and
    // counted in the result.
    for (List.GoTop(); !List.Eof() && !Window.AbortRequested(); List.Skip()) {
        ++i;
        const std::string address = ExtractAddress(txt::Trim(List.GetString("NAME")));
        if (!IsListAddress(address))
            continue;
        if (known.insert(txt::UpperCase(address)).second) {
            lines.push_back(address);
            ++added;
        }
        // The product is taken in 64 bits because i * 100 overflows 32 bits from record 42,949,673
        // on. Record 50 of 200 shows 25; a total of 0 shows 0 instead of dividing by it.
        Window.SetProgress(total ? int(std::uint64_t(i) * 100 / total) : 0);
        Window.ProcessMessages();
    }
    SaveListFile(FileName, lines);
    Window.SetProgress(0);
    return added;
}

std::vector<std::string> MailingListNames()
{
    std::vector<std::string> names;
    std::error_code ec;
    // With ec passed, a folder that cannot be opened gives an empty range, so the menus get no
    // names instead of an exception.
    for (const fs::directory_entry &e : fs::directory_iterator(os::ResolvePath(DocDir), ec)) {
        const std::string file = e.path().filename().string();
        if (file.empty() || file[0] == '.' || !EndsWithListExtension(file))
            continue;
        std::error_code fe;
        if (e.is_directory(fe))
            continue;
        names.push_back(file.substr(0, file.find('.')));
    }
    std::stable_sort(names.begin(), names.end(), [](const std::string &a, const std::string &b) {
        return txt::CompareText(a, b) < 0;
    });
    return names;
}

// Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole name is kept;
// "a/b/team" becomes "team". Callers must test for an empty result.
std::string MailingListFile(std::string_view Name)
{
    // A list lives in the documents folder: a typed or mailed name can
    // name no other folder.
    std::string plain(Name.substr(std::min(Name.size(), Name.find_last_of("/\\") + 1)));
    plain = txt::Trim(plain);
    // "." and ".." already hold a point, so they would get no extension below and would name a
    // folder.
    if (plain.empty() || plain == "." || plain == "..")
        return {};
    if (plain.find('.') == std::string::npos)
        plain += kListExtension;
    // No separator is inserted, so DocDir must end with one.
    return DocDir + plain;
}

void AddSenderToList(ListChoice Choice, const std::string &ListName, const std::string &SenderName)
{
    std::string file;
    switch (Choice) {
    case ListChoice::Browse: file = BrowseForList(); break;
    case ListChoice::NewList: file = NewListFile(); break;
    case ListChoice::List: file = MailingListFile(ListName); break;
    }
    // AddOneName drops an unusable address silently and its result is not used here; a list just
    // created by NewListFile then stays empty.
    if (!file.empty())
        AddOneName(ExtractAddress(SenderName), file);
}

void AddAllSendersToList(ListChoice Choice, const std::string &ListName, xb::Cursor &List,
                         TWindowLink &Window)
{
    std::string file;
    switch (Choice) {
    case ListChoice::Browse:
        file = BrowseForList();
        if (file.empty() ||
            !Confirmed("Are you sure you want to add all senders to the " + file + " list?"))
            return;
        break;
    case ListChoice::NewList:
        // Asked before the name, unlike the other choices, because NewListFile already creates or
        // empties the file.
        if (!Confirmed("Are you sure you want to add all senders to a new mailing list?"))
            return;
        file = NewListFile();
        break;
    case ListChoice::List:
        file = MailingListFile(ListName);
        if (file.empty() ||
            !Confirmed("Are you sure you want to add all senders to the " + file + " list?"))
            return;
        break;
    }
    // Only a cancelled NewListFile arrives here with an empty path; the other two choices have
    // returned by then.
    if (!file.empty())
        AddAllNames(file, List, Window);
}
