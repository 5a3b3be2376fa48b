/*
 * Keeps the attachment paths as the items of a list widget, which is their only store, so the
 * accessors convert between item text and path bytes at each call. Browsing and dropping pass
 * files through IsAttachableFile first, while SetLines and AddLine take a path as given. Each
 * showing records the list; Cancel, Escape and the close box put that record back, and OK leaves
 * the edited list for the caller.
 */
#include "forms/attachdlg.h"

#include "app/compose.h"
#include "forms/formutil.h"
#include "forms/sndmaillogic.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/qtext.h"

#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QShowEvent>
#include <QUrl>
#include <QVBoxLayout>

TAttachDlg *AttachDlg = nullptr;

std::vector<std::string> DroppedFiles(const QMimeData *data)
{
    std::vector<std::string> out;
    if (!data || !data->hasUrls())
        return out;
    // Links that are not local files, such as a web address, are skipped, so the result may be
    // shorter than the drop, or empty.
    for (const QUrl &u : data->urls())
        if (u.isLocalFile())
            out.push_back(ui::PathFromQ(u.toLocalFile()));
    return out;
}

TAttachDlg::TAttachDlg(QWidget *parent) : QDialog(parent)
{
    setObjectName("AttachDlg");
    setWindowTitle("Attachments");
    setAcceptDrops(true);
    auto *layout = new QVBoxLayout(this);
    Attachments = new QListWidget(this);
    Attachments->setObjectName("Attachments");
    layout->addWidget(Attachments);
    auto *enc = new QHBoxLayout;
    auto *label = new QLabel("Encoding Method:", this);
    enc->addWidget(label);
    Encoding = new QComboBox(this);
    Encoding->setObjectName("Encoding");
    Encoding->setEditable(true);
    Encoding->addItems({"Mime", "UUEncode"});
    label->setBuddy(Encoding);
    enc->addWidget(Encoding);
    enc->addStretch();
    layout->addLayout(enc);

    BrowseBtn = new QPushButton("Browse", this);
    BrowseBtn->setObjectName("BrowseBtn");
    // The helper fills in OKBtn and CancelBtn, so the connects below must come after it.
    AddOKCancelRow(this, layout, OKBtn, CancelBtn)->insertWidget(0, BrowseBtn);
    connect(BrowseBtn, &QPushButton::clicked, this,
            [this] { Guard([this] { BrowseBtnClick(); }); });
    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelBtn, &QPushButton::clicked, this, &TAttachDlg::CancelBtnClick);
}

std::vector<std::string> TAttachDlg::Lines() const
{
    std::vector<std::string> out;
    for (int i = 0; i < Attachments->count(); ++i)
        out.push_back(ui::PathFromQ(Attachments->item(i)->text()));
    return out;
}

void TAttachDlg::SetLines(const std::vector<std::string> &paths)
{
    Attachments->clear();
    for (const std::string &p : paths)
        AddLine(p);
}

void TAttachDlg::AddLine(const std::string &path) { Attachments->addItem(ui::PathToQ(path)); }

bool TAttachDlg::HasLine(const std::string &path) const
{
    // Paths are compared byte for byte, so two spellings of one file count as different.
    for (const std::string &l : Lines())
        if (l == path)
            return true;
    return false;
}

void TAttachDlg::Clear() { Attachments->clear(); }

std::string TAttachDlg::EncodingText() const { return ui::FromQ(Encoding->currentText()); }

// Sets the typed text, not an index, so a method outside the two entries can be shown; this needs
// the box to be editable.
void TAttachDlg::SetEncodingText(const std::string &text) { Encoding->setEditText(ui::ToQ(text)); }

void TAttachDlg::showEvent(QShowEvent *event)
{
    // A spontaneous event comes from the window system, for instance when a minimised window is
    // restored. Recording the list then would make Cancel keep what was added since the dialog
    // opened.
    if (!event->spontaneous())
        shown_ = Lines();
    QDialog::showEvent(event);
}

void TAttachDlg::BrowseBtnClick()
{
    ui::FileDialogOptions o;
    o.Title = "Open";
    for (const std::string &f : ui::Dialogs().OpenFile(o))
        if (IsAttachableFile(f))
            AddLine(f);
}

void TAttachDlg::CancelBtnClick()
{
    // What was added or removed in this showing is dropped; what the
    // composition held before stays.
    SetLines(shown_);
    // The base version is named because this class's reject() calls back here; a plain reject()
    // would recurse without end.
    QDialog::reject();
}

void TAttachDlg::reject() { CancelBtnClick(); }

void TAttachDlg::DropFile1DropFile(const std::vector<std::string> &files)
{
    for (const std::string &f : files)
        if (IsAttachableFile(f))
            AddLine(f);
}

void TAttachDlg::AttachmentsKeyUp(int key)
{
    if (key != Qt::Key_Delete)
        return;
    QListWidgetItem *item = Attachments->currentItem();
    // takeItem only detaches the item and hands over its ownership, so it is deleted here.
    if (item && item->isSelected())
        delete Attachments->takeItem(Attachments->row(item));
}

void TAttachDlg::keyReleaseEvent(QKeyEvent *event)
{
    // Key releases the child widgets do not handle arrive here; the focus test keeps a Delete
    // meant for the encoding box from removing a path.
    if (Attachments->hasFocus())
        AttachmentsKeyUp(event->key());
    QDialog::keyReleaseEvent(event);
}

void TAttachDlg::dragEnterEvent(QDragEnterEvent *event)
{
    // Qt delivers a drop only after the drag was accepted. Web links get in as well and are left
    // out by DroppedFiles.
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void TAttachDlg::dropEvent(QDropEvent *event)
{
    DropFile1DropFile(DroppedFiles(event->mimeData()));
    event->acceptProposedAction();
}
