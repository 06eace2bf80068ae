#pragma once
// The Options dialog: edits the coding parameters the main window keeps for saving.
#include <QDialog>

#include "codec/klJLSGlobal.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

class TfrmOptions : public QDialog {
    Q_OBJECT
public:
    explicit TfrmOptions(QWidget* parent = nullptr);

    QLabel* lbl3;
    QComboBox* cbb1;
    QCheckBox* chkComp;
    QLabel* lbl2;
    QLineEdit* edtComp;
    QCheckBox* chkR;
    QLabel* lblReset;
    QLineEdit* edtRESET;
    QCheckBox* chkDefaultT;
    QLabel* lblT1;
    QLineEdit* edtT1;
    QLabel* lblT2;
    QLineEdit* edtT2;
    QLabel* lblT3;
    QLineEdit* edtT3;
    QPushButton* bClose;

    void FormCreate();
    void chkCompClick();
    void chkDefaultTClick();
    void chkRClick();

protected:
    // Escape must not close the dialog.
    void keyPressEvent(QKeyEvent* event) override;
};

// The dialog while ShowOptionsDialog shows it, else null.
extern TfrmOptions* frmOptions;

// Shows the dialog on record. Closed with its Close button, the values go back into record,
// one field after the other, so a text that is not an integer (EConvertError) leaves the
// fields before it updated and the rest as they were.
void ShowOptionsDialog(TklJlsParameters& record);
