#include "forms/sndmailform.h"

TSndMailForm *SndMailForm = nullptr;

TSndMailForm::TSndMailForm(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setObjectName("SndMailForm");
}
