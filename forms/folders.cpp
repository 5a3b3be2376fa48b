/*
 * Edits a list of folder names held in the list widget itself. SetNames fills it, the New and
 * Delete buttons change it at once, and Names reads it back. OK and Cancel just end the dialog
 * with a result, so Cancel does not undo changes in the widget; the caller must look at the result
 * before using Names.
 */
#include "forms/folders.h"

#include "mail/msutils.h"
#include "platform/text/utf8.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/qtext.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

TFolders *Folders = nullptr;

std::optional<std::string> CleanFolderName(std::string_view typed)
{
    std::string name = txt::Trim(typed);
    // The size is in bytes. The cut can leave a space at the end, hence the second trim: a plain
    // ASCII name of 35 characters whose 32nd is a lone space is cut to 32 and ends up with 31.
    if (name.size() > kFolderNameWidth)
        name = txt::Trim(txt::CutText(name, kFolderNameWidth));
    if (name.empty())
        return std::nullopt;
    if (std::any_of(name.begin(), name.end(), [](char c) {
            // Where char is signed, a byte of 0x80 or more is negative and would pass as below
            // 0x20, so names with non-ASCII letters would be refused without this cast.
            auto u = static_cast<unsigned char>(c);
            return u < 0x20 || u == 0x7F;
        }))
        return std::nullopt;
    return name;
}

TFolders::TFolders(QWidget *parent) : QDialog(parent)
{
    setObjectName("Folders");
    setWindowTitle("Folders");
    auto *layout = new QHBoxLayout(this);
    FolderList = new QListWidget(this);
    FolderList->setObjectName("FolderList");
    layout->addWidget(FolderList, 1);
    auto *buttons = new QVBoxLayout;
    auto button = [&](const char *name, const char *caption) {
        auto *b = new QPushButton(caption, this);
        b->setObjectName(name);
        buttons->addWidget(b);
        return b;
    };
    NewBtn = button("NewBtn", "New");
    DeleteBtn = button("DeleteBtn", "Delete");
    buttons->addStretch();
    OKBtn = button("OKBtn", "OK");
    OKBtn->setDefault(true);
    CancelBtn = button("CancelBtn", "Cancel");
    layout->addLayout(buttons);
    connect(NewBtn, &QPushButton::clicked, this, &TFolders::NewBtnClick);
    connect(DeleteBtn, &QPushButton::clicked, this, &TFolders::DeleteBtnClick);
    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
}

// Hands over both the stored bytes and the shown text, because items from SetNames carry UserRole
// data while those added by NewBtnClick have their text alone.
std::vector<std::string> TFolders::Names() const
{
    std::vector<std::string> out;
    for (int i = 0; i < FolderList->count(); ++i)
        out.push_back(
            ui::StoredName(FolderList->item(i)->data(Qt::UserRole), FolderList->item(i)->text()));
    return out;
}

void TFolders::SetNames(const std::vector<std::string> &names)
{
    FolderList->clear();
    for (const std::string &n : names) {
        // Giving FolderList as the parent already appends the item and makes the list its owner.
        auto *item = new QListWidgetItem(ui::ToQ(n), FolderList);
        item->setData(Qt::UserRole, ui::StoredBytes(n));
    }
}

void TFolders::NewBtnClick()
{
    std::optional<std::string> typed =
        ui::Dialogs().InputBox("New Folder", "Name for the new mail folder", "");
    if (!typed)
        return;
    std::optional<std::string> name = CleanFolderName(*typed);
    if (!name)
        return;
    for (const std::string &n : Names())
        if (txt::SameText(n, *name))
            return;
    FolderList->addItem(ui::ToQ(*name));
}

void TFolders::DeleteBtnClick()
{
    if (FolderList->count() == 0)
        return;
    // The current item may be unselected, for instance after a Ctrl+click, so both are checked
    // before anything is deleted.
    QListWidgetItem *item = FolderList->currentItem();
    if (!item || !item->isSelected())
        return;
    const std::string name = ui::FromQ(item->text());
    const std::string question =
        "WARNING: By deleting this folder, you are not deleting the messages it contains.\n\r"
        "You should delete or move related messages before deleting the folder itself.\r\n\r\n"
        "Are you sure you want to delete the " +
        name + " folder?";
    if (ui::Dialogs().MessageBox(question, "Confirm", ui::MsgIcon::Question, ui::MsgButtons::YesNo,
                                 this) != ui::MsgResult::Yes)
        return;
    // takeItem takes the item out of the list and gives up ownership, so it must be deleted here.
    delete FolderList->takeItem(FolderList->row(item));
}
