// The menus, the message popup and the toolbar of the main window, built
// from tables of names, captions, hints and shortcuts. The builders make
// the controls and fill their places in TMainMenus; the window connects
// each command to its handler by the control's name (ConnectCommand).
#pragma once

#include <QPixmap>
#include <QWidget>

#include "app/mailinglists.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

class QAction;
class QComboBox;
class QMainWindow;
class QMenu;
class QToolBar;
class QToolButton;
namespace xb {
class Cursor;
}

// Controls carrying this property with the value 1 are disabled while the
// busy lock is held.
inline constexpr const char *kTagProperty = "tag";

// ---- A picture with an optional transparent colour.
class TLrsBmp : public QWidget {
    Q_OBJECT
public:
    explicit TLrsBmp(QWidget *parent = nullptr);
    const QPixmap &BitMap() const { return bitmap_; }
    // Copies the picture and sizes the control to it (32 x 32 when empty).
    void SetBitMap(const QPixmap &picture);
    // An RGB value (0xRRGGBB), or -1 for none.
    int TransparentColor() const { return transparent_; }
    void SetTransparentColor(int rgb);
    bool Stretch() const { return stretch_; }
    void SetStretch(bool on);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPixmap bitmap_;
    int transparent_ = -1;
    bool stretch_ = false;
};

// The new-mail picture: an envelope on purple, the transparent colour.
QPixmap NewMailPicture();

// The menus and the toolbar of the main window.
struct TMainMenus {
    QToolBar *ToolBar = nullptr;
    QComboBox *AcctCombo = nullptr;
    QToolButton *CheckMailBtn = nullptr, *SendWaiting1 = nullptr, *NewMailBtn = nullptr,
                *ReplyBtn = nullptr, *ForwardBtn = nullptr, *RedirBtn = nullptr,
                *TrashBtn = nullptr, *FollowUpBtn = nullptr, *ArchiveBtn = nullptr,
                *PrintBtn = nullptr, *FindBtn = nullptr, *AddBookBtn = nullptr, *Thread = nullptr,
                *AbortBtn = nullptr, *StayBtn = nullptr, *ExitBtn = nullptr;
    TLrsBmp *NewMail = nullptr;
    QAction *NewMailAction = nullptr; // the indicator's place on the toolbar
    QMenu *MailboxPopup = nullptr;
    // Submenus rebuilt each time their menu opens: the popup's "Move to
    // Folder" and "Add Sender to Mailing List", the Group menu's "Add All
    // to Mailing List" and "Move All To...".
    QMenu *Move2 = nullptr, *AddToList = nullptr, *AddAllOldGrp = nullptr, *MoveAllTo = nullptr;
    // The seven menus and the File menu's recent-documents submenu.
    QMenu *FileMenu = nullptr, *MessageMenu = nullptr, *AccountMenu = nullptr, *Groups1 = nullptr,
          *ToolsMenu = nullptr, *OptionsMenu = nullptr, *HelpMenu = nullptr, *Reopen1 = nullptr;
};

// The menu bar of window and the message popup (a child of window). Items
// carry their name as data; the builder connects none of them (the main
// window does, through ConnectCommand).
void BuildMainMenus(QMainWindow &window, TMainMenus &menus);
// The toolbar: the account selector, the command buttons (left for the
// main window to connect; Abort and Stay disabled) and the hidden new-mail
// indicator.
void BuildMainToolBar(QMainWindow &window, TMainMenus &menus);
// The accounts of the account selector as stored, without "<All
// Accounts>".
std::vector<std::string> SelectorAccounts(const QComboBox *selector);
// Turns the menus of the menu bar and every tagged control of window on or
// off (the busy lock).
void EnableCommands(QWidget &window, bool on);
// The keys of the popup's items work in each of owners (and the controls
// inside it) while it has the focus, whether or not the popup has been
// opened, and also for items the popup hides at the moment.
void AttachPopupKeys(QMenu *popup, const std::vector<QWidget *> &owners);
// Runs run when the menu item is chosen, the button clicked or the menu
// about to open.
void ConnectCommand(QObject *control, QObject *context, std::function<void()> run);

// ---- submenus filled when their menu opens

// Empties menu and fills it with the recent documents, "&1 path" to
// "&9 path"; choosing one runs open with its path.
void FillRecentItems(QMenu *menu, const std::vector<std::string> &paths, QObject *context,
                     std::function<void(const std::string &)> open);
// Empties menu and fills it with "<In Box>" and the folders; choosing one
// runs chosen with the item, whose folder FolderOfItem gives.
void FillFolderItems(QMenu *menu, const std::vector<std::string> &folders, QObject *context,
                     std::function<void(QAction *)> chosen);
std::string FolderOfItem(QObject *item);
// Empties menu and fills it with "New Mailing List", "Browse..." and the
// mailing lists; choosing one runs chosen with the item, whose choice and
// list name ListItemOf gives.
void FillListItems(QMenu *menu, const std::vector<std::string> &lists, QObject *context,
                   std::function<void(QAction *)> chosen);
std::pair<ListChoice, std::string> ListItemOf(QObject *item);

// What the message popup offers for the message and the place it opens on.
struct TPopupState {
    bool InViewer = false;    // the full text or the details have the focus
    bool FileAtCaret = false; // the word at the full text's caret names a file
    bool OnServer = false;    // the message is still on the server
    int Status = 0;           // the message's status (0: no message)
};
// The popup's state over the list's current message (none when the view is
// empty), opened from a viewer or not; wordAtCaret is the word at the full
// text's caret (a file when it names an existing one).
TPopupState PopupStateFor(xb::Cursor &list, bool inViewer, const std::string &wordAtCaret);
// Shows the popup's items that apply: Copy in a viewer, Edit File and Send
// to... for a file, Remove from Server, Send Again ("Edit" for an unsent
// message), Delete or Un-delete.
void ShowPopupItems(QMenu *popup, const TPopupState &state);
