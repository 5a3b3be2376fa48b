#include "forms/editform.h"

TEditForm *EditForm = nullptr;

TEditForm::TEditForm(QWidget *parent) : QDialog(parent) { setObjectName("EditForm"); }
