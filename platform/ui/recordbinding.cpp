/*
 * Ties widgets to the fields of a cursor's current record, both ways. Each Bind call adds a link
 * and connects the widget's signals to UserChange, which puts the cursor in edit state and stores
 * the value at once; a memo is only marked dirty and waits for UpdateRecord, which Post calls
 * first. Load and ShowField go the other way and fill the widgets through Show, with loading_ set
 * so that the signals this causes are not taken for the user's.
 */
#include "platform/ui/recordbinding.h"
#include "platform/ui/qtext.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QValidator>

#include <algorithm>
#include <cctype>

namespace ui {

namespace {

bool SameField(const std::string &a, const std::string &b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}

int FieldWidth(xb::Cursor &c, const std::string &field)
{
    for (const xb::FieldDef &f : c.Fields())
        if (SameField(f.name, field))
            return f.length;
    return 0;
}

// Refuses a change that makes the text longer than the field holds: the
// field counts bytes of UTF-8, the line edit's own limit characters. A text
// already too long (a record written before, in Windows-1252) can still be
// shortened.
class FieldBytes final : public QValidator {
public:
    FieldBytes(int width, QObject *parent) : QValidator(parent), width_(width) {}
    void SetWidth(int width) { width_ = width; }
    State validate(QString &input, int &) const override
    {
        // With a width of 10, six é are 6 characters but 12 bytes, so this refuses what
        // setMaxLength lets through.
        return FromQ(input).size() <= std::size_t(width_) ? Acceptable : Invalid;
    }

private:
    int width_;
};

// A line edit holds at most what the field of the given width holds.
void LimitToField(QLineEdit *edit, int width)
{
    edit->setMaxLength(width);
    // This runs again at later shows, so a FieldBytes already there gets the new width instead of
    // a successor. A validator of another type stays, and then only the character limit applies.
    if (auto *v = dynamic_cast<FieldBytes *>(const_cast<QValidator *>(edit->validator())))
        v->SetWidth(width);
    else if (!edit->validator())
        edit->setValidator(new FieldBytes(width, edit));
}

} // namespace

RecordBinding::RecordBinding(xb::Cursor &cursor, QObject *parent) : QObject(parent), cursor_(cursor)
{}

void RecordBinding::BindText(QLineEdit *edit, std::string field, Convert toControl, Convert toField)
{
    links_.push_back(
        {Kind::Text, edit, std::move(field), std::move(toControl), std::move(toField)});
    Connect(links_.size() - 1);
}

void RecordBinding::BindCombo(QComboBox *box, std::string field)
{
    // Has to precede Connect, which uses lineEdit(): that is null while the box is not editable.
    box->setEditable(true);
    links_.push_back({Kind::Combo, box, std::move(field), {}, {}});
    Connect(links_.size() - 1);
}

void RecordBinding::BindCheck(QAbstractButton *box, std::string field)
{
    links_.push_back({Kind::Check, box, std::move(field), {}, {}});
    Connect(links_.size() - 1);
}

void RecordBinding::BindNumber(QSpinBox *box, std::string field)
{
    links_.push_back({Kind::Number, box, std::move(field), {}, {}});
    Connect(links_.size() - 1);
}

void RecordBinding::BindMemo(QPlainTextEdit *memo, std::string field)
{
    links_.push_back({Kind::Memo, memo, std::move(field), {}, {}});
    Connect(links_.size() - 1);
}

void RecordBinding::Connect(std::size_t i)
{
    Link &l = links_[i];
    // Holds the index, not a reference, since a later push_back may move the links. Links must
    // therefore keep their places.
    auto changed = [this, i] { UserChange(i); };
    switch (l.kind) {
    case Kind::Text:
        connect(static_cast<QLineEdit *>(l.widget), &QLineEdit::textEdited, this, changed);
        break;
    case Kind::Combo: {
        auto *box = static_cast<QComboBox *>(l.widget);
        connect(box->lineEdit(), &QLineEdit::textEdited, this, changed);
        connect(box, &QComboBox::activated, this, changed);
        break;
    }
    case Kind::Check:
        connect(static_cast<QAbstractButton *>(l.widget), &QAbstractButton::toggled, this, changed);
        break;
    case Kind::Number:
        connect(static_cast<QSpinBox *>(l.widget), &QSpinBox::valueChanged, this, changed);
        break;
    case Kind::Memo:
        connect(static_cast<QPlainTextEdit *>(l.widget), &QPlainTextEdit::textChanged, this,
                changed);
        break;
    }
}

bool RecordBinding::HasRecord() const
{
    if (!cursor_.Active())
        return false;
    const xb::CursorState s = cursor_.State();
    // A record being appended counts even with the cursor at the end; in browse state the end
    // means no record.
    return s == xb::CursorState::Edit || s == xb::CursorState::Append || !cursor_.Eof();
}

bool RecordBinding::BeginEdit()
{
    if (!HasRecord())
        return false;
    if (cursor_.State() == xb::CursorState::Browse)
        cursor_.Edit();
    return true;
}

void RecordBinding::UserChange(std::size_t i)
{
    // toggled, valueChanged and textChanged fire for program changes too; without this, loading a
    // record would put it in edit state.
    if (loading_)
        return;
    try {
        if (!BeginEdit()) {
            Load(); // nothing to edit: the control goes blank again
            return;
        }
        Link &l = links_[i];
        // BeginEdit has already put the cursor in edit state, so a later Post finds a record to
        // save the memo with.
        if (l.kind == Kind::Memo)
            l.dirty = true;
        else {
            Store(l);
            // The control typed in is left out: setText would move its text cursor to the end in
            // mid-typing.
            ShowField(l.field, &l);
        }
        Q_EMIT UserChanged(l.widget);
    } catch (const std::exception &e) {
        // The controls go back to the record's values, and memo text not yet stored is replaced.
        // The exception ends here, as it must not pass through Qt's event handling.
        Load();
        if (OnError)
            OnError(e);
    }
}

void RecordBinding::Store(Link &l)
{
    switch (l.kind) {
    case Kind::Text:
    case Kind::Combo: {
        QString q = l.kind == Kind::Text ? static_cast<QLineEdit *>(l.widget)->text()
                                         : static_cast<QComboBox *>(l.widget)->currentText();
        std::string v = FromQ(q);
        if (l.toField)
            v = l.toField(v);
        cursor_.Replace(l.field, xb::xbCharacter, v);
        break;
    }
    case Kind::Check:
        cursor_.Replace(l.field, xb::xbLogical,
                        static_cast<QAbstractButton *>(l.widget)->isChecked());
        break;
    case Kind::Number:
        cursor_.Replace(l.field, xb::xbInteger, static_cast<QSpinBox *>(l.widget)->value());
        break;
    case Kind::Memo: {
        std::string v = LfToCrLf(FromQ(static_cast<QPlainTextEdit *>(l.widget)->toPlainText()));
        // Text changed and changed back causes no write. A Replace that throws leaves the memo
        // dirty.
        if (v != cursor_.GetMemo(l.field))
            cursor_.Replace(l.field, xb::xbMemo, v);
        l.dirty = false;
        break;
    }
    }
}

void RecordBinding::Show(Link &l)
{
    const bool has = HasRecord();
    switch (l.kind) {
    case Kind::Text: {
        auto *e = static_cast<QLineEdit *>(l.widget);
        // The limit is set here and not when binding, as the cursor may not be active then. A
        // masked edit takes its length from the mask.
        if (cursor_.Active() && e->inputMask().isEmpty())
            if (int w = FieldWidth(cursor_, l.field); w > 0)
                LimitToField(e, w);
        std::string v = has ? cursor_.GetString(l.field) : std::string();
        // Without a record this gets an empty string, so the converter must accept one.
        if (l.toControl)
            v = l.toControl(v);
        e->setText(ToQ(v));
        break;
    }
    case Kind::Combo: {
        auto *b = static_cast<QComboBox *>(l.widget);
        if (cursor_.Active())
            if (int w = FieldWidth(cursor_, l.field); w > 0)
                LimitToField(b->lineEdit(), w);
        b->setCurrentText(ToQ(has ? cursor_.GetString(l.field) : std::string()));
        break;
    }
    case Kind::Check:
        static_cast<QAbstractButton *>(l.widget)->setChecked(has && cursor_.GetLogical(l.field));
        break;
    case Kind::Number: {
        auto *s = static_cast<QSpinBox *>(l.widget);
        long long v = has ? cursor_.GetInteger(l.field) : 0;
        // A stored 250 in a box of 0 to 99 shows as 99, and the field keeps 250 until the user
        // changes the box. Clamping before the cast keeps large values from wrapping.
        s->setValue(int(std::clamp<long long>(v, s->minimum(), s->maximum())));
        break;
    }
    case Kind::Memo:
        static_cast<QPlainTextEdit *>(l.widget)->setPlainText(
            ToQ(CrLfToLf(has ? cursor_.GetMemo(l.field) : std::string())));
        l.dirty = false;
        break;
    }
}

void RecordBinding::ShowField(const std::string &field, const Link *except)
{
    // Going back to the old value, not to false, keeps a nested call from ending the outer one's
    // guard. A flag left set after an exception would make UserChange ignore the user.
    const bool was = loading_;
    loading_ = true;
    try {
        for (Link &l : links_)
            if (&l != except && SameField(l.field, field))
                Show(l);
    } catch (...) {
        loading_ = was;
        throw;
    }
    loading_ = was;
}

void RecordBinding::Load()
{
    // Show overwrites memo text and clears its dirty mark, so UpdateRecord must run before this if
    // typed text is to be kept.
    const bool was = loading_;
    loading_ = true;
    try {
        for (Link &l : links_)
            Show(l);
    } catch (...) {
        loading_ = was;
        throw;
    }
    loading_ = was;
}

void RecordBinding::UpdateRecord()
{
    for (Link &l : links_)
        if (l.kind == Kind::Memo && l.dirty)
            Store(l);
}

void RecordBinding::Post()
{
    if (!cursor_.Active())
        return;
    UpdateRecord();
    const xb::CursorState s = cursor_.State();
    if (s == xb::CursorState::Edit || s == xb::CursorState::Append)
        cursor_.Post();
}

void RecordBinding::Cancel()
{
    if (cursor_.Active())
        cursor_.Cancel();
    // Cleared before Load, so that a Load that fails leaves no cancelled text for UpdateRecord to
    // store.
    for (Link &l : links_)
        l.dirty = false;
    Load();
}

bool RecordBinding::Modified() const
{
    // Edit state counts as modified even when no value differs.
    if (cursor_.Active()) {
        const xb::CursorState s = cursor_.State();
        if (s == xb::CursorState::Edit || s == xb::CursorState::Append)
            return true;
    }
    return std::any_of(links_.begin(), links_.end(), [](const Link &l) { return l.dirty; });
}

void RecordBinding::SetFieldText(const std::string &field, const std::string &value)
{
    if (!BeginEdit())
        return;
    // The value goes in as it is, without toField, and UserChanged is not emitted; nullptr then
    // refreshes every control bound to the field.
    cursor_.Replace(field, xb::xbCharacter, value);
    ShowField(field, nullptr);
}

} // namespace ui
