// The main window: its creation (settings, folders, the mail database), the
// frame (menus, toolbar, pages, bottom panel, status bar), the new-mail
// indicator, the tray icon and timers, the busy lock, the account selector,
// the colour rules of the message list, the status actions, and closing.
// Every menu item, button and popup command has one thin handler: it
// gathers what the user chose, takes the busy lock and hands the work to
// its command unit (app/) or its dialog; the units see the window only
// through TWindowLink.
#pragma once

#include "app/checkmail.h"
#include "app/colorrules.h"
#include "app/messagelist.h"
#include "app/outgoing.h"
#include "app/windowlink.h"
#include "forms/listmodel.h"
#include "forms/mainmenus.h"
#include "forms/mainpages.h"
#include "mail/msmsg.h"
#include "mail/mspop3.h"
#include "mail/mssmtp.h"
#include "platform/os/dialup.h"
#include "platform/xbase/xbcursor.h"

#include <QColor>
#include <QMainWindow>
#include <QPixmap>
#include <QStatusBar>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QAction;
class QComboBox;
class QFrame;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSplitter;
class QSystemTrayIcon;
class QTabWidget;
class QTableView;
class QTimer;
class QToolBar;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

// Identifier of the hand-over channel; 0 when the running copy could not
// open it (a second copy then hands nothing over).
extern std::uint16_t InstanceMessage;
// The pending mail-to request; emptied by the compose command.
extern std::string MailtoArg;
// The request text a second copy hands over (at most 255 characters).
extern std::string AtomText;

// The busy lock: set while a long operation holds it. Commands that act on
// messages do nothing while BusyFlag is set; closing is refused while
// BusyFlag2 is set.
extern bool BusyFlag;
extern bool BusyFlag2;

inline constexpr const char *kMainCaption = "Tarrow Beta1 Build 97-0507a";

class TDatabaseMaintenance;
class TListPane;
class TTarrowMainForm;
class TWebExtras;

class TTarrowMainForm : public QMainWindow,
                        public TWindowLink,
                        public TMainMenus,
                        public TMainPages {
    Q_OBJECT
public:
    explicit TTarrowMainForm(QWidget *parent = nullptr);
    ~TTarrowMainForm() override;

    // ---- what the command units see of the window
    void SetStatusText(const std::string &text, int panel = 0) override;
    std::string StatusText(int panel = 0) const override;
    void SetProgress(int percent) override;
    void ProcessMessages() override;
    bool AbortRequested() const override { return abortRequested_; }
    void ClearAbort() override { abortRequested_ = false; }
    bool Busy() const override { return busyCount_ > 0; }
    void RefreshList() override;
    void OfferStayConnected() override;
    bool StayConnectedChosen() const override { return StayConnected; }

    // ---- controls
    // (the menus, the message popup and the toolbar: TMainMenus; the pages,
    // the bottom panel and the status bar: TMainPages)
    QTimer *Timer1 = nullptr, *Timer3 = nullptr, *Timer4 = nullptr;
    QSystemTrayIcon *TrayIcon1 = nullptr;
    std::vector<QMenu *> Menus() const;

    // ---- the mail database: the list, accounts, queue, address book,
    // filing cursor and colour rules
    xb::Cursor dMail, dAccount, dMailTemp, dAddBook, dMail2, dColors;
    // Empty when the tables are open; else why they are not.
    std::string DatabaseError;

    // ---- state
    std::vector<std::string> FolderList;
    std::vector<std::string> ShortcutList;
    std::vector<std::string> RecentDocuments; // "MRU Documents", newest first
    bool StayConnected = false;
    std::string CurrentAccount;
    std::string LastForwardTo;
    std::string HelpFile;
    std::string MsgViewerWordDelims;
    // The text last searched for on the full-text page.
    std::string LastFindText;
    // The mail components: the message sent and the SMTP client that sends
    // it, and the outgoing queue working on them.
    ms::TmsMessage msMessage;
    ms::TmsSMTP msSMTP;
    std::unique_ptr<TOutgoingQueue> Outgoing;
    // The POP3 client and the check driver that runs it.
    ms::TmsRemotePOP POP3;
    std::unique_ptr<TCheckMail> Checker;
    // The dial-up component and the daytime server NIST.INI names (none:
    // the daytime component keeps its own). A dial-up component put in
    // place of Ras goes through SetDialUp, which wires its status texts.
    std::unique_ptr<os::DialUp> Ras;
    void SetDialUp(std::unique_ptr<os::DialUp> ras);
    // The downloads and their Tools menu marks (G1, G2), run by the check.
    std::unique_ptr<TWebExtras> WebExtras;
    std::optional<std::string> DaytimeServer;

    // The tray icon is active while the window is minimised and new mail
    // has come (the icon itself appears only where the desktop has a tray).
    void SetTrayIconActive(bool active);
    bool TrayIconActive() const { return trayActive_; }
    // Restores the window when minimised, else brings it (or the window of
    // this program the user last worked in) to the front.
    void BringToFront();
    // How many holders the busy lock has.
    int BusyCount() const { return busyCount_; }
    // Sends the list cursor to CurQuery (or the text given), to the last
    // record, and refreshes the count.
    void QueryList(const std::string &query);
    // The current tree node's text; empty when none is selected.
    std::string SelectedNodeText() const;
    void AddRecentDocument(const std::string &path);
    // Shows or hides the new-mail indicator.
    void SetNewMailVisible(bool on);
    // Shows a page from the program: the page-change handlers do not run.
    void ShowPage(QWidget *page);
    // The tree node selected before the latest change of selection.
    QTreeWidgetItem *PrevTreeNode = nullptr;
    // Column of the full-text page's line breaks: 87 until the user first
    // turns to that page, then the composer editor's column.
    int ViewerWrapColumn = kViewerWrapColumn;
    // The popup opens on a right click only while this is on (set by the
    // last right press on a grid row).
    bool PopupAutoOpen() const { return popupAuto_; }
    // The count of the view is still being taken (a large view).
    bool Counting() const;
    // Takes the rest of a count at once.
    void FinishCount();

public Q_SLOTS:
    // ---- creation and closing
    void FormCreate();
    void FormShow();
    void FormCloseQuery(bool &CanClose);
    void FormClose();
    void FormResize();
    void Splitter2Resize();

    // ---- hand-over and window state
    void DefaultHandler(const std::string &text);
    void HandOverReceived(const std::string &text);
    void AppIdle(bool &Done);
    void Minimize();
    void Restore();
    void FormActivate();
    void TrayIcon1DblClick();

    // ---- the frame
    void DisableInterface() override;
    void EnableInterface() override;
    void ShowReady();
    void UpdateCount();
    void GetAccounts();
    void GetFolders();
    void GetShortcuts();
    void GetGridColors();
    void AcctComboChange();
    void ResetTimer();
    void SetStatus(int Action);
    void SetTempStatus(int Action);
    void Timer1Timer();
    void Timer3Timer();
    void Timer4Timer();
    // A click in the message list: the new mail has been seen.
    void OvcDbTable1MouseUp();

    // ---- commands of the frame
    void AbortBtnClick();
    void StayBtnClick();
    void ExitBtnClick();
    void D1Click();
    void FileNew();
    void FileOpen();
    void FileExit();
    void About();
    void Contents1Click();

    // ---- list and tree
    void TreeView1Click();
    void TreeView1Changing(QTreeWidgetItem *Node);
    // A drag over the tree; true when it may be dropped.
    bool TreeView1DragOver(QObject *Source, bool OurMessage);
    void TreeView1DragDrop(QTreeWidgetItem *Node);
    // A press on the grid (Grid true) or on the pages and viewers; Row is
    // the grid row under it (-1 none). True when it may start a drag.
    bool OvcDbTable1MouseDown(Qt::MouseButton Button, bool Grid, int Row);
    void OvcDbTable1DblClick();
    void OvcDbTable1ActiveCellChanged();
    void DBMemo1MouseUp();
    void MsgViewerKeyUp(int Key);
    void MsgDetailsKeyUp(int Key);
    void PageControl1Changing(bool &AllowChange);
    void PageControl1Change();
    void DBNavigator1Click();
    void Copy1Click();
    void ThreadClick();
    void FormKeyDown(int &Key);
    void AbortBtnMouseEnter();
    // Marks the current message read: through the queue cursor in the
    // "Unread Mail" view, else through the list.
    void MarkCurrentRead();
    void FileMenuClick();
    void MessageMenuClick();
    void Groups1Click();
    void MailboxPopupPopup();
    // Items of the mailing-list submenus of the popup and the Group menu.
    void AddOne(QObject *Sender);
    void AddAll(QObject *Sender);

    // ---- the dial-up component's progress texts
    void agRas1StatusChange(const std::string &RASStatusStr);

    // ---- events of the SMTP client
    void msSMTPOpen();
    void msSMTPPrepare();
    void msSMTPSending();
    void msSMTPMailSent();
    void msSMTPClosing();
    void msSMTPClosed();
    void msSMTPCancel();
    void msSMTPProgress(int Perc);
    void msSMTPError(std::string &Msg);

    // ---- the commands of the menus, the toolbar, the panels and the popups
    void CheckBtnClick(QObject *Sender = nullptr);
    void SendWaiting1Click();
    void EmptyTrash1Click();
    void CompactDatabase1Click();
    void R2Click();
    void PrintBtnClick(QObject *Sender = nullptr);
    void MRUMRUItemClick(const std::string &FileName);
    void SendMail(QObject *Sender);
    // Opens the list's current (outgoing, draft, sent or failed) message in
    // the composer for editing.
    void SendAgain1Click();
    void FollowUpBtnClick();
    void Archive1Click(QObject *Sender = nullptr);
    void MarkasRead1Click();
    void MarkasUnread2Click();
    void UndeleteMessage2Click();
    // The popup's "Remove from Server": the next check deletes the server
    // copy of the current message.
    void MarkNotOnServer();
    void A1Click();
    void MoveToFolderClick(QObject *Sender = nullptr);
    void S1Click();
    void Decode1Click();
    void FindBtnClick();
    void F3Click();
    // The related-message queries of the popup; Sender is the item chosen
    // ("Find All Related Messages": the whole table, "Find Related
    // Messages": the selected node's view).
    void FindAllMessages1Click(QObject *Sender);
    void SameName1Click(QObject *Sender);
    void SameDomain1Click(QObject *Sender);
    void SameSubject1Click(QObject *Sender);
    void TrashBtnClick();
    void Edit2Click();
    void MoveAllToFolderClick(QObject *Sender = nullptr);
    void DeleteAll1Click();
    void AddBookBtnClick();
    void pNewMailboxClick();
    void Filters2Click();
    void FingerBtnClick();
    void KillBtnClick();
    void S2Click();
    void G1Click();
    void G2Click();
    void Preferences1Click();
    void M1Click();
    // Double click on MsgViewer (the word at the caret) or DBMemo1 (the
    // selection): opens the link or file it names.
    void MsgViewerDblClick(QObject *Sender);
    // The viewer popup's "Edit File": the word at MsgViewer's caret.
    void EditFileClick();

Q_SIGNALS:
    // The new-message command ran with this request pending (empty for a
    // blank message); it takes it unless the composer is already open.
    void ComposeRequested(const QByteArray &request);

protected:
    // The database work of closing: emptying the trash and compacting. They
    // report whether the work was done.
    virtual bool EmptyTrashAtClose();
    virtual bool CompactAtClose();

    void changeEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    // The pages and their connections to the handlers.
    void BuildPages();
    // Connects every menu item and button to its handler.
    void WireCommands();
    void InstallMailComponents();
    // Runs handler (with the item chosen), showing an error instead of
    // letting it reach the loop.
    std::function<void(QAction *)> RunsHandler(void (TTarrowMainForm::*handler)(QObject *));
    std::function<void()> RunsHandler(void (TTarrowMainForm::*handler)());
    void OpenDatabase();
    void CloseDatabase();
    // True, once the user has been told why, when a table the command needs
    // (a set of bits, see the command table) did not open; never while busy.
    bool TablesClosed(unsigned needs);
    void StartTimer1();
    void RebuildRecentMenu();
    void SaveRecentDocuments();
    void LoadRecentDocuments();
    void OnAboutToBlock();
    void FindRelated(QObject *sender, int by);
    // Marks the current tree node as the view the list shows, or unmarks
    // it while the list shows a search or a query of messages instead (the
    // node stays current: it is the scope of the next search).
    void MarkTreeView(bool marked);
    // Searches MsgViewer forward from its caret for LastFindText.
    void FindInViewer();
    // Database maintenance with every cursor of the program registered.
    std::unique_ptr<TDatabaseMaintenance> Maintenance();
    // After Compact and Reindex: the Thread button as the list's order,
    // "<All Accounts>" when the work was done; the list shown again.
    void MaintenanceDone(bool done);
    // The composer's links to this window.
    void WireComposer();
    // Runs a handler, showing an error instead of letting it reach the loop.
    template <class F>
    void Guarded(F &&fn);

    bool trayActive_ = false;
    bool idleRan_ = false;
    bool closed_ = false;
    int busyCount_ = 0;
    bool abortRequested_ = false;
    bool popupAuto_ = false;
    // The list's rows, current row, shown record and count.
    TListPane *listPane_ = nullptr;
    // Splitter positions read at start, put in place once the window has
    // its size (-1: done).
    int pendingBar_ = -1, pendingBar2_ = -1;
    void ApplyPendingSplitters();
    void ClearPendingNew();
};

// Holds the busy lock for its lifetime; every long operation takes it this
// way, so it is released on every path.
class TBusyLock {
public:
    explicit TBusyLock(TTarrowMainForm &form) : form_(form) { form_.DisableInterface(); }
    ~TBusyLock() { form_.EnableInterface(); }
    TBusyLock(const TBusyLock &) = delete;
    TBusyLock &operator=(const TBusyLock &) = delete;

private:
    TTarrowMainForm &form_;
};

extern TTarrowMainForm *TarrowMainForm;
