/*
 * Lets the user pick a day and a minute with two sliders and shows the choice as text. FormShow
 * sets sliders and texts to the present moment, and the slider slots rewrite the texts as the
 * sliders move. Chosen reads the moment back from SendDateText and the time label, not from the
 * sliders, so code that moves a slider must keep its text in step.
 */
#include "forms/sendwhen.h"

#include "forms/formutil.h"
#include "forms/sendwhenlogic.h"
#include "platform/os/clock.h"
#include "platform/os/datetime.h"
#include "platform/ui/qtext.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QSlider>
#include <QVBoxLayout>

TSendWhen *SendWhen = nullptr;

TSendWhen::TSendWhen(QWidget *parent) : QDialog(parent)
{
    setObjectName("SendWhen");
    setWindowTitle("Send Message When?");
    auto *layout = new QVBoxLayout(this);
    auto *grid = new QGridLayout;
    auto bold = [this](const char *name) {
        auto *l = new QLabel(this);
        l->setObjectName(name);
        QFont f = l->font();
        f.setBold(true);
        l->setFont(f);
        return l;
    };
    auto slider = [this](const char *name, int max, int tick) {
        auto *s = new QSlider(Qt::Horizontal, this);
        s->setObjectName(name);
        s->setRange(0, max);
        s->setTickInterval(tick);
        s->setTickPosition(QSlider::TicksBelow);
        return s;
    };
    OnDate = bold("OnDate");
    AtTime = bold("AtTime");
    TrackBar1 = slider("TrackBar1", 365, 10);
    // The minutes 0 to 1439 cover one day (24 * 60 = 1440 values), with a tick at each full hour.
    TrackBar2 = slider("TrackBar2", 1439, 60);
    grid->addWidget(new QLabel("On:", this), 0, 0);
    grid->addWidget(OnDate, 0, 1);
    grid->addWidget(TrackBar1, 1, 0, 1, 2);
    grid->addWidget(new QLabel("At:", this), 2, 0);
    grid->addWidget(AtTime, 2, 1);
    grid->addWidget(TrackBar2, 3, 0, 1, 2);
    layout->addLayout(grid);

    AddOKCancelRow(this, layout, OKBtn, CancelBtn);
    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);

    connect(TrackBar1, &QSlider::valueChanged, this, &TSendWhen::TrackBar1Change);
    connect(TrackBar2, &QSlider::valueChanged, this, &TSendWhen::TrackBar2Change);
}

std::string TSendWhen::AtTimeText() const { return ui::FromQ(AtTime->text()); }

bool TSendWhen::Chosen(double &moment) const
{
    return ChosenMoment(SendDateText, AtTimeText(), moment);
}

void TSendWhen::showEvent(QShowEvent *event)
{
    if (!event->spontaneous())
        FormShow();
    QDialog::showEvent(event);
}

void TSendWhen::FormShow()
{
    const double now = os::CurrentClock().Now();
    // The day bar starts at today, so the date shown is the date chosen.
    {
        // TrackBar1Change is kept from running here. The texts are set below from the single clock
        // reading above, which also works when the slider already stands at 0 and would send no
        // signal.
        QSignalBlocker hold(TrackBar1);
        TrackBar1->setValue(0);
    }
    SendDateText = os::ShortDateText(now);
    OnDate->setText(ui::ToQ(os::LongDateText(now)));
    {
        QSignalBlocker hold(TrackBar2);
        TrackBar2->setValue(MinuteOfDay(now));
    }
    AtTime->setText(ui::ToQ(MinuteText(MinuteOfDay(now))));
}

void TSendWhen::TrackBar1Change()
{
    const double day = SendDateFor(os::CurrentClock().Now(), TrackBar1->value());
    // The short form is the one Chosen parses; the long form in OnDate is for reading only.
    SendDateText = os::ShortDateText(day);
    OnDate->setText(ui::ToQ(os::LongDateText(day)));
}

void TSendWhen::TrackBar2Change() { AtTime->setText(ui::ToQ(MinuteText(TrackBar2->value()))); }
