#include "forms/getpass.h"

TGetPass *GetPass = nullptr;

TGetPass::TGetPass(QWidget *parent) : QDialog(parent) { setObjectName("GetPass"); }
