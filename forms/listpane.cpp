#include "forms/listpane.h"

#include "app/actions.h"
#include "app/helpers.h"
#include "forms/listmodel.h"
#include "platform/ui/qtext.h"
#include "platform/xbase/xbcursor.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QTimer>

#include <exception>
#include <string>

TListPane::TListPane(TMainPages &pages, xb::Cursor &list, const int &wrapColumn, QObject *parent)
    : QObject(parent), pages_(pages), list_(list), wrapColumn_(wrapColumn)
{
    timer_ = new QTimer(this);
    timer_->setObjectName("CountTimer");
    timer_->setInterval(0);
    connect(timer_, &QTimer::timeout, this, [this] {
        try {
            if (!list_.Active() || counter_.Step(list_, kCountStep)) {
                timer_->stop();
                ShowCount();
            }
        } catch (const std::exception &e) {
            ShowErrorBox(e.what());
        }
    });
}

void TListPane::Recount()
{
    if (!list_.Active()) {
        counter_.Reset();
        ShowCount();
        return;
    }
    counter_.Start(list_, kFirstCountStep);
    if (counter_.Done()) {
        timer_->stop();
        ShowCount();
        return;
    }
    // A large view: the rest is counted while the window stays live.
    pages_.NavCaption->setText(QString());
    timer_->start();
}

void TListPane::FinishCount()
{
    if (counter_.Done())
        return;
    while (!counter_.Step(list_, kCountStep)) {
    }
    timer_->stop();
    ShowCount();
}

void TListPane::ShowCount()
{
    pages_.NavCaption->setText(QString("%1 Messages").arg(counter_.Result()));
    pages_.NavCaption->adjustSize();
    pages_.DBNavigator1->adjustSize();
}

void TListPane::Reload()
{
    // A record that has left the view (sent, read in the unread view, moved
    // to another folder) gives way to the next one, as after the message
    // commands: the list never shows a row its view and count do not hold.
    if (list_.Active() && list_.State() == xb::CursorState::Browse)
        StayInView(list_);
    Recount();
    pages_.MailList->Reload();
    SelectRow();
    ShowRecord();
}

bool TListPane::Move(TNavMove move)
{
    if (!list_.Active() || list_.State() != xb::CursorState::Browse)
        return false;
    NavigateCursor(list_, move);
    SelectRow();
    ShowRecord();
    return true;
}

void TListPane::SelectRow()
{
    TMailListModel *rows = pages_.MailList;
    int row = list_.Active() ? rows->RowOf(list_.RecNo()) : -1;
    if (row < 0 && list_.Active() && list_.RecNo() != 0) {
        // The cursor moved beyond the rows read (first, last, a search):
        // the rows around it.
        rows->Reload();
        row = rows->RowOf(list_.RecNo());
    }
    selecting_ = true;
    TMailGrid *grid = pages_.OvcDbTable1;
    if (row >= 0) {
        grid->setCurrentIndex(rows->index(row, 0));
        grid->scrollTo(rows->index(row, 0));
    } else {
        // No current record: the rows read are the view's last ones, shown
        // with the scroll bar at its end.
        grid->clearSelection();
        grid->setCurrentIndex(QModelIndex());
        grid->scrollToBottom();
    }
    // Rows come on above or below when what is shown is near an end of
    // those read, also when the scroll bar did not move.
    grid->RevealRows();
    selecting_ = false;
}

void TListPane::ShowRecord()
{
    std::string body, header;
    if (list_.Active() && !list_.Eof() && list_.RecNo() != 0) {
        body = list_.GetMemo("BODY");
        header = list_.GetMemo("HEADER");
    }
    pages_.DBMemo1->setPlainText(ui::ToQ(body));
    pages_.MsgViewer->setPlainText(ui::ToQ(WrapAtColumn(body, wrapColumn_)));
    pages_.MsgDetails->setPlainText(ui::ToQ(header));
}
