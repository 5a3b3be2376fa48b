// Finding messages: the messages related to the current one (same sender
// address, name or domain, similar subject) over the whole table or within
// the view of a tree node; the list search by subject, name or body text;
// and the forward search for a text in the message shown on the full-text
// page.
//
// The related queries and the subject and name searches replace the list's
// filter (the parts of app/mailstatus.h and CurQuery), so a re-query of
// CurQuery shows them again; the body search only takes records out of the
// engine's query result and leaves CurQuery as it was. Every text from a
// message or from the user reaches an expression through xb::QuoteLiteral.
//
// The user's search text matches without regard to the case of any letter,
// in any script (FoldCase): "änderungen" finds "Änderungen", "привет"
// finds "Привет". The subject and name filters do it through the engine's
// FOLD(), which this unit sets to the same folding; UPPER() and the index
// keys stay ASCII-only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class TWindowLink;

namespace xb {
class Cursor;
}

// ---- related messages
enum class TRelatedBy { Address, Name, Domain, Subject };

// The key of a related query for a message with the given NAME and SUBJECT,
// upper-cased; nothing when the command does nothing for this message
// (an empty name or domain, an empty subject). An empty address still
// gives a key (the empty one, which matches nothing).
std::optional<std::string> RelatedKey(TRelatedBy by, std::string_view name,
                                      std::string_view subject);

// The query over the whole table; CurQuery becomes it, the parts stay.
std::string RelatedQueryAll(TRelatedBy by, std::string_view key);
// The query within the view of a tree node: QueryPart3 becomes the node's
// scope term and CurQuery the key term, the live term (for the live nodes)
// and the scope term; QueryPart1 and QueryPart2 stay.
std::string RelatedQueryInView(TRelatedBy by, std::string_view key, std::string_view nodeText);

// Runs a related query from the current record of the list cursor and
// queries the list with it (the cursor then stands on the first record).
// False (nothing changed) when there is no current record or no key.
bool FindRelated(xb::Cursor &list, TRelatedBy by, bool wholeTable, std::string_view nodeText);

// ---- letter case in any language
// The text with the case of every letter folded (Unicode case folding, one
// character to one), as UTF-8: ASCII letters go to lower case, "Ä" to "ä",
// "Σ" and "ς" to "σ". Stored text that is not valid UTF-8 is read as
// Windows-1252 first, as the windows show it. Two texts that differ only
// in letter case fold alike.
std::string FoldCase(std::string_view text);
// The same into out (its room reused), as the engine's FOLD() calls it.
void FoldCaseInto(std::string_view text, std::string &out);

// ---- the list search
enum class TSearchIn { Subjects, Names, Messages };

// A subject or name search for the user's text, its case folded: with
// allFolders CurQuery is the search term alone; without, QueryPart1 is the
// term and QueryPart2/QueryPart3 limit it to the node's view (no account
// part, no live term). The term is the folded text, quoted, followed by
// " $ FOLD(subject)" or " $ FOLD(name)". Returns CurQuery.
std::string SearchFilter(TSearchIn in, std::string_view text, bool allFolders,
                         std::string_view nodeText);

// True when a line of body contains foldedText (as FoldCase gives it),
// letter case not distinguished. An empty text, or one holding a line
// break, is never found.
bool BodyContains(std::string_view body, std::string_view foldedText);

// The body search for the user's text over the list cursor's view (with
// allFolders, over every live message: the list is first queried with
// "STATUS<13"). Records without a match leave the query result; when none
// matches the list gets a filter no record passes. Progress goes to the
// window's meter (set back to 0 at the end) and "Searching... Please wait."
// to status panel 0 ("Ready" once the search is done).
// Returns the number of matches. The list's controls stay frozen
// throughout; CurQuery and the filter parts are not changed.
std::uint32_t SearchBodies(xb::Cursor &list, std::string_view text, bool allFolders,
                           TWindowLink &window);

// The list search the user asked for: the body search (the list then
// stands where SearchBodies leaves it), or the subject or name filter of
// SearchFilter, with which the list is queried and put on its last record.
void SearchList(xb::Cursor &list, TSearchIn in, std::string_view text, bool allFolders,
                std::string_view nodeText, TWindowLink &window);

// ---- the full-text page
// Where a search text was found: its first byte and its length in bytes
// (the length of the text found, which may differ from the needle's).
struct TTextMatch {
    std::size_t At = 0, Length = 0;
};
// The next occurrence of needle in the UTF-8 text at or after the byte
// offset from (on a character boundary), letter case of every letter not
// distinguished; nothing when there is none or needle is empty.
std::optional<TTextMatch> FindForward(std::string_view text, std::string_view needle,
                                      std::size_t from);
