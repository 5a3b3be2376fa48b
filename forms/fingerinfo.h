// "Finger Information": the finger window. Modeless, on top of other
// windows, without title-bar buttons. Its finger client Finger1 writes the
// answer into Terminal; the window empties Terminal whenever it closes, and
// closes itself when the query is cancelled or fails (the caller reports
// the error).
#pragma once

#include "mail/finger.h"

#include <QWidget>

#include <memory>
#include <string>

class QPlainTextEdit;
class QPushButton;
class TWindowLink;

class TFingerInfo : public QWidget {
    Q_OBJECT
public:
    explicit TFingerInfo(QWidget *parent = nullptr);
    ~TFingerInfo() override;

    QPlainTextEdit *Terminal = nullptr;
    QPushButton *OKBtn = nullptr;
    ms::TFinger Finger1;

    static constexpr const char *kNotSupported = "Finger not supported on remote server";

    // The main window's "Finger Sender" command on the NAME field of the
    // current message: holds the busy lock, queries the bare address with
    // OKBtn disabled while the window shows the answer, and releases both
    // in every case. The window's Abort cancels the query. A socket failure
    // shows "Finger not supported on remote server"; an EFingerError (a
    // name without "@", a time-out) passes on to the caller.
    void FingerSender(const std::string &Name, TWindowLink &Window);

public Q_SLOTS:
    void OKBtnClick();
    void FormClose();
    void Finger1Canceled();
    void Finger1Error();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    std::unique_ptr<ms::TFingerTerminal> terminal_;
};

extern TFingerInfo *FingerInfo;
