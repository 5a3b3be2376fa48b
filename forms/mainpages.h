// The pages of the main window (the message list beside the folder tree and
// above the preview, the full text, the details), the bottom panel with the
// record navigator, and the status bar with the progress meter. The builder
// makes the controls and fills their places in TMainPages; the window
// connects them to its handlers, partly through the event hooks here.
#pragma once

#include "platform/xbase/xbcursor.h"

#include <QEvent>
#include <QStatusBar>

#include <array>
#include <functional>
#include <string>
#include <vector>

class QFrame;
class QLabel;
class QMainWindow;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSplitter;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;
class TMailGrid;
class TMailListModel;

// ---- A status bar whose panels hold child controls.
class TAStatusBar : public QStatusBar {
    Q_OBJECT
public:
    explicit TAStatusBar(QWidget *parent = nullptr);
    void SetPanelText(int panel, const std::string &text);
    std::string PanelText(int panel) const;
    void SetPanelWidth(int panel, int width);
    int PanelWidth(int panel) const;
    QWidget *Panel(int panel) const;

private:
    std::array<QLabel *, 3> panels_{};
};

// The pages, the bottom panel and the status bar of the main window.
struct TMainPages {
    QTabWidget *PageControl1 = nullptr;
    QWidget *TabSheet1 = nullptr, *TabSheet2 = nullptr, *TabSheet3 = nullptr;
    QSplitter *Splitter1 = nullptr; // message list / preview
    QSplitter *Splitter2 = nullptr; // folder tree / message list
    QTreeWidget *TreeView1 = nullptr;
    TMailGrid *OvcDbTable1 = nullptr;
    TMailListModel *MailList = nullptr;
    QPlainTextEdit *DBMemo1 = nullptr, *MsgViewer = nullptr, *Decrypted = nullptr,
                   *MsgDetails = nullptr;
    QWidget *BottomPanel = nullptr;
    QLabel *WhatAcct = nullptr;
    QFrame *Bevel1 = nullptr;
    QWidget *DBNavigator1 = nullptr;
    QLabel *NavCaption = nullptr;
    QPushButton *FlameBtn = nullptr;
    TAStatusBar *StatusBar = nullptr;
    QProgressBar *ProgressBar = nullptr;
};

// The buttons of the record navigator.
enum class TNavMove { First, Prior, Next, Last };
// Moves the cursor as the navigator's button does, staying within the view.
void NavigateCursor(xb::Cursor &cursor, TNavMove move);

// Builds the pages and the bottom panel as window's central widget, and its
// status bar. The list shows the records of list (through a model that is
// a child of window); navigate runs when a navigator button is clicked.
void BuildMainPages(QMainWindow &window, TMainPages &pages, xb::Cursor &list,
                    std::function<void(TNavMove)> navigate);
// Puts the user folders under the tree's "Folders" node (when it has one)
// in place of those it had; prev, when it was one of those, becomes nullptr.
// A user folder's node keeps the stored name (ui::StoredBytes) in role
// kNodeNameRole.
void ShowUserFolders(QTreeWidget *tree, const std::vector<std::string> &folders,
                     QTreeWidgetItem *&prev);
inline constexpr int kNodeNameRole = Qt::UserRole + 2;
// The name a node stands for: the stored folder name, or its text.
std::string NodeName(const QTreeWidgetItem *node);
// Places the account name, the bar, the navigator and the flame button of
// the bottom panel for the bar at barPos.
void LayOutBottomPanel(TMainPages &pages, int barPos, int whatAcctWidth);

// The viewer's lines as it shows them, wrapped at its width.
std::vector<std::string> ShownLines(QPlainTextEdit *viewer);
// The word around the viewer's caret; delims are the characters that end a
// word.
std::string ViewerWordAtCaret(QPlainTextEdit *viewer, const std::string &delims);

// Selects the first occurrence of text after the viewer's caret; false when
// there is none.
bool SelectNextInViewer(QPlainTextEdit *viewer, const std::string &text);

// ---- event hooks

// Passes the events of watched to fn first; true from fn eats the event.
class EventHook : public QObject {
public:
    EventHook(QObject *watched, std::function<bool(QEvent *)> fn);
    bool eventFilter(QObject *, QEvent *e) override { return fn_(e); }

private:
    std::function<bool(QEvent *)> fn_;
};
// Runs fn for each event of the given type that watched receives; the
// event then goes on as usual.
void OnEvent(QObject *watched, QEvent::Type type, std::function<void(QEvent *)> fn);
// Runs fn after a double click on the text control's viewport has been
// handled (the caret and selection are where the click left them).
void AfterDoubleClick(QPlainTextEdit *text, std::function<void()> fn);
// Messages dragged over the tree: over(source, ours) tells whether they may
// drop (ours: the drag carries a message of the list); drop(node) runs for
// a drop on node (nullptr: no node there).
void HookTreeDrops(QTreeWidget *tree, std::function<bool(QObject *, bool)> over,
                   std::function<void(QTreeWidgetItem *)> drop);
// A page change by the user (a click on another tab, the arrow, Home and End
// keys on the tabs, Ctrl+Tab) first asks refused(); the wheel turns no page.
void HookPageTurns(QTabWidget *pages, std::function<bool()> refused);
