/*
 * Builds the main window's menus, message popup and toolbar from two constant tables, and fills
 * the submenus whose choices change at run time. The builders store the created controls in a
 * TMainMenus through member pointers and give them object names, by which later code finds them. A
 * tag property marks the menus and buttons that EnableCommands switches together. Items of the
 * run-time submenus carry their choice in the action's data, written by the Fill functions and
 * read back by FolderOfItem and ListItemOf, so captions are free to be escaped or decoded for
 * display. The menus must be built before anything looks up, connects or shows their items.
 */
#include "forms/mainmenus.h"
#include "app/compose.h"
#include "app/mailstatus.h"
#include "platform/os/paths.h"
#include "platform/ui/qtext.h"
#include "platform/xbase/xbcursor.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QShortcut>
#include <QToolBar>
#include <QToolButton>

#include <map>
#include <string>

namespace {

enum class Kind { Menu, Sub, Item, Separator };

// One row of the menu table: a menu of the menu bar (no parent), a submenu,
// an item or a separator (named in the popup) of the menu called parent.
struct MenuRow {
    Kind kind;
    // Must be "MailboxPopup" or the name of a Menu or Sub row further up the table: BuildMainMenus
    // looks it up with at(), which throws for a name not yet entered.
    const char *parent;
    // Becomes the object name, so it has to be unique among the actions that findChild looks for.
    // Separators that are never looked up leave it empty.
    const char *name;
    const char *caption;
    // Portable shortcut text such as "Ctrl+M"; an empty string gives the item no key.
    const char *keys = "";
    // The TMainMenus member that receives the created menu. When null, the menu can still be found
    // by its object name. Only Menu and Sub rows use it.
    QMenu *TMainMenus::*place = nullptr;
};

// Rows are added from top to bottom, so their order is the order on screen, and a submenu's row
// has to stand before its own items. FindRelated1, for example, comes before FindAllMessages1,
// which names it as parent.
const MenuRow kMenuRows[] = {
    {Kind::Menu, "", "FileMenu", "&File", "", &TMainMenus::FileMenu},
    {Kind::Item, "FileMenu", "New1", "&New..."},
    {Kind::Item, "FileMenu", "Open1", "&Open..."},
    {Kind::Sub, "FileMenu", "Reopen1", "Reopen", "", &TMainMenus::Reopen1},
    {Kind::Separator, "FileMenu", "", ""},
    {Kind::Item, "FileMenu", "CheckMail1", "Check Mail", "Ctrl+M"},
    {Kind::Item, "FileMenu", "C1", "Check Mail (All Accounts)"},
    {Kind::Item, "FileMenu", "S3", "Send Outgoing Mail", "Ctrl+S"},
    {Kind::Separator, "FileMenu", "", ""},
    {Kind::Item, "FileMenu", "EmptyTrash1", "Empty Trash"},
    {Kind::Item, "FileMenu", "CompactDatabase1", "Compact Databases"},
    {Kind::Item, "FileMenu", "R2", "Reindex Databases"},
    {Kind::Item, "FileMenu", "D1", "Delete Log Files"},
    {Kind::Separator, "FileMenu", "", ""},
    {Kind::Item, "FileMenu", "Print1", "&Print"},
    {Kind::Separator, "FileMenu", "", ""},
    {Kind::Item, "FileMenu", "Exit1", "E&xit", "Alt+X"},

    {Kind::Menu, "", "MessageMenu", "&Message", "", &TMainMenus::MessageMenu},
    {Kind::Item, "MessageMenu", "NewMessage1", "New Message", "Ctrl+N"},
    {Kind::Item, "MessageMenu", "Reply1", "Reply To Sender", "Ctrl+R"},
    {Kind::Item, "MessageMenu", "Forward1", "Forward"},
    {Kind::Item, "MessageMenu", "Redirect1", "Re-direct"},
    {Kind::Item, "MessageMenu", "FollowUp1", "Follow-Up"},
    {Kind::Sub, "MessageMenu", "ChangeStatus1", "Change Status"},
    {Kind::Item, "ChangeStatus1", "Archive1", "Archive Message"},
    {Kind::Item, "ChangeStatus1", "MarkasRead1", "Mark as \"Read\""},
    {Kind::Item, "ChangeStatus1", "MarkasUnread2", "Mark as \"New\""},
    {Kind::Sub, "MessageMenu", "MoveToFolder1", "Move to Folder"},
    {Kind::Item, "MessageMenu", "S1", "Save to file"},
    {Kind::Item, "MessageMenu", "Decode1", "Decode Encrypted", "F9"},
    {Kind::Separator, "MessageMenu", "", ""},
    {Kind::Item, "MessageMenu", "Search1", "Search", "Ctrl+F"},
    {Kind::Item, "MessageMenu", "F3", "Search Again", "F3"},
    {Kind::Separator, "MessageMenu", "", ""},
    {Kind::Item, "MessageMenu", "KeepMessage1", "Keep Message"},
    {Kind::Item, "MessageMenu", "DeleteMessage1", "Delete Message", "Ctrl+D"},

    {Kind::Menu, "", "AccountMenu", "&Account", "", &TMainMenus::AccountMenu},
    {Kind::Item, "AccountMenu", "Edit2", "Account Properties", "Ctrl+A"},

    {Kind::Menu, "", "Groups1", "&Group", "", &TMainMenus::Groups1},
    {Kind::Sub, "Groups1", "AddAllOldGrp", "Add All to Mailing List", "",
     &TMainMenus::AddAllOldGrp},
    {Kind::Sub, "Groups1", "MoveAllTo", "Move All To...", "", &TMainMenus::MoveAllTo},
    {Kind::Item, "Groups1", "DeleteAll1", "Send All to Trash"},

    {Kind::Menu, "", "ToolsMenu", "&Tools", "", &TMainMenus::ToolsMenu},
    {Kind::Item, "ToolsMenu", "AddressBook1", "Address Book", "Ctrl+B"},
    {Kind::Item, "ToolsMenu", "pNewMailbox", "Message Folders"},
    {Kind::Item, "ToolsMenu", "Filters2", "Filters"},
    {Kind::Separator, "ToolsMenu", "", ""},
    {Kind::Item, "ToolsMenu", "FingerSender1", "Finger Sender"},
    {Kind::Item, "ToolsMenu", "KillSender1", "Add Sender to Kill List", "Ctrl+K"},
    {Kind::Separator, "ToolsMenu", "", ""},
    {Kind::Item, "ToolsMenu", "S2", "Get NIST Time Next Check"},
    {Kind::Item, "ToolsMenu", "G1", "Get Latest Release Notes"},
    {Kind::Item, "ToolsMenu", "G2", "Get Latest Junk Mail List"},

    {Kind::Menu, "", "OptionsMenu", "&Options", "", &TMainMenus::OptionsMenu},
    {Kind::Item, "OptionsMenu", "Preferences1", "Preferences"},
    {Kind::Item, "OptionsMenu", "M1", "Make Tarrow Default E-mail "},

    {Kind::Menu, "", "HelpMenu", "&Help", "", &TMainMenus::HelpMenu},
    {Kind::Item, "HelpMenu", "Contents1", "Help Topics", "F1"},
    {Kind::Item, "HelpMenu", "Support", "Technical Support"},
    {Kind::Separator, "HelpMenu", "", ""},
    {Kind::Item, "HelpMenu", "About1", "&About..."},

    // The message popup of the list and the viewers.
    {Kind::Item, "MailboxPopup", "Copy1", "Copy", "Ctrl+C"},
    {Kind::Separator, "MailboxPopup", "CopySep", ""},
    {Kind::Sub, "MailboxPopup", "FindRelated1", "Find Related Messages"},
    {Kind::Item, "FindRelated1", "FindAllMessages1", "Same E-Mail Address"},
    {Kind::Item, "FindRelated1", "SameName1", "Same Name"},
    {Kind::Item, "FindRelated1", "SameDomain1", "Same Domain"},
    {Kind::Item, "FindRelated1", "SameSubject1", "Similar Subject"},
    {Kind::Sub, "MailboxPopup", "FindAllRelated1", "Find All Related Messages"},
    {Kind::Item, "FindAllRelated1", "FindAllMessages2", "Same E-Mail Address"},
    {Kind::Item, "FindAllRelated1", "SameName2", "Same Name"},
    {Kind::Item, "FindAllRelated1", "SameDomain2", "Same Domain"},
    {Kind::Item, "FindAllRelated1", "SameSubject2", "Similar Subject"},
    {Kind::Item, "MailboxPopup", "Reply2", "Reply to Message"},
    {Kind::Item, "MailboxPopup", "SendAgain1", "Send Again"},
    {Kind::Item, "MailboxPopup", "FollowUp2", "Follow-Up"},
    {Kind::Sub, "MailboxPopup", "ChangeStatus2", "Change Status"},
    {Kind::Item, "ChangeStatus2", "MarkasNew2", "Mark as New"},
    {Kind::Item, "ChangeStatus2", "MarkasRead2", "Mark as Read"},
    {Kind::Item, "ChangeStatus2", "KeepMessage2", "Keep Message"},
    {Kind::Sub, "MailboxPopup", "Move2", "Move to Folder", "", &TMainMenus::Move2},
    {Kind::Item, "MailboxPopup", "RemoveFromServer1", "Remove from Server"},
    {Kind::Item, "MailboxPopup", "DeleteMessage2", "Delete Message", "Del"},
    {Kind::Item, "MailboxPopup", "UndeleteMessage2", "Un-delete Message"},
    {Kind::Separator, "MailboxPopup", "EditFileSep", ""},
    {Kind::Item, "MailboxPopup", "EditFile", "Edit File"},
    {Kind::Item, "MailboxPopup", "SendTo1", "Send to..."},
    {Kind::Sub, "MailboxPopup", "AddToList", "Add Sender to Mailing List", "",
     &TMainMenus::AddToList},
    {Kind::Item, "MailboxPopup", "A1", "Add Sender to Address Book"},
};

// One command button of the toolbar; tagged buttons are disabled while the
// busy lock is held.
struct ButtonRow {
    QToolButton *TMainMenus::*place;
    const char *name, *text, *hint;
    bool tagged;
};

// Buttons appear from left to right in this order. AbortBtn and StayBtn are untagged because they
// serve a running operation: EnableCommands must not switch them along with the commands that the
// operation blocks.
const ButtonRow kButtonRows[] = {
    {&TMainMenus::CheckMailBtn, "CheckMailBtn", "Check", "Check & send mail", true},
    {&TMainMenus::SendWaiting1, "SendWaiting1", "Send", "Send outgoing mail", true},
    {&TMainMenus::NewMailBtn, "NewMailBtn", "New", "Compose new message", true},
    {&TMainMenus::ReplyBtn, "ReplyBtn", "Reply", "Reply to message", true},
    {&TMainMenus::ForwardBtn, "ForwardBtn", "Forward", "Forward message", true},
    {&TMainMenus::RedirBtn, "RedirBtn", "Redirect", "Redirect message", true},
    {&TMainMenus::TrashBtn, "TrashBtn", "Trash", "Send to trash", true},
    {&TMainMenus::FollowUpBtn, "FollowUpBtn", "Follow Up", "Follow up", true},
    {&TMainMenus::ArchiveBtn, "ArchiveBtn", "Keep", "Keep message", true},
    {&TMainMenus::PrintBtn, "PrintBtn", "Print", "Print message", true},
    {&TMainMenus::FindBtn, "FindBtn", "Find", "Find messages", true},
    {&TMainMenus::AddBookBtn, "AddBookBtn", "Address", "Address book", true},
    {&TMainMenus::Thread, "Thread", "Thread", "Thread messages", true},
    {&TMainMenus::AbortBtn, "AbortBtn", "Abort", "Cancel operation", false},
    {&TMainMenus::StayBtn, "StayBtn", "Stay", "Stay connected", false},
    {&TMainMenus::ExitBtn, "ExitBtn", "Exit", "Exit application", true},
};

} // namespace

// ============================================================== picture

TLrsBmp::TLrsBmp(QWidget *parent) : QWidget(parent) { setFixedSize(32, 32); }

// The control takes the size of the picture, or 32 by 32 when the picture is null, in which case
// nothing is painted.
void TLrsBmp::SetBitMap(const QPixmap &picture)
{
    bitmap_ = picture.copy();
    if (bitmap_.isNull())
        setFixedSize(32, 32);
    else
        setFixedSize(bitmap_.size());
    update();
}

// The colour is given as 0xRRGGBB. A negative value turns the replacement off, because paintEvent
// tests for zero or more.
void TLrsBmp::SetTransparentColor(int rgb)
{
    transparent_ = rgb;
    update();
}

void TLrsBmp::SetStretch(bool on)
{
    stretch_ = on;
    update();
}

void TLrsBmp::paintEvent(QPaintEvent *)
{
    if (bitmap_.isNull() || bitmap_.height() == 0)
        return;
    // The replacement is made on a copy at each paint, so bitmap_ keeps its key colour and a
    // changed palette or key takes effect at the next repaint.
    QPixmap shown = bitmap_;
    if (transparent_ >= 0) {
        // The transparent colour becomes the control's background.
        QImage img = bitmap_.toImage().convertToFormat(QImage::Format_RGB32);
        // Splits the number into its bytes, red highest: 0x800080 gives red 128, green 0, blue
        // 128.
        const QRgb key =
            QColor((transparent_ >> 16) & 0xFF, (transparent_ >> 8) & 0xFF, transparent_ & 0xFF)
                .rgb();
        const QRgb back = palette().color(backgroundRole()).rgb();
        // Compares only the low 24 bits, so the alpha byte has no part in the match. The match is
        // exact: a pixel that differs by one step in any channel stays as it is.
        for (int y = 0; y < img.height(); ++y) {
            auto *line = reinterpret_cast<QRgb *>(img.scanLine(y));
            for (int x = 0; x < img.width(); ++x)
                if ((line[x] & 0xFFFFFF) == (key & 0xFFFFFF))
                    line[x] = back;
        }
        shown = QPixmap::fromImage(img);
    }
    QPainter p(this);
    if (stretch_) {
        p.drawPixmap(rect(), shown);
    } else {
        // Unstretched, the picture is drawn at its own size from the top left corner, so a control
        // that was given another size meanwhile is set back to the size of the picture.
        if (size() != bitmap_.size())
            setFixedSize(bitmap_.size());
        p.drawPixmap(0, 0, shown);
    }
}

QPixmap NewMailPicture()
{
    QPixmap p(16, 16);
    // This purple is the key colour that BuildMainToolBar passes as 0x800080 (128 is 0x80). Change
    // both together, or the background will show as a purple square.
    p.fill(QColor(128, 0, 128));
    QPainter g(&p);
    g.setPen(Qt::black);
    g.setBrush(Qt::white);
    // With a one-pixel pen the outline reaches one past the given width and height: from x 1 to 14
    // and from y 3 to 12. The two lines below therefore start and end exactly at its upper corners
    // and meet at (8, 8).
    g.drawRect(1, 3, 13, 9);
    g.drawLine(1, 3, 8, 8);
    g.drawLine(8, 8, 14, 3);
    return p;
}

// ================================================================ menus

void BuildMainMenus(QMainWindow &window, TMainMenus &menus)
{
    QMenuBar *bar = window.menuBar();
    menus.MailboxPopup = new QMenu(&window);
    menus.MailboxPopup->setObjectName("MailboxPopup");
    // The popup belongs to no table row, so it is entered here first; otherwise the rows that name
    // it as parent would not find it.
    std::map<std::string, QMenu *> byName{{"MailboxPopup", menus.MailboxPopup}};
    for (const MenuRow &r : kMenuRows) {
        QMenu *parent = r.kind == Kind::Menu ? nullptr : byName.at(r.parent);
        switch (r.kind) {
        case Kind::Menu:
        case Kind::Sub: {
            QMenu *m = parent ? parent->addMenu(r.caption) : bar->addMenu(r.caption);
            m->setObjectName(r.name);
            // The menu and the action that opens it are separate objects. The suffix keeps their
            // names apart: FileMenu is the menu, FileMenuItem its entry in the bar.
            m->menuAction()->setObjectName(QString(r.name) + "Item");
            // Only menus of the bar are tagged. Disabling the entry in the bar closes off the
            // whole menu, so submenus and items need no tag of their own.
            if (!parent)
                m->menuAction()->setProperty(kTagProperty, 1);
            byName[r.name] = m;
            if (r.place)
                menus.*r.place = m;
            break;
        }
        case Kind::Item: {
            QAction *a = parent->addAction(r.caption);
            a->setObjectName(r.name);
            a->setData(QString(r.name));
            if (*r.keys)
                a->setShortcut(QKeySequence(r.keys));
            break;
        }
        // The name matters for CopySep and EditFileSep, which ShowPopupItems hides together with
        // the items they set apart.
        case Kind::Separator: parent->addSeparator()->setObjectName(r.name); break;
        }
    }
    // The Tools menu's marks: requests the next check carries out.
    for (const char *name : {"S2", "G1", "G2"})
        window.findChild<QAction *>(name)->setCheckable(true);
}

// ============================================================== toolbar

void BuildMainToolBar(QMainWindow &window, TMainMenus &menus)
{
    QToolBar *bar = menus.ToolBar = window.addToolBar("Tools");
    bar->setObjectName("ToolBar");
    bar->setMovable(false);
    bar->setFloatable(false);
    // Without this, QMainWindow offers a context menu of its own in which the user could hide the
    // toolbar.
    window.setContextMenuPolicy(Qt::NoContextMenu);

    QComboBox *acct = menus.AcctCombo = new QComboBox(bar);
    acct->setObjectName("AcctCombo");
    acct->setToolTip("Current Account");
    acct->setMaxVisibleItems(20);
    acct->setMinimumContentsLength(12);
    // The width follows the 12 characters set above rather than the longest entry, so a long
    // account name cannot push the buttons aside.
    acct->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    bar->addWidget(acct);

    for (const ButtonRow &r : kButtonRows) {
        // Creates the button and stores it in the member its row names, so each TMainMenus button
        // pointer listed in the table is valid once this loop has ended.
        auto *b = menus.*r.place = new QToolButton(bar);
        b->setObjectName(r.name);
        b->setText(r.text);
        b->setToolTip(r.hint);
        b->setToolButtonStyle(Qt::ToolButtonTextOnly);
        if (r.tagged)
            b->setProperty(kTagProperty, 1);
        bar->addWidget(b);
    }
    // A checkable button flips its state before it emits clicked, so a handler that reads
    // isChecked sees the new state.
    menus.Thread->setCheckable(true);
    menus.AbortBtn->setEnabled(false);
    menus.StayBtn->setEnabled(false);

    menus.NewMail = new TLrsBmp(bar);
    menus.NewMail->setObjectName("NewMail");
    menus.NewMail->SetBitMap(NewMailPicture());
    menus.NewMail->SetTransparentColor(0x800080);
    // In a toolbar, a widget is shown and hidden through the action that addWidget returns, not by
    // the widget alone. The action is kept for that purpose, and the indicator starts hidden.
    menus.NewMailAction = bar->addWidget(menus.NewMail);
    menus.NewMailAction->setObjectName("NewMailAction");
    menus.NewMailAction->setVisible(false);
    menus.NewMail->setVisible(false);
}

// Collects the stored names in the order of the selector. Entry 0 is left out, so three entries
// give two names, and a selector with one entry or none gives an empty list.
std::vector<std::string> SelectorAccounts(const QComboBox *selector)
{
    std::vector<std::string> names;
    for (int i = 1; i < selector->count(); ++i)
        names.push_back(ui::StoredName(selector->itemData(i), selector->itemText(i)));
    return names;
}

// Sets the state outright and keeps no count, so with nested holders the caller must decide when
// to switch back on. An object without the tag property reads as 0 and is left alone.
void EnableCommands(QWidget &window, bool on)
{
    // Only actions that open a menu are considered, so the enabled state of single items is kept
    // through a disable and enable.
    for (QAction *a : window.findChildren<QAction *>())
        if (a->menu() && a->property(kTagProperty).toInt() == 1)
            a->setEnabled(on);
    for (QWidget *w : window.findChildren<QWidget *>())
        if (w->property(kTagProperty).toInt() == 1)
            w->setEnabled(on);
}

// Gives the popup's keys effect while the popup is closed, by one QShortcut per key and owner
// widget. Call it once for each owner: two equal shortcuts on the same widget are ambiguous to Qt,
// and neither would emit activated. The key is copied here, so a later change to the action's
// shortcut is not followed.
void AttachPopupKeys(QMenu *popup, const std::vector<QWidget *> &owners)
{
    for (QAction *a : popup->findChildren<QAction *>()) {
        if (a->shortcut().isEmpty() || a->menu())
            continue;
        for (QWidget *w : owners) {
            auto *key = new QShortcut(a->shortcut(), w);
            key->setObjectName(a->objectName() + "Key");
            // The key works only while the focus is in the owner or one of its children, so Del
            // pressed in some other field does not reach the message command.
            key->setContext(Qt::WidgetWithChildrenShortcut);
            // Going through trigger() runs whatever is connected to the menu item and does nothing
            // while that item is disabled.
            QObject::connect(key, &QShortcut::activated, a, [a] { a->trigger(); });
        }
    }
}

// Picks the signal by the control's type: triggered for an action, clicked for a button,
// aboutToShow for a menu, which lets a handler fill or adjust the menu just before it opens. The
// checked flag of the first two is dropped. A null or any other kind of object is passed over
// silently. The connection ends when control or context is destroyed.
void ConnectCommand(QObject *control, QObject *context, std::function<void()> run)
{
    if (auto *a = qobject_cast<QAction *>(control))
        QObject::connect(a, &QAction::triggered, context, [run] { run(); });
    else if (auto *b = qobject_cast<QAbstractButton *>(control))
        QObject::connect(b, &QAbstractButton::clicked, context, [run] { run(); });
    else if (auto *m = qobject_cast<QMenu *>(control))
        QObject::connect(m, &QMenu::aboutToShow, context, [run] { run(); });
}

// ============================================================= submenus

namespace {

// A caption shows "&" as itself.
QString MenuCaption(const QString &text)
{
    QString t = text;
    return t.replace('&', "&&");
}

// The menu owns the new action, and the clear() of the next fill deletes it, so callers should not
// keep the pointer that chosen receives.
QAction *AddChoice(QMenu *menu, const QString &caption, const QVariant &data, QObject *context,
                   const std::function<void(QAction *)> &chosen)
{
    QAction *a = menu->addAction(caption);
    a->setData(data);
    QObject::connect(a, &QAction::triggered, context, [a, chosen] { chosen(a); });
    return a;
}

} // namespace

void FillRecentItems(QMenu *menu, const std::vector<std::string> &paths, QObject *context,
                     std::function<void(const std::string &)> open)
{
    menu->clear();
    int i = 0;
    for (const std::string &p : paths) {
        // The number is the access key: the first path, /tmp/a.txt, becomes "&1 /tmp/a.txt". The
        // path is inserted last, so a "%1" inside it is not replaced. The data holds the path
        // without the number, and open gets it from there.
        QAction *a =
            AddChoice(menu, QString("&%1 %2").arg(++i).arg(ui::PathToQ(p)), ui::PathToQ(p), context,
                      [open](QAction *item) { open(ui::PathFromQ(item->data().toString())); });
        // The first item shares the name Reopen1 with the submenu itself. A lookup has to ask for
        // QAction or QMenu to tell them apart.
        a->setObjectName(QString("Reopen%1").arg(i));
    }
}

// Puts "<In Box>" ahead of the given folders, so even an empty list yields one choice. A folder
// "R&D" gets the caption "R&&D", shown as R&D, while its data keeps the unescaped bytes for
// FolderOfItem.
void FillFolderItems(QMenu *menu, const std::vector<std::string> &folders, QObject *context,
                     std::function<void(QAction *)> chosen)
{
    menu->clear();
    std::vector<std::string> all{"<In Box>"};
    all.insert(all.end(), folders.begin(), folders.end());
    for (const std::string &f : all)
        AddChoice(menu, MenuCaption(ui::ToQ(f)), QByteArray::fromStdString(f), context, chosen);
}

// Returns the name that FillFolderItems stored, or an empty string when item is null or not an
// action.
std::string FolderOfItem(QObject *item)
{
    auto *a = qobject_cast<QAction *>(item);
    return a ? a->data().toByteArray().toStdString() : std::string();
}

// Offers the two fixed choices first, then the existing lists under a separator, which is added
// only when there are lists.
void FillListItems(QMenu *menu, const std::vector<std::string> &lists, QObject *context,
                   std::function<void(QAction *)> chosen)
{
    menu->clear();
    // Stores the choice and the name as a list of two values, the shape ListItemOf expects. The
    // fixed choices carry an empty name.
    auto add = [&](const QString &caption, ListChoice choice, const std::string &name) {
        AddChoice(menu, MenuCaption(caption),
                  QVariantList{int(choice), QByteArray::fromStdString(name)}, context, chosen);
    };
    add(kNewMailingList, ListChoice::NewList, {});
    add(kBrowseList, ListChoice::Browse, {});
    if (!lists.empty())
        menu->addSeparator();
    // The name is decoded as a file name for the caption only; the data keeps the original bytes,
    // so the list can be found again even if decoding alters some characters.
    for (const std::string &name : lists)
        add(QFile::decodeName(QByteArray::fromStdString(name)), ListChoice::List, name);
}

// Reverses FillListItems: an item made for the list "team" gives ListChoice::List and "team". An
// item without exactly two values, or a null one, counts as Browse with no name.
std::pair<ListChoice, std::string> ListItemOf(QObject *item)
{
    auto *a = qobject_cast<QAction *>(item);
    const QVariantList v = a ? a->data().toList() : QVariantList();
    if (v.size() != 2)
        return {ListChoice::Browse, {}};
    return {ListChoice(v[0].toInt()), v[1].toByteArray().toStdString()};
}

TPopupState PopupStateFor(xb::Cursor &list, bool inViewer, const std::string &wordAtCaret)
{
    TPopupState state;
    state.InViewer = inViewer;
    // The order of the tests matters: the path is resolved and examined only for a non-empty word
    // in the viewer.
    state.FileAtCaret =
        inViewer && !wordAtCaret.empty() && IsAttachableFile(os::ResolvePath(wordAtCaret));
    // Fields are read only when the cursor is open and stands on a record. Otherwise Status and
    // OnServer keep the defaults of TPopupState.
    if (list.Active() && !list.Eof() && list.RecNo() != 0) {
        state.Status = int(list.GetInteger("STATUS"));
        state.OnServer = list.GetLogical("ONSERVER");
    }
    return state;
}

// Sets every item it governs on each call, so nothing is left over from the message the popup was
// last opened for.
void ShowPopupItems(QMenu *popup, const TPopupState &state)
{
    // Searches the submenus too, and hands the action back so that its caption can be set in the
    // same statement.
    auto show = [popup](const char *name, bool on) {
        QAction *a = popup->findChild<QAction *>(name);
        Q_ASSERT(a);
        a->setVisible(on);
        return a;
    };
    show("Copy1", state.InViewer);
    show("CopySep", state.InViewer);
    for (const char *name : {"EditFileSep", "EditFile", "SendTo1"})
        show(name, state.InViewer && state.FileAtCaret);
    show("RemoveFromServer1", state.OnServer);
    const int st = state.Status;
    // One item serves two purposes: a sent message shows "Send Again", while a draft, an outgoing
    // or a failed one shows "Edit". For any other status it is hidden and its caption does not
    // matter.
    show("SendAgain1", st == stSent || st == stDraft || st == stOutgoing || st == stSendFailed)
        ->setText(st == stSent ? "Send Again" : "Edit");
    // Exactly one of the two is visible: a message in the trash can be undeleted, any other can be
    // deleted.
    show("DeleteMessage2", st != stTrash);
    show("UndeleteMessage2", st == stTrash);
}
