#include "Unit_vcl.h"

#include <QAction>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QShortcut>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <string>

#include "Display.h"
#include "Messages.h"
#include "Unitopt_vcl.h"
#include "imagefile/ImageFile.h"

namespace {

constexpr int RecentCount = 8;
constexpr double ZoomStep = 1.25;
constexpr double SmallestZoom = 1.0 / 64;
constexpr double LargestZoom = 32.0;

QPushButton* PlaceButton(QWidget* parent, const char* name, const char* caption, int top)
{
    auto* button = new QPushButton(QString::fromLatin1(caption), parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(16, top, 75, 25);
    return button;
}

QToolButton* PlaceMenuButton(QWidget* parent, const char* name, const char* caption, int top)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setText(QString::fromLatin1(caption));
    button->setPopupMode(QToolButton::InstantPopup);
    button->setMenu(new QMenu(button));
    button->setGeometry(16, top, 75, 25);
    return button;
}

QSettings Settings() { return QSettings(QStringLiteral("jlsview"), QStringLiteral("jlsview")); }

const char* ModeName(int32_t mode)
{
    switch (mode) {
    case 0: return "plane interleaved";
    case 1: return "line interleaved";
    case 2: return "sample interleaved";
    default: return "unknown interleave";
    }
}

}  // namespace

struct TForm1::TOpenJob {
    QString FileName;
    TklJLSImage Image;
    QImage Display;
    TLoadFailure Failure;
    bool Ok = false;
};

TForm1::TForm1(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Form1"));
    resize(571, 443);
    setFont(FormFont());
    setAcceptDrops(true);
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
    btnSaveCopy = PlaceButton(pnl1, "btnSaveCopy", "Save copy", 118);
    btnSaveCopy->setToolTip(QStringLiteral("Save a copy as PNG or PNM (Ctrl+Shift+S)"));
    btnRecent = PlaceMenuButton(pnl1, "btnRecent", "Recent", 158);
    btnView = PlaceMenuButton(pnl1, "btnView", "View", 189);

    scrlbx1 = new QScrollArea(this);
    scrlbx1->setObjectName(QStringLiteral("scrlbx1"));
    scrlbx1->setFocusPolicy(Qt::NoFocus);
    scrlbx1->setWidgetResizable(false);
    img1 = new TImage;
    img1->setObjectName(QStringLiteral("img1"));
    img1->resize(105, 105);
    scrlbx1->setWidget(img1);
    scrlbx1->viewport()->installEventFilter(this);
    img1->installEventFilter(this);

    stbStatus = new QStatusBar(this);
    stbStatus->setObjectName(QStringLiteral("stbStatus"));
    stbStatus->setSizeGripEnabled(false);
    lblStatus = new QLabel(stbStatus);
    lblStatus->setObjectName(QStringLiteral("lblStatus"));
    // A long status text must not widen the window.
    lblStatus->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    stbStatus->addWidget(lblStatus, 1);
    pbOpen = new QProgressBar(stbStatus);
    pbOpen->setObjectName(QStringLiteral("pbOpen"));
    // The decoder tells nothing while it runs: a busy bar.
    pbOpen->setRange(0, 0);
    pbOpen->setTextVisible(false);
    pbOpen->setMaximumWidth(160);
    pbOpen->hide();
    stbStatus->addPermanentWidget(pbOpen);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(pnl1);
    row->addWidget(scrlbx1, 1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(row, 1);
    layout->addWidget(stbStatus);

    setTabOrder(btnOpen, btnSave);
    setTabOrder(btnSave, btnOptions);
    setTabOrder(btnOptions, btnSaveCopy);
    setTabOrder(btnSaveCopy, btnRecent);
    setTabOrder(btnRecent, btnView);
    btnOpen->setFocus();

    dlgOpen1 = new TFileDialog(this, TFileDialog::Kind::Open);
    dlgOpen1->setObjectName(QStringLiteral("dlgOpen1"));
    dlgSave1 = new TFileDialog(this, TFileDialog::Kind::Save);
    dlgSave1->setObjectName(QStringLiteral("dlgSave1"));
    dlgSaveCopy = new TFileDialog(this, TFileDialog::Kind::Save);
    dlgSaveCopy->setObjectName(QStringLiteral("dlgSaveCopy"));
    for (TFileDialog* dialog : {dlgOpen1, dlgSave1}) {
        dialog->DefaultExt = QStringLiteral("jls");
        dialog->Filter = QStringLiteral("*.jls");
    }
    dlgOpen1->Filter = QStringLiteral("Images (*.jls *.png *.pnm *.pgm *.ppm *.pam);;JPEG-LS (*.jls);;All files (*)");
    dlgSaveCopy->DefaultExt = QStringLiteral("png");
    dlgSaveCopy->Filter = QStringLiteral("PNG (*.png);;PNM (*.pnm *.pgm *.ppm)");

    connect(btnOpen, &QPushButton::clicked, this, [this] { RunHandler([this] { btnOpenClick(); }); });
    connect(btnSave, &QPushButton::clicked, this, [this] { RunHandler([this] { btnSaveClick(); }); });
    connect(btnOptions, &QPushButton::clicked, this, [this] { RunHandler([this] { btnOptionsClick(); }); });
    connect(btnSaveCopy, &QPushButton::clicked, this, [this] { RunHandler([this] { btnSaveCopyClick(); }); });

    auto makeAction = [this](QMenu* menu, const QString& text, const QList<QKeySequence>& keys, auto handler) {
        auto* action = new QAction(text, this);
        action->setShortcuts(keys);
        action->setShortcutContext(Qt::WindowShortcut);
        connect(action, &QAction::triggered, this, [handler] { RunHandler(handler); });
        if (menu)
            menu->addAction(action);
        this->addAction(action);
        return action;
    };
    QMenu* view = btnView->menu();
    actFit = makeAction(view, QStringLiteral("Fit to window"), {QKeySequence(Qt::CTRL | Qt::Key_0)},
                       [this] { ZoomToFit(); });
    actActualSize = makeAction(view, QStringLiteral("Actual size (100%)"), {QKeySequence(Qt::CTRL | Qt::Key_1)},
                              [this] { SetZoom(1.0); });
    actZoomIn = makeAction(view, QStringLiteral("Zoom in"),
                          {QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal)},
                          [this] { ZoomIn(); });
    actZoomOut = makeAction(view, QStringLiteral("Zoom out"), {QKeySequence(Qt::CTRL | Qt::Key_Minus)},
                           [this] { ZoomOut(); });
    view->addSeparator();
    actAutoContrast = makeAction(view, QStringLiteral("Auto contrast"), {}, [this] { AutoContrast(); });
    actFullRange = makeAction(view, QStringLiteral("Full range"), {}, [this] { SetDisplayWindow(0, 0); });
    makeAction(nullptr, QStringLiteral("Open"), {QKeySequence(Qt::CTRL | Qt::Key_O)}, [this] { btnOpen->click(); });
    makeAction(nullptr, QStringLiteral("Save"), {QKeySequence(Qt::CTRL | Qt::Key_S)}, [this] { btnSave->click(); });
    makeAction(nullptr, QStringLiteral("Save a copy"), {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S)},
               [this] { btnSaveCopy->click(); });
    makeAction(nullptr, QStringLiteral("Quit"), {QKeySequence(Qt::CTRL | Qt::Key_Q)}, [this] { close(); });

    // Keyboard scrolling from anywhere in the window: it has no text fields to take the keys.
    const struct {
        int key;
        int dx, dy;
        bool pages;
    } scrolls[] = {{Qt::Key_Left, -1, 0, false},    {Qt::Key_Right, 1, 0, false}, {Qt::Key_Up, 0, -1, false},
                   {Qt::Key_Down, 0, 1, false},     {Qt::Key_PageUp, 0, -1, true}, {Qt::Key_PageDown, 0, 1, true},
                   {Qt::Key_Home, -1000000, -1000000, false}, {Qt::Key_End, 1000000, 1000000, false}};
    for (const auto& s : scrolls) {
        auto* shortcut = new QShortcut(QKeySequence(s.key), this);
        connect(shortcut, &QShortcut::activated, this, [this, s] { ScrollBy(s.dx, s.dy, s.pages); });
    }

    connect(btnRecent->menu(), &QMenu::aboutToShow, this, [this] { FillRecentMenu(); });

    FormCreate();
    UpdateActions();
    ShowStatus();
}

TForm1::~TForm1()
{
    if (FWorker.joinable())
        FWorker.join();
    if (!FOpening.isEmpty())
        QApplication::restoreOverrideCursor();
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
    OpenFile(dlgOpen1->FileName());
}

bool TForm1::OpenFile(const QString& fileName)
{
    if (Opening()) {
        ShowMessage(QStringLiteral("%1 is still being opened; open %2 when it is shown.")
                        .arg(QFileInfo(FOpening).fileName(), QFileInfo(fileName).fileName()));
        return false;
    }
    FOpening = fileName;
    pbOpen->show();
    btnOpen->setEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    lblStatus->setText(QStringLiteral("Opening %1...").arg(QFileInfo(fileName).fileName()));

    auto job = std::make_shared<TOpenJob>();
    job->FileName = fileName;
    FWorker = std::thread([this, job] {
        job->Ok = LoadJLSImage(job->FileName.toStdString(), job->Image, job->Failure);
        if (job->Ok) {
            job->Display = MakeDisplayImage(job->Image);
            FillDisplayImage(job->Display, job->Image);
        }
        QMetaObject::invokeMethod(this, [this, job] { FinishOpen(job); }, Qt::QueuedConnection);
    });
    return true;
}

void TForm1::FinishOpen(const std::shared_ptr<TOpenJob>& job)
{
    FWorker.join();
    FOpening.clear();
    pbOpen->hide();
    btnOpen->setEnabled(true);
    QApplication::restoreOverrideCursor();
    if (!job->Ok) {
        // Nothing changes: the picture, its samples and the parameters stay those of the last file.
        ShowStatus();
        const TLoadFailure& failure = job->Failure;
        QString text = QString::fromStdString(failure.Message) + QStringLiteral(".");
        if (!failure.Detail.empty())
            text += QStringLiteral("\n\n") + QString::fromStdString(failure.Detail);
        ShowMessage(text);
        return;
    }
    FImage = std::move(job->Image);
    info = FImage.Record;
    // Thresholds that are the defaults for the file's MAXVAL and NEAR go in as 0: the Options
    // show them as defaults, and Save writes no preset parameters for them.
    int32_t t1 = 0, t2 = 0, t3 = 0;
    ResolveThresholds(info.Custom.MAXVAL, info.AllowedLossyError, t1, t2, t3);
    if (info.Custom.T1 == t1 && info.Custom.T2 == t2 && info.Custom.T3 == t3)
        info.Custom.T1 = info.Custom.T2 = info.Custom.T3 = 0;
    FFileName = job->FileName;
    FFileSize = QFileInfo(FFileName).size();
    FLow = FHigh = 0;
    img1->SetImage(std::move(job->Display));
    // A window not shown yet has not laid out its pane.
    layout()->activate();
    const QSize room = scrlbx1->maximumViewportSize();
    if (img1->Image().width() > room.width() || img1->Image().height() > room.height())
        ZoomToFit();
    else
        SetZoom(1.0);
    AddRecentFile(FFileName);
    UpdateCaption();
    UpdateActions();
    ShowStatus();
    scrlbx1->setFocus();
}

void TForm1::btnSaveClick()
{
    if (FImage.Empty()) {
        ShowMessage(QStringLiteral("There is nothing to save yet: open a .jls, PNG or PNM file first."));
        return;
    }
    if (!dlgSave1->Execute())
        return;
    const QString fileName = dlgSave1->FileName();
    try {
        SaveJLSImage(fileName.toStdString(), FImage, info);
        if (!FImage.Sampling.empty())
            stbStatus->showMessage(QStringLiteral("%1 saved at full size: its components are no longer subsampled.")
                                       .arg(QFileInfo(fileName).fileName()),
                                   10000);
    } catch (const std::exception& error) {
        ShowMessage(QStringLiteral("%1 was not saved; any file of that name is unchanged.\n\n%2")
                        .arg(QFileInfo(fileName).fileName(), QString::fromStdString(error.what())));
    }
}

void TForm1::btnSaveCopyClick()
{
    if (FImage.Empty()) {
        ShowMessage(QStringLiteral("There is nothing to save yet: open a .jls, PNG or PNM file first."));
        return;
    }
    if (!dlgSaveCopy->Execute())
        return;
    const QString fileName = dlgSaveCopy->FileName();
    try {
        SaveImageCopy(fileName.toStdString(), FImage);
    } catch (const std::exception& error) {
        const auto* imageError = dynamic_cast<const EImageFileError*>(&error);
        ShowMessage(QStringLiteral("%1 was not saved; any file of that name is unchanged.\n\n%2")
                        .arg(QFileInfo(fileName).fileName(),
                             QString::fromStdString(imageError ? imageError->Reason() : error.what())));
    }
}

void TForm1::btnOptionsClick()
{
    // The dialog checks and shows the thresholds for the picture's own MAXVAL.
    TklJlsParameters record = info;
    record.Custom.MAXVAL = FImage.Empty() ? 0 : FImage.Record.Custom.MAXVAL;
    ShowOptionsDialog(record);
    record.Custom.MAXVAL = info.Custom.MAXVAL;
    info = record;
}

QString TForm1::StatusText() const
{
    if (FImage.Empty())
        return QStringLiteral("No picture: open a .jls, PNG or PNM file (Ctrl+O) or drop one here.");
    const TklJlsParameters& r = FImage.Record;
    QStringList parts;
    parts << QStringLiteral("%1 × %2").arg(r.Width).arg(r.Height);
    parts << (r.Components == 1 ? QStringLiteral("1 component") : QStringLiteral("%1 components").arg(r.Components));
    QString depth = QStringLiteral("%1 bits per sample").arg(r.BitsPerSample);
    if (r.Custom.MAXVAL != (1 << r.BitsPerSample) - 1)
        depth += QStringLiteral(" (MAXVAL %1)").arg(r.Custom.MAXVAL);
    parts << depth;
    if (!FImage.Sampling.empty()) {
        QStringList factors;
        for (const auto& [h, v] : FImage.Sampling)
            factors << QStringLiteral("%1×%2").arg(h).arg(v);
        parts << QStringLiteral("subsampled %1, shown at full size").arg(factors.join(QStringLiteral(", ")));
    }
    if (FImage.Source == TImageSource::Jls) {
        parts << QStringLiteral("NEAR %1").arg(r.AllowedLossyError);
        parts << QString::fromLatin1(ModeName(r.InterleavedMode));
    } else {
        parts << (FImage.Source == TImageSource::Png ? QStringLiteral("PNG") : QStringLiteral("PNM"));
    }
    const double bytes = static_cast<double>(FFileSize);
    parts << (FFileSize < 1024         ? QStringLiteral("%1 bytes").arg(FFileSize)
              : FFileSize < 1024 * 1024 ? QStringLiteral("%1 KB").arg(bytes / 1024.0, 0, 'f', 1)
                                        : QStringLiteral("%1 MB").arg(bytes / (1024.0 * 1024.0), 0, 'f', 1));
    const double pixels = static_cast<double>(r.Width) * r.Height;
    parts << QStringLiteral("%1 bits per pixel").arg(bytes * 8 / pixels, 0, 'f', 2);
    parts << QStringLiteral("%1%").arg(std::lround(Zoom() * 100));
    if (FLow < FHigh)
        parts << QStringLiteral("window %1-%2").arg(FLow).arg(FHigh);
    return parts.join(QStringLiteral(" · "));
}

void TForm1::ShowStatus()
{
    // The whole line also as a tooltip, for a window too narrow to show it.
    lblStatus->setText(StatusText());
    lblStatus->setToolTip(lblStatus->text());
}

void TForm1::UpdateCaption()
{
    setWindowTitle(FFileName.isEmpty() ? QStringLiteral("Form1")
                                       : QStringLiteral("%1 — Form1").arg(QFileInfo(FFileName).fileName()));
}

void TForm1::UpdateActions()
{
    const bool picture = !FImage.Empty();
    for (QAction* action : {actFit, actActualSize, actZoomIn, actZoomOut})
        action->setEnabled(picture);
    actAutoContrast->setEnabled(Deep());
    actFullRange->setEnabled(Deep());
}

void TForm1::ZoomToFit()
{
    const QSize image = img1->Image().size();
    if (image.isEmpty())
        return;
    const QSize room = scrlbx1->maximumViewportSize();
    const double zoom = std::min(static_cast<double>(room.width()) / image.width(),
                                 static_cast<double>(room.height()) / image.height());
    img1->SetZoom(std::clamp(zoom, SmallestZoom, LargestZoom));
    FFitting = true;
    ShowStatus();
}

void TForm1::SetZoom(double zoom)
{
    // Keeps the point at the middle of the pane where it is.
    QScrollBar* h = scrlbx1->horizontalScrollBar();
    QScrollBar* v = scrlbx1->verticalScrollBar();
    const QSize view = scrlbx1->viewport()->size();
    const double old = img1->Zoom();
    const double cx = (h->value() + view.width() / 2.0) / old;
    const double cy = (v->value() + view.height() / 2.0) / old;
    zoom = std::clamp(zoom, SmallestZoom, LargestZoom);
    img1->SetZoom(zoom);
    FFitting = false;
    h->setValue(static_cast<int>(cx * zoom - view.width() / 2.0));
    v->setValue(static_cast<int>(cy * zoom - view.height() / 2.0));
    ShowStatus();
}

void TForm1::ZoomIn() { SetZoom(Zoom() * ZoomStep); }

void TForm1::ZoomOut() { SetZoom(Zoom() / ZoomStep); }

void TForm1::ScrollBy(int dx, int dy, bool pages)
{
    QScrollBar* h = scrlbx1->horizontalScrollBar();
    QScrollBar* v = scrlbx1->verticalScrollBar();
    h->setValue(h->value() + dx * (pages ? h->pageStep() : 40));
    v->setValue(v->value() + dy * (pages ? v->pageStep() : 40));
}

void TForm1::SetDisplayWindow(int32_t low, int32_t high)
{
    if (!Deep())
        return;
    FLow = low < high ? low : 0;
    FHigh = low < high ? high : 0;
    FillDisplayImage(img1->EditImage(), FImage, FLow, FHigh);
    img1->Changed();
    ShowStatus();
}

void TForm1::AutoContrast()
{
    int32_t lowest = 0, highest = 0;
    SampleRange(FImage, lowest, highest);
    SetDisplayWindow(lowest, highest);
}

QStringList TForm1::RecentFiles() { return Settings().value(QStringLiteral("recentFiles")).toStringList(); }

void TForm1::AddRecentFile(const QString& fileName)
{
    const QString path = QFileInfo(fileName).absoluteFilePath();
    QStringList files = RecentFiles();
    files.removeAll(path);
    files.prepend(path);
    while (files.size() > RecentCount)
        files.removeLast();
    QSettings settings = Settings();
    settings.setValue(QStringLiteral("recentFiles"), files);
}

void TForm1::FillRecentMenu()
{
    QMenu* menu = btnRecent->menu();
    menu->clear();
    const QStringList files = RecentFiles();
    for (const QString& file : files)
        connect(menu->addAction(QFileInfo(file).fileName() + QStringLiteral("  (") + QFileInfo(file).path() +
                                QStringLiteral(")")),
                &QAction::triggered, this, [this, file] { OpenFile(file); });
    if (files.isEmpty()) {
        menu->addAction(QStringLiteral("No recent files"))->setEnabled(false);
        return;
    }
    menu->addSeparator();
    connect(menu->addAction(QStringLiteral("Clear the list")), &QAction::triggered, this,
            [] { Settings().remove(QStringLiteral("recentFiles")); });
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == scrlbx1->viewport()) {
        if (event->type() == QEvent::Wheel) {
            auto* wheel = static_cast<QWheelEvent*>(event);
            if (wheel->modifiers() & Qt::ControlModifier && !FImage.Empty()) {
                if (wheel->angleDelta().y() > 0)
                    ZoomIn();
                else if (wheel->angleDelta().y() < 0)
                    ZoomOut();
                return true;
            }
        } else if (event->type() == QEvent::Resize && FFitting) {
            QTimer::singleShot(0, this, [this] {
                if (FFitting)
                    ZoomToFit();
            });
        }
    } else if (watched == img1 && Deep()) {
        // Right-button drag: sideways sets the width, up and down the level, as medical viewers do.
        const QEvent::Type type = event->type();
        if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease)
            return QWidget::eventFilter(watched, event);
        auto* mouse = static_cast<QMouseEvent*>(event);
        const int32_t maxval = FImage.Record.Custom.MAXVAL;
        if (event->type() == QEvent::MouseButtonPress && mouse->button() == Qt::RightButton) {
            FDragging = true;
            FDragStart = mouse->position().toPoint();
            const bool windowed = FLow < FHigh;
            FDragLevel = windowed ? (FLow + FHigh) / 2 : (maxval + 1) / 2;
            FDragWidth = windowed ? FHigh - FLow : maxval;
            return true;
        }
        if (event->type() == QEvent::MouseMove && FDragging) {
            const QPoint moved = mouse->position().toPoint() - FDragStart;
            const int32_t step = std::max(1, (maxval + 1) / 512);
            const int32_t width = std::clamp(FDragWidth + moved.x() * step, 1, maxval);
            const int32_t level = std::clamp(FDragLevel + moved.y() * step, 0, maxval);
            SetDisplayWindow(level - width / 2, level - width / 2 + width);
            return true;
        }
        if (event->type() == QEvent::MouseButtonRelease && mouse->button() == Qt::RightButton && FDragging) {
            FDragging = false;
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TForm1::dragEnterEvent(QDragEnterEvent* event)
{
    const QList<QUrl> urls = event->mimeData()->urls();
    if (!urls.isEmpty() && urls.first().isLocalFile())
        event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* event)
{
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.isEmpty() || !urls.first().isLocalFile())
        return;
    event->acceptProposedAction();
    OpenFile(urls.first().toLocalFile());
}

void OpenFromCommandLine(TForm1& form, const QStringList& arguments)
{
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (!arguments[i].startsWith(u'-')) {
            form.OpenFile(arguments[i]);
            return;
        }
    }
}
