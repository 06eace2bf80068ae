#pragma once
// The main window: a picture pane and the Open, Save and Options buttons, with what a viewer's
// users expect besides: zoom, a status line, shortcuts, drag and drop, recent files, and a
// display window for images deeper than 8 bits.
#include <QImage>
#include <QWidget>
#include <atomic>
#include <memory>
#include <thread>

#include "Controls.h"
#include "bridge/klJLSHelper.h"

class QAction;
class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QStatusBar;
class QTimer;
class QToolButton;

class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    // Waits for a decode still running.
    ~TForm1() override;

    // The coding parameters: Open replaces them, Options edits them, Save uses them.
    TklJlsParameters info{};
    void InitParameters();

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
    QLabel* lblStatus;
    QProgressBar* pbOpen;
    QAction* actFit;
    QAction* actActualSize;
    QAction* actZoomIn;
    QAction* actZoomOut;
    QAction* actAutoContrast;
    QAction* actFullRange;

    void FormCreate();
    // The handlers raise what goes wrong; the buttons run them through RunHandler.
    void btnOpenClick();
    void btnSaveClick();
    void btnOptionsClick();
    // Save a copy as PNG or PNM: the kept samples at their own depth.
    void btnSaveCopyClick();

    // Starts decoding fileName off this thread; the picture changes when it is done. Refused,
    // with a message, while another file is being opened.
    bool OpenFile(const QString& fileName);
    bool Opening() const { return FWorker.joinable(); }
    // The image opened last, at its own depth: what Save writes.
    const TklJLSImage& Samples() const { return FImage; }
    const QString& FileName() const { return FFileName; }
    QString StatusText() const;

    void ZoomToFit();
    void SetZoom(double zoom);
    void ZoomIn();
    void ZoomOut();
    double Zoom() const { return img1->Zoom(); }
    bool Fitting() const { return FFitting; }

    // The display window of images deeper than 8 bits; low >= high is the full range.
    void SetDisplayWindow(int32_t low, int32_t high);
    void AutoContrast();
    int32_t WindowLow() const { return FLow; }
    int32_t WindowHigh() const { return FHigh; }
    bool Deep() const { return FImage.Record.Custom.MAXVAL > 255; }

    static QStringList RecentFiles();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    struct TOpenJob;
    void FinishOpen(const std::shared_ptr<TOpenJob>& job);
    void ShowStatus();
    void UpdateCaption();
    void UpdateActions();
    void AddRecentFile(const QString& fileName);
    void FillRecentMenu();
    void ScrollBy(int dx, int dy, bool pages);

    TklJLSImage FImage;
    QString FFileName;
    int64_t FFileSize = 0;
    bool FFitting = false;
    int32_t FLow = 0;
    int32_t FHigh = 0;
    // The decode running and the file it opens.
    std::thread FWorker;
    QString FOpening;
    // Right-button drag: where it started and the window then.
    QPoint FDragStart;
    int32_t FDragLevel = 0;
    int32_t FDragWidth = 0;
    bool FDragging = false;
};

// jlsview FILE: opens the first argument after the program's name that is not an option.
void OpenFromCommandLine(TForm1& form, const QStringList& arguments);
