#include "forms/attachdlg.h"

TAttachDlg *AttachDlg = nullptr;

TAttachDlg::TAttachDlg(QWidget *parent) : QDialog(parent) { setObjectName("AttachDlg"); }
