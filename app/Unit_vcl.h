#pragma once
// The main window: a picture pane and the Open, Save and Options buttons, with what a viewer's
// users expect besides: a menu bar, zoom, a status line with the value under the pointer,
// shortcuts, drag and drop, recent files, the folder's next and previous images, full screen,
// and a display window for images deeper than 8 bits.
#include <QImage>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "Controls.h"
#include "bridge/klJLSHelper.h"

class QAction;
class QFrame;
class QLabel;
class QMenu;
class QMenuBar;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QStatusBar;
class QToolButton;

class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    // Does not wait for a decode still running: its result is dropped.
    ~TForm1() override;

    // The coding parameters: Open replaces them, Options edits them, Save uses them.
    TklJlsParameters info{};
    void InitParameters();

    QMenuBar* mnuMain;
    QFrame* pnl1;
    QPushButton* btnOpen;
    QPushButton* btnSave;
    QPushButton* btnOptions;
    QPushButton* btnSaveCopy;
    QToolButton* btnRecent;
    QToolButton* btnView;
    QScrollArea* scrlbx1;
    TImage* img1;
    TFileDialog* dlgOpen1;
    TFileDialog* dlgSave1;
    TFileDialog* dlgSaveCopy;
    QStatusBar* stbStatus;
    TFieldLabel* lblStatus;
    QLabel* lblPixel;
    QProgressBar* pbOpen;
    QAction* actOpen;
    QAction* actStopOpen;
    QAction* actSave;
    QAction* actSaveCopy;
    QAction* actOptions;
    QAction* actCopy;
    QAction* actQuit;
    QAction* actFit;
    QAction* actActualSize;
    QAction* actZoomIn;
    QAction* actZoomOut;
    QAction* actAutoContrast;
    QAction* actFullRange;
    QAction* actNext;
    QAction* actPrevious;
    QAction* actFullScreen;
    QAction* actKeys;
    QAction* actAbout;

    void FormCreate();
    // The handlers raise what goes wrong; the buttons run them through RunHandler. While they
    // run, a file that finishes decoding waits to be shown, so that they act on the picture
    // shown when they started.
    void btnOpenClick();
    void btnSaveClick();
    void btnOptionsClick();
    // Save a copy as PNG or PNM: the kept samples at their own depth.
    void btnSaveCopyClick();

    // Starts decoding fileName off this thread; the picture shown stays until the new one is
    // complete. A file still being opened is given up for the new one.
    bool OpenFile(const QString& fileName);
    bool Opening() const { return FOpening != nullptr; }
    // Gives up the file being opened; the picture shown stays.
    void StopOpen();
    // Decodes still running in this process, given-up ones included.
    static int RunningDecodes();
    // Runs on the decoding thread before each decode: tests slow a decode down here.
    std::function<void()> BeforeDecode;

    // The image shown, at its own depth: what Save writes.
    const TklJLSImage& Samples() const { return FImage; }
    const QString& FileName() const { return FFileName; }
    QString StatusText() const;
    // "x 12, y 34: 200, 100, 50": the samples of every component at the picture's pixel, at
    // their own depth; empty outside the picture.
    QString PixelText(int x, int y) const;

    // The images of the shown file's folder that this viewer opens, in name order, and the
    // one step before or after the shown one (or the one being opened); empty at either end.
    QStringList FolderImages() const;
    QString NeighbourFile(int step) const;
    void OpenNeighbour(int step);

    void CopyPicture();
    void SetFullScreen(bool on);

    void ZoomToFit();
    // Zoom is device pixels per picture pixel: 1 shows the picture pixel for pixel on every
    // screen. The point of the pane at anchor (the middle when null) stays where it is.
    void SetZoom(double zoom, const QPointF* anchor = nullptr);
    void ZoomIn(const QPointF* anchor = nullptr);
    void ZoomOut(const QPointF* anchor = nullptr);
    double Zoom() const { return img1->Zoom(); }
    bool Fitting() const { return FFitting; }

    // The display window of images deeper than 8 bits, held within 0..MAXVAL; low >= high is
    // the full range.
    void SetDisplayWindow(int32_t low, int32_t high);
    void AutoContrast();
    int32_t WindowLow() const { return FLow; }
    int32_t WindowHigh() const { return FHigh; }
    bool Deep() const { return FImage.Record.Custom.MAXVAL > 255; }

    static QStringList RecentFiles();
    // The folder the Open dialog starts in, kept between runs.
    static QString LastFolder();
    // Every action with its shortcuts, as the keyboard help lists them.
    QString KeyboardHelp() const;
    QString AboutText() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    struct TOpenJob;
    void OpenArrived(const std::shared_ptr<TOpenJob>& job);
    void ShowOpened(const std::shared_ptr<TOpenJob>& job);
    void EndBusy();
    void RunOnShown(const std::function<void()>& handler);
    void ShowStatus();
    void ShowPixelAt(QPointF position);
    void UpdateCaption();
    void UpdateActions();
    void AddRecentFile(const QString& fileName);
    void FillRecentMenu(QMenu* menu);
    void ScrollBy(int dx, int dy, bool pages);
    bool HandleDrag(QEvent* event);

    TklJLSImage FImage;
    QString FFileName;
    int64_t FFileSize = 0;
    bool FFitting = false;
    bool FWasMaximized = false;
    int32_t FLow = 0;
    int32_t FHigh = 0;
    // The file being opened, every decode whose thread is not joined yet, and a decoded file
    // waiting for a handler to end before it is shown.
    std::shared_ptr<TOpenJob> FOpening;
    std::vector<std::shared_ptr<TOpenJob>> FJobs;
    std::shared_ptr<TOpenJob> FArrived;
    int FHandlerDepth = 0;
    // Right-button drag: where it started (on the screen) and the window then.
    QPointF FDragStart;
    int32_t FDragLevel = 0;
    int32_t FDragWidth = 0;
    bool FDragging = false;
};

// jlsview FILE: opens the first argument after the program's name that is not an option.
void OpenFromCommandLine(TForm1& form, const QStringList& arguments);
