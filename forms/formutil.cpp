/*
 * Gives the dialogs and editor windows their common plumbing: stored bounds, help, button rows,
 * search, spelling and closing. The search functions wrap a QPlainTextEdit in EditorSearchTarget
 * and leave the work to the editor namespace, while the calling window keeps the last search text
 * and the speller between calls. Errors from close handlers end in an error box through Guard.
 */
#include "forms/formutil.h"
#include "app/helpers.h"
#include "forms/editorlogic.h"
#include "platform/os/paths.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/qtext.h"
#include "platform/ui/spelling.h"

#include <QBoxLayout>
#include <QCloseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRect>
#include <QTextCursor>
#include <QTextDocument>
#include <QWidget>
#include <algorithm>

void RestoreFormPos(QWidget *form, std::string_view section, bool all)
{
    const QRect g = form->geometry();
    const int top = RegReadInt(section, "Top", g.y());
    const int left = RegReadInt(section, "Left", g.x());
    // The minimum of 80 by 60 keeps a tiny or negative stored size from making the window
    // unusable: a stored width of 10 becomes 80.
    if (all)
        form->setGeometry(left, top, std::max(80, RegReadInt(section, "Width", g.width())),
                          std::max(60, RegReadInt(section, "Height", g.height())));
    else
        form->move(left, top);
}

void StoreFormPos(QWidget *form, std::string_view section)
{
    const QRect g = form->geometry();
    SaveFormPos(g.y(), g.x(), g.width(), g.height(), section);
}

void ShowHelpTopic(std::string_view)
{
    // The help file has one entry point; topics are not addressed separately.
    OpenHelpFile(AppDir + "tarrow.hlp");
}

void OpenHelpFile(const std::string &file)
{
    // No help file comes with the program: without one the user is told,
    // whatever the desktop's handler would do with a missing file.
    const std::string path = os::ResolvePath(file);
    if (!os::PathExists(path)) {
        ShowInfoBox("No help file is installed: \"" + file + "\" was not found.");
        return;
    }
    if (!ui::Dialogs().ShellOpen(path))
        ShowErrorBox("Cannot open the help file \"" + file + "\".");
}

QWidget *Row(std::initializer_list<QWidget *> widgets)
{
    // Has no parent yet, so the caller must put it in a layout or give it one. The widgets passed
    // in become its children and are deleted with it.
    auto *w = new QWidget;
    auto *h = new QHBoxLayout(w);
    h->setContentsMargins(0, 0, 0, 0);
    for (QWidget *x : widgets)
        h->addWidget(x);
    h->addStretch();
    return w;
}

QHBoxLayout *AddOKCancelRow(QWidget *dialog, QBoxLayout *layout, QPushButton *&ok,
                            QPushButton *&cancel)
{
    auto *buttons = new QHBoxLayout;
    // The stretch comes first and pushes both buttons to the right; a button inserted at index 0
    // of the returned row stands at the far left.
    buttons->addStretch();
    ok = new QPushButton("OK", dialog);
    ok->setObjectName("OKBtn");
    ok->setDefault(true);
    cancel = new QPushButton("Cancel", dialog);
    cancel->setObjectName("CancelBtn");
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    return buttons;
}

namespace {

class EditorSearchTarget final : public editor::TSearchTarget {
public:
    explicit EditorSearchTarget(QPlainTextEdit *edit) : edit_(edit) {}
    // Places are byte offsets into Text(); the editor counts characters.
    std::string Text() const override { return ui::FromQ(edit_->toPlainText()); }
    std::size_t Caret() const override
    {
        // Converts the editor's position to the byte count that FindNoCase uses. If "é" takes two
        // bytes, the "x" in "né x" is at byte 4 but at editor position 3.
        return ui::ByteOffset(edit_->toPlainText(), edit_->textCursor().position());
    }
    void Select(std::size_t at, std::size_t length) override
    {
        const std::string text = Text();
        QTextCursor c = edit_->textCursor();
        // The anchor goes to the start and the caret to the end of the match, so the next
        // SearchAgain starts behind it: a match at byte 4 of length 3 leaves Caret() at 7.
        c.setPosition(int(ui::UnitOffset(text, at)));
        c.setPosition(int(ui::UnitOffset(text, at + length)), QTextCursor::KeepAnchor);
        edit_->setTextCursor(c);
        edit_->ensureCursorVisible();
    }
    std::optional<std::string> AskSearchText() override
    {
        return ui::Dialogs().InputBox("Search", "Enter search criteria", "");
    }
    void Tell(const std::string &message) override { ShowInfoBox(message); }

private:
    QPlainTextEdit *edit_;
};

} // namespace

void SearchEditor(QPlainTextEdit *edit, std::string &last)
{
    EditorSearchTarget target(edit);
    editor::Search(target, last);
}

void SearchEditorAgain(QPlainTextEdit *edit, std::string &last)
{
    EditorSearchTarget target(edit);
    editor::SearchAgain(target, last);
}

void SpellCheckEditor(QPlainTextEdit *edit, std::unique_ptr<ui::SpellChecker> &speller,
                      ui::SpellPrompt &prompt)
{
    if (!speller) {
        try {
            // If opening throws, speller stays null and the next call tries again.
            speller = ui::OpenSpellChecker(os::ResolvePath(AppDir + "USERDCT.TXT"));
        } catch (const ui::ESpellError &e) {
            ShowErrorBox(e.what());
            return;
        }
    }
    QTextCursor keep = edit->textCursor();
    // Kept as plain numbers, because a QTextCursor shifts along with edits to its document.
    const int anchor = keep.anchor(), position = keep.position();
    try {
        ui::CheckSpelling(*edit->document(), *speller, prompt);
    } catch (const ui::ESpellError &e) {
        // No return here: corrections made before the error stay, and the selection is still put
        // back.
        ShowErrorBox(e.what());
    }
    // characterCount includes the final paragraph separator, so "hello" counts 6 and its last
    // position is 5; an old caret at 8 is clamped to 5.
    const int end = edit->document()->characterCount() - 1;
    QTextCursor c(edit->document());
    // Setting the anchor first and then the position keeps the direction of a selection made
    // backwards.
    c.setPosition(std::clamp(anchor, 0, end));
    c.setPosition(std::clamp(position, 0, end), QTextCursor::KeepAnchor);
    edit->setTextCursor(c);
}

void ShowGuardError(const char *what) { ShowErrorBox(what); }

bool CloseThrough(QCloseEvent *event, const std::function<void(bool &)> &query,
                  const std::function<void()> &onClose)
{
    // Starts as true, so a query that throws before setting it does not keep the window open.
    bool can = true;
    Guard([&] { query(can); });
    if (!can) {
        event->ignore();
        return false;
    }
    // An error in the close handler is shown, but the event is still accepted.
    Guard(onClose);
    event->accept();
    return true;
}
