#include "Controls.h"

#include <QFileDialog>
#include <QFontDatabase>
#include <QFontInfo>
#include <QPaintEvent>
#include <QPainter>
#include <cstring>

QFont FormFont()
{
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(11);
    if (QFontInfo(font).family().compare(QStringLiteral("Tahoma"), Qt::CaseInsensitive) != 0) {
        font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
        font.setPixelSize(11);
    }
    return font;
}

QImage BitmapToImage(const TBitmap& bitmap)
{
    const int width = bitmap.Width();
    const int height = bitmap.Height();
    if (bitmap.Empty())
        return {};
    auto word = [](const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); };
    QImage image;
    switch (bitmap.PixelFormat()) {
    case pf8bit: {
        image = QImage(width, height, QImage::Format_Indexed8);
        QList<QRgb> colours;
        for (const TPaletteEntry& entry : bitmap.Palette())
            colours.append(qRgb(entry.Red, entry.Green, entry.Blue));
        image.setColorTable(colours);
        for (int row = 0; row < height; ++row)
            std::memcpy(image.scanLine(row), bitmap.ScanLine(row), static_cast<size_t>(width));
        break;
    }
    case pf15bit:
    case pf16bit: {
        image = QImage(width, height, bitmap.PixelFormat() == pf15bit ? QImage::Format_RGB555 : QImage::Format_RGB16);
        for (int row = 0; row < height; ++row) {
            const uint8_t* source = bitmap.ScanLine(row);
            auto* target = reinterpret_cast<uint16_t*>(image.scanLine(row));
            for (int x = 0; x < width; ++x)
                target[x] = word(source + 2 * x);
        }
        break;
    }
    case pf24bit:
    case pf32bit: {
        const int step = bitmap.PixelFormat() == pf24bit ? 3 : 4;
        image = QImage(width, height, QImage::Format_RGB32);
        for (int row = 0; row < height; ++row) {
            const uint8_t* source = bitmap.ScanLine(row);
            auto* target = reinterpret_cast<QRgb*>(image.scanLine(row));
            for (int x = 0; x < width; ++x, source += step)
                target[x] = qRgb(source[2], source[1], source[0]);
        }
        break;
    }
    default:
        break;
    }
    return image;
}

TImage::TImage(QWidget* parent) : QWidget(parent) {}

void TImage::SetImage(QImage image)
{
    FImage = std::move(image);
    TakeSize();
    update();
}

void TImage::SetZoom(double zoom)
{
    FZoom = zoom;
    TakeSize();
    update();
}

void TImage::TakeSize()
{
    resize(static_cast<int>(FImage.width() * FZoom), static_cast<int>(FImage.height() * FZoom));
}

void TImage::paintEvent(QPaintEvent* event)
{
    if (FImage.isNull())
        return;
    QPainter painter(this);
    if (FZoom == 1.0) {
        painter.drawImage(event->rect().topLeft(), FImage, event->rect());
        return;
    }
    // Only the part the event exposes, so that a repaint never scales the whole picture.
    const QRectF target = event->rect();
    const QRectF source(target.x() / FZoom, target.y() / FZoom, target.width() / FZoom, target.height() / FZoom);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, FZoom < 1.0);
    painter.drawImage(target, FImage, source);
}

TFileDialog::TFileDialog(QWidget* owner, Kind kind) : QObject(owner), FOwner(owner), FKind(kind) {}

bool TFileDialog::Execute()
{
    QString chosen;
    if (Answer) {
        chosen = Answer();
    } else {
        QFileDialog dialog(FOwner);
        const bool save = FKind == Kind::Save;
        dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
        dialog.setNameFilter(Filter);
        dialog.setDefaultSuffix(DefaultExt);
        if (!FFileName.isEmpty())
            dialog.selectFile(FFileName);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return false;
        chosen = dialog.selectedFiles().constFirst();
    }
    if (chosen.isEmpty())
        return false;
    FFileName = chosen;
    return true;
}
