#include "forms/sendwhen.h"

TSendWhen *SendWhen = nullptr;

TSendWhen::TSendWhen(QWidget *parent) : QDialog(parent) { setObjectName("SendWhen"); }
