/*
 * Finds the misspelled words of a text and carries the user's decisions back into it. Words cuts
 * the text into spans, and SpellSession looks them up with the checker while it keeps the text,
 * the position and the words already settled. CheckSpelling drives the loop of Next, Question, Ask
 * and Apply, and copies new replacements into the document as it goes. HunspellChecker stands
 * between UTF-8 words and the dictionary's own encoding.
 */
#include "platform/ui/spelling.h"
#include "platform/os/paths.h"
#include "platform/text/utf8.h"
#include "platform/ui/qtext.h"

#include <hunspell/hunspell.hxx>

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace ui {

namespace {

bool Readable(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return bool(in);
}

// One character of a text: its code point and its length in bytes. Text
// that is no UTF-8 is read a byte a character, as Windows-1252.
struct TextChar {
    char32_t cp;
    std::size_t len;
};

// The position must lie inside the text, since the byte there is read without a check.
TextChar CharAt(std::string_view s, std::size_t at)
{
    const std::size_t len = txt::Utf8SequenceAt(s, at);
    const auto b0 = static_cast<unsigned char>(s[at]);
    if (len == 0)
        return {txt::Cp1252CodePoint(b0), 1};
    if (len == 1)
        return {b0, 1};
    // The lead byte drops its length bits and each following byte adds six bits. For C3 A9 the
    // length is 2, C3 & 1F gives 3, and 3 << 6 | 29 gives E9, the letter é.
    char32_t cp = b0 & (0xFF >> (len + 1));
    for (std::size_t k = 1; k < len; ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(s[at + k]) & 0x3F);
    return {cp, len};
}

bool IsLetterAt(std::string_view s, std::size_t at)
{
    const TextChar c = CharAt(s, at);
    if (c.cp < 0x80)
        return (c.cp >= 'a' && c.cp <= 'z') || (c.cp >= 'A' && c.cp <= 'Z');
    return QChar::isLetter(c.cp);
}

std::size_t CharLen(std::string_view s, std::size_t at) { return CharAt(s, at).len; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// Without the cast, bytes from 0x80 up would be negative where char is signed and would count as
// blanks, cutting words at accented letters.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

// Only the text is folded to lower case, so the prefix must be passed in lower case.
bool StartsWithNoCase(std::string_view s, std::string_view prefix)
{
    if (s.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char a = s[i];
        if (a >= 'A' && a <= 'Z')
            a = char(a - 'A' + 'a');
        if (a != prefix[i])
            return false;
    }
    return true;
}

// An e-mail or web address: no words of it are checked.
bool IsAddressToken(std::string_view token)
{
    return token.find('@') != std::string_view::npos ||
           token.find("://") != std::string_view::npos || StartsWithNoCase(token, "www.");
}

} // namespace

// ------------------------------------------------------------------ hunspell

HunspellChecker::HunspellChecker(const std::string &affixFile, const std::string &dictionaryFile,
                                 const std::string &userDictionary)
    : userDictionary_(userDictionary)
{
    // Both files are tried before Hunspell is built, so the error can name the one that is
    // missing.
    if (!Readable(affixFile))
        throw ESpellError("Cannot read the spelling affix file " + affixFile);
    if (!Readable(dictionaryFile))
        throw ESpellError("Cannot read the spelling dictionary " + dictionaryFile);
    h_ = std::make_unique<Hunspell>(affixFile.c_str(), dictionaryFile.c_str());
    encoding_ = h_->get_dict_encoding();
    if (userDictionary_.empty())
        return;
    // If the file does not exist yet, the loop below simply runs zero times.
    std::ifstream in(userDictionary_, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        // getline stops at the LF, so the CR of a CR LF line is still there and would become part
        // of the word.
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        if (!line.empty())
            h_->add(ToDictionary(line));
    }
}

// Defined here because the header only declares Hunspell, and unique_ptr needs the complete type
// to delete it.
HunspellChecker::~HunspellChecker() = default;

// FromDictionary must choose the same encoding as this, or suggestions would come back garbled. An
// encoding name Qt does not know falls back to Latin-1 in both.
std::string HunspellChecker::ToDictionary(std::string_view word) const
{
    const QString q = ToQ(word);
    if (encoding_ == "UTF-8" || encoding_ == "utf-8")
        return q.toUtf8().toStdString();
    if (encoding_ == "ISO8859-1" || encoding_ == "ISO-8859-1")
        return q.toLatin1().toStdString();
    QStringEncoder enc(encoding_.c_str());
    if (!enc.isValid())
        return q.toLatin1().toStdString();
    QByteArray b = enc(q);
    return b.toStdString();
}

std::string HunspellChecker::FromDictionary(const std::string &word) const
{
    QString q;
    if (encoding_ == "UTF-8" || encoding_ == "utf-8")
        q = QString::fromUtf8(word.data(), qsizetype(word.size()));
    else if (encoding_ == "ISO8859-1" || encoding_ == "ISO-8859-1")
        q = QString::fromLatin1(word.data(), qsizetype(word.size()));
    else {
        QStringDecoder dec(encoding_.c_str());
        q = dec.isValid() ? QString(dec(QByteArray::fromStdString(word)))
                          : QString::fromLatin1(word.data(), qsizetype(word.size()));
    }
    return FromQ(q);
}

bool HunspellChecker::Check(std::string_view word)
{
    if (word.empty())
        return true;
    return h_->spell(ToDictionary(word));
}

std::vector<std::string> HunspellChecker::Suggest(std::string_view word, std::size_t max)
{
    std::vector<std::string> out;
    for (const std::string &s : h_->suggest(ToDictionary(word))) {
        // Tested before the push, so a max of 0 gives an empty list.
        if (out.size() >= max)
            break;
        out.push_back(FromDictionary(s));
    }
    return out;
}

void HunspellChecker::AddToUserDictionary(std::string_view word)
{
    // A line break inside the word would make two entries in the file. Such a word is ignored
    // without an error and is not accepted in memory either.
    if (word.empty() || word.find_first_of("\r\n") != std::string_view::npos)
        return;
    if (!userDictionary_.empty()) {
        int fd = os::OpenForAppend(userDictionary_);
        if (fd < 0)
            throw ESpellError("Cannot open the user dictionary " + userDictionary_ + ": " +
                              std::strerror(errno));
        // The file holds the program's bytes, not the dictionary's encoding; the constructor
        // converts them when it reads the file back.
        std::string line(word);
        line += "\r\n";
        const char *p = line.data();
        std::size_t left = line.size();
        // write may take only part of the line: if 3 of the 5 bytes of "cat" with CR LF go out, p
        // moves on by 3 and 2 are left for the next round.
        while (left > 0) {
            ssize_t n = ::write(fd, p, left);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                // Saved first, because close may overwrite errno before the message is built.
                int e = errno;
                ::close(fd);
                throw ESpellError("Cannot write the user dictionary " + userDictionary_ + ": " +
                                  std::strerror(e));
            }
            p += n;
            left -= std::size_t(n);
        }
        ::close(fd);
    }
    // Comes after the file, so a word that could not be saved is not accepted by hunspell either.
    // With no user dictionary the word lasts only as long as this checker.
    h_->add(ToDictionary(word));
}

std::vector<std::string> DictionaryFolders()
{
    // The trailing slashes are needed: the file name is appended directly.
    return {"/usr/share/hunspell/", "/usr/share/myspell/dicts/", "/usr/share/myspell/"};
}

std::unique_ptr<SpellChecker> OpenSpellChecker(const std::string &userDictionary)
{
    for (const std::string &dir : DictionaryFolders()) {
        const std::string aff = dir + "en_US.aff", dic = dir + "en_US.dic";
        // Both files must come from the same folder; one that holds only half of the pair is
        // passed over.
        if (Readable(aff) && Readable(dic))
            return std::make_unique<HunspellChecker>(aff, dic, userDictionary);
    }
    throw ESpellError("The English spelling dictionary is not installed.");
}

// --------------------------------------------------------------------- words

std::vector<WordSpan> Words(std::string_view text)
{
    std::vector<WordSpan> out;
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        while (i < n && IsBlank(text[i]))
            ++i;
        const std::size_t tokenStart = i;
        while (i < n && !IsBlank(text[i]))
            ++i;
        const std::string_view token = text.substr(tokenStart, i - tokenStart);
        if (token.empty() || IsAddressToken(token))
            continue;
        std::size_t j = 0;
        while (j < token.size()) {
            if (!IsLetterAt(token, j)) {
                j += CharLen(token, j);
                continue;
            }
            const std::size_t start = j;
            // An apostrophe stays in the run only when a letter follows it, so "don't" is one word
            // and "dogs'" gives "dogs".
            while (j < token.size() &&
                   (IsLetterAt(token, j) || (token[j] == '\'' && j + 1 < token.size() &&
                                             IsLetterAt(token, j + 1) && j > start)))
                j += CharLen(token, j);
            // Looks at the bytes on both sides of the run. In "3rd" the run starts at 1 and byte 0
            // is a digit, so "rd" is dropped.
            const bool digitBefore = start > 0 && IsDigit(token[start - 1]);
            const bool digitAfter = j < token.size() && IsDigit(token[j]);
            if (!digitBefore && !digitAfter)
                out.push_back({tokenStart + start, j - start});
            else
                while (j < token.size() && (IsLetterAt(token, j) || IsDigit(token[j])))
                    j += CharLen(token, j);
        }
    }
    return out;
}

// ------------------------------------------------------------------- session

SpellSession::SpellSession(SpellChecker &checker, std::size_t maxSuggestions)
    : checker_(checker), maxSuggestions_(maxSuggestions)
{}

// Skip All and Replace All choices are forgotten too, so they do not carry over from an earlier
// text.
void SpellSession::Start(std::string text)
{
    text_ = std::move(text);
    pos_ = 0;
    current_ = {};
    skipped_.clear();
    replaceAll_.clear();
    changes_.clear();
}

// Splits the text again from pos_ on each call. As pos_ is left at the word found, calling Next
// again without Apply stops at the same word.
bool SpellSession::Next()
{
    for (;;) {
        bool found = false;
        for (const WordSpan &w : Words(std::string_view(text_).substr(pos_))) {
            // Spans count from pos_, so it is added back: with pos_ 10, a span at 4 is byte 14 of
            // the text.
            current_ = {pos_ + w.Pos, w.Len};
            const std::string word = text_.substr(current_.Pos, current_.Len);
            // The comparison is exact, so skipping "Foo" does not skip "foo".
            if (skipped_.count(word))
                continue;
            auto r = std::find_if(replaceAll_.begin(), replaceAll_.end(),
                                  [&](const auto &p) { return p.first == word; });
            if (r != replaceAll_.end()) {
                // The text changed: walk on from after the new word.
                ReplaceCurrent(r->second);
                // The new word is stepped over unchecked. Otherwise replacing "cat" by "cat flap"
                // would match its own result for ever. The remaining spans belong to the old text,
                // hence the break and a fresh split.
                pos_ = current_.Pos + r->second.size();
                found = true;
                break;
            }
            if (!checker_.Check(word)) {
                pos_ = current_.Pos;
                return true;
            }
        }
        if (!found) {
            pos_ = text_.size();
            current_ = {text_.size(), 0};
            return false;
        }
    }
}

SpellQuestion SpellSession::Question()
{
    SpellQuestion q;
    q.Word = text_.substr(current_.Pos, current_.Len);
    q.Suggestions = checker_.Suggest(q.Word, maxSuggestions_);
    // The line runs from after the previous LF to before the next one. In "one", CR LF, "two teh",
    // CR LF with the word at 9, b is 5 and e is 13, which leaves "two teh" and a CR to strip.
    std::size_t b = text_.rfind('\n', current_.Pos);
    b = b == std::string::npos ? 0 : b + 1;
    std::size_t e = text_.find('\n', current_.Pos);
    if (e == std::string::npos)
        e = text_.size();
    q.Line = text_.substr(b, e - b);
    if (!q.Line.empty() && q.Line.back() == '\r')
        q.Line.pop_back();
    return q;
}

void SpellSession::ReplaceCurrent(const std::string &with)
{
    // Logged before the text changes, so the position fits the text at that moment. current_ keeps
    // the old length, which is why callers advance by the size of the replacement.
    changes_.push_back({current_.Pos, current_.Len, with});
    text_.replace(current_.Pos, current_.Len, with);
}

// Acts on the word that Next last stopped at, so Next must have returned true first. Except for
// Stop, pos_ ends up behind the word or its replacement.
bool SpellSession::Apply(const SpellReply &reply)
{
    const std::string word = text_.substr(current_.Pos, current_.Len);
    switch (reply.Action) {
    case SpellAction::Stop: return false;
    case SpellAction::ReplaceAll:
        replaceAll_.emplace_back(word, reply.Replacement);
        [[fallthrough]];
    case SpellAction::Replace:
        ReplaceCurrent(reply.Replacement);
        pos_ = current_.Pos + reply.Replacement.size();
        return true;
    case SpellAction::Add:
        // Done before the checker is called, because that call may throw: the word is then already
        // passed, and another Next goes on behind it.
        skipped_.insert(word);
        pos_ = current_.Pos + current_.Len;
        checker_.AddToUserDictionary(word);
        return true;
    case SpellAction::SkipAll: skipped_.insert(word); [[fallthrough]];
    // Only the position moves, so a later occurrence of the same word is asked about again.
    case SpellAction::Skip: pos_ = current_.Pos + current_.Len; return true;
    }
    return false;
}

int CheckSpelling(QTextDocument &document, SpellChecker &checker, SpellPrompt &prompt,
                  std::size_t maxSuggestions)
{
    SpellSession s(checker, maxSuggestions);
    s.Start(FromQ(document.toPlainText()));
    // Counts the session's changes that are already in the document, so a sync with nothing new
    // does nothing.
    std::size_t applied = 0;
    bool firstEdit = true;
    auto sync = [&] {
        // Each replacement goes into the document as it is made; together
        // they are one undo step.
        for (; applied < s.Changes().size(); ++applied) {
            // Positions refer to the text as it was when the change was made. Going in order keeps
            // the document in step: it holds exactly the earlier changes when this one is placed.
            const SpellSession::Change &c = s.Changes()[applied];
            QTextCursor cur(&document);
            // The first replacement opens the undo step and later ones join it, so a single Undo
            // takes them all back.
            if (firstEdit)
                cur.beginEditBlock();
            else
                cur.joinPreviousEditBlock();
            firstEdit = false;
            // The session counts bytes of UTF-8, the document characters.
            const std::string now = FromQ(document.toPlainText());
            // In "é teh" the word is at byte 3, because é takes two bytes, but at document
            // position 2.
            cur.setPosition(int(UnitOffset(now, c.Pos)));
            cur.setPosition(int(UnitOffset(now, c.Pos + c.Len)), QTextCursor::KeepAnchor);
            cur.insertText(ToQ(c.Text));
            cur.endEditBlock();
        }
    };
    while (s.Next()) {
        // Next may have made Replace All changes on its way to this word, so they are put in
        // before the user is asked.
        sync();
        // An error from Add leaves the function here. The document already has the replacements
        // made so far, since sync has just run and Add changes no text.
        if (!s.Apply(prompt.Ask(s.Question())))
            break;
    }
    // Picks up Replace All changes made by the last Next, the one that returned false.
    sync();
    return int(s.Changes().size());
}

// -------------------------------------------------------------------- dialog

SpellDialog::SpellDialog(QWidget *parent) : QDialog(parent)
{
    setObjectName("SpellDlg");
    setWindowTitle("Spell Check");
    // The grid belongs to the dialog, so widgets placed in it become the dialog's children and are
    // deleted with it.
    auto *grid = new QGridLayout(this);
    grid->addWidget(new QLabel("Not found:"), 0, 0);
    NotFound = new QLabel;
    NotFound->setObjectName("NotFound");
    grid->addWidget(NotFound, 0, 1);
    Context = new QLabel;
    Context->setObjectName("Context");
    Context->setWordWrap(true);
    grid->addWidget(Context, 1, 0, 1, 2);
    grid->addWidget(new QLabel("Replace with:"), 2, 0);
    ReplaceWith = new QLineEdit;
    ReplaceWith->setObjectName("ReplaceWith");
    grid->addWidget(ReplaceWith, 2, 1);
    grid->addWidget(new QLabel("Suggestions:"), 3, 0, Qt::AlignTop);
    Suggestions = new QListWidget;
    Suggestions->setObjectName("Suggestions");
    grid->addWidget(Suggestions, 3, 1);

    auto *buttons = new QVBoxLayout;
    auto button = [&](QPushButton *&b, const char *name, const char *text, SpellAction a) {
        b = new QPushButton(text);
        b->setObjectName(name);
        // Otherwise a button that has the focus would take over as default, and Enter would no
        // longer mean Replace.
        b->setAutoDefault(false);
        // The action is captured by value, as it is a parameter that is gone by the time of the
        // click.
        connect(b, &QPushButton::clicked, this, [this, a] { Answer(a); });
        buttons->addWidget(b);
    };
    button(ReplaceBtn, "ReplaceBtn", "&Replace", SpellAction::Replace);
    button(ReplaceAllBtn, "ReplaceAllBtn", "Replace &All", SpellAction::ReplaceAll);
    button(SkipBtn, "SkipBtn", "&Skip", SpellAction::Skip);
    button(SkipAllBtn, "SkipAllBtn", "S&kip All", SpellAction::SkipAll);
    button(AddBtn, "AddBtn", "A&dd", SpellAction::Add);
    button(CloseBtn, "CloseBtn", "Close", SpellAction::Stop);
    buttons->addStretch();
    grid->addLayout(buttons, 0, 2, 4, 1);
    ReplaceBtn->setDefault(true);

    // A chosen suggestion goes into the edit field, and Answer reads only that field, so chosen
    // and typed replacements take the same path.
    connect(Suggestions, &QListWidget::currentTextChanged, this,
            [this](const QString &t) { ReplaceWith->setText(t); });
    connect(Suggestions, &QListWidget::itemDoubleClicked, this,
            [this] { Answer(SpellAction::Replace); });
}

SpellReply SpellDialog::Ask(const SpellQuestion &q)
{
    NotFound->setText(ToQ(q.Word));
    Context->setText(ToQ(q.Line));
    Suggestions->clear();
    for (const std::string &s : q.Suggestions)
        Suggestions->addItem(ToQ(s));
    // Set after the list is refilled, because clearing the list can signal an empty current text
    // and blank the field. Without suggestions the word itself is offered for editing.
    ReplaceWith->setText(ToQ(q.Suggestions.empty() ? q.Word : q.Suggestions.front()));
    if (!q.Suggestions.empty())
        Suggestions->setCurrentRow(0);
    ReplaceWith->setFocus();
    // Must follow the row selection, whose signal sets the text again and drops the selection.
    // With all of it selected, typing replaces the proposal.
    ReplaceWith->selectAll();
    // Preset to Stop, so closing the dialog with Esc or from its title bar ends the check instead
    // of repeating the last answer.
    reply_ = {SpellAction::Stop, {}};
    exec();
    return reply_;
}

void SpellDialog::Answer(SpellAction action)
{
    // Stored before accept, which ends the exec in Ask. The field's text goes along with any
    // action, but Apply uses it only for Replace and Replace All.
    reply_ = {action, FromQ(ReplaceWith->text())};
    accept();
}

} // namespace ui
