// The text editor's rules that need no window: the kind of a file by its
// extension (status text, word wrap), the name a save-as filter gives, the
// search and the texts of its questions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace editor {

enum class FileKind { Letter, Signature, List, Text, Other };

// The extension of the file name (from its last "." after the last
// separator, the dot included); empty when there is none.
std::string ExtractFileExt(std::string_view path);
// The kind by the extension, compared exactly in lower case.
FileKind KindOf(std::string_view path);
// The status text for a file: by kind, "Editing new file: (Untitled)" for
// any other kind, or with savedAsTyped (the fifth save filter) always
// "Editing file: " + name. Name is the file name as shown.
std::string StatusFor(std::string_view path, std::string_view shownName, bool savedAsTyped = false);
// Signatures and mailing lists are edited without word wrap.
bool WrapOff(FileKind kind);

// The save dialog's filters, and the name that filter index (1-based) makes
// of the chosen name: 1 ".trw", 2 ".sig", 3 ".lst", 4 ".txt" in place of
// its extension, 5 the name as typed.
inline constexpr const char *kSaveFilter =
    "Tarrow Letter (*.trw)|*.trw|Signature (*.sig)|*.sig|Mailing List (*.lst)|*.lst|"
    "Text File (*.txt)|*.txt|All Files (*.*)|*.*";
std::string ChangeFileExt(std::string_view path, std::string_view ext);
std::string NameForFilter(std::string_view chosen, int filterIndex);

// The first place at or after from where needle occurs in text, letter case
// of ASCII letters not distinguished; npos when none (an empty needle never
// matches).
std::size_t FindNoCase(std::string_view text, std::string_view needle, std::size_t from);

// What the Search and Search Again commands need of an editor window: its
// text, the caret, selecting a stretch, asking for the search text (nullopt
// when cancelled) and telling a message.
class TSearchTarget {
public:
    virtual std::string Text() const = 0;
    virtual std::size_t Caret() const = 0;
    virtual void Select(std::size_t at, std::size_t length) = 0;
    virtual std::optional<std::string> AskSearchText() = 0;
    virtual void Tell(const std::string &message) = 0;

protected:
    ~TSearchTarget() = default;
};
// Search: forgets the last search text, asks for one and selects its first
// occurrence (FindNoCase); a text not there is said so and forgotten, a
// cancelled or empty answer does nothing more.
void Search(TSearchTarget &target, std::string &last);
// Search Again: the next occurrence of the last search text from the caret;
// when there is none that is said and the text forgotten. With no last
// text it is a new Search.
void SearchAgain(TSearchTarget &target, std::string &last);

// The texts of the window.
inline constexpr const char *kCaption = "Tarrow File Editor";
std::string SaveQuestion(std::string_view shownName);
inline constexpr const char *kSaveNewQuestion = "Would you like to save this file?";
std::string ReplaceQuestion(std::string_view shownName);
std::string NotFoundText(std::string_view search);
std::string NoMoreText(std::string_view search);
std::string LineColText(int line, int lines, int column);

} // namespace editor
