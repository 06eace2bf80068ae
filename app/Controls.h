#pragma once
// The few controls the windows need beyond Qt's own: a picture control that shows a bitmap and
// takes its size, a status text that drops its less important fields when narrow, and the file
// dialogs with a seam through which tests answer them.
#include <QFont>
#include <QImage>
#include <QLabel>
#include <QList>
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

    // Shows image (nothing when it is null) and takes its size times the zoom, in device
    // pixels: at zoom 1 a picture pixel is a pixel of the screen.
    void SetImage(QImage image);
    const QImage& Image() const { return FImage; }
    // For redrawing the picture in place; call Changed afterwards.
    QImage& EditImage() { return FImage; }
    void Changed() { update(); }

    double Zoom() const { return FZoom; }
    void SetZoom(double zoom);
    // Widget pixels per picture pixel: the zoom over the screen's device pixel ratio.
    double Scale() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void TakeSize();

    QImage FImage;
    double FZoom = 1.0;
};

// A line of fields separated by " · ", each with a rank: when the line is wider than the label,
// the fields of the lowest rank go first, and a lone field left is elided.
class TFieldLabel : public QLabel {
    Q_OBJECT
public:
    explicit TFieldLabel(QWidget* parent = nullptr);
    struct TField {
        QString Text;
        int Rank;
    };
    void SetFields(QList<TField> fields);
    // Every field, whatever fits.
    QString FullText() const;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void Fit();
    QList<TField> FFields;
};

class TFileDialog : public QObject {
    Q_OBJECT
public:
    enum class Kind { Open, Save };
    TFileDialog(QWidget* owner, Kind kind);

    QString DefaultExt;
    // Qt's filter syntax: "*.jls" shows as *.jls and matches *.jls.
    QString Filter;
    // The folder the dialog starts in when no file is proposed.
    QString Directory;
    // Tests answer here in place of the user: a file name, or an empty text for Cancel.
    std::function<QString()> Answer;

    // The name the dialog starts with (its folder included).
    void Propose(const QString& fileName) { FFileName = fileName; }

    // Runs the dialog; false when the user cancels.
    bool Execute();
    const QString& FileName() const { return FFileName; }

private:
    QWidget* FOwner;
    Kind FKind;
    QString FFileName;
};
