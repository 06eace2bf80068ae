/*
 * Converts bitmaps to Qt images, paints an image at a zoom, fits ranked status fields into a label
 * and runs the file dialogs. The picture control derives its size from image and zoom together, so
 * a change of either resizes it before the repaint. The label keeps its full list of fields and
 * chooses from it again whenever the fields or the width change, so fields dropped while it was
 * narrow come back when it widens. The file dialog holds one name, which is the proposal going in
 * and the choice coming out.
 */
#include "Controls.h"

#include <QFileDialog>
#include <QFontMetrics>
#include <QResizeEvent>
#include <algorithm>
#include <QFontDatabase>
#include <QFontInfo>
#include <QPaintEvent>
#include <QPainter>
#include <cstring>

QFont FormFont()
{
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(11);
    // QFont accepts a family that is not installed; QFontInfo names the one really matched, so a
    // difference here means a substitute would be drawn.
    if (QFontInfo(font).family().compare(QStringLiteral("Tahoma"), Qt::CaseInsensitive) != 0) {
        font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
        // The system font brings its own size, so the pixel size is set a second time.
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
    // Joins the low byte and the high byte explicitly, so the result does not hang on the byte
    // order of the host.
    auto word = [](const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); };
    QImage image;
    switch (bitmap.PixelFormat()) {
    case pf8bit: {
        image = QImage(width, height, QImage::Format_Indexed8);
        QList<QRgb> colours;
        for (const TPaletteEntry& entry : bitmap.Palette())
            colours.append(qRgb(entry.Red, entry.Green, entry.Blue));
        image.setColorTable(colours);
        // Copied line by line, since QImage pads its lines to four bytes and the two line lengths
        // need not agree.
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
        // Pixels lie as blue, green, red; a step of 4 passes over the fourth byte of 32-bit
        // pixels.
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

// At zoom 1 on a screen of ratio 2 the scale is 0.5: a picture 400 pixels wide takes 200 widget
// units, which cover 400 screen pixels.
double TImage::Scale() const { return FZoom / devicePixelRatioF(); }

void TImage::TakeSize()
{
    resize(static_cast<int>(FImage.width() * Scale()), static_cast<int>(FImage.height() * Scale()));
}

void TImage::paintEvent(QPaintEvent* event)
{
    if (FImage.isNull())
        return;
    QPainter painter(this);
    // Only the part the event exposes, so that a repaint never scales the whole picture.
    const double scale = Scale();
    const QRectF target = event->rect();
    // The exposed part in picture coordinates: at scale 2, a strip from x 100 and 50 wide comes
    // from picture columns 50 to 75.
    const QRectF source(target.x() / scale, target.y() / scale, target.width() / scale, target.height() / scale);
    // Smoothing is for shrinking only; enlarged pixels keep their hard edges, so single samples
    // can be told apart.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, FZoom < 1.0);
    painter.drawImage(target, FImage, source);
}

TFieldLabel::TFieldLabel(QWidget* parent) : QLabel(parent)
{
    // A long status text must not widen the window.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void TFieldLabel::SetFields(QList<TField> fields)
{
    FFields = std::move(fields);
    // The tooltip carries the whole text, including fields that Fit leaves out.
    setToolTip(FullText());
    Fit();
}

QString TFieldLabel::FullText() const
{
    QStringList texts;
    for (const TField& field : FFields)
        texts << field.Text;
    return texts.join(QStringLiteral(" · "));
}

// A minimum width of 0 lets the layout make the label narrower than its text.
QSize TFieldLabel::minimumSizeHint() const { return {0, QLabel::minimumSizeHint().height()}; }

void TFieldLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    Fit();
}

void TFieldLabel::Fit()
{
    const QFontMetrics metrics(font());
    const int room = contentsRect().width();
    QList<TField> shown = FFields;
    auto text = [&shown] {
        QStringList texts;
        for (const TField& field : shown)
            texts << field.Text;
        return texts.join(QStringLiteral(" · "));
    };
    while (shown.size() > 1 && metrics.horizontalAdvance(text()) > room) {
        // The last field of the lowest rank goes first.
        auto lowest = std::min_element(shown.rbegin(), shown.rend(),
                                       [](const TField& a, const TField& b) { return a.Rank < b.Rank; });
        // The base of a reverse iterator is the element after it, so one step on gives the forward
        // iterator of the very element found.
        shown.erase(std::next(lowest).base());
    }
    // Margins wider than the label make room negative, which counts as 0.
    setText(metrics.elidedText(text(), Qt::ElideRight, std::max(room, 0)));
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
        else if (!Directory.isEmpty())
            dialog.setDirectory(Directory);
        // Leaves before FFileName is touched, so a cancelled dialog keeps the earlier name.
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return false;
        chosen = dialog.selectedFiles().constFirst();
    }
    if (chosen.isEmpty())
        return false;
    FFileName = chosen;
    return true;
}
