// Spell checking: a checker (is a word right, what could it be, remember a
// word in the user's dictionary), the words of a text, a session that walks
// a text's misspelled words and a dialog that asks the user about each.
//
// Words are the program's byte strings (UTF-8; text that is no UTF-8 is read
// as Windows-1252); places in a text are byte offsets. The checker in use
// is hunspell with the system's English dictionary; tests open a small
// dictionary of their own with the same class.
//
//   auto speller = ui::OpenSpellChecker(AppDir + "USERDCT.TXT");
//   ui::SpellDialog dlg(parent);
//   ui::CheckSpelling(*editor->document(), *speller, dlg);
#pragma once

#include <QDialog>

#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

class Hunspell;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTextDocument;

namespace ui {

// A dictionary that cannot be found or read, or a user dictionary that
// cannot be written.
class ESpellError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class SpellChecker {
public:
    virtual ~SpellChecker() = default;
    // True when the word is spelled right (or is in the user's dictionary).
    virtual bool Check(std::string_view word) = 0;
    // At most max suggestions, best first.
    virtual std::vector<std::string> Suggest(std::string_view word, std::size_t max) = 0;
    // Accepts the word from now on and keeps it in the user's dictionary.
    // Throws ESpellError when the user's dictionary cannot be written.
    virtual void AddToUserDictionary(std::string_view word) = 0;
};

// hunspell over an affix file and a dictionary file, with a user dictionary
// file (one word a line, CR LF; created by the first added word; may be
// missing). Throws ESpellError when the affix or dictionary file cannot be
// read.
class HunspellChecker : public SpellChecker {
public:
    HunspellChecker(const std::string &affixFile, const std::string &dictionaryFile,
                    const std::string &userDictionary);
    ~HunspellChecker() override;

    bool Check(std::string_view word) override;
    std::vector<std::string> Suggest(std::string_view word, std::size_t max) override;
    void AddToUserDictionary(std::string_view word) override;

    const std::string &UserDictionary() const { return userDictionary_; }

private:
    // Between the program's bytes and the dictionary's own encoding.
    std::string ToDictionary(std::string_view word) const;
    std::string FromDictionary(const std::string &word) const;

    std::unique_ptr<Hunspell> h_;
    std::string encoding_;
    std::string userDictionary_;
};

// The folders searched for the English dictionary ("en_US.aff" and
// "en_US.dic"), in order.
std::vector<std::string> DictionaryFolders();
// The English checker with the given user dictionary. Throws ESpellError
// when no dictionary is installed.
std::unique_ptr<SpellChecker> OpenSpellChecker(const std::string &userDictionary);

// ---- words of a text

struct WordSpan {
    std::size_t Pos = 0, Len = 0;
};
// The words of a text: runs of letters, with apostrophes inside a word
// kept. Runs that touch a digit, and runs inside an e-mail address or a
// web address, are no words to check.
std::vector<WordSpan> Words(std::string_view text);

// ---- walking a text

enum class SpellAction { Replace, ReplaceAll, Skip, SkipAll, Add, Stop };

struct SpellQuestion {
    std::string Word;
    std::vector<std::string> Suggestions;
    std::string Line; // the line of text that holds the word
};

struct SpellReply {
    SpellAction Action = SpellAction::Stop;
    std::string Replacement; // Replace and ReplaceAll
};

// Who decides about each misspelled word: the dialog, or a script in tests.
class SpellPrompt {
public:
    virtual ~SpellPrompt() = default;
    virtual SpellReply Ask(const SpellQuestion &question) = 0;
};

// Walks the misspelled words of a text from the start: Skip goes on, Skip
// all and Add accept the word for the rest of the walk (Add also for good),
// Replace changes this occurrence, Replace all this one and every later
// one, Stop ends the walk. Suggestions are asked for only when wanted.
class SpellSession {
public:
    SpellSession(SpellChecker &checker, std::size_t maxSuggestions = 15);

    // The text the session walks, from position 0.
    void Start(std::string text);
    // The next misspelled word at or after the current position; false at
    // the end. The word's place is Current().
    bool Next();
    WordSpan Current() const { return current_; }
    SpellQuestion Question();
    // Carries out the reply for the current word. Returns false for Stop.
    // AddToUserDictionary errors pass on (the walk can go on).
    bool Apply(const SpellReply &reply);

    const std::string &Text() const { return text_; }
    // Replacements made so far, in text order of their making: position
    // (in the text as it was then), old length, new text.
    struct Change {
        std::size_t Pos, Len;
        std::string Text;
    };
    const std::vector<Change> &Changes() const { return changes_; }

private:
    void ReplaceCurrent(const std::string &with);

    SpellChecker &checker_;
    std::size_t maxSuggestions_;
    std::string text_;
    std::size_t pos_ = 0;
    WordSpan current_;
    std::set<std::string> skipped_;
    std::vector<std::pair<std::string, std::string>> replaceAll_;
    std::vector<Change> changes_;
};

// Checks a whole document with the prompt; the replacements go into the
// document as one undo step. Returns the number of words replaced. The
// caller keeps the caret and selection.
int CheckSpelling(QTextDocument &document, SpellChecker &checker, SpellPrompt &prompt,
                  std::size_t maxSuggestions = 15);

// The spell-check dialog: the word not found, its line, a replacement with
// up to 15 suggestions (the first one proposed), and the buttons Replace,
// Replace All, Skip, Skip All, Add and Close. Each question runs the
// dialog modally.
class SpellDialog : public QDialog, public SpellPrompt {
    Q_OBJECT
public:
    explicit SpellDialog(QWidget *parent = nullptr);
    SpellReply Ask(const SpellQuestion &question) override;

    QLabel *NotFound = nullptr;
    QLabel *Context = nullptr;
    QLineEdit *ReplaceWith = nullptr;
    QListWidget *Suggestions = nullptr;
    QPushButton *ReplaceBtn = nullptr, *ReplaceAllBtn = nullptr, *SkipBtn = nullptr,
                *SkipAllBtn = nullptr, *AddBtn = nullptr, *CloseBtn = nullptr;

private:
    void Answer(SpellAction action);
    SpellReply reply_;
};

} // namespace ui
