#include "forms/killdlg.h"

TKillDlg *KillDlg = nullptr;

TKillDlg::TKillDlg(QWidget *parent) : QDialog(parent) { setObjectName("KillDlg"); }
