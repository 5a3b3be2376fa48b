// The widgets of the message list: the table model over the row window
// (rows read on demand), the grid that shows it (columns that always fit,
// no sideways scrolling, drags that start only once the mouse moves), the
// status glyphs and the folder-tree images.
#pragma once

#include "app/messagelist.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QIcon>
#include <QPoint>
#include <QTableView>

#include <array>
#include <exception>
#include <functional>
#include <optional>
#include <string>

namespace xb {
class Cursor;
}

// The private type of a message dragged from the grid.
inline constexpr const char *kMessageDragType = "application/x-tarrow-message";

// Picture of a status glyph (0-15) and of a folder-tree image (0-9).
QIcon StatusGlyph(int index);
QIcon TreeImage(int image, int selectedImage);

// The rows of the message list: a window of the list cursor's view around
// the current record, grown when the grid scrolls to one of its ends.
class TMailListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TMailListModel(xb::Cursor &cursor, QObject *parent = nullptr);
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;

    // Reads the rows around the cursor's record again.
    void Reload();
    int RowOf(std::uint32_t recno) const { return window_.RowOf(recno); }
    std::uint32_t RecNoAt(int row) const { return window_.RecNoAt(row); }
    bool AtTop() const { return window_.AtTop(); }
    bool AtBottom() const { return window_.AtBottom(); }
    // Grows the window when the rows first..last come near one of its ends;
    // returns the number of rows added above the first.
    int Reveal(int first, int last);
    // Reads the row of one record again (it changed in place).
    void RefreshRecord(std::uint32_t recno);

    // Text colour of a Name or Subject cell (column, its text).
    std::function<std::optional<QColor>(int, const std::string &)> CellColor;

    // Rows read on either side of the current record, and rows added when
    // the grid comes within Margin rows of an end.
    static constexpr int kAround = kListAround;
    static constexpr int kMargin = 20;

private:
    TListWindow window_;
};

// The message grid.
class TMailGrid : public QTableView {
    Q_OBJECT
public:
    explicit TMailGrid(QWidget *parent = nullptr);

    // The widths of the first five columns as the user set them (and as
    // they are saved); the grid shows them narrower when they do not fit.
    int UserWidth(int column) const { return userWidths_[std::size_t(column)]; }
    void SetUserWidths(const std::array<int, 5> &widths);
    // Lays the columns over the grid's width: the first five as set (made
    // narrower only when they would not leave the Subject column room), the
    // Subject column the rest.
    void FitColumns();

    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;

    // Mouse press on the grid: button and row (-1 outside the rows);
    // returns true when the press may start a drag of the current message.
    std::function<bool(Qt::MouseButton, int)> OnMouseDown;
    std::function<void()> OnMouseUp;
    std::function<void()> OnDoubleClick; // also Enter
    // Ctrl+Home (false) and Ctrl+End (true): to the first or last message
    // of the view, which may lie beyond the rows read so far.
    std::function<void(bool)> OnGoToEnd;
    // The current record as a drag's payload (0: nothing to drag).
    std::function<std::uint32_t()> CurrentRecord;
    // An error while rows are read on demand.
    std::function<void(const std::exception &)> OnError;
    // Reads more rows when the shown ones come near an end of those read.
    void RevealRows();

protected:
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void mouseDoubleClickEvent(QMouseEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;

private:
    std::array<int, 5> userWidths_{24, 80, 80, 120, 110};
    bool fitting_ = false;
    bool dragArmed_ = false;
    bool revealing_ = false;
    QPoint pressAt_;
};
