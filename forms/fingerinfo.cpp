#include "forms/fingerinfo.h"

TFingerInfo *FingerInfo = nullptr;

TFingerInfo::TFingerInfo(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setObjectName("FingerInfo");
}
