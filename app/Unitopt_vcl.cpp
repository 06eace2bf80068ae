#include "Unitopt_vcl.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <algorithm>
#include <memory>

#include "Controls.h"
#include "StrToInt.h"

TfrmOptions* frmOptions = nullptr;

namespace {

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
    connect(bClose, &QPushButton::clicked, this, [this] { done(1); });

    FormCreate();
}

void TfrmOptions::FormCreate()
{
    edtComp->setText(QStringLiteral("0"));
    edtRESET->setText(QStringLiteral("64"));
    edtT1->setText(QStringLiteral("3"));
    edtT2->setText(QStringLiteral("7"));
    edtT3->setText(QStringLiteral("31"));
}

void TfrmOptions::chkCompClick()
{
    if (chkComp->isChecked())
        edtComp->setText(QStringLiteral("0"));
    edtComp->setEnabled(!chkComp->isChecked());
}

void TfrmOptions::chkDefaultTClick()
{
    if (chkDefaultT->isChecked()) {
        edtT1->setText(QStringLiteral("3"));
        edtT2->setText(QStringLiteral("7"));
        edtT3->setText(QStringLiteral("31"));
    }
    const bool enabled = !chkDefaultT->isChecked();
    edtT1->setEnabled(enabled);
    edtT2->setEnabled(enabled);
    edtT3->setEnabled(enabled);
}

void TfrmOptions::chkRClick()
{
    if (chkR->isChecked())
        edtRESET->setText(QStringLiteral("64"));
    edtRESET->setEnabled(!chkR->isChecked());
}

void TfrmOptions::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void ShowOptionsDialog(TklJlsParameters& record)
{
    const auto dialog = std::make_unique<TfrmOptions>();
    frmOptions = dialog.get();
    struct Forget {
        ~Forget() { frmOptions = nullptr; }
    } forget;

    dialog->edtT1->setText(QString::number(record.Custom.T1));
    dialog->edtT2->setText(QString::number(record.Custom.T2));
    dialog->edtT3->setText(QString::number(record.Custom.T3));
    dialog->edtRESET->setText(QString::number(record.Custom.RESET));
    dialog->edtComp->setText(QString::number(record.AllowedLossyError));
    dialog->cbb1->setCurrentIndex(record.InterleavedMode);

    if (const QScreen* screen = QGuiApplication::primaryScreen())
        dialog->move(screen->virtualGeometry().center() - dialog->rect().center());
    if (dialog->exec() != 1)
        return;
    record.Custom.T1 = StrToInt(dialog->edtT1->text());
    record.Custom.T2 = StrToInt(dialog->edtT2->text());
    record.Custom.T3 = StrToInt(dialog->edtT3->text());
    record.Custom.RESET = StrToInt(dialog->edtRESET->text());
    record.AllowedLossyError = StrToInt(dialog->edtComp->text());
    record.InterleavedMode = dialog->cbb1->currentIndex();
}
