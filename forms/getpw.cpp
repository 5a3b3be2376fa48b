#include "forms/getpw.h"

TGetPw *GetPw = nullptr;

TGetPw::TGetPw(QWidget *parent) : QDialog(parent) { setObjectName("GetPw"); }
