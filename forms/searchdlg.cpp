#include "forms/searchdlg.h"

TSearchDlg *SearchDlg = nullptr;

TSearchDlg::TSearchDlg(QWidget *parent) : QDialog(parent) { setObjectName("SearchDlg"); }
