/*
 * Holds the copy and blind-copy lists as the text of two plain editors and converts to and from
 * line vectors whenever they are read or set. Each showing records both lists; Cancel, Escape and
 * the close box write the record back, while OK leaves the edited text for the caller to read.
 */
#include "forms/cclist.h"

#include "forms/formutil.h"
#include "forms/sndmaillogic.h"
#include "platform/ui/qtext.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

TCCList *CCList = nullptr;

namespace {

std::vector<std::string> EditLines(const QPlainTextEdit *e)
{
    return SplitLines(ui::FromQ(e->toPlainText()));
}

void SetEditLines(QPlainTextEdit *e, const std::vector<std::string> &lines)
{
    std::string text;
    // The last line gets a line feed too, so {"a", "b"} becomes "a\nb\n"; no lines give an empty
    // text.
    for (const std::string &l : lines)
        text += l + "\n";
    e->setPlainText(ui::ToQ(text));
}

} // namespace

TCCList::TCCList(QWidget *parent) : QDialog(parent)
{
    setObjectName("CCList");
    setWindowTitle("CC/BCC Lists");
    auto *layout = new QVBoxLayout(this);
    auto memo = [&](const char *name, const char *caption) {
        auto *label = new QLabel(caption, this);
        layout->addWidget(label);
        auto *e = new QPlainTextEdit(this);
        e->setObjectName(name);
        e->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        // Long addresses scroll sideways, so a row on screen is one line of the list.
        e->setLineWrapMode(QPlainTextEdit::NoWrap);
        label->setBuddy(e);
        layout->addWidget(e);
        return e;
    };
    CC = memo("CC", "CC List");
    BCC = memo("BCC", "BCC List");
    AddOKCancelRow(this, layout, OKBtn, CancelBtn);
    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelBtn, &QPushButton::clicked, this, &TCCList::CancelBtnClick);
}

std::vector<std::string> TCCList::CCLines() const { return EditLines(CC); }
std::vector<std::string> TCCList::BCCLines() const { return EditLines(BCC); }
void TCCList::SetCCLines(const std::vector<std::string> &lines) { SetEditLines(CC, lines); }
void TCCList::SetBCCLines(const std::vector<std::string> &lines) { SetEditLines(BCC, lines); }

void TCCList::AddCC(const std::string &line)
{
    // Going through the line vector puts the address on a line of its own even when the typed text
    // has no line break at its end.
    std::vector<std::string> lines = CCLines();
    lines.push_back(line);
    SetCCLines(lines);
}

void TCCList::Clear()
{
    CC->clear();
    BCC->clear();
}

void TCCList::showEvent(QShowEvent *event)
{
    // Only a showing by the program counts; a window restored by the system must not replace the
    // lists that Cancel returns to.
    if (!event->spontaneous()) {
        shownCC_ = CCLines();
        shownBCC_ = BCCLines();
    }
    QDialog::showEvent(event);
}

void TCCList::CancelBtnClick()
{
    SetCCLines(shownCC_);
    SetBCCLines(shownBCC_);
    // Calls the base directly, since the override below leads back here.
    QDialog::reject();
}

void TCCList::reject() { CancelBtnClick(); }
