// "Send Message When?": the day (today up to 365 days ahead) and the minute
// of that day at which a message is to be sent. The composer's send-later
// command shows it modally and, after OK, reads SendDateText and the
// AtTime text joined by a blank. It is shown starting at today and the
// current time each time.
#pragma once

#include <QDialog>

#include <string>

class QLabel;
class QPushButton;
class QSlider;

class TSendWhen : public QDialog {
    Q_OBJECT
public:
    explicit TSendWhen(QWidget *parent = nullptr);

    QSlider *TrackBar1 = nullptr; // day offset from today, 0-365
    QSlider *TrackBar2 = nullptr; // minute of the day, 0-1439
    QLabel *OnDate = nullptr, *AtTime = nullptr;
    QPushButton *OKBtn = nullptr, *CancelBtn = nullptr;
    // The chosen date in the short date format.
    std::string SendDateText;

    std::string AtTimeText() const;
    // The moment chosen; false when the texts name none.
    bool Chosen(double &moment) const;

public Q_SLOTS:
    void FormShow();
    void TrackBar1Change();
    void TrackBar2Change();

protected:
    void showEvent(QShowEvent *event) override;
};

extern TSendWhen *SendWhen;
