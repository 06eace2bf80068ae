// The viewer driven through its widgets on the offscreen platform: the main window's Open,
// Save and Options, the Options dialog, and the messages the user gets when things fail.
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <functional>

#include "Messages.h"
#include "Pnm.h"
#include "StrToInt.h"
#include "Unit_vcl.h"
#include "Unitopt_vcl.h"
#include "bridge/klJLSHelper.h"

namespace {

const QString VectorsDir = QStringLiteral(JLS_VECTORS_DIR);

QString JlsPath(const QString& name) { return VectorsDir + "/jls/" + name + ".jls"; }

struct TFields {
    int T1, T2, T3, RESET, NEAR, Mode;
    bool operator==(const TFields&) const = default;
};

TFields FieldsOf(const TklJlsParameters& r)
{
    return {r.Custom.T1, r.Custom.T2, r.Custom.T3, r.Custom.RESET, r.AllowedLossyError, r.InterleavedMode};
}

void SetFields(TklJlsParameters& r, const TFields& f)
{
    r.Custom.T1 = f.T1;
    r.Custom.T2 = f.T2;
    r.Custom.T3 = f.T3;
    r.Custom.RESET = f.RESET;
    r.AllowedLossyError = f.NEAR;
    r.InterleavedMode = f.Mode;
}

bool AllZero(const TklJlsParameters& r)
{
    return FieldsOf(r) == TFields{0, 0, 0, 0, 0, 0} && r.Width == 0 && r.Height == 0 && r.BitsPerSample == 0 &&
           r.Components == 0 && r.Custom.MAXVAL == 0;
}

QByteArray PictureBytes(const TBitmap& bitmap)
{
    QByteArray bytes;
    for (int32_t row = 0; row < bitmap.Height(); ++row)
        bytes.append(reinterpret_cast<const char*>(bitmap.ScanLine(row)), bitmap.BytesPerLine());
    return bytes;
}

// Runs action on the Options dialog while Options shows it; a dialog that action leaves open
// is closed with the frame's close box, so a failing check never leaves a modal loop behind.
bool WithOptionsDialog(TForm1& form, const std::function<void(TfrmOptions&)>& action)
{
    bool shown = false;
    QTimer::singleShot(0, &form, [&] {
        TfrmOptions* dialog = frmOptions;
        if (!dialog)
            return;
        shown = dialog->isVisible();
        action(*dialog);
        if (dialog->isVisible())
            dialog->close();
    });
    form.btnOptions->click();
    return shown;
}

void Open(TForm1& form, const QString& file)
{
    form.dlgOpen1->Answer = [file] { return file; };
    form.btnOpen->click();
}

void Save(TForm1& form, const QString& file)
{
    form.dlgSave1->Answer = [file] { return file; };
    form.btnSave->click();
}

}  // namespace

Q_DECLARE_METATYPE(TFields)

class ViewerTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir FDir;
    QStringList FMessages;
    QString FLargeFile;

    QString WriteFile(const QString& name, const QByteArray& bytes)
    {
        QFile file(FDir.filePath(name));
        if (file.open(QIODevice::WriteOnly))
            file.write(bytes);
        return file.fileName();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(FDir.isValid());
        SetMessageFunction([this](const QString& text) { FMessages << text; });
        // A picture larger than the pane.
        TBitmap large;
        large.SetPixelFormat(pf8bit);
        large.SetWidth(1000);
        large.SetHeight(700);
        for (int y = 0; y < large.Height(); ++y)
            for (int x = 0; x < large.Width(); ++x)
                large.ScanLine(y)[x] = static_cast<uint8_t>((x ^ y) & 0xFF);
        TklJlsParameters record{};
        FLargeFile = FDir.filePath(QStringLiteral("large.jls"));
        QVERIFY(SaveBitmapToJLS(FLargeFile.toStdString(), large, record));
    }

    void cleanupTestCase() { SetMessageFunction({}); }

    void init() { FMessages.clear(); }

    void startValues()
    {
        TForm1 form;
        QCOMPARE(FieldsOf(form.info), (TFields{3, 7, 21, 64, 0, 0}));
        QCOMPARE(form.info.Width + form.info.Height + form.info.BitsPerSample + form.info.Components +
                     form.info.Custom.MAXVAL,
                 0);
        QVERIFY(WithOptionsDialog(form, [](TfrmOptions& d) {
            QCOMPARE(d.edtT1->text(), QStringLiteral("3"));
            QCOMPARE(d.edtT2->text(), QStringLiteral("7"));
            QCOMPARE(d.edtT3->text(), QStringLiteral("21"));
            QCOMPARE(d.edtRESET->text(), QStringLiteral("64"));
            QCOMPARE(d.edtComp->text(), QStringLiteral("0"));
            QCOMPARE(d.cbb1->currentText(), QStringLiteral("Plane Interleaved Mode"));
            for (QCheckBox* box : {d.chkComp, d.chkDefaultT, d.chkR})
                QVERIFY2(!box->isChecked(), qPrintable(box->objectName()));
            for (QLineEdit* edit : {d.edtT1, d.edtT2, d.edtT3, d.edtRESET, d.edtComp})
                QVERIFY2(edit->isEnabled(), qPrintable(edit->objectName()));
            d.bClose->click();
        }));
        QCOMPARE(FieldsOf(form.info), (TFields{3, 7, 21, 64, 0, 0}));
        QVERIFY(frmOptions == nullptr);
    }

    void checkBox_data()
    {
        QTest::addColumn<QString>("box");
        QTest::addColumn<QStringList>("edits");
        QTest::addColumn<QStringList>("defaults");
        QTest::addColumn<TFields>("stored");
        QTest::newRow("Lossless Compression") << "chkComp" << QStringList{"edtComp"} << QStringList{"0"}
                                              << TFields{4, 8, 22, 100, 0, 1};
        QTest::newRow("Use defaut thresold values") << "chkDefaultT" << QStringList{"edtT1", "edtT2", "edtT3"}
                                                    << QStringList{"3", "7", "31"} << TFields{3, 7, 31, 100, 5, 1};
        QTest::newRow("Use default RESET value") << "chkR" << QStringList{"edtRESET"} << QStringList{"64"}
                                                 << TFields{4, 8, 22, 64, 5, 1};
    }

    // Checking fills the defaults and disables the edits; unchecking enables them and keeps
    // the texts; Close stores what the edits hold.
    void checkBox()
    {
        QFETCH(QString, box);
        QFETCH(QStringList, edits);
        QFETCH(QStringList, defaults);
        QFETCH(TFields, stored);
        TForm1 form;
        SetFields(form.info, {4, 8, 22, 100, 5, 1});
        QVERIFY(WithOptionsDialog(form, [&](TfrmOptions& d) {
            auto* check = d.findChild<QCheckBox*>(box);
            QVERIFY(check);
            QList<QLineEdit*> targets;
            for (const QString& name : edits) {
                targets << d.findChild<QLineEdit*>(name);
                targets.last()->setText(QStringLiteral("99"));
            }
            check->click();
            for (int i = 0; i < targets.size(); ++i) {
                QCOMPARE(targets[i]->text(), defaults[i]);
                QVERIFY(!targets[i]->isEnabled());
            }
            check->click();
            for (int i = 0; i < targets.size(); ++i) {
                QCOMPARE(targets[i]->text(), defaults[i]);
                QVERIFY(targets[i]->isEnabled());
            }
            check->click();
            d.bClose->click();
        }));
        QCOMPARE(FieldsOf(form.info), stored);
        QVERIFY(FMessages.isEmpty());
    }

    void closing_data()
    {
        QTest::addColumn<bool>("closeButton");
        QTest::newRow("Close button") << true;
        QTest::newRow("frame's close box") << false;
    }

    // Only the Close button reads the values back; Enter and Escape close nothing.
    void closing()
    {
        QFETCH(bool, closeButton);
        TForm1 form;
        const TFields before{4, 8, 22, 100, 5, 1};
        SetFields(form.info, before);
        QVERIFY(WithOptionsDialog(form, [&](TfrmOptions& d) {
            d.edtT1->setText(QStringLiteral("11"));
            d.edtT2->setText(QStringLiteral("12"));
            d.edtT3->setText(QStringLiteral("-13"));
            d.edtRESET->setText(QStringLiteral("14"));
            d.edtComp->setText(QStringLiteral("2"));
            d.cbb1->setCurrentIndex(d.cbb1->findText(QStringLiteral("Sample Interleaved Mode")));
            QTest::keyClick(&d, Qt::Key_Escape);
            QTest::keyClick(d.edtT1, Qt::Key_Return);
            QTest::keyClick(d.bClose, Qt::Key_Enter);
            QVERIFY(d.isVisible());
            if (closeButton)
                d.bClose->click();
            else
                d.close();
            QVERIFY(!d.isVisible());
        }));
        QCOMPARE(FieldsOf(form.info), (closeButton ? TFields{11, 12, -13, 14, 2, 2} : before));
    }

    // "abc" in T2: the conversion error is shown, T1 is read back, the rest keep their values,
    // and the window goes on working.
    void conversionError()
    {
        TForm1 form;
        QVERIFY(WithOptionsDialog(form, [](TfrmOptions& d) {
            d.edtT1->setText(QStringLiteral("5"));
            d.edtT2->setText(QStringLiteral("abc"));
            d.edtT3->setText(QStringLiteral("40"));
            d.edtRESET->setText(QStringLiteral("70"));
            d.edtComp->setText(QStringLiteral("2"));
            d.cbb1->setCurrentIndex(2);
            d.bClose->click();
        }));
        QCOMPARE(FMessages.size(), 1);
        QVERIFY2(FMessages[0].contains(QStringLiteral("'abc'")), qPrintable(FMessages[0]));
        QCOMPARE(FieldsOf(form.info), (TFields{5, 7, 21, 64, 0, 0}));
        QVERIFY(frmOptions == nullptr);

        QVERIFY(WithOptionsDialog(form, [](TfrmOptions& d) {
            QCOMPARE(d.edtT1->text(), QStringLiteral("5"));
            d.bClose->click();
        }));
        QCOMPARE(FMessages.size(), 1);
    }

    void strToInt_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("value");
        QTest::newRow("zero") << "0" << true << 0;
        QTest::newRow("leading zeros") << "007" << true << 7;
        QTest::newRow("plus") << "+12" << true << 12;
        QTest::newRow("minus") << "-31" << true << -31;
        QTest::newRow("largest") << "2147483647" << true << 2147483647;
        QTest::newRow("smallest") << "-2147483648" << true << int(-2147483648LL);
        QTest::newRow("above range") << "2147483648" << false << 0;
        QTest::newRow("below range") << "-2147483649" << false << 0;
        QTest::newRow("far above range") << "99999999999999999999" << false << 0;
        QTest::newRow("empty") << "" << false << 0;
        QTest::newRow("sign only") << "-" << false << 0;
        QTest::newRow("letters") << "abc" << false << 0;
        QTest::newRow("blank before") << " 5" << false << 0;
        QTest::newRow("blank after") << "5 " << false << 0;
        QTest::newRow("hexadecimal") << "0x10" << false << 0;
        QTest::newRow("fraction") << "1.5" << false << 0;
        QTest::newRow("two signs") << "+-1" << false << 0;
        QTest::newRow("Arabic-Indic digit") << QString(QChar(0x0663)) << false << 0;
    }

    void strToInt()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(int, value);
        try {
            const int32_t result = StrToInt(text);
            QVERIFY2(valid, qPrintable(QStringLiteral("accepted, gave %1").arg(result)));
            QCOMPARE(result, value);
        } catch (const EConvertError& error) {
            QVERIFY2(!valid, error.what());
            QCOMPARE(QString::fromStdString(error.what()), QStringLiteral("'%1' is not a valid integer value").arg(text));
        }
    }

    void openShowsPicture_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("scrolls");
        QTest::newRow("grey") << JlsPath("camera_e0") << VectorsDir + "/expected/camera_e0.pgm" << QSize(256, 256)
                              << false;
        QTest::newRow("colour, plane by plane") << JlsPath("astronaut_ilv0_e0")
                                                << VectorsDir + "/expected/astronaut_ilv0_e0.ppm" << QSize(128, 96)
                                                << false;
        QTest::newRow("12-bit grey") << JlsPath("retina12_e0") << VectorsDir + "/expected/retina12_e0.pgm"
                                     << QSize(160, 120) << false;
        QTest::newRow("large") << FLargeFile << QString() << QSize(1000, 700) << true;
    }

    // The image takes the picture's size, the pane scrolls when it is larger, and the pixels
    // shown are the file's.
    void openShowsPicture()
    {
        QFETCH(QString, file);
        QFETCH(QString, expected);
        QFETCH(QSize, size);
        QFETCH(bool, scrolls);
        TForm1 form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        Open(form, file);
        QCoreApplication::processEvents();

        QVERIFY2(FMessages.isEmpty(), qPrintable(FMessages.join('\n')));
        QCOMPARE(form.img1->size(), size);
        QCOMPARE(form.img1->Image().size(), size);
        QCOMPARE(QSize(form.info.Width, form.info.Height), size);
        QCOMPARE(form.scrlbx1->horizontalScrollBar()->maximum() > 0, scrolls);
        QCOMPARE(form.scrlbx1->verticalScrollBar()->maximum() > 0, scrolls);
        if (expected.isEmpty())
            return;
        const TPnmImage image = ReadPnm(expected.toStdString());
        const int shift = image.Maxval > 255 ? 4 : 0;  // the 12-bit case
        const QImage shown = form.img1->Image();
        for (int y = 0; y < image.Height; ++y) {
            for (int x = 0; x < image.Width; ++x) {
                const QRgb pixel = shown.pixel(x, y);
                const int last = image.Components - 1;
                if (qRed(pixel) != image.At(x, y, 0) >> shift || qGreen(pixel) != image.At(x, y, last / 2) >> shift ||
                    qBlue(pixel) != image.At(x, y, last) >> shift)
                    QFAIL(qPrintable(QStringLiteral("pixel %1,%2 shows %3").arg(x).arg(y).arg(pixel, 8, 16)));
            }
        }
    }

    void openRefusedFile_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("quantisation table segment")
            << WriteFile(QStringLiteral("quantisation.jls"), QByteArray::fromHex("FFD8FFDB0002"));
        QTest::newRow("baseline JPEG") << WriteFile(QStringLiteral("photo.jls"),
                                                    QByteArray::fromHex("FFD8FFE000104A46494600010100000100010000"));
    }

    // A file the decoder refuses: the user is told why, the pane empties, info is all 0.
    void openRefusedFile()
    {
        QFETCH(QString, file);
        TForm1 form;
        Open(form, JlsPath("camera_e0"));
        QVERIFY(!form.img1->Image().isNull());
        Open(form, file);
        QCOMPARE(FMessages.size(), 1);
        QVERIFY2(FMessages[0].contains(file), qPrintable(FMessages[0]));
        QVERIFY2(!FMessages[0].endsWith(QStringLiteral(": ")), qPrintable(FMessages[0]));
        QVERIFY(form.img1->Picture().Empty());
        QVERIFY(form.img1->Image().isNull());
        QVERIFY(AllZero(form.info));
    }

    void openError_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("message");
        QTest::newRow("missing file") << FDir.filePath(QStringLiteral("missing.jls")) << QStringLiteral("missing.jls");
        QTest::newRow("truncated frame header")
            << WriteFile(QStringLiteral("truncated.jls"), QByteArray::fromHex("FFD8FFF7000B08"))
            << QString();  // whichever codec error the reader raises
    }

    // An error while opening is shown; the picture stays, info has been cleared.
    void openError()
    {
        QFETCH(QString, file);
        QFETCH(QString, message);
        TForm1 form;
        Open(form, JlsPath("camera_e0"));
        const QImage before = form.img1->Image();
        Open(form, file);
        QCOMPARE(FMessages.size(), 1);
        QVERIFY(!FMessages[0].isEmpty());
        QVERIFY2(FMessages[0].contains(message), qPrintable(FMessages[0]));
        QCOMPARE(form.img1->Image(), before);
        QVERIFY(AllZero(form.info));
        Open(form, JlsPath("astronaut_ilv2_e0"));
        QCOMPARE(form.img1->size(), QSize(128, 96));
    }

    void saveRightAfterStart()
    {
        TForm1 form;
        const QString file = FDir.filePath(QStringLiteral("nothing.jls"));
        Save(form, file);
        QCOMPARE(FMessages.size(), 1);
        QVERIFY(!FMessages[0].isEmpty());
        QVERIFY(!QFile::exists(file));
    }

    void saveAfterOpen_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("grey") << "camera_e0";
        QTest::newRow("colour, line interleaved") << "astronaut_ilv1_e0";
        QTest::newRow("12-bit grey, saved as shown") << "retina12_e0";
    }

    // With the settings an Open leaves (lossless here), Save writes the picture shown.
    void saveAfterOpen()
    {
        QFETCH(QString, name);
        TForm1 form;
        Open(form, JlsPath(name));
        const QString file = FDir.filePath(name + QStringLiteral("-saved.jls"));
        Save(form, file);
        QVERIFY2(FMessages.isEmpty(), qPrintable(FMessages.join('\n')));

        TklJlsParameters record{};
        const std::unique_ptr<TBitmap> saved = LoadBitmapFromJLS(file.toStdString(), record);
        QVERIFY(saved);
        QCOMPARE(saved->PixelFormat(), form.img1->Picture().PixelFormat());
        QCOMPARE(saved->Width(), form.img1->Picture().Width());
        QVERIFY(PictureBytes(*saved) == PictureBytes(form.img1->Picture()));
    }

    void cancel_data()
    {
        QTest::addColumn<bool>("openDialog");
        QTest::newRow("open dialog") << true;
        QTest::newRow("save dialog") << false;
    }

    void cancel()
    {
        QFETCH(bool, openDialog);
        TForm1 form;
        Open(form, JlsPath("astronaut_ilv2_e0"));
        form.info.Custom.T1 = 9;
        const TklJlsParameters before = form.info;
        const QImage shown = form.img1->Image();
        const QStringList files = QDir(FDir.path()).entryList(QDir::Files);

        TFileDialog* dialog = openDialog ? form.dlgOpen1 : form.dlgSave1;
        dialog->Answer = [] { return QString(); };
        (openDialog ? form.btnOpen : form.btnSave)->click();

        QVERIFY(FMessages.isEmpty());
        QCOMPARE(form.img1->Image(), shown);
        QVERIFY(FieldsOf(form.info) == FieldsOf(before) && form.info.Width == before.Width &&
                form.info.Components == before.Components);
        QCOMPARE(QDir(FDir.path()).entryList(QDir::Files), files);
    }
};

QTEST_MAIN(ViewerTest)
#include "ViewerTest.moc"
