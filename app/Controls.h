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

    // Shows a copy of bitmap, or nothing when bitmap is null, and takes the picture's size.
    void SetPicture(const TBitmap* bitmap);
    // The picture shown: an empty bitmap when there is none.
    const TBitmap& Picture() const { return FPicture; }
    const QImage& Image() const { return FImage; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TBitmap FPicture;
    QImage FImage;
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
