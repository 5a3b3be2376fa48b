// Widgets bound to the fields of one cursor's current record, the way
// data-aware controls work:
//
// - Load() shows the current record (the pending one while editing or
//   appending); without a record every control is blank.
// - A change the user makes puts the cursor into edit state (Edit) and
//   writes the value into the pending record at once; other controls bound
//   to the same field follow. Memo fields are the exception: a memo is
//   written to the memo file the moment it is replaced, so a memo control
//   only marks itself and is written by UpdateRecord.
// - UpdateRecord() writes the marked memo controls; call it before Post.
//   Post() does both, Cancel() drops what was typed and shows the record
//   again.
//
// Texts convert at the widget with ToQ/FromQ; memo text is held with CR LF
// line ends in the field and shown with plain line feeds.
//
// Errors of the cursor (a record another user holds, a failed write) reach
// the caller of Post/UpdateRecord as exceptions; those raised while the user
// types are handed to OnError, and the controls show the record again.
#pragma once

#include "platform/xbase/xbcursor.h"

#include <QObject>

#include <exception>
#include <functional>
#include <string>
#include <vector>

class QAbstractButton;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QSpinBox;
class QWidget;

namespace ui {

class RecordBinding : public QObject {
    Q_OBJECT
public:
    using Convert = std::function<std::string(const std::string &)>;

    explicit RecordBinding(xb::Cursor &cursor, QObject *parent = nullptr);

    xb::Cursor &Cursor() const { return cursor_; }

    // A character field in a line edit; its length is limited to the
    // field's width (bytes of UTF-8: a change that would not fit is
    // refused). toControl and toField (optional) convert the stored
    // text for showing and the typed text for storing.
    void BindText(QLineEdit *edit, std::string field, Convert toControl = {}, Convert toField = {});
    // A character field in an editable combo box (typed or chosen).
    void BindCombo(QComboBox *box, std::string field);
    // A logical field in a check box.
    void BindCheck(QAbstractButton *box, std::string field);
    // A numeric field in a spin box (the box keeps its own range).
    void BindNumber(QSpinBox *box, std::string field);
    // A memo field in a plain-text editor.
    void BindMemo(QPlainTextEdit *memo, std::string field);

    // True when the cursor is on a record or appending one.
    bool HasRecord() const;
    // Shows the current record in every control.
    void Load();
    // Writes the marked memo controls into the record.
    void UpdateRecord();
    // UpdateRecord, then the cursor's Post (nothing when not editing).
    void Post();
    // The cursor's Cancel, then Load.
    void Cancel();
    // The record is being edited or appended, or a memo control holds a
    // change not yet written.
    bool Modified() const;

    // Writes a value as the user's own change would (edit state first), and
    // shows it in the controls bound to the field. For file choices and
    // automatic fills.
    void SetFieldText(const std::string &field, const std::string &value);

    std::function<void(const std::exception &)> OnError;

Q_SIGNALS:
    // The user changed a control (after its value went into the record).
    void UserChanged(QWidget *control);

private:
    enum class Kind { Text, Combo, Check, Number, Memo };
    struct Link {
        Kind kind;
        QWidget *widget;
        std::string field;
        Convert toControl, toField;
        bool dirty = false; // memo changed, not yet written
    };

    void Connect(std::size_t index);
    void UserChange(std::size_t index);
    bool BeginEdit();
    void Show(Link &l);
    void Store(Link &l);
    void ShowField(const std::string &field, const Link *except);

    xb::Cursor &cursor_;
    std::vector<Link> links_;
    bool loading_ = false;
};

} // namespace ui
