#include "forms/aboutbox.h"

TAboutBox *AboutBox = nullptr;

TAboutBox::TAboutBox(QWidget *parent) : QDialog(parent) { setObjectName("AboutBox"); }
