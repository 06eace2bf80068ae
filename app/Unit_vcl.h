#pragma once
// The main window: a picture pane and the Open, Save and Options buttons.
#include <QWidget>

#include "Controls.h"
#include "codec/klJLSGlobal.h"

class QFrame;
class QPushButton;
class QScrollArea;

class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);

    // The coding parameters: Open replaces them, Options edits them, Save uses them.
    TklJlsParameters info{};
    void InitParameters();

    QFrame* pnl1;
    QPushButton* btnOpen;
    QPushButton* btnSave;
    QPushButton* btnOptions;
    QScrollArea* scrlbx1;
    TImage* img1;
    TFileDialog* dlgOpen1;
    TFileDialog* dlgSave1;

    void FormCreate();
    // The handlers raise what goes wrong; the buttons run them through RunHandler.
    void btnOpenClick();
    void btnSaveClick();
    void btnOptionsClick();
};
