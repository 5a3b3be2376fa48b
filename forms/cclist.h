// "CC/BCC Lists": the copy and blind-copy recipients of the composition in
// progress, one address a line. The composer shows it modally, appends to
// the CC list and loads and stores both; Cancel puts both lists back as
// they were when the dialog was shown.
#pragma once

#include <QDialog>

#include <string>
#include <vector>

class QPlainTextEdit;
class QPushButton;

class TCCList : public QDialog {
    Q_OBJECT
public:
    explicit TCCList(QWidget *parent = nullptr);

    QPlainTextEdit *CC = nullptr, *BCC = nullptr;
    QPushButton *OKBtn = nullptr, *CancelBtn = nullptr;

    std::vector<std::string> CCLines() const;
    std::vector<std::string> BCCLines() const;
    void SetCCLines(const std::vector<std::string> &lines);
    void SetBCCLines(const std::vector<std::string> &lines);
    void AddCC(const std::string &line);
    void Clear();

public Q_SLOTS:
    void CancelBtnClick();

protected:
    void showEvent(QShowEvent *event) override;
    void reject() override;

private:
    std::vector<std::string> shownCC_, shownBCC_;
};

extern TCCList *CCList;
