// The message list pane's hold on the list cursor: the grid's current row
// kept on the cursor's record, the record shown in the preview, the full
// text and the details, and the count under the list ("n Messages"). The
// count of a large view is taken in steps while the window stays live.
#pragma once

#include "app/messagelist.h"
#include "forms/mainpages.h"

#include <QObject>

class QTimer;

class TListPane : public QObject {
public:
    // The pane works on the controls pages holds (built later) and the list
    // cursor; wrapColumn is the full text's line width, read each time a
    // record is shown.
    TListPane(TMainPages &pages, xb::Cursor &list, const int &wrapColumn, QObject *parent);

    // The view changed: the count starts again, the grid reads its rows
    // around the cursor's record, and that row and record are shown.
    void Reload();
    // Starts the count of the view again (records changed in place).
    void Recount();
    // Takes the rest of a count at once.
    void FinishCount();
    bool Counting() const { return !counter_.Done(); }
    // Moves the cursor as the navigator does and shows its record; false
    // when the list cannot move (closed, or a record being edited).
    bool Move(TNavMove move);
    // Makes the cursor's record the grid's current row (reading the rows
    // around it when it lies beyond those read); none at the end of the view.
    void SelectRow();
    // Shows the cursor's record in the viewers (empty at the end of the view).
    void ShowRecord();
    // True while the pane itself moves the grid's current row.
    bool Selecting() const { return selecting_; }

private:
    void ShowCount();

    TMainPages &pages_;
    xb::Cursor &list_;
    const int &wrapColumn_;
    TViewCounter counter_;
    QTimer *timer_ = nullptr;
    bool selecting_ = false;
};
