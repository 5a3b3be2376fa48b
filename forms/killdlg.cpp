/*
 * Asks one two-way question, address or domain, and returns the answer as an optional bool. The
 * constructor builds the choices; AskKillScope shows the one global dialog and reads the checked
 * button only after OK.
 */
#include "forms/killdlg.h"

#include "forms/formutil.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

TKillDlg *KillDlg = nullptr;

TKillDlg::TKillDlg(QWidget *parent) : QDialog(parent)
{
    setObjectName("KillDlg");
    setWindowTitle("Add To Kill List");
    auto *layout = new QVBoxLayout(this);
    GroupBox1 = new QGroupBox("Options", this);
    GroupBox1->setObjectName("GroupBox1");
    auto *g = new QVBoxLayout(GroupBox1);
    // Builds one radio button with its note beneath, storing the note's label through the
    // reference parameter. Both buttons share GroupBox1 as parent, which makes them exclude each
    // other.
    auto choice = [&](const char *name, const char *caption, const char *labelName,
                      const char *note, QLabel *&label) {
        auto *b = new QRadioButton(caption, GroupBox1);
        b->setObjectName(name);
        g->addWidget(b);
        label = new QLabel(note, GroupBox1);
        label->setObjectName(labelName);
        label->setIndent(20);
        g->addWidget(label);
        return b;
    };
    RadioButton1 = choice("RadioButton1", "Add Complete Address", "Label1",
                          "(Blocks mail from selected user ID only)", Label1);
    RadioButton2 = choice("RadioButton2", "Add Domain Name", "Label2",
                          "(Blocks all mail from selected domain)", Label2);
    // With one button checked from the start, an unchecked RadioButton2 must mean the complete
    // address, which DomainOnly relies on.
    RadioButton2->setChecked(true);
    layout->addWidget(GroupBox1);

    AddOKCancelRow(this, layout, OKBtn, CancelBtn);
    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
}

bool TKillDlg::DomainOnly() const { return RadioButton2->isChecked(); }

std::optional<bool> AskKillScope()
{
    if (!KillDlg || KillDlg->exec() != QDialog::Accepted)
        return std::nullopt;
    return KillDlg->DomainOnly();
}
