/*
 * Builds the main window's tabbed pages, bottom panel and status bar, then offers helpers that act
 * on those controls. BuildMainPages creates the empty tab pages first, because the page builders
 * hang their layouts and controls on them, and stores the pointers in TMainPages while Qt
 * parentage owns the widgets. Later calls refill the folder tree, place the bottom panel, move the
 * cursor and read or search the viewers. The hooks at the end filter events before a control
 * handles them, so a callback can observe, delay or stop what the user does.
 */
#include "forms/mainpages.h"
#include "app/colorrules.h"
#include "app/mailstatus.h"
#include "app/search.h"
#include "app/webextras.h"
#include "forms/listmodel.h"
#include "forms/mainmenus.h"
#include "platform/ui/qtext.h"

#include <QDropEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QMimeData>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QTabBar>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

// ============================================================ status bar

TAStatusBar::TAStatusBar(QWidget *parent) : QStatusBar(parent)
{
    setSizeGripEnabled(false);
    const int widths[3] = {400, 150, 140};
    for (int i = 0; i < 3; ++i) {
        auto *p = new QLabel(this);
        p->setObjectName(QString("StatusPanel%1").arg(i));
        p->setFrameShape(QFrame::Panel);
        p->setFrameShadow(QFrame::Sunken);
        // Panel 0 takes what the others leave; a long text never widens
        // the window.
        p->setSizePolicy(i == 0 ? QSizePolicy::Ignored : QSizePolicy::Fixed,
                         QSizePolicy::Preferred);
        // With no minimum and an ignored size hint, panel 0 can shrink below its text; panels 1
        // and 2 get a fixed width instead.
        p->setMinimumWidth(0);
        p->resize(widths[i], p->height());
        if (i > 0)
            p->setFixedWidth(widths[i]);
        addWidget(p, i == 0 ? 1 : 0);
        panels_[std::size_t(i)] = p;
    }
}

void TAStatusBar::SetPanelText(int panel, const std::string &text)
{
    // The panel number must be 0 to 2; it indexes the array without a range check, here and in the
    // other accessors.
    panels_[std::size_t(panel)]->setText(ui::ToQ(text));
}

std::string TAStatusBar::PanelText(int panel) const
{
    return ui::FromQ(panels_[std::size_t(panel)]->text());
}

void TAStatusBar::SetPanelWidth(int panel, int width)
{
    if (panel == 0)
        return; // panel 0 stretches over the rest
    // A negative width counts as 0, which leaves the panel in place but without room.
    panels_[std::size_t(panel)]->setFixedWidth(std::max(0, width));
}

QWidget *TAStatusBar::Panel(int panel) const { return panels_[std::size_t(panel)]; }

// This is the width the layout gave the panel, so for panel 0 it changes with the window.
int TAStatusBar::PanelWidth(int panel) const { return panels_[std::size_t(panel)]->width(); }

// ================================================================ pages

namespace {

// A plain widget with a name (a page, a panel).
QWidget *NamedWidget(QWidget *parent, const char *name)
{
    auto *w = new QWidget(parent);
    w->setObjectName(name);
    return w;
}

// A node of the folder tree with its pictures (plain and selected).
QTreeWidgetItem *FolderNode(const QString &text, int image, int selectedImage)
{
    // The node has no parent yet; the caller must add it to a tree or to another node, which then
    // owns it.
    auto *it = new QTreeWidgetItem(QStringList(text));
    it->setIcon(0, TreeImage(image, selectedImage));
    // The picture numbers take UserRole and UserRole + 1; kNodeNameRole is UserRole + 2, so a
    // stored folder name does not overwrite them.
    it->setData(0, Qt::UserRole, image);
    it->setData(0, Qt::UserRole + 1, selectedImage);
    return it;
}

QPlainTextEdit *Viewer(QWidget *parent, const char *name, const QFont &font)
{
    auto *t = new QPlainTextEdit(parent);
    t->setObjectName(name);
    t->setReadOnly(true);
    t->setFont(font);
    return t;
}

void BuildListPage(TMainPages &p, QMainWindow &window, xb::Cursor &list)
{
    // The tree beside the list, the list above the preview.
    auto *l1 = new QHBoxLayout(p.TabSheet1);
    l1->setContentsMargins(0, 0, 0, 0);
    p.Splitter2 = new QSplitter(Qt::Horizontal, p.TabSheet1);
    p.Splitter2->setObjectName("Splitter2");
    p.Splitter2->setChildrenCollapsible(false);
    l1->addWidget(p.Splitter2);
    QTreeWidget *tree = p.TreeView1 = new QTreeWidget(p.Splitter2);
    tree->setObjectName("TreeView1");
    tree->setHeaderLabel("Folder Views");
    tree->setRootIsDecorated(false);
    // The user cannot fold or unfold nodes, so code must do it: ShowUserFolders expands its node
    // again after filling it.
    tree->setItemsExpandable(false);
    tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tree->setSelectionMode(QAbstractItemView::SingleSelection);
    for (const FolderNodeDef &n : kFixedFolderNodes)
        tree->addTopLevelItem(FolderNode(n.Text, n.ImageIndex, n.SelectedIndex));
    tree->expandAll();

    // A splitter numbers its children in order of creation. The tree is child 0 of Splitter2 and
    // this splitter child 1; the stretch factors below rely on that order.
    p.Splitter1 = new QSplitter(Qt::Vertical, p.Splitter2);
    p.Splitter1->setObjectName("Splitter1");
    p.Splitter1->setChildrenCollapsible(false);
    p.OvcDbTable1 = new TMailGrid(p.Splitter1);
    p.OvcDbTable1->setObjectName("OvcDbTable1");
    p.MailList = new TMailListModel(list, &window);
    p.MailList->setObjectName("MailList");
    // Columns other than lcName are matched against the "Subject" rules. ColorRules is read on
    // each call, so changed rules need no new callback.
    p.MailList->CellColor = [](int column, const std::string &text) {
        return RuleColorFor(ColorRules, column == lcName ? "Name" : "Subject", text);
    };
    p.OvcDbTable1->setModel(p.MailList);
    // The cursor is captured by reference and must outlive the table's use of this callback. The
    // result is 0 when the cursor is closed or at its end, so no record number is asked for there.
    p.OvcDbTable1->CurrentRecord = [&list] {
        return list.Active() && !list.Eof() ? list.RecNo() : std::uint32_t(0);
    };
    p.DBMemo1 = new QPlainTextEdit(p.Splitter1);
    p.DBMemo1->setObjectName("DBMemo1");
    p.DBMemo1->setReadOnly(true);
    // The list keeps its height and the tree its width when the window
    // changes size; the preview and the list take the difference.
    p.Splitter1->setStretchFactor(0, 0);
    p.Splitter1->setStretchFactor(1, 1);
    p.Splitter2->setStretchFactor(0, 0);
    p.Splitter2->setStretchFactor(1, 1);
}

void BuildTextPages(TMainPages &p)
{
    QFont fixed("Courier New", 9);
    // Should Courier New be missing, the hint makes Qt look for another fixed-width font, which
    // keeps columns in the text aligned.
    fixed.setStyleHint(QFont::Monospace);
    auto *l2 = new QVBoxLayout(p.TabSheet2);
    l2->setContentsMargins(0, 0, 0, 0);
    p.MsgViewer = Viewer(p.TabSheet2, "MsgViewer", fixed);
    // The text carries its own line breaks at the wrap column.
    p.MsgViewer->setLineWrapMode(QPlainTextEdit::NoWrap);
    l2->addWidget(p.MsgViewer);
    QFont dec("Courier New");
    dec.setStyleHint(QFont::Monospace);
    dec.setPixelSize(12);
    // This control is a child of the page but is not added to its layout, so it takes no room
    // while hidden and whoever shows it must also give it a geometry.
    p.Decrypted = new QPlainTextEdit(p.TabSheet2);
    p.Decrypted->setObjectName("Decrypted");
    p.Decrypted->setFont(dec);
    p.Decrypted->hide();

    auto *l3 = new QVBoxLayout(p.TabSheet3);
    l3->setContentsMargins(0, 0, 0, 0);
    p.MsgDetails = Viewer(p.TabSheet3, "MsgDetails", fixed);
    p.MsgDetails->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    l3->addWidget(p.MsgDetails);
}

void BuildBottomPanel(TMainPages &p, QMainWindow &window, std::function<void(TNavMove)> navigate)
{
    p.BottomPanel = NamedWidget(&window, "BottomPanel");
    p.BottomPanel->setFixedHeight(30);
    p.WhatAcct = new QLabel(p.BottomPanel);
    p.WhatAcct->setObjectName("WhatAcct");
    p.WhatAcct->hide();
    p.Bevel1 = new QFrame(p.BottomPanel);
    p.Bevel1->setObjectName("Bevel1");
    p.Bevel1->setFrameShape(QFrame::VLine);
    p.Bevel1->setFrameShadow(QFrame::Sunken);
    p.DBNavigator1 = NamedWidget(p.BottomPanel, "DBNavigator1");
    auto *h = new QHBoxLayout(p.DBNavigator1);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(1);
    // The table's order is the buttons' order from left to right.
    struct Nav {
        const char *name, *text, *hint;
        TNavMove move;
    } navs[] = {{"NavFirst", "|<", "First record", TNavMove::First},
                {"NavPrior", "<", "Prior record", TNavMove::Prior},
                {"NavNext", ">", "Next record", TNavMove::Next},
                {"NavLast", ">|", "Last record", TNavMove::Last}};
    for (const Nav &n : navs) {
        auto *b = new QToolButton(p.DBNavigator1);
        b->setObjectName(n.name);
        b->setText(n.text);
        b->setToolTip(n.hint);
        h->addWidget(b);
        // The callback and the move are captured by value because navs ends with this function
        // while the buttons live on. With window as context, the connection ends when the window
        // goes.
        QObject::connect(b, &QToolButton::clicked, &window,
                         [navigate, move = n.move] { navigate(move); });
    }
    p.NavCaption = new QLabel(p.DBNavigator1);
    p.NavCaption->setObjectName("NavCaption");
    p.NavCaption->setText("0 Messages");
    h->addSpacing(8);
    h->addWidget(p.NavCaption);
    // No layout of the bottom panel sizes the navigator, so it is sized here, once its buttons and
    // caption exist; LayOutBottomPanel reads its width and height.
    p.DBNavigator1->adjustSize();
    p.FlameBtn = new QPushButton("Respond to Postmaster", p.BottomPanel);
    p.FlameBtn->setObjectName("FlameBtn");
    p.FlameBtn->setToolTip("Respond to Postmaster");
    p.FlameBtn->setProperty(kTagProperty, 1);
    p.FlameBtn->hide();
    // A starting layout: the bar position 100 puts the bevel at 106 and the navigator at 110, and
    // the width 82 ends the account label at 86.
    LayOutBottomPanel(p, 100, 100 - 18);
}

void BuildStatusBar(TMainPages &p, QMainWindow &window)
{
    p.StatusBar = new TAStatusBar(&window);
    p.StatusBar->setObjectName("StatusBar");
    window.setStatusBar(p.StatusBar);
    // The meter is a child of panel 1 and lies over its label. Starting at 1 and 148 wide, it
    // leaves one pixel on each side of the 150 pixel panel.
    p.ProgressBar = new QProgressBar(p.StatusBar->Panel(1));
    p.ProgressBar->setObjectName("ProgressBar");
    p.ProgressBar->setRange(0, 100);
    p.ProgressBar->setValue(0);
    p.ProgressBar->setTextVisible(false);
    p.ProgressBar->setGeometry(1, 2, 148, 14);
}

} // namespace

void BuildMainPages(QMainWindow &window, TMainPages &pages, xb::Cursor &list,
                    std::function<void(TNavMove)> navigate)
{
    QWidget *central = NamedWidget(&window, "MainPanel");
    auto *v = new QVBoxLayout(central);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);

    pages.PageControl1 = new QTabWidget(central);
    pages.PageControl1->setObjectName("PageControl1");
    // The pages start without a parent; addTab below hands them to the tab widget, which owns them
    // from then on.
    pages.TabSheet1 = NamedWidget(nullptr, "TabSheet1");
    pages.TabSheet2 = NamedWidget(nullptr, "TabSheet2");
    pages.TabSheet3 = NamedWidget(nullptr, "TabSheet3");
    pages.PageControl1->addTab(pages.TabSheet1, "Message List");
    pages.PageControl1->addTab(pages.TabSheet2, "Full Message Text");
    pages.PageControl1->addTab(pages.TabSheet3, "Message Details");
    BuildListPage(pages, window, list);
    BuildTextPages(pages);

    // Stretch 1 gives the pages all the height left over by the bottom panel, which is fixed at
    // 30.
    v->addWidget(pages.PageControl1, 1);
    BuildBottomPanel(pages, window, std::move(navigate));
    v->addWidget(pages.BottomPanel);
    window.setCentralWidget(central);
    BuildStatusBar(pages, window);
}

void ShowUserFolders(QTreeWidget *tree, const std::vector<std::string> &folders,
                     QTreeWidgetItem *&prev)
{
    QTreeWidgetItem *parent = nullptr;
    // The search does not stop at a match, so the last top-level node with this text would win if
    // there were several.
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        if (tree->topLevelItem(i)->text(0) == kFoldersNode)
            parent = tree->topLevelItem(i);
    if (!parent)
        return;
    const QList<QTreeWidgetItem *> gone = parent->takeChildren();
    // This check must come before the deletion: afterwards prev would point to a freed node. A
    // prev elsewhere in the tree is kept.
    if (gone.contains(prev))
        prev = nullptr; // its node goes now
    qDeleteAll(gone);
    for (const std::string &name : folders) {
        QTreeWidgetItem *node =
            FolderNode(ui::ToQ(name), kUserFolderImage, kUserFolderSelectedImage);
        // The name is kept beside the displayed text, so NodeName can return the stored form
        // rather than convert the text back.
        node->setData(0, kNodeNameRole, ui::StoredBytes(name));
        parent->addChild(node);
    }
    parent->setExpanded(true);
}

std::string NodeName(const QTreeWidgetItem *node)
{
    // Fixed nodes carry no stored name and fall back on their text; a null node gives an empty
    // string.
    return node ? ui::StoredName(node->data(0, kNodeNameRole), node->text(0)) : std::string();
}

void LayOutBottomPanel(TMainPages &p, int barPos, int whatAcctWidth)
{
    const int h = p.BottomPanel->height();
    p.WhatAcct->setGeometry(4, 6, std::max(0, whatAcctWidth), h - 10);
    p.Bevel1->setGeometry(barPos + 6, 2, 2, h - 4);
    p.DBNavigator1->move(barPos + 10, (h - p.DBNavigator1->height()) / 2);
    // The button sits 4 pixels from the right edge but at least 12 past the navigator. With a 140
    // wide button and the navigator ending at 300, a 600 wide panel puts it at 456, while a 400
    // wide one gives max(312, 256) = 312.
    p.FlameBtn->move(std::max(p.DBNavigator1->x() + p.DBNavigator1->width() + 12,
                              p.BottomPanel->width() - p.FlameBtn->width() - 4),
                     (h - p.FlameBtn->height()) / 2);
}

void NavigateCursor(xb::Cursor &cursor, TNavMove move)
{
    switch (move) {
    case TNavMove::First: cursor.GoTop(); break;
    case TNavMove::Prior:
        // Going back from the first record sets Bof; GoTop then settles the cursor on the first
        // record again.
        cursor.Skip(-1);
        if (cursor.Bof())
            cursor.GoTop();
        break;
    case TNavMove::Next:
        // Going on from the last record reaches Eof, where there is no current record; GoBottom
        // returns to the last one, so Next on record 5 of 5 stays on 5.
        cursor.Skip(1);
        if (cursor.Eof())
            cursor.GoBottom();
        break;
    case TNavMove::Last: cursor.GoBottom(); break;
    }
}

std::vector<std::string> ShownLines(QPlainTextEdit *viewer)
{
    std::vector<std::string> lines;
    for (QTextBlock b = viewer->document()->begin(); b.isValid(); b = b.next()) {
        const QString text = b.text();
        const QTextLayout *layout = b.layout();
        // The control lays out its text lazily. A block without lines so far is returned whole, so
        // no text is lost, though it is not split where it would wrap.
        if (!layout || layout->lineCount() == 0) {
            lines.push_back(ui::FromQ(text));
            continue;
        }
        for (int i = 0; i < layout->lineCount(); ++i) {
            // Start and length count within the block. If "aaa bbb" wraps after the space, it
            // yields "aaa " and "bbb".
            const QTextLine l = layout->lineAt(i);
            lines.push_back(ui::FromQ(text.mid(l.textStart(), l.textLength())));
        }
    }
    return lines;
}

std::string ViewerWordAtCaret(QPlainTextEdit *viewer, const std::string &delims)
{
    const QString text = viewer->toPlainText();
    // The caret counts characters but WordAtCaret gets a byte offset, so the text before the caret
    // is converted and measured: after a single "é", position 1 becomes byte 2.
    const std::size_t caret = ui::FromQ(text.left(viewer->textCursor().position())).size();
    return WordAtCaret(ui::FromQ(text), caret, delims);
}

bool SelectNextInViewer(QPlainTextEdit *viewer, const std::string &text)
{
    // The search counts bytes of the UTF-8 text, the viewer characters.
    const QString shown = viewer->document()->toPlainText();
    const std::string bytes = ui::FromQ(shown);
    // After a hit the caret stands at the end of the selection, so calling this again with the
    // same text moves on to the next occurrence.
    const std::optional<TTextMatch> found =
        FindForward(bytes, text, ui::ByteOffset(shown, viewer->textCursor().position()));
    if (!found)
        return false;
    QTextCursor c = viewer->textCursor();
    // Byte offsets are turned back into viewer positions: a match at byte 3, after "é ", starts at
    // position 2. The anchor goes to the start and the caret to the end.
    c.setPosition(int(ui::UnitOffset(bytes, found->At)));
    c.setPosition(int(ui::UnitOffset(bytes, found->At + found->Length)), QTextCursor::KeepAnchor);
    viewer->setTextCursor(c);
    return true;
}

// =========================================================== event hooks

EventHook::EventHook(QObject *watched, std::function<bool(QEvent *)> fn)
    : QObject(watched), fn_(std::move(fn))
{
    // The watched object is the hook's parent and deletes it, so callers keep no pointer. Qt asks
    // the filter installed last first, so a later hook can eat an event before an earlier one sees
    // it.
    watched->installEventFilter(this);
}

void OnEvent(QObject *watched, QEvent::Type type, std::function<void(QEvent *)> fn)
{
    // fn runs before the watched object handles the event, and the false result lets that handling
    // follow.
    new EventHook(watched, [type, fn](QEvent *e) {
        if (e->type() == type)
            fn(e);
        return false;
    });
}

void AfterDoubleClick(QPlainTextEdit *text, std::function<void()> fn)
{
    // Mouse events of a text control arrive at its viewport, not at the control itself. The zero
    // timer puts fn off until the click has been handled, and is dropped if the viewport is
    // destroyed first.
    QObject *viewport = text->viewport();
    OnEvent(viewport, QEvent::MouseButtonDblClick,
            [viewport, fn](QEvent *) { QTimer::singleShot(0, viewport, fn); });
}

void HookTreeDrops(QTreeWidget *tree, std::function<bool(QObject *, bool)> over,
                   std::function<void(QTreeWidgetItem *)> drop)
{
    tree->setAcceptDrops(true);
    tree->viewport()->setAcceptDrops(true);
    tree->setDragDropMode(QAbstractItemView::DropOnly);
    // Returning true for drags and drops keeps the tree's own drop handling, which could change
    // its nodes, from running.
    new EventHook(tree->viewport(), [tree, over, drop](QEvent *e) {
        switch (e->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            // Enter and move events derive from QDropEvent, so one cast serves both. No position
            // is passed to over, so the answer holds for the whole tree.
            auto *d = static_cast<QDropEvent *>(e);
            if (over(d->source(), d->mimeData()->hasFormat(kMessageDragType)))
                d->acceptProposedAction();
            else
                d->ignore();
            return true;
        }
        case QEvent::Drop: {
            auto *d = static_cast<QDropEvent *>(e);
            if (over(d->source(), d->mimeData()->hasFormat(kMessageDragType))) {
                d->acceptProposedAction();
                // The event comes from the viewport, whose coordinates itemAt expects, so no
                // mapping is needed.
                drop(tree->itemAt(d->position().toPoint()));
            } else {
                d->ignore();
            }
            return true;
        }
        default: return false;
        }
    });
}

void HookPageTurns(QTabWidget *pages, std::function<bool()> refused)
{
    // True from refused() eats the event, so the page stays. Page changes made by code send no
    // such events and are not asked about.
    new EventHook(pages->tabBar(), [pages, refused](QEvent *e) {
        if (e->type() == QEvent::MouseButtonPress) {
            auto *m = static_cast<QMouseEvent *>(e);
            const int tab = pages->tabBar()->tabAt(m->position().toPoint());
            // A press beside the tabs (tab is -1) or on the current tab turns no page, so
            // refused() is not called.
            if (tab >= 0 && tab != pages->currentIndex())
                return refused();
        } else if (e->type() == QEvent::KeyPress) {
            const int k = static_cast<QKeyEvent *>(e)->key();
            if (k == Qt::Key_Left || k == Qt::Key_Right || k == Qt::Key_Home || k == Qt::Key_End)
                return refused();
        } else if (e->type() == QEvent::Wheel) {
            return true; // the wheel does not turn pages
        }
        return false;
    });
    // Ctrl+Tab is handled by the tab widget rather than its tab bar, hence a second hook.
    new EventHook(pages, [refused](QEvent *e) {
        if (e->type() == QEvent::KeyPress || e->type() == QEvent::ShortcutOverride) {
            auto *k = static_cast<QKeyEvent *>(e);
            // The key can arrive first as ShortcutOverride and then as KeyPress; asking only on
            // the latter calls refused() once for each press.
            if ((k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) &&
                (k->modifiers() & Qt::ControlModifier) && e->type() == QEvent::KeyPress)
                return refused();
        }
        return false;
    });
}
