// The main window's wiring of the extras: the Tools menu marks, a double
// click on the viewer and the preview, and "Finger Sender" on an empty list.
#include "app/helpers.h"
#include "app/mailfixture.h"
#include "app/webextras.h"
#include "forms/mainform.h"
#include "forms/sndmailform.h"
#include "mainformfixture.h"
#include "platform/ui/qtext.h"
#include "platform/ui/scripteddialogs.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTextCursor>

#include <memory>

using namespace mailfixture;

namespace {

// SetUp builds the window, so every test here starts with it ready. A test that needs records or
// settings in place before the window exists must call Make from its own body instead.
class MainFormExtras : public MainFormTest {
protected:
    void SetUp() override
    {
        MainFormTest::SetUp();
        Make();
    }
};

} // namespace

TEST_F(MainFormExtras, ToolsMenuMarksFollowTheDownloadRequests)
{
    QAction *g1 = Item("G1"), *g2 = Item("G2");
    ASSERT_TRUE(g1 && g2);
    EXPECT_TRUE(g1->isCheckable());
    EXPECT_FALSE(g1->isChecked());
    // QAction::trigger flips a checkable action's check by itself, so isChecked alone would pass
    // with no handler connected. The mark read from WebExtras shows that the handler ran.
    g1->trigger();
    EXPECT_TRUE(g1->isChecked());
    EXPECT_TRUE(form->WebExtras->RelNotesMarked());
    g1->trigger();
    EXPECT_FALSE(g1->isChecked());
    EXPECT_FALSE(form->WebExtras->RelNotesMarked());
    g2->trigger();
    EXPECT_TRUE(form->WebExtras->JunkListMarked());
    // The check clears a mark: the menu shows it.
    form->WebExtras->SetJunkListMarked(false);
    EXPECT_FALSE(g2->isChecked());
}

TEST_F(MainFormExtras, DoubleClickOpensTheWordOrTheSelection)
{
    form->MsgViewer->setPlainText("Release notes at www.example.invalid, see there.");
    QTextCursor c = form->MsgViewer->textCursor();
    c.setPosition(20);
    form->MsgViewer->setTextCursor(c);
    form->MsgViewerDblClick(form->MsgViewer);

    form->DBMemo1->setPlainText("go to http://example.invalid/x now");
    QTextCursor s = form->DBMemo1->textCursor();
    // The address is 24 characters long, from 6 up to 30, so the selection covers exactly the
    // address.
    s.setPosition(6);
    s.setPosition(30, QTextCursor::KeepAnchor);
    form->DBMemo1->setTextCursor(s);
    form->MsgViewerDblClick(form->DBMemo1);

    std::vector<ui::DialogCall> opened = dialogs.Of(ui::DialogKind::ShellOpen);
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0].Text, "http://www.example.invalid");
    EXPECT_EQ(opened[1].Text, "http://example.invalid/x");

    // A real double click reaches the handler too.
    form->show();
    form->PageControl1->setCurrentWidget(form->TabSheet2); // shows the list's message
    // The text is set after the page change, because that change fills the viewer with the list's
    // message.
    form->MsgViewer->setPlainText("Release notes at www.example.invalid, see there.");
    c = form->MsgViewer->textCursor();
    c.setPosition(20);
    // Here the cursor only serves to find the point: it is not set on the viewer, so the place
    // must come from the click itself.
    const QPointF at = form->MsgViewer->cursorRect(c).center();
    QMouseEvent click(QEvent::MouseButtonDblClick, at, form->MsgViewer->viewport()->mapToGlobal(at),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    // A scroll area gets its mouse events through its viewport, so the event goes there and not to
    // the viewer.
    QApplication::sendEvent(form->MsgViewer->viewport(), &click);
    QApplication::processEvents();
    EXPECT_EQ(dialogs.Of(ui::DialogKind::ShellOpen).size(), 3u);
}

TEST_F(MainFormExtras, FingerSenderOnAnEmptyListDoesNothing)
{
    form->FingerBtnClick();
    EXPECT_TRUE(dialogs.Calls.empty());
    EXPECT_EQ(form->BusyCount(), 0);
}
