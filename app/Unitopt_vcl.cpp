/*
 * Lets the user edit a TklJlsParameters record in a modal dialog and hands the values back once
 * they all pass the checks. ShowOptionsDialog fills the edits, sets the MAXVAL and then ticks the
 * boxes, whose toggled handlers grey the edits and fill in defaults. Close runs ReadValues on a
 * copy of FValues; a good copy replaces FValues and ends the dialog with result 1, on which
 * ShowOptionsDialog copies it to the caller's record. FMAXVAL feeds both the defaults shown and
 * the limits checked, so it must be set before the boxes are ticked.
 */
#include "Unitopt_vcl.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <algorithm>
#include <memory>

#include "Controls.h"
#include "Messages.h"
#include "StrToInt.h"
#include "bridge/klJLSHelper.h"

TfrmOptions* frmOptions = nullptr;

namespace {

// RESET as the codec takes it when none is given.
constexpr int32_t DefaultRESET = 64;

// Makes a named control at a fixed place. The parent given to the constructor owns the control, so
// the pointers kept in the dialog are not deleted by hand.
template <typename T>
T* Place(QWidget* parent, const char* name, int left, int top, int width, int height)
{
    auto* control = new T(parent);
    control->setObjectName(QString::fromLatin1(name));
    control->setGeometry(left, top, width, height);
    return control;
}

}  // namespace

TfrmOptions::TfrmOptions(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmOptions"));
    setWindowTitle(QStringLiteral("Options"));
    // CustomizeWindowHint drops the default title bar buttons, so each one wanted is named here.
    // Closing from the title bar rejects the dialog with result 0, which leaves the caller's
    // record as it was.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(409, 252);
    setFont(FormFont());
    QPalette colours = palette();
    colours.setColor(QPalette::Window, colours.color(QPalette::Button));
    setPalette(colours);

    lbl3 = Place<QLabel>(this, "lbl3", 8, 8, 233, 22);
    lbl3->setText(QStringLiteral("Interleaved Mode for Colour Images"));
    lbl3->setWordWrap(true);
    lbl3->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    cbb1 = Place<QComboBox>(this, "cbb1", 8, 31, 233, 21);
    cbb1->setEditable(false);
    // The order of the items matters: the index is stored as InterleavedMode, and the codec bridge
    // takes 0 to mean plane by plane.
    cbb1->addItems({QStringLiteral("Plane Interleaved Mode"), QStringLiteral("Line Interleaved Mode"),
                    QStringLiteral("Sample Interleaved Mode")});
    cbb1->setCurrentIndex(0);
    chkComp = Place<QCheckBox>(this, "chkComp", 8, 77, 149, 17);
    chkComp->setText(QStringLiteral("Lossless Compression"));
    lbl2 = Place<QLabel>(this, "lbl2", 8, 99, 53, 13);
    lbl2->setText(QStringLiteral("Error Value"));
    edtComp = Place<QLineEdit>(this, "edtComp", 77, 96, 80, 21);
    chkR = Place<QCheckBox>(this, "chkR", 8, 129, 149, 17);
    chkR->setText(QStringLiteral("Use default RESET value"));
    lblReset = Place<QLabel>(this, "lblReset", 8, 154, 28, 13);
    lblReset->setText(QStringLiteral("Reset"));
    edtRESET = Place<QLineEdit>(this, "edtRESET", 77, 151, 80, 21);
    chkDefaultT = Place<QCheckBox>(this, "chkDefaultT", 232, 74, 169, 24);
    chkDefaultT->setText(QStringLiteral("Use defaut thresold values"));
    lblT1 = Place<QLabel>(this, "lblT1", 230, 103, 12, 13);
    lblT1->setText(QStringLiteral("T1"));
    edtT1 = Place<QLineEdit>(this, "edtT1", 291, 99, 61, 21);
    lblT2 = Place<QLabel>(this, "lblT2", 230, 128, 12, 13);
    lblT2->setText(QStringLiteral("T2"));
    edtT2 = Place<QLineEdit>(this, "edtT2", 291, 124, 61, 21);
    lblT3 = Place<QLabel>(this, "lblT3", 232, 155, 12, 13);
    lblT3->setText(QStringLiteral("T3"));
    edtT3 = Place<QLineEdit>(this, "edtT3", 291, 151, 61, 21);
    bClose = Place<QPushButton>(this, "bClose", 316, 209, 75, 25);
    bClose->setText(QStringLiteral("Close"));
    // No default button: Enter closes nothing.
    bClose->setAutoDefault(false);
    bClose->setDefault(false);

    // Labels size themselves to their text, and a check box grows to show its caption when the
    // font that stands in for Tahoma is wider; neither moves.
    for (QLabel* label : {lbl2, lblReset, lblT1, lblT2, lblT3})
        label->adjustSize();
    for (QCheckBox* box : {chkComp, chkR, chkDefaultT})
        box->resize(std::max(box->width(), box->sizeHint().width()), box->height());

    // Each call puts the second control right after the first, so the chain has to be built in
    // this order: T3 back to T1, then the boxes and edits down to Close.
    setTabOrder(edtT3, edtT2);
    setTabOrder(edtT2, edtT1);
    setTabOrder(edtT1, chkDefaultT);
    setTabOrder(chkDefaultT, edtRESET);
    setTabOrder(edtRESET, chkR);
    setTabOrder(chkR, edtComp);
    setTabOrder(edtComp, chkComp);
    setTabOrder(chkComp, cbb1);
    setTabOrder(cbb1, bClose);
    edtT3->setFocus();

    // toggled, not clicked: the handlers also run when a box is checked from code.
    connect(chkComp, &QCheckBox::toggled, this, [this] { chkCompClick(); });
    connect(chkDefaultT, &QCheckBox::toggled, this, [this] { chkDefaultTClick(); });
    connect(chkR, &QCheckBox::toggled, this, [this] { chkRClick(); });
    connect(bClose, &QPushButton::clicked, this, [this] { bCloseClick(); });
    // The default thresholds depend on NEAR, so they follow the Error Value as it changes.
    // textChanged also fires on setText, so ticking chkComp, which writes 0 here, refreshes them
    // too.
    connect(edtComp, &QLineEdit::textChanged, this, [this] {
        if (chkDefaultT->isChecked())
            ShowDefaultThresholds();
    });

    // Runs last because it writes to the edits. chkDefaultT is still unticked, so the handler
    // above does not replace these starting values.
    FormCreate();
}

void TfrmOptions::FormCreate()
{
    edtComp->setText(QStringLiteral("0"));
    edtRESET->setText(QStringLiteral("64"));
    edtT1->setText(QStringLiteral("3"));
    edtT2->setText(QStringLiteral("7"));
    edtT3->setText(QStringLiteral("21"));
}

// Takes 0 or a negative value as 255. The threshold edits are rewritten only while their box is
// ticked, so numbers typed by the user survive a change of MAXVAL.
void TfrmOptions::SetMAXVAL(int32_t value)
{
    FMAXVAL = value > 0 ? value : 255;
    if (chkDefaultT->isChecked())
        ShowDefaultThresholds();
}

void TfrmOptions::ShowDefaultThresholds()
{
    bool ok = false;
    // Half-typed, negative or too large text counts as NEAR 0, so that the greyed edits still show
    // usable numbers while the user types; ReadValues is what reports the bad value.
    int32_t near = edtComp->text().toInt(&ok);
    if (!ok || near < 0 || near > std::min(255, FMAXVAL / 2))
        near = 0;
    // Zeros ask ResolveThresholds to fill in the defaults.
    int32_t t1 = 0, t2 = 0, t3 = 0;
    ResolveThresholds(FMAXVAL, near, t1, t2, t3);
    edtT1->setText(QString::number(t1));
    edtT2->setText(QString::number(t2));
    edtT3->setText(QString::number(t3));
}

// NEAR 0 is what makes the coding lossless, so ticking forces it and locks the edit. Unticking
// leaves the 0 in place as a starting point.
void TfrmOptions::chkCompClick()
{
    if (chkComp->isChecked())
        edtComp->setText(QStringLiteral("0"));
    edtComp->setEnabled(!chkComp->isChecked());
}

// Ticking overwrites whatever thresholds were typed. Unticking keeps the resolved numbers in the
// edits, now open to change.
void TfrmOptions::chkDefaultTClick()
{
    if (chkDefaultT->isChecked())
        ShowDefaultThresholds();
    const bool enabled = !chkDefaultT->isChecked();
    edtT1->setEnabled(enabled);
    edtT2->setEnabled(enabled);
    edtT3->setEnabled(enabled);
}

void TfrmOptions::chkRClick()
{
    if (chkR->isChecked())
        edtRESET->setText(QString::number(DefaultRESET));
    edtRESET->setEnabled(!chkR->isChecked());
}

// Works in three steps: parse the edits, check the ranges, and store only if no problem was
// collected. Since record is written at the very end, a failed call cannot leave it half changed.
bool TfrmOptions::ReadValues(TklJlsParameters& record, QString& problem, QWidget*& culprit) const
{
    QStringList problems;
    culprit = nullptr;
    // Collects every message but keeps only the first edit complained about, which is where
    // bCloseClick puts the focus.
    auto complain = [&](QWidget* edit, const QString& text) {
        problems << text;
        if (!culprit)
            culprit = edit;
    };
    // Parses one edit. On refused text value keeps what it had, and the false result keeps the
    // range checks below from judging it.
    auto read = [&](QLineEdit* edit, const char* field, int32_t& value) {
        try {
            value = StrToInt(edit->text());
            return true;
        } catch (const EConvertError& error) {
            complain(edit,
                     QStringLiteral("%1: %2").arg(QString::fromLatin1(field), QString::fromStdString(error.what())));
            return false;
        }
    };
    const bool defaults = chkDefaultT->isChecked();
    int32_t t1 = 0, t2 = 0, t3 = 0, reset = 0, near = 0;
    bool thresholdsRead = defaults;
    if (!defaults) {
        // All three are read, so that every refused one is reported.
        const bool t1Read = read(edtT1, "T1", t1);
        const bool t2Read = read(edtT2, "T2", t2);
        const bool t3Read = read(edtT3, "T3", t3);
        thresholdsRead = t1Read && t2Read && t3Read;
    }
    // These two are read even when greyed, because the handlers have put 64 and 0 there as real
    // values.
    const bool resetRead = read(edtRESET, "Reset", reset);
    const bool nearRead = read(edtComp, "Error Value", near);

    // NEAR may be at most half of MAXVAL and no more than 255: MAXVAL 255 gives 127, MAXVAL 4095
    // gives 255 and MAXVAL 1 allows only 0.
    const int32_t nearLimit = std::min(255, FMAXVAL / 2);
    const bool nearValid = nearRead && near >= 0 && near <= nearLimit;
    if (nearRead && !nearValid)
        complain(edtComp, QStringLiteral("Error Value (NEAR) must lie between 0 and %1 for MAXVAL %2: got %3")
                              .arg(nearLimit)
                              .arg(FMAXVAL)
                              .arg(near));
    // The upper limit grows with the sample range but is at least 255, so MAXVAL 15 still allows
    // 255 and MAXVAL 4095 allows 4095.
    const int32_t resetLimit = std::max(255, FMAXVAL);
    if (resetRead && reset != 0 && (reset < 3 || reset > resetLimit))
        complain(edtRESET, QStringLiteral("Reset must lie between 3 and %1, or be 0 for the default: got %2")
                               .arg(resetLimit)
                               .arg(reset));
    // Defaults are stored as zeros, not as the numbers shown, so they are worked out afresh for
    // the MAXVAL and NEAR in use. Typed thresholds are checked only once NEAR is valid, since it
    // sets the lowest T1.
    if (defaults) {
        t1 = t2 = t3 = 0;
    } else if (thresholdsRead && nearValid) {
        // Checked as the codec takes them: zeros become its defaults for this MAXVAL and NEAR.
        int32_t r1 = t1, r2 = t2, r3 = t3;
        ResolveThresholds(FMAXVAL, near, r1, r2, r3);
        struct Check {
            QLineEdit* edit;
            const char* name;
            int32_t given, resolved, low;
            const char* lowName;
        };
        // Each threshold must reach the resolved one before it, which keeps NEAR < T1 <= T2 <= T3
        // <= MAXVAL. With NEAR 2, a T1 of 2 is refused because its low is 3; with T1 12, a T2 of
        // 10 is refused.
        const Check checks[] = {{edtT1, "T1", t1, r1, near + 1, "NEAR + 1"},
                                {edtT2, "T2", t2, r2, r1, "T1"},
                                {edtT3, "T3", t3, r3, r2, "T2"}};
        for (const Check& c : checks) {
            if (c.given < 0 || c.resolved < c.low || c.resolved > FMAXVAL)
                complain(c.edit, QStringLiteral("%1 must lie between %2 (%3) and MAXVAL (%4), or be 0 for the default: "
                                                "got %5")
                                     .arg(QString::fromLatin1(c.name), QString::fromLatin1(c.lowName))
                                     .arg(c.low)
                                     .arg(FMAXVAL)
                                     .arg(c.given == 0 ? QStringLiteral("0, which is %1 here").arg(c.resolved)
                                                       : QString::number(c.given)));
        }
    }
    if (!problems.isEmpty()) {
        problem = problems.join(u'\n');
        return false;
    }
    // Only the fields this dialog edits are written; the size, components and MAXVAL in record
    // stay as the caller had them.
    record.Custom.T1 = t1;
    record.Custom.T2 = t2;
    record.Custom.T3 = t3;
    record.Custom.RESET = reset;
    record.AllowedLossyError = near;
    record.InterleavedMode = cbb1->currentIndex();
    return true;
}

void TfrmOptions::bCloseClick()
{
    // Starts from FValues so that fields without a control pass through unchanged.
    TklJlsParameters record = FValues;
    QString problem;
    QWidget* culprit = nullptr;
    if (!ReadValues(record, problem, culprit)) {
        ShowMessage(QStringLiteral("The options were not stored:\n") + problem);
        if (culprit) {
            culprit->setFocus();
            if (auto* edit = qobject_cast<QLineEdit*>(culprit))
                edit->selectAll();
        }
        return;
    }
    // Must be stored before the dialog ends, as ShowOptionsDialog reads Values() as soon as exec
    // returns 1.
    FValues = record;
    done(1);
}

void ShowOptionsDialog(TklJlsParameters& record, QWidget* owner)
{
    const auto dialog = std::make_unique<TfrmOptions>(owner);
    frmOptions = dialog.get();
    // Declared after dialog, so it is destroyed first: frmOptions is null again before the dialog
    // it pointed to is deleted, also when an exception leaves the function.
    struct Forget {
        ~Forget() { frmOptions = nullptr; }
    } forget;

    dialog->FValues = record;
    dialog->edtT1->setText(QString::number(record.Custom.T1));
    dialog->edtT2->setText(QString::number(record.Custom.T2));
    dialog->edtT3->setText(QString::number(record.Custom.T3));
    dialog->edtRESET->setText(QString::number(record.Custom.RESET));
    dialog->edtComp->setText(QString::number(record.AllowedLossyError));
    dialog->cbb1->setCurrentIndex(record.InterleavedMode);
    // Has to come before the boxes are ticked, because their handlers compute defaults from
    // FMAXVAL. chkDefaultT is still unticked here, so the thresholds just filled in are kept.
    dialog->SetMAXVAL(record.Custom.MAXVAL);
    // The boxes say which values are the defaults in force.
    int32_t t1 = 0, t2 = 0, t3 = 0;
    ResolveThresholds(dialog->MAXVAL(), std::max(record.AllowedLossyError, 0), t1, t2, t3);
    const bool zeros = record.Custom.T1 == 0 && record.Custom.T2 == 0 && record.Custom.T3 == 0;
    const bool resolved = record.Custom.T1 == t1 && record.Custom.T2 == t2 && record.Custom.T3 == t3;
    // An unticked box set to false emits no signal, which is right here: the edits are already
    // enabled and hold the record's own numbers.
    dialog->chkDefaultT->setChecked(zeros || resolved);
    dialog->chkComp->setChecked(record.AllowedLossyError == 0);
    // A RESET of 0 is shown as 64, because ticking the box rewrites the edit, and Close then
    // stores 64.
    dialog->chkR->setChecked(record.Custom.RESET == DefaultRESET || record.Custom.RESET == 0);

    // Centred on the window it belongs to, or on the screen without one.
    const QWidget* centre = owner ? owner->window() : nullptr;
    // Subtracting the dialog's own centre turns a centre point into a top left corner: at 409 by
    // 252 that centre is (204, 125), so an owner centred at (800, 500) puts the dialog at (596,
    // 375).
    if (centre && centre->isVisible())
        dialog->move(centre->frameGeometry().center() - dialog->rect().center());
    else if (const QScreen* screen = QGuiApplication::primaryScreen())
        dialog->move(screen->availableGeometry().center() - dialog->rect().center());
    if (dialog->exec() != 1)
        return;
    record = dialog->Values();
}
