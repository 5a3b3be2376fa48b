// "Search Messages": the text to search for, with the recent searches to
// choose from, what to search (subjects, names or whole messages) and
// whether every folder is searched. The main window's search command shows
// it modally and reads SearchText, RadioButton1, RadioButton3 and
// AllFolders after OK. The choices keep their state between showings.
//
// The recent searches ("MRU Searches" in the registry store, values "1",
// newest, to "10") hold at most 10 texts; OK puts the text at the top.
#pragma once

#include "app/search.h"

#include <QDialog>

#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QPushButton;
class QRadioButton;

inline constexpr const char *kSearchMRUKey = "\\Software\\Fenwhistle\\tarrow\\MRU Searches";
inline constexpr std::size_t kSearchMRUMax = 10;

// The recent searches, newest first.
std::vector<std::string> ReadRecentSearches();
// Puts Text at the top (an entry equal to it, letter case not
// distinguished, moves there); the list keeps at most 10. An empty text is
// not stored.
void AddRecentSearch(const std::string &Text);

class TSearchDlg : public QDialog {
    Q_OBJECT
public:
    explicit TSearchDlg(QWidget *parent = nullptr);

    QComboBox *SearchText = nullptr; // "Text to search for:"
    QGroupBox *GroupBox1 = nullptr;  // "Options"
    QRadioButton *RadioButton1 = nullptr, *RadioButton2 = nullptr, *RadioButton3 = nullptr;
    QCheckBox *AllFolders = nullptr;
    QPushButton *OKBtn = nullptr, *CancelBtn = nullptr;

    // The text to search for, and where (RadioButton1: subjects,
    // RadioButton3: whole messages, else names).
    std::string Text() const;
    TSearchIn SearchIn() const;

public Q_SLOTS:
    // The focus to SearchText, whose list becomes the recent searches.
    void FormShow();
    // The text to the top of the recent searches; closes with OK.
    void OKBtnClick();

protected:
    void showEvent(QShowEvent *event) override;
};

extern TSearchDlg *SearchDlg;
