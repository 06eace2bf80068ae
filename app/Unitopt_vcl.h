#pragma once
// The Options dialog: edits the coding parameters the main window keeps for saving.
#include <QDialog>

#include "bridge/klJLSHelper.h"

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
    void bCloseClick();

    // The MAXVAL of the picture the values are for (255 when it is 0): it bounds NEAR, RESET
    // and the thresholds, and gives the defaults shown.
    int32_t MAXVAL() const { return FMAXVAL; }
    void SetMAXVAL(int32_t value);

    // Reads every field into record; on bad values leaves record alone, names the fields in
    // problem and gives the first bad edit.
    bool ReadValues(TklJlsParameters& record, QString& problem, QWidget*& culprit) const;
    // What Close accepted.
    const TklJlsParameters& Values() const { return FValues; }

private:
    // The thresholds the defaults resolve to for MAXVAL and the NEAR in its edit.
    void ShowDefaultThresholds();

    int32_t FMAXVAL = 255;
    TklJlsParameters FValues{};
    friend void ShowOptionsDialog(TklJlsParameters& record, QWidget* owner);
};

// The dialog while ShowOptionsDialog shows it, else null.
extern TfrmOptions* frmOptions;

// Shows the dialog on record (its Custom.MAXVAL being the picture's, 0 for 255), centred on
// owner. Close checks every field and stores them all only when all are valid; on a bad value
// it says which field and the dialog stays open with the user's edits. Closed any other way,
// record is unchanged. Each tick box is ticked when its values are the defaults in force: NEAR
// 0, RESET 64 (or 0), and thresholds that are 0 or what the defaults resolve to, shown greyed.
void ShowOptionsDialog(TklJlsParameters& record, QWidget* owner = nullptr);
