/*
 * Asks for a search text and where to look for it, and keeps the texts searched before. Showing
 * the dialog runs FormShow, which reads the list from the registry store into the box. OK runs
 * OKBtnClick, which stores the text before the dialog closes, so the next showing offers it first,
 * also in a later run.
 */
#include "forms/searchdlg.h"

#include "forms/formutil.h"
#include "mail/msutils.h"
#include "platform/os/registry.h"
#include "platform/ui/qtext.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include <algorithm>

TSearchDlg *SearchDlg = nullptr;

std::vector<std::string> ReadRecentSearches()
{
    std::vector<std::string> out;
    const os::RegistryStore store = os::RegistryStore::ForUser();
    // A missing or empty value is skipped and does not end the list, so a gap in the store loses
    // none of the texts after it.
    for (std::size_t i = 0; i < kSearchMRUMax; ++i)
        if (auto v = store.Read(kSearchMRUKey, std::to_string(i + 1)); v && !v->empty())
            out.push_back(*v);
    return out;
}

void AddRecentSearch(const std::string &Text)
{
    if (Text.empty())
        return;
    std::vector<std::string> list = ReadRecentSearches();
    // Takes out each entry equal to Text but for letter case, so the new spelling replaces the
    // old: with "Lunch" and "Rent" stored, adding "rent" gives "rent", "Lunch".
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const std::string &s) { return txt::SameText(s, Text); }),
               list.end());
    list.insert(list.begin(), Text);
    if (list.size() > kSearchMRUMax)
        list.resize(kSearchMRUMax);
    const os::RegistryStore store = os::RegistryStore::ForUser();
    // Every place is gone through, also those beyond the end of the list; these are removed so
    // that no older text stays behind in them.
    for (std::size_t i = 0; i < kSearchMRUMax; ++i) {
        const std::string name = std::to_string(i + 1);
        if (i < list.size())
            store.Write(kSearchMRUKey, name, list[i]);
        else
            store.Remove(kSearchMRUKey, name);
    }
}

TSearchDlg::TSearchDlg(QWidget *parent) : QDialog(parent)
{
    setObjectName("SearchDlg");
    setWindowTitle("Search Messages");
    auto *layout = new QVBoxLayout(this);
    auto *label = new QLabel("Text to search for:", this);
    label->setObjectName("Label1");
    layout->addWidget(label);
    SearchText = new QComboBox(this);
    SearchText->setObjectName("SearchText");
    SearchText->setEditable(true);
    SearchText->setInsertPolicy(QComboBox::NoInsert);
    // The recent searches that begin as the typed text does, letter case
    // aside, are offered in a list under the box; what was typed stays as
    // typed unless the user picks one. (A completer of the box itself would
    // also replace the text on Enter, or when the box loses the focus, with
    // a recent search that differs from it only in letter case.)
    SearchText->setCompleter(nullptr);
    auto *offer = new QCompleter(SearchText->model(), this);
    offer->setObjectName("RecentSearches");
    offer->setCompletionMode(QCompleter::PopupCompletion);
    offer->setCaseSensitivity(Qt::CaseInsensitive);
    QLineEdit *edit = SearchText->lineEdit();
    offer->setWidget(edit);
    // textEdited comes from the user's typing and not from setText, so neither FormShow nor a
    // picked suggestion opens the list again.
    connect(edit, &QLineEdit::textEdited, offer, [offer](const QString &typed) {
        offer->setCompletionPrefix(typed);
        if (typed.isEmpty() || offer->completionCount() == 0)
            offer->popup()->hide();
        else
            offer->complete();
    });
    connect(offer, qOverload<const QString &>(&QCompleter::activated), edit, &QLineEdit::setText);
    label->setBuddy(SearchText);
    layout->addWidget(SearchText);

    GroupBox1 = new QGroupBox("Options", this);
    GroupBox1->setObjectName("GroupBox1");
    auto *g = new QVBoxLayout(GroupBox1);
    auto choice = [&](const char *name, const char *caption) {
        auto *b = new QRadioButton(caption, GroupBox1);
        b->setObjectName(name);
        g->addWidget(b);
        return b;
    };
    RadioButton1 = choice("RadioButton1", "Search \"Subjects\"");
    RadioButton2 = choice("RadioButton2", "Search \"Names\"");
    RadioButton3 = choice("RadioButton3", "Search Messages");
    // The radio buttons share GroupBox1 as parent, so Qt keeps one of them checked at a time;
    // SearchIn relies on this when it takes "neither of the other two" as names.
    RadioButton1->setChecked(true);
    AllFolders = new QCheckBox("Search All Folders", GroupBox1);
    AllFolders->setObjectName("AllFolders");
    g->addWidget(AllFolders);
    layout->addWidget(GroupBox1);

    AddOKCancelRow(this, layout, OKBtn, CancelBtn);
    connect(OKBtn, &QPushButton::clicked, this, &TSearchDlg::OKBtnClick);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
}

std::string TSearchDlg::Text() const { return ui::FromQ(SearchText->currentText()); }

TSearchIn TSearchDlg::SearchIn() const
{
    return RadioButton3->isChecked()   ? TSearchIn::Messages
           : RadioButton1->isChecked() ? TSearchIn::Subjects
                                       : TSearchIn::Names;
}

void TSearchDlg::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // A spontaneous event comes from the window system, for instance when a minimised window is
    // restored; the list and the focus are then left alone.
    if (!event->spontaneous())
        FormShow();
}

void TSearchDlg::FormShow()
{
    // clear() empties the edit text too, and the first item added to an empty box can become its
    // text, so the text is taken first and put back last.
    const QString text = SearchText->currentText();
    SearchText->clear();
    for (const std::string &s : ReadRecentSearches())
        SearchText->addItem(ui::ToQ(s));
    SearchText->setEditText(text);
    SearchText->setFocus();
}

void TSearchDlg::OKBtnClick()
{
    AddRecentSearch(Text());
    accept();
}
