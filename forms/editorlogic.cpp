/*
 * Decides from a file's name how the editor treats it, and runs the text search, reaching the
 * window through TSearchTarget. ExtractFileExt feeds KindOf and ChangeFileExt, on which the status
 * text and the save name rest. Search and SearchAgain share the caller's last string: when it is
 * not empty there is a search to continue, and a miss, a cancel or an empty answer leaves it
 * empty. Nothing is kept here between calls.
 */
#include "forms/editorlogic.h"

namespace editor {

std::string ExtractFileExt(std::string_view path)
{
    // A dot before the last separator belongs to a folder: in "mail.d/notes" the dot is at 4 and
    // the slash at 6, so there is no extension.
    const std::size_t slash = path.find_last_of("/\\");
    const std::size_t dot = path.rfind('.');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return {};
    return std::string(path.substr(dot));
}

FileKind KindOf(std::string_view path)
{
    const std::string ext = ExtractFileExt(path);
    if (ext == ".trw")
        return FileKind::Letter;
    if (ext == ".sig")
        return FileKind::Signature;
    if (ext == ".lst")
        return FileKind::List;
    if (ext == ".txt")
        return FileKind::Text;
    return FileKind::Other;
}

std::string StatusFor(std::string_view path, std::string_view shownName, bool savedAsTyped)
{
    const std::string name(shownName);
    if (savedAsTyped)
        return "Editing file: " + name;
    switch (KindOf(path)) {
    case FileKind::Letter: return "Editing Tarrow letter: " + name;
    case FileKind::Signature: return "Editing signature file: " + name;
    case FileKind::List: return "Editing Mailing List: " + name;
    case FileKind::Text: return "Editing text file: " + name;
    case FileKind::Other: break;
    }
    return "Editing new file: (Untitled)";
}

bool WrapOff(FileKind kind) { return kind == FileKind::Signature || kind == FileKind::List; }

std::string ChangeFileExt(std::string_view path, std::string_view ext)
{
    // The extension is a suffix of path, so the subtraction cannot wrap: "notes.txt" with ".sig"
    // keeps 9 - 4 = 5 characters and gives "notes.sig". A name without an extension just gets ext
    // appended.
    const std::string old = ExtractFileExt(path);
    return std::string(path.substr(0, path.size() - old.size())) + std::string(ext);
}

std::string NameForFilter(std::string_view chosen, int filterIndex)
{
    static const char *const exts[] = {".trw", ".sig", ".lst", ".txt"};
    if (filterIndex >= 1 && filterIndex <= 4)
        return ChangeFileExt(chosen, exts[filterIndex - 1]);
    return std::string(chosen);
}

namespace {

// Keeps the length, so a place found is a place in the original text.
char Fold(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

} // namespace

std::size_t FindNoCase(std::string_view text, std::string_view needle, std::size_t from)
{
    // from is compared first, so that the unsigned text.size() - from cannot wrap.
    if (needle.empty() || from > text.size() || needle.size() > text.size() - from)
        return std::string_view::npos;
    for (std::size_t i = from; i + needle.size() <= text.size(); ++i) {
        std::size_t k = 0;
        while (k < needle.size() && Fold(text[i + k]) == Fold(needle[k]))
            ++k;
        if (k == needle.size())
            return i;
    }
    return std::string_view::npos;
}

namespace {

// Selects the first occurrence of last at or after from; false when none.
bool SelectFrom(TSearchTarget &target, const std::string &last, std::size_t from)
{
    const std::size_t at = FindNoCase(target.Text(), last, from);
    if (at == std::string::npos)
        return false;
    target.Select(at, last.size());
    return true;
}

} // namespace

void Search(TSearchTarget &target, std::string &last)
{
    // Cleared before asking, so that after a cancel SearchAgain asks anew instead of repeating the
    // old search.
    last.clear();
    auto answer = target.AskSearchText();
    if (!answer || answer->empty())
        return;
    last = *answer;
    if (!SelectFrom(target, last, 0)) {
        target.Tell(NotFoundText(last));
        last.clear();
    }
}

void SearchAgain(TSearchTarget &target, std::string &last)
{
    if (last.empty()) {
        Search(target, last);
        return;
    }
    // This moves on because Select leaves the caret at the end of the match; a target that left it
    // at the start would find the same place again.
    if (!SelectFrom(target, last, target.Caret())) {
        target.Tell(NoMoreText(last));
        last.clear();
    }
}

std::string SaveQuestion(std::string_view shownName)
{
    return std::string(shownName) + " has been modified. Save changes?";
}

std::string ReplaceQuestion(std::string_view shownName)
{
    return std::string(shownName) + " already exists.\n\rDo you want to replace it?";
}

std::string NotFoundText(std::string_view search)
{
    return "Search text \"" + std::string(search) + "\" not found.";
}

std::string NoMoreText(std::string_view search)
{
    return "No more occurances of \"" + std::string(search) + "\".";
}

std::string LineColText(int line, int lines, int column)
{
    return "Line: " + std::to_string(line) + "/" + std::to_string(lines) +
           "   Col: " + std::to_string(column);
}

} // namespace editor
