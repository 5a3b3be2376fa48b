#include "forms/mailaccounts.h"

TMailAccounts *MailAccounts = nullptr;

TMailAccounts::TMailAccounts(QWidget *parent) : QDialog(parent) { setObjectName("MailAccounts"); }
