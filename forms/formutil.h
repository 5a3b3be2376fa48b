// Small helpers the dialogs share: their bounds in the registry, help
// topics and running a handler without letting an error reach the event
// loop.
#pragma once

#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

class QBoxLayout;
class QCloseEvent;
class QHBoxLayout;
class QPlainTextEdit;
class QPushButton;
class QWidget;
namespace ui {
class SpellChecker;
class SpellPrompt;
} // namespace ui

// Top and Left (and, when all is set, Width and Height) from the registry
// section, the window's current bounds as defaults.
void RestoreFormPos(QWidget *form, std::string_view section, bool all = false);
// Top, Left, Width and Height under the section.
void StoreFormPos(QWidget *form, std::string_view section);

// Opens the program's help at a topic.
void ShowHelpTopic(std::string_view topic);
// Opens a help file; says so when it cannot be opened (none installed).
void OpenHelpFile(const std::string &file);

// w with its object name set.
template <class W>
W *Named(W *w, const char *name)
{
    w->setObjectName(name);
    return w;
}

// The widgets side by side from the left of a row without margins, the rest
// of the width empty.
QWidget *Row(std::initializer_list<QWidget *> widgets);

// The OK and Cancel buttons of a small dialog, at the right of a new row at
// the foot of its layout: OK ("OKBtn") the default button, Cancel
// ("CancelBtn"). The dialog connects them; the row is returned for buttons
// on its left.
QHBoxLayout *AddOKCancelRow(QWidget *dialog, QBoxLayout *layout, QPushButton *&ok,
                            QPushButton *&cancel);

// The Search and Search Again commands of an editor window over its text
// box (editor::Search, editor::SearchAgain): the search text asked for in
// the input box, a find selected and shown, a miss told in the information
// box. last is the window's remembered search text.
void SearchEditor(QPlainTextEdit *edit, std::string &last);
void SearchEditorAgain(QPlainTextEdit *edit, std::string &last);

// The spelling check of an editor window's text box: the speller opened on
// first use (the user dictionary USERDCT.TXT in the program folder; when it
// cannot be, the error is shown and nothing checked), each word not found
// put to prompt, and the caret and selection as they were (within the text
// as it is now).
void SpellCheckEditor(QPlainTextEdit *edit, std::unique_ptr<ui::SpellChecker> &speller,
                      ui::SpellPrompt &prompt);

// Shows an error that a handler raised, in the error box.
void ShowGuardError(const char *what);

// A window's close event through its close query and its close handler
// (an error of either shown in the error box): ignored when the query says
// no; otherwise the handler runs and the event is accepted. True when
// accepted.
bool CloseThrough(QCloseEvent *event, const std::function<void(bool &)> &query,
                  const std::function<void()> &onClose);

// Runs fn; an error it raises is shown in the error box.
template <class F>
void Guard(F &&fn)
{
    try {
        fn();
    } catch (const std::exception &e) {
        ShowGuardError(e.what());
    }
}
