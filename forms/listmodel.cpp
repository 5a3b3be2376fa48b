/*
 * Shows a message list as a table that holds just a window of its records, and paints the list's
 * and the folder tree's pictures in code. The model turns window rows into text, colours and
 * glyphs, and a delegate draws them. Scrolling or resizing makes the grid report its visible rows
 * to the model, which reads more near an end. Mouse and key events go out through callbacks that
 * may be left unset. Flags mark the grid's own column and row changes, so that the signals they
 * raise are not taken for the user's.
 */
#include "forms/listmodel.h"

#include "platform/ui/qtext.h"
#include "platform/xbase/xbcursor.h"

#include <QApplication>
#include <QDrag>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QScrollBar>
#include <QStyledItemDelegate>

#include <algorithm>
#include <vector>

namespace {

// ------------------------------------------------------------- pictures

QPixmap Blank()
{
    QPixmap p(16, 16);
    // A new QPixmap holds undefined pixels, so it must be filled before anything is drawn on it.
    p.fill(Qt::transparent);
    return p;
}

void Envelope(QPainter &g, bool open, const QColor &paper)
{
    g.setPen(QColor(60, 60, 60));
    g.setBrush(paper);
    if (open) {
        g.drawPolygon(QPolygon({QPoint(1, 7), QPoint(7, 2), QPoint(13, 7), QPoint(13, 14),
                                QPoint(1, 14)}));
        g.drawLine(1, 7, 7, 11);
        g.drawLine(7, 11, 13, 7);
    } else {
        g.drawRect(1, 4, 12, 9);
        g.drawLine(1, 4, 7, 9);
        g.drawLine(7, 9, 13, 4);
    }
}

void Clip(QPainter &g)
{
    g.setPen(QPen(QColor(90, 90, 90), 1));
    g.setBrush(Qt::NoBrush);
    g.drawRoundedRect(11, 1, 4, 9, 2, 2);
    g.drawLine(13, 3, 13, 8);
}

void Arrow(QPainter &g, bool right, const QColor &c)
{
    g.setPen(Qt::NoPen);
    g.setBrush(c);
    // The two polygons mirror each other: each x on one side is 23 minus the x on the other, so 8
    // becomes 15 and the tip at 16 becomes 7.
    if (right)
        g.drawPolygon(QPolygon({QPoint(8, 9), QPoint(12, 9), QPoint(12, 6), QPoint(16, 11),
                                QPoint(12, 16), QPoint(12, 13), QPoint(8, 13)}));
    else
        g.drawPolygon(QPolygon({QPoint(15, 9), QPoint(11, 9), QPoint(11, 6), QPoint(7, 11),
                                QPoint(11, 16), QPoint(11, 13), QPoint(15, 13)}));
}

void Flag(QPainter &g, const QColor &c)
{
    g.setPen(QPen(QColor(60, 60, 60), 1));
    g.drawLine(3, 1, 3, 15);
    g.setPen(Qt::NoPen);
    g.setBrush(c);
    g.drawPolygon(QPolygon({QPoint(4, 1), QPoint(14, 4), QPoint(4, 8)}));
}

void Bin(QPainter &g)
{
    g.setPen(QColor(60, 60, 60));
    g.setBrush(QColor(170, 170, 170));
    g.drawRect(2, 2, 11, 2);
    g.drawPolygon(QPolygon({QPoint(3, 5), QPoint(12, 5), QPoint(11, 15), QPoint(4, 15)}));
    g.drawLine(6, 7, 6, 13);
    g.drawLine(9, 7, 9, 13);
}

void Star(QPainter &g)
{
    g.setPen(QColor(140, 100, 0));
    g.setBrush(QColor(250, 200, 30));
    g.drawPolygon(QPolygon({QPoint(8, 1), QPoint(10, 6), QPoint(15, 6), QPoint(11, 9),
                            QPoint(13, 15), QPoint(8, 11), QPoint(3, 15), QPoint(5, 9),
                            QPoint(1, 6), QPoint(6, 6)}));
}

void Page(QPainter &g)
{
    g.setPen(QColor(60, 60, 60));
    g.setBrush(Qt::white);
    g.drawRect(2, 1, 10, 14);
    // Three text lines, at y = 4, 7 and 10; the next step, 13, ends the loop.
    for (int y = 4; y <= 12; y += 3)
        g.drawLine(4, y, 10, y);
    g.setPen(QPen(QColor(200, 120, 0), 2));
    g.drawLine(9, 13, 15, 5);
}

void Clock(QPainter &g)
{
    g.setPen(QColor(40, 40, 120));
    g.setBrush(QColor(220, 230, 255));
    g.drawEllipse(8, 8, 7, 7);
    g.drawLine(11, 11, 11, 9);
    g.drawLine(11, 11, 13, 11);
}

void Lock(QPainter &g)
{
    g.setPen(QColor(90, 70, 0));
    g.setBrush(QColor(220, 180, 40));
    g.drawRect(9, 10, 6, 5);
    g.setBrush(Qt::NoBrush);
    // drawArc counts in sixteenths of a degree, so 180 * 16 is a half turn, from the right side
    // over the top: the shackle.
    g.drawArc(10, 6, 4, 7, 0, 180 * 16);
}

void Cross(QPainter &g)
{
    g.setPen(QPen(QColor(210, 0, 0), 2));
    g.drawLine(9, 9, 14, 14);
    g.drawLine(14, 9, 9, 14);
}

void Check(QPainter &g)
{
    g.setPen(QPen(QColor(0, 150, 0), 2));
    g.drawLine(8, 11, 10, 14);
    g.drawLine(10, 14, 15, 7);
}

void Folder(QPainter &g, bool open)
{
    g.setPen(QColor(120, 90, 20));
    g.setBrush(QColor(240, 200, 90));
    g.drawRect(1, 4, 13, 10);
    g.drawRect(1, 2, 5, 2);
    if (open) {
        g.setBrush(QColor(255, 225, 130));
        g.drawPolygon(QPolygon({QPoint(3, 7), QPoint(15, 7), QPoint(13, 14), QPoint(1, 14)}));
    }
}

void Tray(QPainter &g)
{
    g.setPen(QColor(40, 60, 110));
    g.setBrush(QColor(150, 180, 230));
    g.drawPolygon(QPolygon({QPoint(1, 8), QPoint(5, 8), QPoint(6, 10), QPoint(10, 10),
                            QPoint(11, 8), QPoint(15, 8), QPoint(15, 14), QPoint(1, 14)}));
    g.setPen(QPen(QColor(40, 60, 110), 2));
    g.drawLine(8, 1, 8, 6);
    g.drawLine(5, 4, 8, 7);
    g.drawLine(11, 4, 8, 7);
}

// Runs one drawing function on a fresh transparent picture. Antialiasing is off so that thin lines
// stay crisp at 16 by 16 pixels.
QPixmap Draw(const std::function<void(QPainter &)> &fn)
{
    QPixmap p = Blank();
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing, false);
    fn(g);
    return p;
}

const QColor kNewPaper(255, 240, 150);
const QColor kReadPaper(255, 255, 255);

// Composes a glyph in layers: the envelope comes first and the badge (clip, arrow, lock and so on)
// is painted over it, so the order of the calls matters. The yellow paper marks 1, 2 and 8.
QPixmap GlyphPicture(int i)
{
    switch (i) {
    case 1: return Draw([](QPainter &g) { Envelope(g, false, kNewPaper); });
    case 2:
        return Draw([](QPainter &g) {
            Envelope(g, false, kNewPaper);
            Clip(g);
        });
    case 3: return Draw([](QPainter &g) { Envelope(g, true, kReadPaper); });
    case 4:
        return Draw([](QPainter &g) {
            Envelope(g, true, kReadPaper);
            Clip(g);
        });
    case 5:
        return Draw([](QPainter &g) {
            Envelope(g, true, kReadPaper);
            Arrow(g, false, QColor(0, 70, 200));
        });
    case 6:
        return Draw([](QPainter &g) {
            Envelope(g, true, kReadPaper);
            Arrow(g, true, QColor(0, 140, 0));
        });
    case 7:
        return Draw([](QPainter &g) {
            Envelope(g, true, kReadPaper);
            Arrow(g, true, QColor(150, 0, 150));
        });
    case 8:
        return Draw([](QPainter &g) {
            Envelope(g, false, kNewPaper);
            Lock(g);
        });
    case 9: return Draw([](QPainter &g) { Page(g); });
    case 10:
        return Draw([](QPainter &g) {
            Envelope(g, false, kReadPaper);
            Clock(g);
        });
    case 11: return Draw([](QPainter &g) { Flag(g, QColor(220, 0, 0)); });
    case 12:
        return Draw([](QPainter &g) {
            Envelope(g, false, kReadPaper);
            Cross(g);
        });
    case 13: return Draw([](QPainter &g) { Bin(g); });
    case 14:
        return Draw([](QPainter &g) {
            Envelope(g, false, kReadPaper);
            Check(g);
        });
    case 15: return Draw([](QPainter &g) { Star(g); });
    default: // 0: a record the program never writes
        return Draw([](QPainter &g) {
            g.setPen(QPen(QColor(150, 150, 150), 1, Qt::DotLine));
            g.drawRect(2, 2, 11, 11);
        });
    }
}

// Reuses the list's glyphs for 1 to 7, so a change to one of those pictures shows in the folder
// tree as well. Any number outside 0 to 8 gives the open folder.
QPixmap TreePicture(int image)
{
    switch (image) {
    case 0: return Draw([](QPainter &g) { Tray(g); });
    case 1: return GlyphPicture(1);
    case 2: return GlyphPicture(11);
    case 3: return GlyphPicture(14);
    case 4: return GlyphPicture(13);
    case 5: return GlyphPicture(15);
    case 6: return GlyphPicture(10);
    case 7: return GlyphPicture(9);
    case 8: return Draw([](QPainter &g) { Folder(g, false); });
    default: return Draw([](QPainter &g) { Folder(g, true); });
    }
}

// The cells: the active row in the highlight colours, every other row on
// the window colour in its rule colour; the text 3 pixels in from the
// cell's corner, cut with an ellipsis where it does not fit; the status
// cell its glyph.
class TMailCellDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Paints the whole cell itself without calling the base class, so focus frames and other style
    // effects do not appear. The save and restore pair keeps the pen and font from leaking into
    // the next cell.
    void paint(QPainter *p, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        const bool active = option.state & QStyle::State_Selected;
        const QPalette &pal = option.palette;
        p->save();
        p->fillRect(option.rect,
                    active ? pal.color(QPalette::Highlight) : pal.color(QPalette::Base));
        if (QVariant d = index.data(Qt::DecorationRole); d.canConvert<QIcon>()) {
            const QIcon icon = d.value<QIcon>();
            // Centred vertically: in a cell 20 pixels high the icon starts (20 - 16) / 2 = 2
            // pixels down.
            const QRect r(option.rect.x() + 3, option.rect.y() + (option.rect.height() - 16) / 2,
                          16, 16);
            icon.paint(p, r);
        }
        QColor text = active ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::Text);
        // The rule colour is looked up for inactive rows only, since it might be unreadable on the
        // highlight colour. A cell without a colour gives an invalid QVariant, which does not
        // convert, and the palette's text colour stays.
        if (!active)
            if (QVariant v = index.data(Qt::ForegroundRole); v.canConvert<QColor>())
                text = v.value<QColor>();
        p->setPen(text);
        p->setFont(option.font);
        // The text loses 3 pixels on the left and 2 on the right, so a cell 79 pixels wide leaves
        // 74, and the ellipsis is worked out for that width.
        const QRect r = option.rect.adjusted(3, 3, -2, 0);
        p->drawText(r, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                    option.fontMetrics.elidedText(index.data(Qt::DisplayRole).toString(),
                                                  Qt::ElideRight, r.width()));
        p->restore();
    }
};

} // namespace

QIcon StatusGlyph(int index)
{
    // Filled on the first valid request and kept afterwards. It cannot be filled at program load,
    // because a QPixmap needs the application object to exist.
    static std::vector<QIcon> glyphs;
    if (index < 0 || index >= kStatusGlyphCount)
        return {};
    if (glyphs.empty())
        for (int i = 0; i < kStatusGlyphCount; ++i)
            glyphs.emplace_back(GlyphPicture(i));
    return glyphs[std::size_t(index)];
}

QIcon TreeImage(int image, int selectedImage)
{
    // The tree view picks between the two pictures by itself, using the Selected one for the
    // selected item. The pictures are drawn anew on each call.
    QIcon icon;
    icon.addPixmap(TreePicture(image), QIcon::Normal);
    icon.addPixmap(TreePicture(selectedImage), QIcon::Selected);
    return icon;
}

// ================================================================ model

TMailListModel::TMailListModel(xb::Cursor &cursor, QObject *parent)
    : QAbstractTableModel(parent), window_(cursor)
{}

int TMailListModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent means a cell is being asked for children; a table has none, so the answer
    // must be 0.
    return parent.isValid() ? 0 : window_.Size();
}

int TMailListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : kListColumnCount;
}

QVariant TMailListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= window_.Size())
        return {};
    const TListRow &r = window_.Row(index.row());
    const int col = index.column();
    // The status column answers with an icon alone; its text, tooltip and colour stay empty, as
    // does the icon when StatusGlyphIndex has no glyph for the status.
    if (col == lcStatus) {
        if (role == Qt::DecorationRole)
            if (auto g = StatusGlyphIndex(r.Status))
                return StatusGlyph(*g);
        return {};
    }
    const std::string &cell = r.Cells[col];
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
        return ui::ToQ(cell);
    // An unset CellColor, or one that returns nothing, falls through to the empty value, which
    // leaves the choice of colour to the delegate.
    if (role == Qt::ForegroundRole && (col == lcName || col == lcSubject) && CellColor)
        if (auto c = CellColor(col, cell))
            return *c;
    return {};
}

QVariant TMailListModel::headerData(int section, Qt::Orientation o, int role) const
{
    if (o == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
        section < kListColumnCount)
        return QString(kListHeads[section]);
    return {};
}

void TMailListModel::Reload()
{
    // A reset invalidates the view's row numbers and drops its current row and selection, so the
    // caller has to select the row again, as TListPane::SelectRow does after its Reload.
    beginResetModel();
    window_.Reset(kAround);
    endResetModel();
}

int TMailListModel::Reveal(int first, int last)
{
    int above = 0;
    if (first < kMargin && !window_.AtTop()) {
        // Rows are read before beginInsertRows: the signal needs their exact number, and a read
        // that throws must not leave an insertion open.
        std::vector<TListRow> rows = window_.ReadAbove(kAround);
        above = int(rows.size());
        if (above > 0) {
            beginInsertRows({}, 0, above - 1);
            window_.Prepend(std::move(rows));
            endInsertRows();
        }
    }
    // Rows added above push the last row down, so it is compared by its new number. With 50 rows
    // added above, last = 30 becomes 80, and in a window now of 90 rows that lies past 90 - 20 =
    // 70, so rows below are read too.
    if (last + above > window_.Size() - kMargin && !window_.AtBottom()) {
        std::vector<TListRow> rows = window_.ReadBelow(kAround);
        if (!rows.empty()) {
            const int size = window_.Size();
            beginInsertRows({}, size, size + int(rows.size()) - 1);
            window_.Append(std::move(rows));
            endInsertRows();
        }
    }
    return above;
}

void TMailListModel::RefreshRecord(std::uint32_t recno)
{
    // A record outside the window needs no refresh: its row is read when the window reaches it.
    const int row = window_.RowOf(recno);
    if (row < 0)
        return;
    window_.RefreshRow(row);
    Q_EMIT dataChanged(index(row, 0), index(row, kListColumnCount - 1));
}

// ================================================================= grid

TMailGrid::TMailGrid(QWidget *parent) : QTableView(parent)
{
    setItemDelegate(new TMailCellDelegate(this));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setWordWrap(false);
    setTextElideMode(Qt::ElideRight);
    setDragEnabled(false); // drags start by hand, below
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(20);
    horizontalHeader()->setFixedHeight(18);
    // The header keeps its weight whatever row is active.
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setStretchLastSection(false);
    horizontalHeader()->setMinimumSectionSize(16);
    // Rows move by whole rows, so rows added above shift it by their number.
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { RevealRows(); });
    // sectionResized also fires for the widths FitColumns sets; without the fitting_ test those
    // narrowed widths would overwrite the user's. Columns from 5 on are not stored.
    connect(horizontalHeader(), &QHeaderView::sectionResized, this,
            [this](int column, int, int width) {
                if (fitting_ || column < 0 || column >= 5)
                    return;
                userWidths_[std::size_t(column)] = width; // the user dragged it
                FitColumns();
            });
}

void TMailGrid::RevealRows()
{
    auto *m = qobject_cast<TMailListModel *>(model());
    // Inserting rows and moving the scroll bar below can fire valueChanged, which calls this
    // method again; revealing_ stops that inner call.
    if (!m || revealing_ || m->rowCount() == 0)
        return;
    revealing_ = true;
    try {
        const int first = std::max(0, rowAt(0));
        // rowAt gives -1 when the rows end above the bottom of the viewport; the last row then
        // counts as the last one shown.
        const int lastShown = rowAt(viewport()->height() - 1);
        const int last = lastShown < 0 ? m->rowCount() - 1 : lastShown;
        const int above = m->Reveal(first, last);
        if (above > 0) {
            // The scroll bar must learn its new range first, or setValue could be cut off at the
            // old maximum. With the bar at 5 and 50 rows added above, it moves to 55 and the same
            // message stays on top.
            updateGeometries();
            verticalScrollBar()->setValue(verticalScrollBar()->value() + above);
        }
    } catch (const std::exception &e) {
        // Cleared on the error path as well, otherwise later scrolling would read no more rows.
        revealing_ = false;
        if (OnError)
            OnError(e);
        return;
    }
    revealing_ = false;
}

void TMailGrid::SetUserWidths(const std::array<int, 5> &widths)
{
    // 16 is also the header's minimum section size, so a smaller saved width is raised to what the
    // header can show.
    for (std::size_t i = 0; i < widths.size(); ++i)
        userWidths_[i] = std::max(16, widths[i]);
    FitColumns();
}

void TMailGrid::FitColumns()
{
    if (!model() || model()->columnCount() < kListColumnCount)
        return;
    fitting_ = true;
    const int room = std::max(0, viewport()->width());
    // "Status" always fits its header.
    const int statusMin = horizontalHeader()->fontMetrics().horizontalAdvance("Status") + 12;
    // Works on a copy: the narrowing below leaves userWidths_ alone, so the user's widths come
    // back once the grid is wide enough again.
    std::array<int, 5> w = userWidths_;
    w[0] = std::max(w[0], statusMin);
    int sum = 0;
    for (int v : w)
        sum += v;
    const int subjectMin = 60;
    if (room > 0 && sum + subjectMin > room) {
        // Narrower than the widths: every column but Status gives up room
        // in proportion to its width.
        const int fixed = w[0];
        // With widths 50, 80, 80, 120, 110 and room for 400, the sum 440 plus 60 is too much. The
        // other four share 400 - 60 - 50 = 290 in place of 390 and become 59, 59, 89 and 81, which
        // leaves Subject 400 - 338 = 62.
        const int others = sum - fixed;
        const int avail = std::max(0, room - subjectMin - fixed);
        int used = fixed;
        for (std::size_t i = 1; i < w.size(); ++i) {
            // The product is taken in 64 bits so it cannot overflow, and the division rounds down,
            // so rounding does not push the sum past the room.
            w[i] = std::max(16, others > 0 ? int(std::int64_t(w[i]) * avail / others) : 16);
            used += w[i];
        }
        sum = used;
    }
    for (int i = 0; i < 5; ++i)
        setColumnWidth(i, w[std::size_t(i)]);
    // Subject takes what is left, including the pixels lost to rounding.
    setColumnWidth(lcSubject, std::max(16, room - sum));
    horizontalScrollBar()->setValue(0);
    fitting_ = false;
}

void TMailGrid::scrollTo(const QModelIndex &index, ScrollHint hint)
{
    // Only up and down: every column is in view.
    QTableView::scrollTo(index, hint);
    horizontalScrollBar()->setValue(0);
}

void TMailGrid::resizeEvent(QResizeEvent *e)
{
    // The base class goes first, then the widths are fitted to the new viewport. RevealRows
    // follows because a taller grid can show rows nearer to an end of the window.
    QTableView::resizeEvent(e);
    FitColumns();
    RevealRows();
}

void TMailGrid::mousePressEvent(QMouseEvent *e)
{
    const int row = rowAt(int(e->position().y()));
    // Asked before the base class handles the press, so the handler runs before the view changes
    // its current row. Without a handler no drag can start.
    dragArmed_ = OnMouseDown ? OnMouseDown(e->button(), row) : false;
    pressAt_ = e->position().toPoint();
    QTableView::mousePressEvent(e);
}

void TMailGrid::mouseMoveEvent(QMouseEvent *e)
{
    if (dragArmed_ && (e->buttons() != Qt::NoButton) &&
        (e->position().toPoint() - pressAt_).manhattanLength() >=
            QApplication::startDragDistance()) {
        // Disarmed before the drag runs, so one press starts at most one drag. exec returns only
        // when the drag is over.
        dragArmed_ = false;
        const std::uint32_t recno = CurrentRecord ? CurrentRecord() : 0;
        if (recno == 0)
            return;
        auto *mime = new QMimeData;
        // The payload is the record number as decimal text: record 1234 travels as "1234". A drop
        // target has to parse it back.
        mime->setData(kMessageDragType, QByteArray::number(recno));
        auto *drag = new QDrag(this);
        drag->setMimeData(mime);
        drag->setPixmap(StatusGlyph(3).pixmap(16, 16));
        drag->exec(Qt::MoveAction);
        return;
    }
    // While a drag is armed the base class gets no moves; it would otherwise carry the selection
    // along to the rows the mouse passes.
    if (!dragArmed_)
        QTableView::mouseMoveEvent(e);
}

void TMailGrid::mouseReleaseEvent(QMouseEvent *e)
{
    dragArmed_ = false;
    // The base class finishes the click first, so OnMouseUp runs after the view has dealt with the
    // release.
    QTableView::mouseReleaseEvent(e);
    if (OnMouseUp)
        OnMouseUp();
}

void TMailGrid::mouseDoubleClickEvent(QMouseEvent *e)
{
    QTableView::mouseDoubleClickEvent(e);
    if (e->button() == Qt::LeftButton && OnDoubleClick)
        OnDoubleClick();
}

void TMailGrid::keyPressEvent(QKeyEvent *e)
{
    // Handled keys return without reaching the base class. With no handler set they go on to it,
    // and its own Ctrl+Home and Ctrl+End know just the rows read so far.
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && OnDoubleClick) {
        OnDoubleClick();
        return;
    }
    if ((e->key() == Qt::Key_Home || e->key() == Qt::Key_End) &&
        (e->modifiers() & Qt::ControlModifier) && OnGoToEnd) {
        OnGoToEnd(e->key() == Qt::Key_End);
        return;
    }
    QTableView::keyPressEvent(e);
}
