#include "forms/cclist.h"

TCCList *CCList = nullptr;

TCCList::TCCList(QWidget *parent) : QDialog(parent) { setObjectName("CCList"); }
