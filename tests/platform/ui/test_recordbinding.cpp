// Widgets bound to a cursor's record: what the user changes goes into the
// pending record at once (memos when the record is posted), controls on
// one field follow each other, Cancel shows the stored record again, and
// without a record nothing can be typed into the table.
#include "platform/ui/qtext.h"
#include "platform/ui/recordbinding.h"
#include "tests/platform/xbase/xbtestutil.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>

namespace {

QApplication &App()
{
    static int argc = 1;
    static char name[] = "test_recordbinding";
    static char *argv[] = {name, nullptr};
    static QApplication *app = new QApplication(argc, argv);
    return *app;
}

void Type(QLineEdit *e, const QString &text)
{
    e->setText(text);
    Q_EMIT e->textEdited(text);
}

// The application exists before the fixture's widgets.
struct WithApp {
    WithApp() { App(); }
};

class Binding : public ::testing::Test, WithApp {
protected:
    void SetUp() override
    {
        App();
        xb::Cursor make;
        make.SetDatabaseName(dir.Path());
        make.SetTableName("people.dbf");
        make.CreateNew();
        make.CreateField("NAME", 'C', 10, 0);
        make.CreateField("SECRET", 'C', 8, 0);
        make.CreateField("FLAG", 'L', 1, 0);
        make.CreateField("SIZE", 'N', 3, 0);
        make.CreateField("NOTES", 'M', 10, 0);
        make.CreateExec();
        xbtest::OpenOn(c, dir.Path(), "people.dbf");
        c.Append();
        c.Replace("NAME", xb::xbCharacter, "Ann");
        c.Replace("SIZE", xb::xbInteger, 7);
        c.Post();
        c.Replace("NOTES", xb::xbMemo, "one\r\ntwo");
        c.GoTop();
        b = std::make_unique<ui::RecordBinding>(c);
        b->BindText(&name, "NAME");
        b->BindText(
            &secret, "SECRET", [](const std::string &s) { return s.empty() ? s : s.substr(1); },
            [](const std::string &s) { return "#" + s; });
        b->BindCombo(&combo, "NAME");
        b->BindCheck(&flag, "FLAG");
        b->BindCheck(&flag2, "FLAG");
        b->BindNumber(&size, "SIZE");
        b->BindMemo(&notes, "NOTES");
        b->Load();
    }

    // What another cursor reads from the file.
    std::string Stored(const char *field)
    {
        xb::Cursor r;
        xbtest::OpenOn(r, dir.Path(), "people.dbf");
        r.GoTop();
        return std::string(field) == "NOTES" ? r.GetMemo(field) : r.GetString(field);
    }

    xbtest::TempDir dir;
    xb::Cursor c;
    std::unique_ptr<ui::RecordBinding> b;
    QLineEdit name, secret;
    QComboBox combo;
    QCheckBox flag, flag2;
    QSpinBox size;
    QPlainTextEdit notes;
};

TEST_F(Binding, LoadShowsTheRecord)
{
    EXPECT_EQ(name.text(), "Ann");
    EXPECT_EQ(name.maxLength(), 10);
    EXPECT_EQ(combo.currentText(), "Ann");
    EXPECT_EQ(size.value(), 7);
    EXPECT_EQ(notes.toPlainText(), "one\ntwo");
    EXPECT_FALSE(b->Modified());
    EXPECT_EQ(c.State(), xb::CursorState::Browse);
}

TEST_F(Binding, TypingEditsThePendingRecordAndPostStoresIt)
{
    Type(&name, "Bea");
    EXPECT_EQ(c.State(), xb::CursorState::Edit);
    EXPECT_EQ(c.GetString("NAME"), "Bea");
    EXPECT_EQ(combo.currentText(), "Bea"); // the other control on the field
    EXPECT_EQ(Stored("NAME"), "Ann");      // nothing on disk yet
    Type(&secret, "pw");
    EXPECT_EQ(c.GetString("SECRET"), "#pw"); // stored through the conversion
    flag.click();
    EXPECT_TRUE(flag2.isChecked());
    size.setValue(12);
    notes.setPlainText("three\nfour");
    EXPECT_EQ(Stored("NOTES"), "one\r\ntwo"); // memos wait for the post
    b->Post();
    EXPECT_FALSE(b->Modified());
    EXPECT_EQ(Stored("NAME"), "Bea");
    EXPECT_EQ(Stored("SECRET"), "#pw");
    EXPECT_EQ(Stored("SIZE"), " 12");
    EXPECT_EQ(Stored("NOTES"), "three\r\nfour");
    b->Load();
    EXPECT_EQ(secret.text(), "pw");
}

// The field holds bytes of UTF-8: typing stops where the next character
// would not fit, whatever its length. A text written before, in
// Windows-1252, shows whole though it is longer as UTF-8, and can be
// shortened.
TEST_F(Binding, TypingStopsWhereTheFieldIsFull)
{
    auto key = [](QWidget *w, const QString &text, int code = 0) {
        QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier, text);
        QCoreApplication::sendEvent(w, &press);
    };
    name.clear();
    for (const char *ch : {"\xC3\xB6", "\xD0\x96", "\xE2\x82\xAC", "\xC3\xBC", "\xC3\xA4"})
        key(&name, QString::fromUtf8(ch)); // 2 + 2 + 3 + 2 of 10 bytes; the last is refused
    EXPECT_EQ(name.text(), QString::fromUtf8("\xC3\xB6\xD0\x96\xE2\x82\xAC\xC3\xBC"));
    key(&name, "x"); // one byte still fits
    EXPECT_EQ(c.GetString("NAME"), "\xC3\xB6\xD0\x96\xE2\x82\xAC\xC3\xBCx");
    key(&name, "y");
    EXPECT_EQ(c.GetString("NAME"), "\xC3\xB6\xD0\x96\xE2\x82\xAC\xC3\xBCx");
    b->Cancel();

    c.Replace("NAME", xb::xbCharacter, "K\xF6ln \xC4\xD6\xDC\xE4\xF6");
    c.Post();
    b->Load();
    EXPECT_EQ(name.text(),
              QString::fromUtf8("K\xC3\xB6ln \xC3\x84\xC3\x96\xC3\x9C\xC3\xA4\xC3\xB6"));
    name.end(false);
    key(&name, QString(), Qt::Key_Backspace);
    EXPECT_EQ(name.text(), QString::fromUtf8("K\xC3\xB6ln \xC3\x84\xC3\x96\xC3\x9C\xC3\xA4"));
    // Stored cut to the field, on a character boundary.
    EXPECT_EQ(c.GetString("NAME"), "K\xC3\xB6ln \xC3\x84\xC3\x96");
}

TEST_F(Binding, CancelForgetsWhatWasTyped)
{
    Type(&name, "Bea");
    notes.setPlainText("changed");
    EXPECT_TRUE(b->Modified());
    b->Cancel();
    EXPECT_EQ(name.text(), "Ann");
    EXPECT_EQ(notes.toPlainText(), "one\ntwo");
    EXPECT_FALSE(b->Modified());
    EXPECT_EQ(Stored("NAME"), "Ann");
    EXPECT_EQ(Stored("NOTES"), "one\r\ntwo");
}

TEST_F(Binding, WithoutARecordNothingIsTyped)
{
    c.Delete();
    c.GoTop();
    ASSERT_TRUE(c.Eof());
    b->Load();
    EXPECT_FALSE(b->HasRecord());
    EXPECT_EQ(name.text(), "");
    Type(&name, "Cy");
    EXPECT_EQ(name.text(), ""); // shown blank again
    EXPECT_EQ(c.State(), xb::CursorState::Browse);
    b->SetFieldText("NAME", "Cy");
    EXPECT_EQ(c.State(), xb::CursorState::Browse);
}

TEST_F(Binding, ALockedRecordIsReportedAndShownAsStored)
{
    xb::Cursor other;
    xbtest::OpenOn(other, dir.Path(), "people.dbf");
    other.GoTop();
    other.Edit(); // holds the record
    std::string error;
    b->OnError = [&](const std::exception &e) { error = e.what(); };
    Type(&name, "Bea");
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(name.text(), "Ann");
    EXPECT_EQ(c.State(), xb::CursorState::Browse);
    other.Cancel();
}

TEST(QTextLines, CrLfAndLineFeeds)
{
    EXPECT_EQ(ui::CrLfToLf("a\r\nb\rc\n\r\n"), "a\nb\rc\n\n");
    EXPECT_EQ(ui::LfToCrLf("a\nb\n"), "a\r\nb\r\n");
}

} // namespace
