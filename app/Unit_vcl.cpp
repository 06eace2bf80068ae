#include "Unit_vcl.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <memory>
#include <string>

#include "Messages.h"
#include "Unitopt_vcl.h"
#include "bridge/klJLSHelper.h"

namespace {

QPushButton* PlaceButton(QWidget* parent, const char* name, const char* caption, int top)
{
    auto* button = new QPushButton(QString::fromLatin1(caption), parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(16, top, 75, 25);
    return button;
}

}  // namespace

TForm1::TForm1(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Form1"));
    resize(571, 443);
    setFont(FormFont());
    QPalette colours = palette();
    colours.setColor(QPalette::Window, colours.color(QPalette::Button));
    setPalette(colours);

    pnl1 = new QFrame(this);
    pnl1->setObjectName(QStringLiteral("pnl1"));
    pnl1->setFrameShape(QFrame::NoFrame);
    pnl1->setFixedWidth(105);
    btnOpen = PlaceButton(pnl1, "btnOpen", "Open", 16);
    btnSave = PlaceButton(pnl1, "btnSave", "Save", 47);
    btnOptions = PlaceButton(pnl1, "btnOptions", "Options", 78);

    scrlbx1 = new QScrollArea(this);
    scrlbx1->setObjectName(QStringLiteral("scrlbx1"));
    scrlbx1->setFocusPolicy(Qt::NoFocus);
    scrlbx1->setWidgetResizable(false);
    img1 = new TImage;
    img1->setObjectName(QStringLiteral("img1"));
    img1->resize(105, 105);
    scrlbx1->setWidget(img1);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(pnl1);
    layout->addWidget(scrlbx1, 1);

    setTabOrder(btnOpen, btnSave);
    setTabOrder(btnSave, btnOptions);
    btnOpen->setFocus();

    dlgOpen1 = new TFileDialog(this, TFileDialog::Kind::Open);
    dlgOpen1->setObjectName(QStringLiteral("dlgOpen1"));
    dlgSave1 = new TFileDialog(this, TFileDialog::Kind::Save);
    dlgSave1->setObjectName(QStringLiteral("dlgSave1"));
    for (TFileDialog* dialog : {dlgOpen1, dlgSave1}) {
        dialog->DefaultExt = QStringLiteral("jls");
        dialog->Filter = QStringLiteral("*.jls");
    }

    connect(btnOpen, &QPushButton::clicked, this, [this] { RunHandler([this] { btnOpenClick(); }); });
    connect(btnSave, &QPushButton::clicked, this, [this] { RunHandler([this] { btnSaveClick(); }); });
    connect(btnOptions, &QPushButton::clicked, this, [this] { RunHandler([this] { btnOptionsClick(); }); });

    FormCreate();
}

void TForm1::InitParameters()
{
    info = TklJlsParameters{};
    info.Custom.T1 = 3;
    info.Custom.T2 = 7;
    info.Custom.T3 = 21;
    info.Custom.RESET = 64;
    info.AllowedLossyError = 0;
}

void TForm1::FormCreate() { InitParameters(); }

void TForm1::btnOpenClick()
{
    if (!dlgOpen1->Execute())
        return;
    const QString fileName = dlgOpen1->FileName();
    std::string reason;
    const std::unique_ptr<TBitmap> bitmap = LoadBitmapFromJLS(fileName.toStdString(), info, &reason);
    img1->SetPicture(bitmap.get());
    if (!bitmap) {
        if (reason.empty())
            reason = "the decoder gave no reason";
        ShowMessage(QStringLiteral("Cannot open \"%1\": %2").arg(fileName, QString::fromStdString(reason)));
    }
}

void TForm1::btnSaveClick()
{
    if (!dlgSave1->Execute())
        return;
    const TBitmap copy = img1->Picture();
    SaveBitmapToJLS(dlgSave1->FileName().toStdString(), copy, info);
}

void TForm1::btnOptionsClick() { ShowOptionsDialog(info); }
