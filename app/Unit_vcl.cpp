/*
 * Runs the viewer's window: it builds the controls, opens files on worker threads, shows the
 * picture with zoom and contrast, and saves it. OpenFile starts a job, whose thread decodes and
 * then queues OpenArrived to the GUI thread; ShowOpened puts the result in place unless the job
 * was stopped or overtaken. FImage holds the decoded samples, info the parameters for the next
 * save, and img1 an 8-bit rendering of the samples. Handlers that work on the shown picture go
 * through RunOnShown, which holds an arriving file back until they end.
 */
#include "Unit_vcl.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPointer>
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
#include <atomic>
#include <bit>
#include <cmath>
#include <string>
#include <thread>

#include "Display.h"
#include "Messages.h"
#include "Unitopt_vcl.h"
#include "imagefile/ImageFile.h"
#include "jls/jls.h"

namespace {

constexpr int RecentCount = 8;
// Zooming multiplies or divides by this, so a step in and a step out cancel each other within the
// two limits.
constexpr double ZoomStep = 1.25;
constexpr double SmallestZoom = 1.0 / 64;
constexpr double LargestZoom = 32.0;
// Status fields by how much a narrow window keeps them.
constexpr int RankKept = 3, RankCoding = 2, RankFile = 1, RankView = 0;

// Counts decodes over all windows, stopped ones included. It is atomic because the GUI thread adds
// to it and the workers subtract.
std::atomic<int> Decodes{0};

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

// QSettings cannot be copied; the returned object is built directly in the caller.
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

// The extensions of the files Open reads, for the folder's next and previous images.
const QStringList& ImagePatterns()
{
    static const QStringList patterns{QStringLiteral("*.jls"), QStringLiteral("*.png"), QStringLiteral("*.pnm"),
                                      QStringLiteral("*.pgm"), QStringLiteral("*.ppm"), QStringLiteral("*.pam")};
    return patterns;
}

// Name order as file managers sort: runs of digits by their value, so that 2 comes before 10,
// and letters regardless of case.
bool NameBefore(const QString& a, const QString& b)
{
    // The two positions move separately, as equal numbers may differ in length: 007 and 7.
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            const qsizetype startA = i, startB = j;
            while (i < a.size() && a[i].isDigit())
                ++i;
            while (j < b.size() && b[j].isDigit())
                ++j;
            QStringView digitsA = QStringView(a).mid(startA, i - startA);
            QStringView digitsB = QStringView(b).mid(startB, j - startB);
            // Leading zeros go, but one digit stays, so 000 compares as 0.
            while (digitsA.size() > 1 && digitsA.front() == u'0')
                digitsA = digitsA.mid(1);
            while (digitsB.size() > 1 && digitsB.front() == u'0')
                digitsB = digitsB.mid(1);
            // Without leading zeros the longer run is the larger number, so 10 comes after 9.
            // Nothing is converted to an integer, and runs of any length work.
            if (digitsA.size() != digitsB.size())
                return digitsA.size() < digitsB.size();
            if (const int order = digitsA.compare(digitsB); order != 0)
                return order < 0;
            // Equal numbers: both positions are already past their runs.
            continue;
        }
        const QChar x = a[i].toCaseFolded(), y = b[j].toCaseFolded();
        if (x != y)
            return x < y;
        ++i;
        ++j;
    }
    // One name has ended here; the one with less left comes first, as "a" before "a1".
    if ((a.size() - i) != (b.size() - j))
        return a.size() - i < b.size() - j;
    // Names equal but for case keep one order.
    return a < b;
}

// Whether PNG holds MAXVAL as it is: 2^n - 1, the rest of a 16-bit sample marked unused.
bool PngHolds(int32_t maxval) { return maxval > 0 && ((maxval + 1) & maxval) == 0; }

// image's samples scaled onto 0..2^n - 1, the smallest such range that holds MAXVAL.
TklJLSImage ScaledForPng(const TklJLSImage& image)
{
    const int32_t maxval = image.Record.Custom.MAXVAL;
    // For MAXVAL 1000, bit_ceil(1001) is 1024 and the target 1023; a MAXVAL of 4095 would stay
    // 4095.
    const int32_t target = static_cast<int32_t>(std::bit_ceil(static_cast<uint32_t>(maxval) + 1) - 1);
    TklJLSImage scaled;
    scaled.Record = image.Record;
    scaled.Record.Custom.MAXVAL = target;
    scaled.Source = image.Source;
    scaled.Samples = TMemoryStream(image.Samples.Bytes());
    uint8_t* samples = scaled.Samples.Memory();
    const int64_t size = scaled.Samples.Size();
    auto scale = [&](unsigned v) {
        // Rounds to nearest: from 0..1000 to 0..1023, value 500 gives (511500 + 500) / 1000 = 512.
        // Values above MAXVAL count as MAXVAL.
        return static_cast<unsigned>((static_cast<int64_t>(std::min<int64_t>(v, maxval)) * target + maxval / 2) / maxval);
    };
    // The target exceeds 255 exactly when MAXVAL does, so samples keep their size in bytes and can
    // be scaled in place.
    if (maxval > 255) {
        for (int64_t i = 0; i + 1 < size; i += 2) {
            const unsigned v = scale(samples[i] | static_cast<unsigned>(samples[i + 1]) << 8);
            samples[i] = static_cast<uint8_t>(v & 0xFF);
            samples[i + 1] = static_cast<uint8_t>(v >> 8);
        }
    } else {
        for (int64_t i = 0; i < size; ++i)
            samples[i] = static_cast<uint8_t>(scale(samples[i]));
    }
    return scaled;
}

QString WithSuffix(const QString& fileName, const QString& suffix)
{
    const QFileInfo file(fileName);
    // Only the last suffix is replaced, and the folder stays: scan.v2.png becomes scan.v2.jls.
    return file.dir().filePath(file.completeBaseName() + QStringLiteral(".") + suffix);
}

}  // namespace

// One file being opened, shared by the worker, the call it queues and the form's lists. The worker
// fills in the image, the display, the failure and Ok before it queues that call; the GUI thread
// reads them after joining the thread.
struct TForm1::TOpenJob {
    QString FileName;
    TklJLSImage Image;
    QImage Display;
    TLoadFailure Failure;
    bool Ok = false;
    std::function<void()> BeforeDecode;
    // Read and written on the GUI thread only.
    QPointer<TForm1> Form;
    std::thread Thread;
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
    // The picture sets its own size from image and zoom; the pane must scroll it, not stretch it.
    scrlbx1->setWidgetResizable(false);
    img1 = new TImage;
    img1->setObjectName(QStringLiteral("img1"));
    img1->resize(105, 105);
    // The value under the pointer follows it without a button held.
    img1->setMouseTracking(true);
    scrlbx1->setWidget(img1);
    // Both are watched: wheel and resize events are handled on the viewport, and pointer positions
    // are read on the picture.
    scrlbx1->viewport()->installEventFilter(this);
    img1->installEventFilter(this);

    stbStatus = new QStatusBar(this);
    stbStatus->setObjectName(QStringLiteral("stbStatus"));
    stbStatus->setSizeGripEnabled(false);
    lblStatus = new TFieldLabel(stbStatus);
    lblStatus->setObjectName(QStringLiteral("lblStatus"));
    stbStatus->addWidget(lblStatus, 1);
    lblPixel = new QLabel(stbStatus);
    lblPixel->setObjectName(QStringLiteral("lblPixel"));
    stbStatus->addPermanentWidget(lblPixel);
    pbOpen = new QProgressBar(stbStatus);
    pbOpen->setObjectName(QStringLiteral("pbOpen"));
    // The decoder tells nothing while it runs: a busy bar.
    pbOpen->setRange(0, 0);
    pbOpen->setTextVisible(false);
    pbOpen->setMaximumWidth(160);
    pbOpen->hide();
    stbStatus->addPermanentWidget(pbOpen);

    mnuMain = new QMenuBar(this);
    mnuMain->setObjectName(QStringLiteral("mnuMain"));
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(pnl1);
    row->addWidget(scrlbx1, 1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->setMenuBar(mnuMain);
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
    // Replaces the plain filter the loop has just set. The first entry is the one the dialog
    // starts with.
    dlgOpen1->Filter = QStringLiteral("Images (*.jls *.png *.pnm *.pgm *.ppm *.pam);;JPEG-LS (*.jls);;All files (*)");
    dlgOpen1->Directory = LastFolder();
    dlgSaveCopy->DefaultExt = QStringLiteral("png");
    dlgSaveCopy->Filter = QStringLiteral("PNG (*.png);;PNM (*.pnm *.pgm *.ppm)");

    connect(btnOpen, &QPushButton::clicked, this, [this] { RunHandler([this] { btnOpenClick(); }); });
    // Save, Options and Save copy open dialogs that keep the event loop running. Through
    // RunOnShown, a decode finishing meanwhile cannot exchange the picture they are working on.
    connect(btnSave, &QPushButton::clicked, this, [this] { RunOnShown([this] { btnSaveClick(); }); });
    connect(btnOptions, &QPushButton::clicked, this, [this] { RunOnShown([this] { btnOptionsClick(); }); });
    connect(btnSaveCopy, &QPushButton::clicked, this, [this] { RunOnShown([this] { btnSaveCopyClick(); }); });

    auto makeAction = [this](QMenu* menu, const QString& text, const QList<QKeySequence>& keys, auto handler) {
        auto* action = new QAction(text, this);
        action->setShortcuts(keys);
        action->setShortcutContext(Qt::WindowShortcut);
        // The handler is wrapped here once, so no action lets an exception into Qt's event loop.
        connect(action, &QAction::triggered, this, [handler] { RunHandler(handler); });
        if (menu)
            menu->addAction(action);
        // Also added to the window itself, so the shortcuts go on working while full screen hides
        // the menu bar.
        this->addAction(action);
        return action;
    };
    QMenu* file = mnuMain->addMenu(QStringLiteral("&File"));
    // Clicking the button takes the same way as the mouse, with the wrapping connected above; the
    // other button actions do likewise.
    actOpen = makeAction(file, QStringLiteral("&Open..."), {QKeySequence(Qt::CTRL | Qt::Key_O)},
                         [this] { btnOpen->click(); });
    QMenu* recent = file->addMenu(QStringLiteral("&Recent"));
    // UpdateActions enables this only while a file is opening. Otherwise Escape is free to reach
    // keyPressEvent, which leaves full screen.
    actStopOpen = makeAction(file, QStringLiteral("S&top opening"), {QKeySequence(Qt::Key_Escape)},
                             [this] { StopOpen(); });
    file->addSeparator();
    actSave = makeAction(file, QStringLiteral("&Save..."), {QKeySequence(Qt::CTRL | Qt::Key_S)},
                         [this] { btnSave->click(); });
    actSaveCopy = makeAction(file, QStringLiteral("Save &copy as PNG or PNM..."),
                             {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S)}, [this] { btnSaveCopy->click(); });
    actOptions = makeAction(file, QStringLiteral("O&ptions..."), {}, [this] { btnOptions->click(); });
    actCopy = makeAction(file, QStringLiteral("Copy &picture"), {QKeySequence(Qt::CTRL | Qt::Key_C)},
                         [this] { CopyPicture(); });
    file->addSeparator();
    actQuit = makeAction(file, QStringLiteral("&Quit"), {QKeySequence(Qt::CTRL | Qt::Key_Q)}, [this] { close(); });

    QMenu* view = mnuMain->addMenu(QStringLiteral("&View"));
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
    view->addSeparator();
    actNext = makeAction(view, QStringLiteral("Next image in folder"), {QKeySequence(Qt::Key_Space)},
                         [this] { OpenNeighbour(1); });
    actPrevious = makeAction(view, QStringLiteral("Previous image in folder"), {QKeySequence(Qt::Key_Backspace)},
                             [this] { OpenNeighbour(-1); });
    actFullScreen = makeAction(view, QStringLiteral("Full screen"), {QKeySequence(Qt::Key_F11)},
                               [this] { SetFullScreen(!isFullScreen()); });
    actFullScreen->setCheckable(true);
    // The panel's View button offers the same actions.
    btnView->menu()->addActions(view->actions());

    QMenu* help = mnuMain->addMenu(QStringLiteral("&Help"));
    actKeys = makeAction(help, QStringLiteral("&Keyboard and mouse"), {QKeySequence(Qt::Key_F1)},
                         [this] { ShowInformation(KeyboardHelp(), this); });
    actAbout = makeAction(help, QStringLiteral("&About jlsview"), {}, [this] { ShowInformation(AboutText(), this); });

    // Keyboard scrolling from anywhere in the window: it has no text fields to take the keys.
    // Left and right step through the folder instead when the picture is as narrow as the pane.
    const struct {
        int key;
        int dx, dy;
        bool pages;
    } scrolls[] = {{Qt::Key_Left, -1, 0, false},    {Qt::Key_Right, 1, 0, false}, {Qt::Key_Up, 0, -1, false},
                   {Qt::Key_Down, 0, 1, false},     {Qt::Key_PageUp, 0, -1, true}, {Qt::Key_PageDown, 0, 1, true},
                   {Qt::Key_Home, -1000000, -1000000, false}, {Qt::Key_End, 1000000, 1000000, false}};
    // Home and End ask for a million steps of 40, which still fits an int, and the scroll bars cut
    // the result to their range.
    for (const auto& s : scrolls) {
        auto* shortcut = new QShortcut(QKeySequence(s.key), this);
        const bool sideways = s.key == Qt::Key_Left || s.key == Qt::Key_Right;
        // The entry is captured by value, as the table is gone once the constructor returns.
        connect(shortcut, &QShortcut::activated, this, [this, s, sideways] {
            if (sideways && !FImage.Empty() && scrlbx1->horizontalScrollBar()->maximum() == 0)
                RunHandler([this, s] { OpenNeighbour(s.dx); });
            else
                ScrollBy(s.dx, s.dy, s.pages);
        });
    }

    for (QMenu* menu : {btnRecent->menu(), recent})
        connect(menu, &QMenu::aboutToShow, this, [this, menu] { FillRecentMenu(menu); });

    // A stored geometry overrides the size set at the top of the constructor.
    const QByteArray geometry = Settings().value(QStringLiteral("geometry")).toByteArray();
    if (!geometry.isEmpty())
        restoreGeometry(geometry);

    // These three use info, the actions and the labels, so they come after everything has been
    // built.
    FormCreate();
    UpdateActions();
    ShowStatus();
}

TForm1::~TForm1()
{
    // A decode still running finishes on its own and finds no window to show it in.
    for (const auto& job : FJobs) {
        // The worker holds its own share of the job, so the job outlives the window, and the
        // queued call does nothing once Form is null. The thread has to be detached, because
        // destroying a joinable std::thread ends the program.
        job->Form = nullptr;
        if (job->Thread.joinable())
            job->Thread.detach();
    }
    // The busy cursor belongs to the whole application and would otherwise stay after the window
    // is gone.
    if (FOpening)
        QApplication::restoreOverrideCursor();
}

int TForm1::RunningDecodes() { return Decodes.load(); }

void TForm1::InitParameters()
{
    info = TklJlsParameters{};
    // The JPEG-LS defaults for 8-bit samples coded without loss.
    info.Custom.T1 = 3;
    info.Custom.T2 = 7;
    info.Custom.T3 = 21;
    info.Custom.RESET = 64;
    info.AllowedLossyError = 0;
}

void TForm1::FormCreate() { InitParameters(); }

void TForm1::RunOnShown(const std::function<void()>& handler)
{
    // Counts nested handlers. RunHandler takes in what the handler throws, so the count also goes
    // down after an error.
    ++FHandlerDepth;
    RunHandler(handler);
    --FHandlerDepth;
    // Only the outermost handler lets the waiting file in, when nothing on the stack uses the old
    // picture any more.
    if (FHandlerDepth == 0 && FArrived) {
        const std::shared_ptr<TOpenJob> job = std::move(FArrived);
        FArrived = nullptr;
        ShowOpened(job);
    }
}

void TForm1::btnOpenClick()
{
    if (!dlgOpen1->Execute())
        return;
    const QString fileName = dlgOpen1->FileName();
    // The folder is kept in the dialog for this run and in the settings for the next, even if the
    // file then turns out unreadable.
    dlgOpen1->Directory = QFileInfo(fileName).absolutePath();
    QSettings settings = Settings();
    settings.setValue(QStringLiteral("lastFolder"), dlgOpen1->Directory);
    OpenFile(fileName);
}

QString TForm1::LastFolder() { return Settings().value(QStringLiteral("lastFolder")).toString(); }

bool TForm1::OpenFile(const QString& fileName)
{
    // Only one file is awaited at a time. StopOpen also takes back the earlier busy cursor, so
    // each override set below has one restore.
    if (Opening())
        StopOpen();
    pbOpen->show();
    // The window stays usable while a file decodes.
    QApplication::setOverrideCursor(Qt::BusyCursor);
    lblStatus->SetFields({{QStringLiteral("Opening %1... (Esc stops)").arg(QFileInfo(fileName).fileName()), RankKept}});

    auto job = std::make_shared<TOpenJob>();
    job->FileName = fileName;
    // The hook goes into the job, so the worker never has to reach into the form, which may be
    // gone by then.
    job->BeforeDecode = BeforeDecode;
    job->Form = this;
    FOpening = job;
    // FJobs keeps stopped jobs too, until their thread is joined in OpenArrived or detached in the
    // destructor.
    FJobs.push_back(job);
    UpdateActions();
    // Counted before the thread starts, so no running decode is missed.
    ++Decodes;
    job->Thread = std::thread([job] {
        if (job->BeforeDecode)
            job->BeforeDecode();
        job->Ok = LoadJLSImage(job->FileName.toStdString(), job->Image, job->Failure);
        if (job->Ok) {
            // The 8-bit picture is also made on the worker; the GUI thread only has to put it in
            // place.
            job->Display = MakeDisplayImage(job->Image);
            FillDisplayImage(job->Display, job->Image);
        }
        // Queued to the application object and not to the form, which may be deleted during the
        // decode. Form is looked at only back on the GUI thread, where it is also cleared.
        QMetaObject::invokeMethod(
            qApp,
            [job] {
                if (job->Form)
                    job->Form->OpenArrived(job);
            },
            Qt::QueuedConnection);
        // Subtracted after queuing, so once the count reads 0 the results of the finished decodes
        // are already in the event queue.
        --Decodes;
    });
    // True means that opening has begun; whether the file could be read is known only in
    // ShowOpened.
    return true;
}

void TForm1::StopOpen()
{
    if (!FOpening)
        return;
    // Takes the name from FOpening, so it comes before that is cleared.
    stbStatus->showMessage(QStringLiteral("Opening %1 stopped.").arg(QFileInfo(FOpening->FileName).fileName()), 5000);
    // The library cannot interrupt a decode: its thread runs on and its result is dropped.
    FOpening = nullptr;
    // A result held back by RunOnShown is dropped as well, or it would still appear when the
    // handler ends.
    FArrived = nullptr;
    EndBusy();
}

// Callers clear FOpening first, because ShowStatus returns at once while it is set and the
// "Opening" text would stay. Each call undoes one cursor override made by OpenFile.
void TForm1::EndBusy()
{
    pbOpen->hide();
    QApplication::restoreOverrideCursor();
    UpdateActions();
    ShowStatus();
}

void TForm1::OpenArrived(const std::shared_ptr<TOpenJob>& job)
{
    // The thread has queued its call and has next to nothing left to do, so this hardly waits. It
    // must be joined before the job is destroyed.
    if (job->Thread.joinable())
        job->Thread.join();
    std::erase(FJobs, job);
    // The job was stopped, or a later file took its place; its result is dropped.
    if (job != FOpening)
        return;
    // A handler is at work on the shown picture, probably in a dialog; RunOnShown shows this file
    // when it ends.
    if (FHandlerDepth > 0) {
        FArrived = job;
        return;
    }
    ShowOpened(job);
}

void TForm1::ShowOpened(const std::shared_ptr<TOpenJob>& job)
{
    FOpening = nullptr;
    EndBusy();
    const TLoadFailure& failure = job->Failure;
    QString problem;
    // A message can come with a picture too: a file cut short is shown, and its message follows at
    // the end.
    if (!failure.Message.empty()) {
        problem = QString::fromStdString(failure.Message) + QStringLiteral(".");
        if (!failure.Detail.empty())
            problem += QStringLiteral("\n\n") + QString::fromStdString(failure.Detail);
    }
    if (!job->Ok) {
        // Nothing changes: the picture, its samples and the parameters stay those of the last file.
        if (!QFileInfo::exists(job->FileName)) {
            QStringList files = RecentFiles();
            // Only a file that no longer exists leaves the recent list; one that is there but
            // cannot be read stays.
            if (files.removeAll(QFileInfo(job->FileName).absoluteFilePath()) > 0) {
                QSettings settings = Settings();
                settings.setValue(QStringLiteral("recentFiles"), files);
            }
        }
        ShowMessage(problem, this);
        return;
    }
    FImage = std::move(job->Image);
    // From here on info may change through the Options, while FImage.Record keeps describing the
    // samples as read.
    info = FImage.Record;
    // Thresholds that are the defaults for the file's MAXVAL and NEAR go in as 0: the Options
    // show them as defaults, and Save writes no preset parameters for them.
    int32_t t1 = 0, t2 = 0, t3 = 0;
    ResolveThresholds(info.Custom.MAXVAL, info.AllowedLossyError, t1, t2, t3);
    // All three have to match; if a single one differs, the file's own three values stay.
    if (info.Custom.T1 == t1 && info.Custom.T2 == t2 && info.Custom.T3 == t3)
        info.Custom.T1 = info.Custom.T2 = info.Custom.T3 = 0;
    FFileName = job->FileName;
    FFileSize = QFileInfo(FFileName).size();
    // The worker rendered the full range, so the window starts out as none.
    FLow = FHigh = 0;
    img1->SetImage(std::move(job->Display));
    // A window not shown yet has not laid out its pane.
    layout()->activate();
    // The pane's size without scroll bars, in screen pixels: 400 by 300 units at a ratio of 2 give
    // room for 800 by 600 picture pixels at zoom 1.
    const QSize room = scrlbx1->maximumViewportSize() * img1->devicePixelRatioF();
    // Only a picture too large for the pane is fitted; a small one is not blown up.
    if (img1->Image().width() > room.width() || img1->Image().height() > room.height())
        ZoomToFit();
    else
        SetZoom(1.0);
    AddRecentFile(FFileName);
    UpdateCaption();
    UpdateActions();
    ShowStatus();
    // The value shown belonged to a pixel of the previous picture.
    lblPixel->clear();
    scrlbx1->setFocus();
    // Comes last, because the box runs an event loop and the window has to be complete behind it.
    if (FImage.CutShort)
        ShowMessage(problem, this);
}

void TForm1::btnSaveClick()
{
    if (FImage.Empty()) {
        ShowInformation(QStringLiteral("There is nothing to save yet: open a .jls, PNG or PNM file first."), this);
        return;
    }
    // Works on a copy, so a cancelled or failed save leaves info as it was.
    TklJlsParameters options = info;
    // NEAR counts only for a JPEG-LS source; PNG and PNM files count as 0 and raise no question.
    const int32_t openedNear = FImage.Source == TImageSource::Jls ? FImage.Record.AllowedLossyError : 0;
    bool lossless = false;
    if (openedNear > 0 && options.AllowedLossyError > 0) {
        // Near-lossless coding of samples that were near-lossless coded already moves them again.
        const QString keep = QStringLiteral("Keep NEAR %1").arg(options.AllowedLossyError);
        const int answer = Ask(QStringLiteral("Saving with NEAR %1 changes samples again. Save losslessly instead?")
                                   .arg(options.AllowedLossyError),
                               {QStringLiteral("Lossless"), keep, QStringLiteral("Cancel")}, this);
        // Cancel answers 2 and a box closed without a button -1; both end the save.
        if (answer != 0 && answer != 1)
            return;
        lossless = answer == 0;
        if (lossless)
            options.AllowedLossyError = 0;
    }
    // Opened from photo.png, the proposal is photo.jls in the same folder.
    dlgSave1->Propose(WithSuffix(FFileName, QStringLiteral("jls")));
    if (!dlgSave1->Execute())
        return;
    const QString fileName = dlgSave1->FileName();
    try {
        SaveJLSImage(fileName.toStdString(), FImage, options);
    } catch (const std::exception& error) {
        ShowMessage(QStringLiteral("%1 was not saved; any file of that name is unchanged.\n\n%2")
                        .arg(QFileInfo(fileName).fileName(), QString::fromStdString(error.what())),
                    this);
        return;
    }
    // The choice of lossless reaches info only now that the file is written, so the next save
    // starts from it.
    if (lossless)
        info.AllowedLossyError = 0;
    QString saved = QStringLiteral("%1 saved").arg(QFileInfo(fileName).fileName());
    if (!FImage.Sampling.empty())
        saved += QStringLiteral(" at full size: its components are no longer subsampled");
    stbStatus->showMessage(saved + QStringLiteral("."), 10000);
}

void TForm1::btnSaveCopyClick()
{
    if (FImage.Empty()) {
        ShowInformation(QStringLiteral("There is nothing to save yet: open a .jls, PNG or PNM file first."), this);
        return;
    }
    const int32_t maxval = FImage.Record.Custom.MAXVAL;
    const QString pnm = FImage.Record.Components == 1 ? QStringLiteral("pgm") : QStringLiteral("ppm");
    // A MAXVAL that PNG cannot hold proposes PNM, which keeps it.
    const bool png = PngHolds(maxval);
    // The suffix and the order of the filters change together, so the dialog starts on the format
    // it proposes.
    dlgSaveCopy->DefaultExt = png ? QStringLiteral("png") : pnm;
    dlgSaveCopy->Filter = png ? QStringLiteral("PNG (*.png);;PNM (*.pnm *.pgm *.ppm)")
                              : QStringLiteral("PNM (*.pnm *.pgm *.ppm);;PNG (*.png)");
    dlgSaveCopy->Propose(WithSuffix(FFileName, dlgSaveCopy->DefaultExt));
    if (!dlgSaveCopy->Execute())
        return;
    QString fileName = dlgSaveCopy->FileName();
    // A pointer avoids a copy of the samples in the usual case. The scaled image is declared out
    // here because it has to live until the file is written.
    const TklJLSImage* written = &FImage;
    TklJLSImage scaled;
    // Asks only when the user picked PNG although PNM was proposed.
    if (!png && QFileInfo(fileName).suffix().compare(QStringLiteral("png"), Qt::CaseInsensitive) == 0) {
        // The same sum as in ScaledForPng, so the question names the range really written: 0..1023
        // for MAXVAL 1000.
        const auto target = static_cast<int32_t>(std::bit_ceil(static_cast<uint32_t>(maxval) + 1) - 1);
        const int answer =
            Ask(QStringLiteral("PNG cannot hold MAXVAL %1: it would scale the samples to 0..%2. Save as %3 instead, "
                               "which keeps them?")
                    .arg(maxval)
                    .arg(target)
                    .arg(pnm.toUpper()),
                {QStringLiteral("Save as %1").arg(pnm.toUpper()), QStringLiteral("Scale to PNG"),
                 QStringLiteral("Cancel")},
                this);
        if (answer == 0) {
            fileName = WithSuffix(fileName, pnm);
        } else if (answer == 1) {
            scaled = ScaledForPng(FImage);
            written = &scaled;
        } else {
            // Cancel and a box closed without a button both end here, with nothing written.
            return;
        }
    }
    try {
        SaveImageCopy(fileName.toStdString(), *written);
    } catch (const std::exception& error) {
        const auto* imageError = dynamic_cast<const EImageFileError*>(&error);
        ShowMessage(QStringLiteral("%1 was not saved; any file of that name is unchanged.\n\n%2")
                        .arg(QFileInfo(fileName).fileName(),
                             QString::fromStdString(imageError ? imageError->Reason() : error.what())),
                    this);
        return;
    }
    stbStatus->showMessage(QStringLiteral("%1 saved.").arg(QFileInfo(fileName).fileName()), 10000);
}

void TForm1::btnOptionsClick()
{
    // The dialog checks and shows the thresholds for the picture's own MAXVAL.
    TklJlsParameters record = info;
    record.Custom.MAXVAL = FImage.Empty() ? 0 : FImage.Record.Custom.MAXVAL;
    ShowOptionsDialog(record, this);
    // MAXVAL was set for the dialog's sake only; info gets its own value back before the record
    // replaces it.
    record.Custom.MAXVAL = info.Custom.MAXVAL;
    info = record;
}

QString TForm1::StatusText() const { return lblStatus->FullText(); }

void TForm1::ShowStatus()
{
    // Zooming and contrast call this during a decode as well; the "Opening" text stays until
    // EndBusy.
    if (FOpening)
        return;
    if (FImage.Empty()) {
        lblStatus->SetFields(
            {{QStringLiteral("No picture: open a .jls, PNG or PNM file (Ctrl+O) or drop one here."), RankKept}});
        return;
    }
    // Describes the file as read, not info, which the Options may have changed.
    const TklJlsParameters& r = FImage.Record;
    QList<TFieldLabel::TField> fields;
    fields.append({QStringLiteral("%1 × %2").arg(r.Width).arg(r.Height), RankKept});
    fields.append({r.Components == 1 ? QStringLiteral("1 component") : QStringLiteral("%1 components").arg(r.Components),
                   RankCoding});
    QString depth = QStringLiteral("%1 bits per sample").arg(r.BitsPerSample);
    // MAXVAL is named only when it is not the full range: 12 bits with 4095 say nothing, with 4000
    // they do.
    if (r.Custom.MAXVAL != (1 << r.BitsPerSample) - 1)
        depth += QStringLiteral(" (MAXVAL %1)").arg(r.Custom.MAXVAL);
    fields.append({depth, RankKept});
    if (FImage.CutShort)
        fields.append({QStringLiteral("cut short: %1 of %2 rows").arg(FImage.RowsDecoded).arg(FImage.ScanRows),
                       RankKept});
    if (!FImage.Sampling.empty()) {
        QStringList factors;
        for (const auto& [h, v] : FImage.Sampling)
            factors << QStringLiteral("%1×%2").arg(h).arg(v);
        fields.append({QStringLiteral("subsampled %1, shown at full size").arg(factors.join(QStringLiteral(", "))),
                       RankCoding});
    }
    if (FImage.Source == TImageSource::Jls) {
        fields.append({QStringLiteral("NEAR %1").arg(r.AllowedLossyError), RankKept});
        fields.append({QString::fromLatin1(ModeName(r.InterleavedMode)), RankCoding});
    } else {
        fields.append({FImage.Source == TImageSource::Png ? QStringLiteral("PNG") : QStringLiteral("PNM"), RankKept});
    }
    const double bytes = static_cast<double>(FFileSize);
    fields.append({FFileSize < 1024           ? QStringLiteral("%1 bytes").arg(FFileSize)
                   : FFileSize < 1024 * 1024 ? QStringLiteral("%1 KB").arg(bytes / 1024.0, 0, 'f', 1)
                                             : QStringLiteral("%1 MB").arg(bytes / (1024.0 * 1024.0), 0, 'f', 1),
                   RankFile});
    const double pixels = static_cast<double>(r.Width) * r.Height;
    // Counts the whole file over all components: 65536 bytes for 512 × 512 pixels are 2.00 bits
    // per pixel.
    fields.append({QStringLiteral("%1 bits per pixel").arg(bytes * 8 / pixels, 0, 'f', 2), RankFile});
    fields.append({QStringLiteral("%1%").arg(std::lround(Zoom() * 100)), RankView});
    // A window exists only while low is below high; 0 and 0 stand for the full range.
    if (FLow < FHigh)
        fields.append({QStringLiteral("window %1-%2").arg(FLow).arg(FHigh), RankView});
    lblStatus->SetFields(fields);
}

QString TForm1::PixelText(int x, int y) const
{
    const TklJlsParameters& r = FImage.Record;
    // Positions outside the picture give an empty text, which clears the label in ShowPixelAt.
    if (FImage.Empty() || x < 0 || y < 0 || x >= r.Width || y >= r.Height)
        return {};
    QStringList samples;
    for (int32_t c = 0; c < r.Components; ++c)
        samples << QString::number(SampleAt(FImage, x, y, c));
    return QStringLiteral("x %1, y %2: %3").arg(x).arg(y).arg(samples.join(QStringLiteral(", ")));
}

void TForm1::ShowPixelAt(QPointF position)
{
    const double scale = img1->Scale();
    // Rounds down rather than towards zero: -0.5 has to become -1, which PixelText turns away, and
    // not column 0.
    lblPixel->setText(PixelText(static_cast<int>(std::floor(position.x() / scale)),
                                static_cast<int>(std::floor(position.y() / scale))));
}

void TForm1::UpdateCaption()
{
    setWindowTitle(FFileName.isEmpty() ? QStringLiteral("Form1")
                                       : QStringLiteral("%1 — Form1").arg(QFileInfo(FFileName).fileName()));
}

void TForm1::UpdateActions()
{
    const bool picture = !FImage.Empty();
    for (QAction* action : {actFit, actActualSize, actZoomIn, actZoomOut, actCopy})
        action->setEnabled(picture);
    // SetDisplayWindow returns at once under the same test, so the actions are on only where they
    // have an effect.
    actAutoContrast->setEnabled(Deep());
    actFullRange->setEnabled(Deep());
    actStopOpen->setEnabled(Opening());
    actFullScreen->setChecked(isFullScreen());
}

QStringList TForm1::FolderImages() const
{
    // While a file is opening, steps count from that one, so pressing Next quickly several times
    // moves on by several files.
    const QString base = FOpening ? FOpening->FileName : FFileName;
    if (base.isEmpty())
        return {};
    QDir dir = QFileInfo(base).absoluteDir();
    QStringList names = dir.entryList(ImagePatterns(), QDir::Files | QDir::Readable);
    // NeighbourFile searches this list with the same comparison, so the two must stay alike.
    std::sort(names.begin(), names.end(), NameBefore);
    QStringList files;
    for (const QString& name : names)
        files << dir.filePath(name);
    return files;
}

QString TForm1::NeighbourFile(int step) const
{
    // Made absolute, because the list holds absolute paths and is searched for an equal text.
    const QString base = QFileInfo(FOpening ? FOpening->FileName : FFileName).absoluteFilePath();
    const QStringList files = FolderImages();
    if (files.isEmpty())
        return {};
    qsizetype at = files.indexOf(base);
    if (at < 0) {
        // The shown file is gone or is not named as an image: step from where it would sort.
        at = std::lower_bound(files.begin(), files.end(), base,
                              [](const QString& a, const QString& b) {
                                  return NameBefore(QFileInfo(a).fileName(), QFileInfo(b).fileName());
                              }) -
             files.begin();
        // With files 1, 3, 5 and the shown 4 gone, the search gives index 2. Stepping back reaches
        // 3 at index 1; stepping on must reach 5, so the start moves to 1 first.
        if (step > 0)
            --at;
    }
    const qsizetype target = at + step;
    // There is no wrapping round: past either end the result is empty, and OpenNeighbour says so.
    return target >= 0 && target < files.size() ? files[target] : QString();
}

void TForm1::OpenNeighbour(int step)
{
    if (FFileName.isEmpty() && !FOpening)
        return;
    const QString file = NeighbourFile(step);
    if (file.isEmpty()) {
        stbStatus->showMessage(step > 0 ? QStringLiteral("This is the last image in its folder.")
                                        : QStringLiteral("This is the first image in its folder."),
                               5000);
        return;
    }
    OpenFile(file);
}

void TForm1::CopyPicture()
{
    if (img1->Image().isNull())
        return;
    // The picture as shown: deep images through their display window.
    QApplication::clipboard()->setImage(img1->Image());
    stbStatus->showMessage(QStringLiteral("Picture copied."), 3000);
}

void TForm1::SetFullScreen(bool on)
{
    // Full screen is the picture alone.
    mnuMain->setVisible(!on);
    pnl1->setVisible(!on);
    stbStatus->setVisible(!on);
    scrlbx1->setFrameShape(on ? QFrame::NoFrame : QFrame::StyledPanel);
    if (on) {
        // Noted before the switch, so that leaving full screen brings back a maximized window as
        // such.
        FWasMaximized = isMaximized();
        showFullScreen();
    } else if (FWasMaximized) {
        showMaximized();
    } else {
        showNormal();
    }
    // Escape gets here without the menu action, whose check mark has to follow all the same.
    actFullScreen->setChecked(on);
}

void TForm1::ZoomToFit()
{
    const QSize image = img1->Image().size();
    if (image.isEmpty())
        return;
    const QSizeF room = QSizeF(scrlbx1->maximumViewportSize()) * img1->devicePixelRatioF();
    // The smaller ratio makes both sides fit: 2000 by 1000 pixels in a room of 1000 by 800 give
    // min(0.5, 0.8) = 0.5.
    const double zoom = std::min(room.width() / image.width(), room.height() / image.height());
    // Calls the control directly, since the form's own SetZoom would clear FFitting. While that is
    // set, eventFilter fits the picture again whenever the pane is resized.
    img1->SetZoom(std::clamp(zoom, SmallestZoom, LargestZoom));
    FFitting = true;
    ShowStatus();
}

void TForm1::SetZoom(double zoom, const QPointF* anchor)
{
    QScrollBar* h = scrlbx1->horizontalScrollBar();
    QScrollBar* v = scrlbx1->verticalScrollBar();
    const QSize view = scrlbx1->viewport()->size();
    // Without an anchor the middle of the pane stays in place.
    const QPointF at = anchor ? *anchor : QPointF(view.width() / 2.0, view.height() / 2.0);
    // The picture point under the anchor, which stays there.
    const double old = img1->Scale();
    // Scrolled to 100 with the pointer at 50 and scale 1, the point is 150. At scale 2 it lies at
    // 300, so the scroll value below becomes 250.
    const double px = (h->value() + at.x()) / old;
    const double py = (v->value() + at.y()) / old;
    zoom = std::clamp(zoom, SmallestZoom, LargestZoom);
    // Resizing the picture renews the ranges of the scroll bars, so it comes before setValue,
    // which would cut the new values to the old ranges.
    img1->SetZoom(zoom);
    FFitting = false;
    const double scale = img1->Scale();
    h->setValue(static_cast<int>(std::lround(px * scale - at.x())));
    v->setValue(static_cast<int>(std::lround(py * scale - at.y())));
    ShowStatus();
}

void TForm1::ZoomIn(const QPointF* anchor) { SetZoom(Zoom() * ZoomStep, anchor); }

void TForm1::ZoomOut(const QPointF* anchor) { SetZoom(Zoom() / ZoomStep, anchor); }

void TForm1::ScrollBy(int dx, int dy, bool pages)
{
    QScrollBar* h = scrlbx1->horizontalScrollBar();
    QScrollBar* v = scrlbx1->verticalScrollBar();
    // An arrow key moves by 40 widget pixels, a page key by the visible part of the picture.
    h->setValue(h->value() + dx * (pages ? h->pageStep() : 40));
    v->setValue(v->value() + dy * (pages ? v->pageStep() : 40));
}

void TForm1::SetDisplayWindow(int32_t low, int32_t high)
{
    if (!Deep())
        return;
    const int32_t maxval = FImage.Record.Custom.MAXVAL;
    low = std::clamp(low, 0, maxval);
    high = std::clamp(high, 0, maxval);
    // An empty or reversed window is stored as 0 and 0, the sign for full range that
    // FillDisplayImage and ShowStatus also follow.
    FLow = low < high ? low : 0;
    FHigh = low < high ? high : 0;
    // Rendered from the samples and not from the present picture, so any number of changes loses
    // no detail. The size stays, and a repaint is enough.
    FillDisplayImage(img1->EditImage(), FImage, FLow, FHigh);
    img1->Changed();
    ShowStatus();
}

void TForm1::AutoContrast()
{
    int32_t lowest = 0, highest = 0;
    SampleRange(FImage, lowest, highest);
    // When all samples are equal the two ends meet, and SetDisplayWindow falls back to the full
    // range.
    SetDisplayWindow(lowest, highest);
}

QStringList TForm1::RecentFiles() { return Settings().value(QStringLiteral("recentFiles")).toStringList(); }

void TForm1::AddRecentFile(const QString& fileName)
{
    const QString path = QFileInfo(fileName).absoluteFilePath();
    QStringList files = RecentFiles();
    // Removed before it is put in front, so a file opened again moves up instead of appearing
    // twice.
    files.removeAll(path);
    files.prepend(path);
    while (files.size() > RecentCount)
        files.removeLast();
    QSettings settings = Settings();
    settings.setValue(QStringLiteral("recentFiles"), files);
}

void TForm1::FillRecentMenu(QMenu* menu)
{
    // The menu is built anew each time it opens; clearing also deletes its earlier entries along
    // with their connections.
    menu->clear();
    QStringList files = RecentFiles();
    // Files deleted or moved since leave the list.
    const qsizetype before = files.size();
    files.removeIf([](const QString& file) { return !QFileInfo::exists(file); });
    if (files.size() != before) {
        QSettings settings = Settings();
        settings.setValue(QStringLiteral("recentFiles"), files);
    }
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

QString TForm1::KeyboardHelp() const
{
    QStringList lines;
    // The lines come from the menus themselves, so a changed text or shortcut shows up here by
    // itself.
    for (const QMenu* menu : mnuMain->findChildren<QMenu*>(Qt::FindDirectChildrenOnly)) {
        for (const QAction* action : menu->actions()) {
            // Separators and submenus are no commands of their own.
            if (action->isSeparator() || action->menu())
                continue;
            QString name = action->text();
            name.remove(u'&');
            name.remove(QStringLiteral("..."));
            QStringList keys;
            for (const QKeySequence& key : action->shortcuts())
                keys << key.toString(QKeySequence::NativeText);
            lines << (keys.isEmpty() ? name : QStringLiteral("%1\t%2").arg(keys.join(QStringLiteral(", ")), name));
        }
    }
    // These keys and gestures are handled by the shortcuts, keyPressEvent and eventFilter, outside
    // the menus, so this list has to be kept in step by hand.
    lines << QStringLiteral("Left, Right\tprevious, next image when the picture fits across the window; else scroll")
          << QStringLiteral("Arrows, Page Up, Page Down, Home, End\tscroll")
          << QStringLiteral("Esc\tleave full screen")
          << QStringLiteral("Ctrl+wheel\tzoom about the pointer")
          << QStringLiteral("Right-button drag\tlevel (up, down) and width (sideways) of pictures deeper than 8 bits");
    return lines.join(u'\n');
}

QString TForm1::AboutText() const
{
    return QStringLiteral("jlsview %1\nA viewer for JPEG-LS, PNG and PNM images.\n\nlibjls %2")
        .arg(QStringLiteral(JLS_VERSION_STRING), QString::fromLatin1(jls_version()));
}

bool TForm1::HandleDrag(QEvent* event)
{
    // Right-button drag: sideways sets the width, up and down the level, as medical viewers do.
    const QEvent::Type type = event->type();
    // The types let through here are all mouse events, which the cast below depends on.
    if (!Deep() || (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease))
        return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    const int32_t maxval = FImage.Record.Custom.MAXVAL;
    if (type == QEvent::MouseButtonPress && mouse->button() == Qt::RightButton) {
        FDragging = true;
        // Global coordinates stay comparable when the picture scrolls or the other watched widget
        // reports the move.
        FDragStart = mouse->globalPosition();
        const bool windowed = FLow < FHigh;
        // Without a window the drag starts from the full range: for MAXVAL 4095, level 2048 and
        // width 4095.
        FDragLevel = windowed ? (FLow + FHigh) / 2 : (maxval + 1) / 2;
        FDragWidth = windowed ? FHigh - FLow : maxval;
        return true;
    }
    if (type == QEvent::MouseMove && FDragging) {
        // Measured from the press and not from the last move, so rounding does not add up and
        // returning to the start restores the window.
        const QPoint moved = (mouse->globalPosition() - FDragStart).toPoint();
        // About 512 pixels of movement cover the range: MAXVAL 4095 gives 8 values per pixel, and
        // small ranges give at least 1.
        const int32_t step = std::max(1, (maxval + 1) / 512);
        const int32_t width = std::clamp(FDragWidth + moved.x() * step, 1, maxval);
        const int32_t level = std::clamp(FDragLevel + moved.y() * step, 0, maxval);
        // The upper end is low plus width, so an odd width is not shortened: level 2048 and width
        // 5 give 2046 to 2051.
        SetDisplayWindow(level - width / 2, level - width / 2 + width);
        return true;
    }
    if (type == QEvent::MouseButtonRelease && mouse->button() == Qt::RightButton && FDragging) {
        FDragging = false;
        return true;
    }
    return false;
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != scrlbx1->viewport() && watched != img1)
        return QWidget::eventFilter(watched, event);
    // The drag comes first; the moves it uses up do not change the pixel value shown.
    if (HandleDrag(event))
        return true;
    if (watched == img1) {
        if (event->type() == QEvent::MouseMove)
            ShowPixelAt(static_cast<QMouseEvent*>(event)->position());
        else if (event->type() == QEvent::Leave)
            lblPixel->clear();
        return QWidget::eventFilter(watched, event);
    }
    // QWidget ignores a wheel turned over the picture, and Qt passes it on to the viewport with
    // its position in viewport coordinates, as SetZoom needs for the anchor.
    if (event->type() == QEvent::Wheel) {
        auto* wheel = static_cast<QWheelEvent*>(event);
        if (wheel->modifiers() & Qt::ControlModifier && !FImage.Empty()) {
            const QPointF at = wheel->position();
            if (wheel->angleDelta().y() > 0)
                ZoomIn(&at);
            else if (wheel->angleDelta().y() < 0)
                ZoomOut(&at);
            // Taken here, so that the pane does not scroll as well.
            return true;
        }
    } else if (event->type() == QEvent::Resize && FFitting) {
        // Put off until the resize has been dealt with. The flag is tested again because a zoom
        // may have ended the fitting in between, and the call is dropped if the form is deleted.
        QTimer::singleShot(0, this, [this] {
            if (FFitting)
                ZoomToFit();
        });
    }
    return QWidget::eventFilter(watched, event);
}

void TForm1::keyPressEvent(QKeyEvent* event)
{
    // During an opening the stop action takes Escape, so the first press stops the file and the
    // next leaves full screen.
    if (event->key() == Qt::Key_Escape && isFullScreen()) {
        SetFullScreen(false);
        return;
    }
    QWidget::keyPressEvent(event);
}

void TForm1::closeEvent(QCloseEvent* event)
{
    // The place and size of a window in full screen are those it goes back to.
    if (!isFullScreen()) {
        QSettings settings = Settings();
        settings.setValue(QStringLiteral("geometry"), saveGeometry());
    }
    QWidget::closeEvent(event);
}

void TForm1::dragEnterEvent(QDragEnterEvent* event)
{
    const QList<QUrl> urls = event->mimeData()->urls();
    // Only the first of several dragged items counts, here and in dropEvent.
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
    // Argument 0 is the program itself. Words starting with a dash are passed over as options, and
    // only the first file is opened.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (!arguments[i].startsWith(u'-')) {
            form.OpenFile(arguments[i]);
            return;
        }
    }
}
