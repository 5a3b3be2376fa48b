/*
 * Builds a bare Qt dialog that carries only its object name.
 */
#include "forms/passworddlg.h"

TPasswordDlg *PasswordDlg = nullptr;

TPasswordDlg::TPasswordDlg(QWidget *parent) : QDialog(parent) { setObjectName("PasswordDlg"); }
