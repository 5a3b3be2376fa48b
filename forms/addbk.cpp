#include "forms/addbk.h"

TAddBk *AddBk = nullptr;

TAddBk::TAddBk(QWidget *parent) : QDialog(parent) { setObjectName("AddBk"); }
