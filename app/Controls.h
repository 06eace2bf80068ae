#pragma once
// The few controls the windows need beyond Qt's own: a picture control that shows a bitmap and
// takes its size, and the file dialogs with a seam through which tests answer them.
#include <QFont>
#include <QImage>
#include <QObject>
#include <QString>
#include <QWidget>
#include <functional>

#include "platform/Bitmap.h"

// Tahoma at 11 pixels where it is installed, else the desktop's sans-serif at that size.
QFont FormFont();

// The bitmap as a Qt image: pf8bit through its palette, pf15bit, pf16bit, pf24bit and pf32bit
// as their colours; a null image for an empty bitmap or any other format.
QImage BitmapToImage(const TBitmap& bitmap);

class TImage : public QWidget {
    Q_OBJECT
public:
    explicit TImage(QWidget* parent = nullptr);

    // Shows image (nothing when it is null) and takes its size times the zoom.
    void SetImage(QImage image);
    const QImage& Image() const { return FImage; }
    // For redrawing the picture in place; call Changed afterwards.
    QImage& EditImage() { return FImage; }
    void Changed() { update(); }

    double Zoom() const { return FZoom; }
    void SetZoom(double zoom);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void TakeSize();

    QImage FImage;
    double FZoom = 1.0;
};

class TFileDialog : public QObject {
    Q_OBJECT
public:
    enum class Kind { Open, Save };
    TFileDialog(QWidget* owner, Kind kind);

    QString DefaultExt;
    // Qt's filter syntax: "*.jls" shows as *.jls and matches *.jls.
    QString Filter;
    // Tests answer here in place of the user: a file name, or an empty text for Cancel.
    std::function<QString()> Answer;

    // Runs the dialog; false when the user cancels.
    bool Execute();
    const QString& FileName() const { return FFileName; }

private:
    QWidget* FOwner;
    Kind FKind;
    QString FFileName;
};
