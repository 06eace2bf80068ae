// The viewer driven through its widgets on the offscreen platform: the main window's Open,
// Save and Options, the Options dialog, and the messages the user gets when things fail.
#include <sys/resource.h>

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMimeData>
#include <QProgressBar>
#include <QStandardPaths>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>
#include <QtTest>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <memory>
#include <mutex>

#include "Messages.h"
#include "StrToInt.h"
#include "Unit_vcl.h"
#include "Unitopt_vcl.h"
#include "bridge/klJLSHelper.h"
#include "imagefile/ImageFile.h"
#include "jls/jls.h"
#include "platform/Streams.h"

namespace {

// Root of the reference data, fixed at build time. JLS_VECTORS_DIR must be a plain string literal,
// because QStringLiteral puts a prefix directly on it. The tests read from its jls, expected,
// field and foreign folders; whatever they write goes to the temporary folder FDir instead.
const QString VectorsDir = QStringLiteral(JLS_VECTORS_DIR);

// Takes the bare name, without folder or extension: camera_e0 becomes
// VectorsDir/jls/camera_e0.jls. The decoded counterpart usually has the same name under expected,
// so a test can derive both paths from one data column. Files under field and foreign don't go
// through here.
QString JlsPath(const QString& name) { return VectorsDir + "/jls/" + name + ".jls"; }

// The coding parameters that the Options dialog edits, as one comparable value. The tests fill it
// by position, so the member order is part of its meaning: {3, 7, 21, 64, 0, 0} is thresholds 3, 7
// and 21, RESET 64, NEAR 0 and interleave mode 0. Reordering the members would silently change the
// expected values throughout the tests.
struct TFields {
    int T1, T2, T3, RESET, NEAR, Mode;
    // Memberwise comparison, which lets a single QCOMPARE check the whole set, including the
    // fields a test did not mean to change.
    bool operator==(const TFields&) const = default;
};

// Relies on the member order of TFields. The geometry, the component count and MAXVAL are left
// out, so a test that cares about them, such as startValues or cancel, has to check them
// separately.
TFields FieldsOf(const TklJlsParameters& r)
{
    return {r.Custom.T1, r.Custom.T2, r.Custom.T3, r.Custom.RESET, r.AllowedLossyError, r.InterleavedMode};
}

// Writes straight into the record, past the dialog and its range checks, so a test can start from
// a chosen state. The fields of the record that TFields does not hold keep their values.
void SetFields(TklJlsParameters& r, const TFields& f)
{
    r.Custom.T1 = f.T1;
    r.Custom.T2 = f.T2;
    r.Custom.T3 = f.T3;
    r.Custom.RESET = f.RESET;
    r.AllowedLossyError = f.NEAR;
    r.InterleavedMode = f.Mode;
}

// Runs action on the Options dialog while Options shows it; a dialog that action leaves open
// is closed with the frame's close box, so a failing check never leaves a modal loop behind.
bool WithOptionsDialog(TForm1& form, const std::function<void(TfrmOptions&)>& action)
{
    // Stays false when no dialog exists as the timer fires, so the caller's QVERIFY around this
    // function fails instead of passing with its checks skipped.
    bool shown = false;
    // Must be queued before the click below: the click does not return until the dialog has
    // closed, so nothing after it could reach the open dialog. The zero timeout fires as soon as
    // the dialog's own event loop runs.
    QTimer::singleShot(0, &form, [&] {
        // Read when the timer fires, not when it is set, because the dialog does not exist until
        // the click. The tests expect the global to be null again once Options has finished.
        TfrmOptions* dialog = frmOptions;
        if (!dialog)
            return;
        shown = dialog->isVisible();
        // A failing QVERIFY or QCOMPARE in the action returns only from the action itself. Control
        // therefore comes back here and the dialog still gets closed below; the test function also
        // continues after WithOptionsDialog, with the failure already recorded.
        action(*dialog);
        if (dialog->isVisible())
            dialog->close();
    });
    // Blocks for as long as the dialog is open. The by-reference captures of the timer's lambda,
    // and those of the caller's action, are used during this call.
    form.btnOptions->click();
    return shown;
}

// The decode runs off the GUI thread; this waits until its result is shown.
bool WaitForOpen(TForm1& form) { return QTest::qWaitFor([&form] { return !form.Opening(); }, 20000); }

// Opens a file the way a user does, through the button, with Answer standing in for the file
// dialog. It returns after failed opens too, since Opening() ends either way, so callers look at
// FMessages to learn the outcome. The QVERIFY inside leaves only this helper: after a timeout the
// test is marked failed but its next lines still run.
void Open(TForm1& form, const QString& file)
{
    // Captured by value, because the dialog keeps the closure after this function has returned and
    // its parameter is gone.
    form.dlgOpen1->Answer = [file] { return file; };
    form.btnOpen->click();
    QVERIFY(WaitForOpen(form));
}

// A deep copy, so it stays valid and unchanged when the form later opens another picture;
// failedOpen and saveDuringDecode depend on that. The bytes come in the layout of the decoded
// stream, so two results can be compared only when both images have the same interleave mode.
QByteArray SampleBytes(const TklJLSImage& image)
{
    return QByteArray(reinterpret_cast<const char*>(image.Samples.Memory()), image.Samples.Size());
}

// A file that cannot be opened gives an empty array. Compared with a reference stream that has
// content, it shows up as a difference and needs no error path of its own.
QByteArray FileBytes(const QString& name)
{
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Whether the picture shown is image's samples on the full-range scale.
bool ShowsImage(const TForm1& form, const TRawImage& image)
{
    // Takes an index counted in samples, not bytes, and gives the grey level expected on screen,
    // with 0 black and MAXVAL white. For MAXVAL 3 the four levels are 0, 85, 170 and 255.
    auto level = [&image](size_t index) { return ScaleTo8Bits(image.Sample(index), image.MAXVAL); };
    const QImage shown = form.img1->Image();
    // Comes before the pixel loop, which runs over the size of image and would otherwise ask the
    // shown picture for pixels it does not have.
    if (shown.size() != QSize(image.Width, image.Height))
        return false;
    // Offset of a pixel's last component. With three components it is 2, so red, green and blue
    // read offsets 0, 2 / 2 = 1 and 2. With one component it is 0, so the three channels are
    // compared with the same sample, which is what a grey pixel must show.
    const auto last = static_cast<size_t>(image.Components - 1);
    for (int y = 0; y < image.Height; ++y) {
        for (int x = 0; x < image.Width; ++x) {
            const QRgb pixel = shown.pixel(x, y);
            // Samples of a TRawImage lie pixel by pixel. In a picture 128 wide with 3 components,
            // pixel (5, 7) starts at sample (7 * 128 + 5) * 3 = 2703.
            const auto first = static_cast<size_t>((y * image.Width + x) * image.Components);
            if (qRed(pixel) != level(first) || qGreen(pixel) != level(first + last / 2) ||
                qBlue(pixel) != level(first + last)) {
                // Names the first wrong pixel and stops there, so a wrong picture gives one useful
                // line instead of thousands.
                qWarning("pixel %d,%d shows %08x", x, y, pixel);
                return false;
            }
        }
    }
    // Reached only after every pixel of the picture matched in the three channels.
    return true;
}

// Unlike Open, this needs no wait: the click returns once the save is done or refused, and the
// tests look at the file and at FMessages straight afterwards. A question the save raises is
// answered from FAnswer.
void Save(TForm1& form, const QString& file)
{
    form.dlgSave1->Answer = [file] { return file; };
    form.btnSave->click();
}

// Holds every decode started through its hook until it opens, as a slow disk would.
class TGate {
public:
    // Releases the waiting decodes when a failed check leaves the test early. Without it their
    // threads would wait forever on a gate that nobody can open any more.
    ~TGate() { Open(); }
    // The closure copies the shared pointer to the state, not the gate's this pointer. It can thus
    // be called, or still be waiting, in a decode thread after the TGate object itself has been
    // destroyed.
    std::function<void()> Hook() const
    {
        return [state = FState] {
            // A unique_lock, not a lock_guard, because the wait has to give the mutex up while it
            // sleeps and take it again before it looks at the flag.
            std::unique_lock lock(state->Mutex);
            // The predicate covers wakeups without cause and the gate that is already open, where
            // the call returns at once. A form that keeps this hook after the gate was opened
            // therefore decodes without delay.
            state->Changed.wait(lock, [&state] { return state->Opened; });
        };
    }
    // May be called more than once; the destructor repeats the call a test made itself. Nothing
    // sets the flag back, so a test that wants to hold decodes again needs a second TGate, as
    // newOpenStops does.
    void Open()
    {
        {
            // The flag changes under the mutex the waiters hold while they test it. Otherwise a
            // thread could see it false, miss the notification and then go to sleep for good.
            const std::lock_guard lock(FState->Mutex);
            FState->Opened = true;
        }
        // Sent after the lock has been released, so that a woken thread can take the mutex at
        // once. It wakes all waiters because two decodes can be held together, as in newOpenStops.
        FState->Changed.notify_all();
    }

private:
    // Everything the waiting threads touch, kept apart from TGate so that its lifetime does not
    // depend on the gate's.
    struct TState {
        std::mutex Mutex;
        std::condition_variable Changed;
        bool Opened = false;
    };
    // Owned jointly by the gate and by the hooks it has handed out; it goes away with the last of
    // them.
    std::shared_ptr<TState> FState = std::make_shared<TState>();
};

}  // namespace

// Lets TFields be a column of the test data, for addColumn and QFETCH. The macro specialises a Qt
// template, so it has to stand outside the anonymous namespace.
Q_DECLARE_METATYPE(TFields)

class ViewerTest : public QObject {
    Q_OBJECT

private:
    // One folder for the whole run, removed together with the test object. Its files outlive the
    // test that wrote them, so tests use names of their own, or a subfolder where they compare the
    // folder's contents.
    QTemporaryDir FDir;
    // Texts of the messages the viewer would have shown, oldest first. Emptied before each test,
    // so a size of 1 means exactly one message during the test at hand.
    QStringList FMessages;
    // Runs parallel to FMessages: entry i is the kind of message i, as both are appended in the
    // same callback.
    QList<TMessageKind> FKinds;
    // The questions asked, and the button the next ones get.
    QStringList FQuestions;
    // Index into the buttons of the question: for Lossless / Keep NEAR 3 / Cancel, 0 is Lossless
    // and 2 is Cancel. It returns to 0 before each test, so a test that does not set it gets the
    // first button.
    int FAnswer = 0;
    // Full path of a 1000 x 700 picture written once in initTestCase. It serves the tests that
    // need a picture larger than the pane, or one that differs clearly in size from the reference
    // images.
    QString FLargeFile;

    // Creates a file in FDir and returns its full path, so that the data functions can use the
    // call directly as a column value. A second call with the same name replaces the earlier
    // contents.
    QString WriteFile(const QString& name, const QByteArray& bytes)
    {
        QFile file(FDir.filePath(name));
        if (file.open(QIODevice::WriteOnly))
            file.write(bytes);
        // The name is copied out before the QFile goes; its destructor then flushes and closes the
        // file, so the caller can open it straight away.
        return file.fileName();
    }

private slots:
    // Qt Test runs this once before the other tests and their data functions, which is why a data
    // function can already use FDir and FLargeFile. If a check in here fails, none of the tests
    // run.
    void initTestCase()
    {
        // Recent files go to a settings folder of the tests' own.
        QStandardPaths::setTestModeEnabled(true);
        // Without a usable folder each path built later would point nowhere useful, so the run
        // stops here instead of failing in many places.
        QVERIFY(FDir.isValid());
        // Replaces the message boxes: the text is recorded and the call returns at once, where a
        // modal box would stop a run without a user. The closure holds this, so cleanupTestCase
        // has to take it out again.
        SetMessageFunction([this](const QString& text, TMessageKind kind) {
            FMessages << text;
            FKinds << kind;
        });
        // Records the question together with its button captions, as in "Question? [A / B]", so
        // that one string comparison covers the text, the buttons and their order. The return
        // value is the button pressed.
        SetQuestionFunction([this](const QString& text, const QStringList& buttons) {
            FQuestions << text + QStringLiteral(" [") + buttons.join(QStringLiteral(" / ")) + QStringLiteral("]");
            return FAnswer;
        });
        // A picture larger than the pane.
        TBitmap large;
        // One byte per pixel, so that ScanLine(y)[x] in the loop below addresses exactly one
        // pixel.
        large.SetPixelFormat(pf8bit);
        large.SetWidth(1000);
        large.SetHeight(700);
        // A pattern that changes in both directions and needs no image file. The mask keeps it to
        // a byte: at x = 300, y = 5 the exclusive or gives 297, of which 41 is kept.
        for (int y = 0; y < large.Height(); ++y)
            for (int x = 0; x < large.Width(); ++x)
                large.ScanLine(y)[x] = static_cast<uint8_t>((x ^ y) & 0xFF);
        // A zeroed record asks for the defaults, with NEAR 0 among them; SaveBitmapToJLS is given
        // the picture's size through the bitmap.
        TklJlsParameters record{};
        FLargeFile = FDir.filePath(QStringLiteral("large.jls"));
        // Checked here because a good part of the later tests opens this file; a failure would
        // otherwise turn up in each of them as an open that went wrong.
        QVERIFY(SaveBitmapToJLS(FLargeFile.toStdString(), large, record));
    }

    void cleanupTestCase()
    {
        // Both callbacks capture the test object, so they are taken out before it is destroyed.
        SetMessageFunction({});
        SetQuestionFunction({});
    }

    void init()
    {
        // Qt Test calls this before each data row, not just before each test function, so counts
        // of messages and questions refer to a single row.
        FMessages.clear();
        FKinds.clear();
        FQuestions.clear();
        FAnswer = 0;
        // Recent files, window place and last folder are kept between forms through these
        // settings. Clearing them stops one test from shaping the next; commandLineOpen, for one,
        // expects a recent list with a single entry.
        QSettings(QStringLiteral("jlsview"), QStringLiteral("jlsview")).clear();
    }

    // The start values are the defaults in force, so every box is ticked and its edits greyed;
    // Close stores the thresholds as the defaults (0).
    void startValues()
    {
        TForm1 form;
        QCOMPARE(FieldsOf(form.info), (TFields{3, 7, 21, 64, 0, 0}));
        // Nothing has been opened, so the picture's part of the record is still zero. The five
        // fields are added up to test them in one comparison.
        QCOMPARE(form.info.Width + form.info.Height + form.info.BitsPerSample + form.info.Components +
                     form.info.Custom.MAXVAL,
                 0);
        // The checks run while the dialog is open, and Close is the last step because it ends the
        // dialog's event loop.
        QVERIFY(WithOptionsDialog(form, [](TfrmOptions& d) {
            QCOMPARE(d.edtT1->text(), QStringLiteral("3"));
            QCOMPARE(d.edtT2->text(), QStringLiteral("7"));
            QCOMPARE(d.edtT3->text(), QStringLiteral("21"));
            QCOMPARE(d.edtRESET->text(), QStringLiteral("64"));
            QCOMPARE(d.edtComp->text(), QStringLiteral("0"));
            // The caption that belongs to interleave mode 0, the mode in the record above.
            QCOMPARE(d.cbb1->currentText(), QStringLiteral("Plane Interleaved Mode"));
            for (QCheckBox* box : {d.chkComp, d.chkDefaultT, d.chkR})
                QVERIFY2(box->isChecked(), qPrintable(box->objectName()));
            for (QLineEdit* edit : {d.edtT1, d.edtT2, d.edtT3, d.edtRESET, d.edtComp})
                QVERIFY2(!edit->isEnabled(), qPrintable(edit->objectName()));
            d.bClose->click();
        }));
        // The thresholds go from 3, 7, 21 to 0, 0, 0 because their box is ticked, and 0 stands for
        // the default. RESET is stored as the number in its edit, 64, even though its box is
        // ticked as well.
        QCOMPARE(FieldsOf(form.info), (TFields{0, 0, 0, 64, 0, 0}));
        // The dialog is gone, not merely hidden, once Options has returned.
        QVERIFY(frmOptions == nullptr);
    }

    // Each row gives a record and the three ticks it should lead to. The boxes are judged from the
    // numbers alone, as the record has no field that says whether a value was meant as a default.
    void ticksInForce_data()
    {
        QTest::addColumn<TFields>("values");
        QTest::addColumn<bool>("lossless");
        QTest::addColumn<bool>("defaultThresholds");
        QTest::addColumn<bool>("defaultReset");
        // Zeros count as defaults for the thresholds and for RESET alike, though a zero RESET is
        // not a value the user could type.
        QTest::newRow("all defaults as 0") << TFields{0, 0, 0, 0, 0, 0} << true << true << true;
        QTest::newRow("NEAR 3, own thresholds") << TFields{5, 9, 30, 64, 3, 1} << false << false << true;
        // With 8-bit samples the default thresholds grow with NEAR: 3 + 3 * 3 = 12, 7 + 5 * 3 = 22
        // and 21 + 7 * 3 = 42. They are tied to NEAR 3, so the box is ticked although the numbers
        // are written out. RESET 31 is not the default 64.
        QTest::newRow("defaults resolved for NEAR 3") << TFields{12, 22, 42, 31, 3, 0} << false << true << false;
        QTest::newRow("lossless, RESET 100") << TFields{3, 7, 21, 100, 0, 2} << true << true << false;
    }

    // Each box is ticked exactly when the values it stands for are the defaults in force.
    void ticksInForce()
    {
        QFETCH(TFields, values);
        QFETCH(bool, lossless);
        QFETCH(bool, defaultThresholds);
        QFETCH(bool, defaultReset);
        TForm1 form;
        // Has to happen before Options opens, since the dialog takes its start values from the
        // record.
        SetFields(form.info, values);
        QVERIFY(WithOptionsDialog(form, [&](TfrmOptions& d) {
            QCOMPARE(d.chkComp->isChecked(), lossless);
            QCOMPARE(d.edtComp->isEnabled(), !lossless);
            QCOMPARE(d.chkDefaultT->isChecked(), defaultThresholds);
            QCOMPARE(d.edtT1->isEnabled(), !defaultThresholds);
            QCOMPARE(d.chkR->isChecked(), defaultReset);
            QCOMPARE(d.edtComp->text(), QString::number(values.NEAR));
            // The list of modes is in the order of the mode numbers, so the index is compared with
            // the mode itself.
            QCOMPARE(d.cbb1->currentIndex(), values.Mode);
        }));
        // The action presses no button, so the dialog was closed with its frame's close box, which
        // must leave the record as it was.
        QCOMPARE(FieldsOf(form.info), values);
    }

    // The widgets are named by their object names, which the test looks up in the dialog. The
    // column "stored" is the whole record after Close, so each row also shows that the values of
    // the other boxes stay put.
    void checkBox_data()
    {
        QTest::addColumn<QString>("box");
        QTest::addColumn<QStringList>("edits");
        QTest::addColumn<QStringList>("defaults");
        QTest::addColumn<TFields>("stored");
        // Starts from NEAR 5, so the box begins unticked. Only NEAR changes, to 0; the thresholds
        // 7, 9, 22 are within range for it and are kept.
        QTest::newRow("Lossless Compression") << "chkComp" << QStringList{"edtComp"} << QStringList{"0"}
                                              << TFields{7, 9, 22, 100, 0, 1};
        // The codec's defaults for MAXVAL 255 and NEAR 5, stored as 0 (the default).
        QTest::newRow("Use defaut thresold values") << "chkDefaultT" << QStringList{"edtT1", "edtT2", "edtT3"}
                                                    << QStringList{"18", "32", "56"} << TFields{0, 0, 0, 100, 5, 1};
        // In contrast to the thresholds, the default RESET is stored as its number, 64.
        QTest::newRow("Use default RESET value") << "chkR" << QStringList{"edtRESET"} << QStringList{"64"}
                                                 << TFields{7, 9, 22, 64, 5, 1};
    }

    // Checking fills the defaults and disables the edits; unchecking enables them and keeps
    // the texts; Close stores what the edits hold, or 0 for default thresholds.
    void checkBox()
    {
        QFETCH(QString, box);
        QFETCH(QStringList, edits);
        QFETCH(QStringList, defaults);
        QFETCH(TFields, stored);
        TForm1 form;
        // None of these is a default: NEAR is not 0, the defaults for NEAR 5 would be 18, 32 and
        // 56, and RESET is not 64. The three boxes therefore start unticked, which the sequence of
        // clicks below counts on.
        SetFields(form.info, {7, 9, 22, 100, 5, 1});
        QVERIFY(WithOptionsDialog(form, [&](TfrmOptions& d) {
            // Found by object name so that one test body serves the three boxes; renaming a widget
            // makes the lookup return null.
            auto* check = d.findChild<QCheckBox*>(box);
            QVERIFY(check);
            QList<QLineEdit*> targets;
            for (const QString& name : edits) {
                targets << d.findChild<QLineEdit*>(name);
                // A value that is none of the expected defaults, so that the check after the click
                // proves the box really filled the edit in.
                targets.last()->setText(QStringLiteral("99"));
            }
            // First of three clicks: this one ticks the box, the second unticks it and the third
            // ticks it again, so that Close stores the defaults.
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
            // Without this last tick, Close would store the numbers in the edits, such as 18, 32
            // and 56, and not the 0 the rows expect for default thresholds.
            check->click();
            d.bClose->click();
        }));
        // Compares the full record, so a box that also altered another field would be noticed.
        QCOMPARE(FieldsOf(form.info), stored);
        QVERIFY2(FMessages.isEmpty(), qPrintable(FMessages.join('\n')));
    }

    // The expected texts follow the default formulas of JPEG-LS, which depend on MAXVAL and NEAR.
    // The four rows cover the plain case, the effect of NEAR, a deep picture and one with almost
    // no range.
    void defaultThresholds_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("near");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("8-bit lossless") << JlsPath("camera_e0") << "0" << QStringList{"3", "7", "21"};
        // Opened from the same lossless file; only the NEAR typed in the dialog differs. It raises
        // the thresholds by 3, 5 and 7 for each unit of NEAR: 3 + 9, 7 + 15, 21 + 21.
        QTest::newRow("8-bit, NEAR 3") << JlsPath("camera_e0") << "3" << QStringList{"12", "22", "42"};
        // For MAXVAL 4095 the scale factor is (4095 + 128) / 256 = 16 in whole numbers, so the
        // thresholds are 16 * (3 - 2) + 2 = 18, 16 * (7 - 3) + 3 = 67 and 16 * (21 - 4) + 4 = 276.
        QTest::newRow("12-bit lossless") << JlsPath("retina12_e0") << "0" << QStringList{"18", "67", "276"};
        // With MAXVAL 1 the range has room for a single value, so the three thresholds fall
        // together at NEAR + 1 = 1.
        QTest::newRow("two-level") << JlsPath("text1bit_e0") << "0" << QStringList{"1", "1", "1"};
    }

    // The greyed thresholds are what the codec's defaults resolve to for the picture shown and
    // the NEAR in the dialog; they follow NEAR as it is edited.
    void defaultThresholds()
    {
        QFETCH(QString, file);
        QFETCH(QString, near);
        QFETCH(QStringList, shown);
        TForm1 form;
        // The picture must be open first, because its MAXVAL takes part in the defaults shown.
        Open(form, file);
        QVERIFY(WithOptionsDialog(form, [&](TfrmOptions& d) {
            // The file was coded with the defaults, so they show as such.
            QVERIFY(d.chkDefaultT->isChecked());
            QVERIFY(!d.edtT1->isEnabled());
            // The file is lossless, so this edit is greyed, but setText reaches a disabled edit
            // too. The change updates the thresholds at once, as the next line expects without any
            // event processing in between.
            d.edtComp->setText(near);
            QCOMPARE((QStringList{d.edtT1->text(), d.edtT2->text(), d.edtT3->text()}), shown);
            d.bClose->click();
        }));
        QVERIFY2(FMessages.isEmpty(), qPrintable(FMessages.join('\n')));
        // Even with resolved numbers on display the record gets zeros for the thresholds, since
        // their box stayed ticked. NEAR is taken from its edit as typed.
        QCOMPARE(FieldsOf(form.info), (TFields{0, 0, 0, 64, near.toInt(), 0}));
        // Unchecked, the edits keep the values shown for the user to change.
        QVERIFY(WithOptionsDialog(form, [&](TfrmOptions& d) {
            // The stored zeros make the box start ticked again, so one click unticks it.
            d.chkDefaultT->click();
            QVERIFY(d.edtT1->isEnabled());
            QCOMPARE(d.edtT3->text(), shown[2]);
            d.bClose->click();
        }));
        // The same numbers as before, now stored as values of the user's own because the box was
        // unticked when Close was pressed. RESET, NEAR and the mode are as after the first dialog.
        const TFields typed{shown[0].toInt(), shown[1].toInt(), shown[2].toInt(), 64, near.toInt(), 0};
        QCOMPARE(FieldsOf(form.info), typed);
    }

    // A file coded with thresholds of its own shows them, unchecked; Save keeps them.
    void ownThresholds()
    {
        TForm1 form;
        Open(form, JlsPath("camera_t5_9_30"));
        // The thresholds come out of the file, not from the defaults, which would be 3, 7 and 21
        // here.
        QCOMPARE(FieldsOf(form.info), (TFields{5, 9, 30, 64, 0, 0}));
        QVERIFY(WithOptionsDialog(form, [&](TfrmOptions& d) {
            QVERIFY(!d.chkDefaultT->isChecked());
            QCOMPARE(d.edtT3->text(), QStringLiteral("30"));
            // Pressing Close rewrites the record from the edits, so the Save below also proves
            // that the dialog passes such values through unharmed.
            d.bClose->click();
        }));
        const QString file = FDir.filePath(QStringLiteral("own.jls"));
        Save(form, file);
        // Equal to the last byte: thresholds that were lost, or left out of the stream, would
        // change the coded data or the header.
        QCOMPARE(FileBytes(file), FileBytes(JlsPath("camera_t5_9_30")));
    }
    // The column is a plain number that the test body turns into one of three ways to leave the
    // dialog.
    void closing_data()
    {
        QTest::addColumn<int>("how");
        QTest::newRow("Close button") << 0;
        QTest::newRow("frame's close box") << 1;
        QTest::newRow("Escape") << 2;
    }

    // Only the Close button stores the values; the close box and Escape leave the record as it
    // was, and Enter closes nothing.
    void closing()
    {
        QFETCH(int, how);
        const bool closeButton = how == 0;
        TForm1 form;
        // Differs from the values typed below in all six fields but the ones it shares with none
        // of them, so a partial store would be seen.
        const TFields before{7, 9, 22, 100, 5, 1};
        SetFields(form.info, before);
        QVERIFY(WithOptionsDialog(form, [&](TfrmOptions& d) {
            d.edtT1->setText(QStringLiteral("11"));
            d.edtT2->setText(QStringLiteral("12"));
            d.edtT3->setText(QStringLiteral("13"));
            d.edtRESET->setText(QStringLiteral("14"));
            d.edtComp->setText(QStringLiteral("2"));
            // Looked up by its caption; the expected record below ties it to mode 2.
            d.cbb1->setCurrentIndex(d.cbb1->findText(QStringLiteral("Sample Interleaved Mode")));
            // Enter is tried in an edit and on the Close button itself. Neither may press the
            // button, because a user who confirms a number with Enter would then lose the dialog.
            QTest::keyClick(d.edtT1, Qt::Key_Return);
            QTest::keyClick(d.bClose, Qt::Key_Enter);
            QVERIFY(d.isVisible());
            if (how == 0)
                d.bClose->click();
            else if (how == 1)
                d.close();
            else
                QTest::keyClick(d.edtT2, Qt::Key_Escape);
            // Checked inside the action, as WithOptionsDialog would otherwise close a dialog left
            // open and hide that the chosen way did not work.
            QVERIFY(!d.isVisible());
        }));
        // The typed set is valid as a whole, so the Close button has no reason to refuse it: 11,
        // 12 and 13 rise in order and lie above NEAR + 1 = 3.
        QCOMPARE(FieldsOf(form.info), (closeButton ? TFields{11, 12, 13, 14, 2, 2} : before));
    }

    // The test body types a valid set, thresholds 7, 9, 40, RESET 70 and NEAR 2, and each row then
    // spoils one field. The limits quoted in the messages come from that set and from MAXVAL 255,
    // used while no picture is open.
    void badValue_data()
    {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("named");
        QTest::newRow("not a number") << "edtT2" << "abc" << "T2: 'abc'";
        // The lowest T1 allowed is NEAR + 1, here 2 + 1 = 3, so 2 is just outside.
        QTest::newRow("T1 below NEAR + 1") << "edtT1" << "2" << "T1 must lie between NEAR + 1 (3)";
        QTest::newRow("T3 above MAXVAL") << "edtT3" << "256" << "T3 must lie between T2 (9) and MAXVAL (255)";
        // Each threshold is bounded by the one before it: 6 is a fair number by itself but lies
        // below T1, which is 7.
        QTest::newRow("T2 below T1") << "edtT2" << "6" << "T2 must lie between T1 (7)";
        QTest::newRow("negative threshold") << "edtT1" << "-1" << "T1 must";
        // The upper limit is 255 / 2 = 127 in whole numbers. NEAR 128 would also put T1 out of
        // range, but the message has to name NEAR, the field that was changed.
        QTest::newRow("NEAR above MAXVAL / 2") << "edtComp" << "128" << "Error Value (NEAR) must lie between 0 and 127";
        QTest::newRow("RESET too small") << "edtRESET" << "2" << "Reset must lie between 3 and 255";
        QTest::newRow("empty RESET") << "edtRESET" << "" << "Reset: ''";
    }

    // A bad field: Close says which one, the dialog stays open with every edit as typed, and
    // nothing is stored, also when the dialog is then closed with its close box. Fixing the
    // field lets Close store the whole set.
    void badValue()
    {
        QFETCH(QString, edit);
        QFETCH(QString, text);
        QFETCH(QString, named);
        TForm1 form;
        const TFields before = FieldsOf(form.info);
        QVERIFY(WithOptionsDialog(form, [&](TfrmOptions& d) {
            // On a fresh form the three boxes start ticked, so one click each unticks them and
            // makes the typed values count.
            for (QCheckBox* box : {d.chkComp, d.chkDefaultT, d.chkR})
                box->click();
            d.edtT1->setText(QStringLiteral("7"));
            d.edtT2->setText(QStringLiteral("9"));
            d.edtT3->setText(QStringLiteral("40"));
            d.edtRESET->setText(QStringLiteral("70"));
            d.edtComp->setText(QStringLiteral("2"));
            d.cbb1->setCurrentIndex(2);
            // Spoiled last, over a full set of good values, so that this field alone can be the
            // cause of the message.
            auto* bad = d.findChild<QLineEdit*>(edit);
            bad->setText(text);
            d.bClose->click();
            QVERIFY(d.isVisible());
            // One message for one attempt to close: the dialog reports a single field and stops
            // there.
            QCOMPARE(FMessages.size(), 1);
            QVERIFY2(FMessages[0].contains(named), qPrintable(FMessages[0]));
            QCOMPARE(bad->text(), text);
            // T3 is the field looked at for lost edits; in the row that spoils T3 itself the bad
            // text is the one that must still be there.
            QCOMPARE(d.edtT3->text(), edit == "edtT3" ? text : QStringLiteral("40"));
            QCOMPARE(d.cbb1->currentIndex(), 2);
        }));
        // By now the dialog has been closed with its close box, and not even the good fields of
        // the set may have reached the record.
        QCOMPARE(FieldsOf(form.info), before);
        QVERIFY(frmOptions == nullptr);

        // Opened again from the unchanged record, so the boxes start ticked once more and the same
        // clicks apply.
        QVERIFY(WithOptionsDialog(form, [&](TfrmOptions& d) {
            for (QCheckBox* box : {d.chkComp, d.chkDefaultT, d.chkR})
                box->click();
            d.edtT1->setText(QStringLiteral("7"));
            d.edtT2->setText(QStringLiteral("9"));
            d.edtT3->setText(QStringLiteral("40"));
            d.edtRESET->setText(QStringLiteral("70"));
            d.edtComp->setText(QStringLiteral("2"));
            d.cbb1->setCurrentIndex(2);
            d.bClose->click();
        }));
        // Still the message of the first dialog; closing with the corrected set added none.
        QCOMPARE(FMessages.size(), 1);
        QCOMPARE(FieldsOf(form.info), (TFields{7, 9, 40, 70, 2, 2}));
    }

    // For texts that must be refused the value column is just a filler, as the test compares it
    // only after a successful conversion.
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
        // The most negative 32-bit value. It is written as a long long and converted, since
        // 2147483648 without its sign does not fit an int.
        QTest::newRow("smallest") << "-2147483648" << true << int(-2147483648LL);
        QTest::newRow("above range") << "2147483648" << false << 0;
        QTest::newRow("below range") << "-2147483649" << false << 0;
        // Longer than 64 bits can hold, so the range check must not depend on a wider integer type
        // taking the number in first.
        QTest::newRow("far above range") << "99999999999999999999" << false << 0;
        QTest::newRow("empty") << "" << false << 0;
        QTest::newRow("sign only") << "-" << false << 0;
        QTest::newRow("letters") << "abc" << false << 0;
        QTest::newRow("blank before") << " 5" << false << 0;
        QTest::newRow("blank after") << "5 " << false << 0;
        QTest::newRow("hexadecimal") << "0x10" << false << 0;
        QTest::newRow("fraction") << "1.5" << false << 0;
        QTest::newRow("two signs") << "+-1" << false << 0;
        // U+0663 counts as a digit in Unicode, but only the ASCII digits are accepted.
        QTest::newRow("Arabic-Indic digit") << QString(QChar(0x0663)) << false << 0;
    }

    void strToInt()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(int, value);
        // Either outcome is checked against the valid column: a returned value fails the rows that
        // should be refused, and an exception fails those that should convert.
        try {
            const int32_t result = StrToInt(text);
            QVERIFY2(valid, qPrintable(QStringLiteral("accepted, gave %1").arg(result)));
            QCOMPARE(result, value);
        } catch (const EConvertError& error) {
            QVERIFY2(!valid, error.what());
            // The message quotes the text exactly as given, blanks and empty text included; the
            // Options dialog relies on such a reason to show what was typed.
            QCOMPARE(QString::fromStdString(error.what()), QStringLiteral("'%1' is not a valid integer value").arg(text));
        }
    }

    // The columns are the file, the decoded reference and the size. A row without a reference
    // checks just the size and that no message came up.
    void openShowsPicture_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QSize>("size");
        QTest::newRow("grey") << JlsPath("camera_e0") << VectorsDir + "/expected/camera_e0.pgm" << QSize(256, 256);
        QTest::newRow("colour, plane by plane") << JlsPath("astronaut_ilv0_e0")
                                                << VectorsDir + "/expected/astronaut_ilv0_e0.ppm" << QSize(128, 96);
        QTest::newRow("12-bit grey") << JlsPath("retina12_e0") << VectorsDir + "/expected/retina12_e0.pgm"
                                     << QSize(160, 120);
        QTest::newRow("large") << FLargeFile << QString() << QSize(1000, 700);
        // Streams as other software writes them: fill bytes, DNL, oversize dimensions, colour
        // transforms.
        QFile manifest(VectorsDir + "/field/MANIFEST.tsv");
        // A missing manifest would otherwise drop these rows without a sign, leaving a shorter
        // test that still passes.
        QVERIFY(manifest.open(QIODevice::ReadOnly | QIODevice::Text));
        // Skips the line of column headings.
        manifest.readLine();
        while (!manifest.atEnd()) {
            // Tab-separated: the first field is the name of the stream, the second the name of its
            // decoded reference. Further fields are ignored.
            const QStringList fields = QString::fromUtf8(manifest.readLine()).trimmed().split('\t');
            // Passes over blank lines, which have no second field to read.
            if (fields.size() < 2)
                continue;
            const QString expected = VectorsDir + "/field/expected/" + fields[1];
            // Read while the rows are being built, to take the expected size from the reference
            // picture instead of listing it by hand.
            const TRawImage image = ReadImageFile(expected.toStdString());
            // The prefix keeps these row names apart from the fixed ones above and shows in a
            // report which set a failing stream comes from.
            QTest::newRow(qPrintable("field " + fields[0]))
                << VectorsDir + "/field/jls/" + fields[0] + ".jls" << expected << QSize(image.Width, image.Height);
        }
    }

    // The picture shown has the file's size and pixels: deeper samples by their leading bits.
    void openShowsPicture()
    {
        QFETCH(QString, file);
        QFETCH(QString, expected);
        QFETCH(QSize, size);
        TForm1 form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // The window is already on screen here, so the picture is laid out and painted as in real
        // use, which an unshown form would skip.
        Open(form, file);
        QCoreApplication::processEvents();

        QVERIFY2(FMessages.isEmpty(), qPrintable(FMessages.join('\n')));
        QCOMPARE(form.img1->Image().size(), size);
        // The record must agree with the picture, as the status line and the next Save take their
        // figures from it.
        QCOMPARE(QSize(form.info.Width, form.info.Height), size);
        if (expected.isEmpty())
            return;
        // Compares every pixel with the reference on the scale where MAXVAL is white.
        QVERIFY(ShowsImage(form, ReadImageFile(expected.toStdString())));
    }

    void subsampled_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("plane by plane") << "sub_ilv0_e0";
        QTest::newRow("line interleaved") << "sub_ilv1_e0";
        QTest::newRow("line interleaved, NEAR 3") << "sub_ilv1_e3";
    }

    // A subsampled file shows at full size, each component's samples repeated across and down
    // as its sampling factors say; the status line says so, and Save writes the full-size
    // samples, which open to the same picture.
    void subsampled()
    {
        QFETCH(QString, name);
        const QString foreign = VectorsDir + "/foreign/";
        TRawImage planes[3];
        // The reference holds one PGM for each component, named .c0, .c1 and .c2, because
        // components of different sizes do not fit into a single PNM picture.
        for (int c = 0; c < 3; ++c)
            planes[c] = ReadImageFile((foreign + "expected/" + name + QStringLiteral(".c%1.pgm").arg(c)).toStdString());
        // The full-size picture the viewer should show, built here independently. Its size is that
        // of the first component, which therefore has to be the one that is not subsampled.
        TRawImage full;
        full.Width = planes[0].Width;
        full.Height = planes[0].Height;
        full.Components = 3;
        full.MAXVAL = planes[0].MAXVAL;
        // Picks for each full-size pixel the sample that covers it, by whole-number scaling. In a
        // plane 64 rows high under a picture 128 high, rows 0 and 1 read row 0 and row 127 reads
        // 127 * 64 / 128 = 63. The multiplication comes before the division, or the result would
        // always be 0.
        for (int y = 0; y < full.Height; ++y)
            for (int x = 0; x < full.Width; ++x)
                for (const TRawImage& plane : planes)
                    full.Samples.push_back(static_cast<uint8_t>(
                        plane.Sample(static_cast<size_t>(y * plane.Height / full.Height * plane.Width +
                                                         x * plane.Width / full.Width))));
        // Guards the test itself: with a second component of full size it would pass without any
        // samples having been repeated.
        QVERIFY(planes[1].Width < full.Width || planes[1].Height < full.Height);

        TForm1 form;
        Open(form, foreign + "jls/" + name + ".jls");
        QVERIFY2(FMessages.isEmpty(), qPrintable(FMessages.join('\n')));
        QCOMPARE(form.img1->Image().size(), QSize(full.Width, full.Height));
        QVERIFY(ShowsImage(form, full));
        QVERIFY2(form.StatusText().contains(QStringLiteral("subsampled ")), qPrintable(form.StatusText()));

        const QString saved = FDir.filePath(name + QStringLiteral("-full.jls"));
        Save(form, saved);
        QVERIFY2(FMessages.isEmpty(), qPrintable(FMessages.join('\n')));
        // A second form, so that nothing kept by the first can make the saved file look right.
        TForm1 reopened;
        Open(reopened, saved);
        // The saved file holds full-size components, so no sampling factors are left to report.
        QVERIFY(reopened.Samples().Sampling.empty());
        // Samples can be expected to be equal only after a lossless save. The field is read after
        // Save on purpose: answering Save's question with Lossless sets it to 0, so a
        // near-lossless file may be compared here as well.
        if (form.info.AllowedLossyError == 0)
            QVERIFY(ShowsImage(reopened, full));
    }

    // With MAXVAL 1 the sample 1 is full white, and with MAXVAL 3 the steps are 255 / 3 = 85
    // apart. Scaling by the bit depth of the stream instead would get the first row wrong, as its
    // samples are stored with 2 bits.
    void twoLevelDisplay_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QList<int>>("levels");
        QTest::newRow("MAXVAL 1") << JlsPath("text1bit_e0") << QList<int>{0, 255};
        QTest::newRow("2 bits") << JlsPath("camera2bit_e0") << QList<int>{0, 85, 170, 255};
    }

    // Samples are shown scaled by the stream's MAXVAL: a two-level image is black and white.
    void twoLevelDisplay()
    {
        QFETCH(QString, file);
        QFETCH(QList<int>, levels);
        TForm1 form;
        Open(form, file);
        QVERIFY2(FMessages.isEmpty(), qPrintable(FMessages.join('\n')));
        // Gathers the distinct grey levels. Comparing the whole set catches both a level that
        // should not be there and one that is missing.
        QSet<int> seen;
        const QImage& shown = form.img1->Image();
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                seen.insert(qGray(shown.pixel(x, y)));
        // A QSet has no fixed order, so the levels are sorted before they are compared with the
        // list.
        QList<int> sorted = seen.values();
        std::sort(sorted.begin(), sorted.end());
        QCOMPARE(sorted, levels);
    }

    // "message" is how the text must start, in words for the user; "detail" is a part of the
    // technical reason and is matched without regard to case. An empty detail matches anything.
    // The broken files are written while the rows are built.
    void failedOpen_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("detail");
        QTest::newRow("missing") << FDir.filePath(QStringLiteral("missing.jls"))
                                 << QStringLiteral("missing.jls cannot be read.") << QStringLiteral("missing.jls");
        QTest::newRow("empty") << WriteFile(QStringLiteral("empty.jls"), {}) << QStringLiteral("empty.jls is empty.")
                               << QString();
        QTest::newRow("damaged PNG") << WriteFile(QStringLiteral("picture.jls"),
                                                  QByteArray::fromHex("89504E470D0A1A0A0000000D"))
                                     << QStringLiteral("picture.jls is a damaged PNG file.") << QString();
        // A well-formed file, unlike its neighbours: the viewer can read it but has no way to show
        // four components, so the message speaks of the viewer and not of damage.
        QTest::newRow("PNM of too many components")
            << WriteFile(QStringLiteral("four.pam"),
                         "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE CMYK\nENDHDR\nabcd")
            << QStringLiteral("four.pam is a PNM file this viewer cannot show.") << QStringLiteral("4 components");
        // The reason names FFD8, the marker a JPEG-LS stream has to start with.
        QTest::newRow("text") << WriteFile(QStringLiteral("notes.txt"), "plain words")
                              << QStringLiteral("notes.txt is not a JPEG-LS, PNG or PNM file.")
                              << QStringLiteral("FFD8");
        QTest::newRow("baseline JPEG")
            << WriteFile(QStringLiteral("photo.jls"),
                         QByteArray::fromHex("FFD8FFE000104A46494600010100000100010000FFC0000B080010001001011100"))
            << QStringLiteral("photo.jls is a JPEG file, not a JPEG-LS file.") << QStringLiteral("FFC0");
        const QByteArray camera = FileBytes(JlsPath("camera_e0"));
        // Keeps the file up to its scan header and nothing after it. FFDA is the start-of-scan
        // marker; for one component its segment is 2 marker bytes plus a length of 6 + 2 * 1 = 8,
        // which makes the 10 bytes added here. With no coded data left, not even the first row can
        // be shown.
        QTest::newRow("cut short before the first row")
            << WriteFile(QStringLiteral("rowless.jls"), camera.left(camera.indexOf("\xFF\xDA") + 10))
            << QStringLiteral("rowless.jls is cut short: none of its 256 rows") << QStringLiteral("row 1 of 256");
        // The frame header announces 0x0B = 11 bytes, but the file ends after 3 of them.
        QTest::newRow("truncated frame header")
            << WriteFile(QStringLiteral("truncated.jls"), QByteArray::fromHex("FFD8FFF7000B08"))
            << QStringLiteral("truncated.jls is damaged and cannot be decoded.") << QString();
        QTest::newRow("quantisation table segment")
            << WriteFile(QStringLiteral("quantisation.jls"), QByteArray::fromHex("FFD8FFDB0002"))
            << QStringLiteral("quantisation.jls is not a JPEG-LS file.") << QStringLiteral("FFDB");
    }

    // A failed Open says in plain words what is wrong with the file, with the codec's or the
    // system's reason below; the picture, its samples and the parameters stay those of the
    // file shown, and the window goes on working.
    void failedOpen()
    {
        QFETCH(QString, file);
        QFETCH(QString, message);
        QFETCH(QString, detail);
        TForm1 form;
        // A good picture first, so that there is something a failed open could wrongly replace.
        Open(form, JlsPath("camera_e0"));
        // The state before the failure: picture, raw samples, parameters and title are each
        // compared again afterwards, since a failure halfway could change one and not the others.
        const QImage before = form.img1->Image();
        const QByteArray samples = SampleBytes(form.Samples());
        const TklJlsParameters info = form.info;
        const QString caption = form.windowTitle();
        Open(form, file);
        // Exactly one message; the good file opened before must not have added any.
        QCOMPARE(FMessages.size(), 1);
        QVERIFY2(FMessages[0].startsWith(message), qPrintable(FMessages[0]));
        QVERIFY2(FMessages[0].contains(detail, Qt::CaseInsensitive), qPrintable(FMessages[0]));
        // The blank line parts the plain sentence from the technical reason, so it has to be there
        // even in the rows that name no detail.
        QVERIFY2(FMessages[0].contains(QStringLiteral("\n\n")), qPrintable(FMessages[0]));
        QCOMPARE(form.img1->Image(), before);
        QCOMPARE(SampleBytes(form.Samples()), samples);
        QCOMPARE(FieldsOf(form.info), FieldsOf(info));
        QCOMPARE(form.windowTitle(), caption);
        // Another good file after the failure shows that the form is not stuck in its opening
        // state.
        Open(form, JlsPath("astronaut_ilv2_e0"));
        QCOMPARE(form.img1->size(), QSize(128, 96));
    }

    // The inputs are made from the decoded references, written again as PNG or PNM by the test, so
    // the exact samples are known. The mode is the interleave mode the later Save is to use.
    void openImageFile_data()
    {
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("format");
        QTest::addColumn<int>("mode");
        QTest::newRow("8-bit PGM") << "camera_e0.pgm" << "pgm" << 0;
        QTest::newRow("12-bit PGM") << "retina12_e0.pgm" << "pgm" << 0;
        QTest::newRow("16-bit PNG") << "hubble16_e0.pgm" << "png" << 0;
        QTest::newRow("colour PPM, saved as planes") << "astronaut_ilv0_e0.ppm" << "ppm" << 0;
        QTest::newRow("colour PNG") << "astronaut_ilv2_e0.ppm" << "png" << 2;
        QTest::newRow("5-bit PNG") << "moon5bit_e0.pgm" << "png" << 0;
    }

    // A PNG or PNM file opens like a .jls one, and Save makes a .jls of its samples at their
    // own depth, which opens to the same samples and picture.
    void openImageFile()
    {
        QFETCH(QString, expected);
        QFETCH(QString, format);
        QFETCH(int, mode);
        // Serves as both the source of the file written below and the reference for what the form
        // must hold.
        const TRawImage image = ReadImageFile((VectorsDir + "/expected/" + expected).toStdString());
        const std::vector<uint8_t> bytes =
            format == QStringLiteral("png") ? WritePng(image) : WritePnm(image);
        const QString file = WriteFile(QFileInfo(expected).baseName() + "." + format,
                                       QByteArray(reinterpret_cast<const char*>(bytes.data()),
                                                  static_cast<qsizetype>(bytes.size())));
        TForm1 form;
        Open(form, file);
        QVERIFY2(FMessages.isEmpty(), qPrintable(FMessages.join('\n')));
        QCOMPARE(form.windowTitle(), QFileInfo(file).fileName() + QStringLiteral(" — Form1"));
        QCOMPARE(form.Samples().Record.Custom.MAXVAL, image.MAXVAL);
        // The raw bytes can be compared directly: for these formats the form keeps the samples in
        // the same pixel-by-pixel layout as TRawImage.
        QVERIFY(SampleBytes(form.Samples()) ==
                QByteArray(reinterpret_cast<const char*>(image.Samples.data()), static_cast<qsizetype>(image.Samples.size())));
        QVERIFY(ShowsImage(form, image));
        QVERIFY2(form.StatusText().contains(format == QStringLiteral("png") ? QStringLiteral(" · PNG · ")
                                                                                 : QStringLiteral(" · PNM · ")),
                 qPrintable(form.StatusText()));

        // Chosen after opening, since an open brings its own values into the record.
        form.info.InterleavedMode = mode;
        const QString saved = FDir.filePath(QFileInfo(expected).baseName() + QStringLiteral("-from-") + format + ".jls");
        Save(form, saved);
        QVERIFY2(FMessages.isEmpty(), qPrintable(FMessages.join('\n')));
        TForm1 reopened;
        Open(reopened, saved);
        QCOMPARE(reopened.Samples().Record.Custom.MAXVAL, image.MAXVAL);
        // PNG and PNM carry no NEAR, so their samples are saved losslessly unless the user chooses
        // otherwise.
        QCOMPARE(reopened.Samples().Record.AllowedLossyError, 0);
        QCOMPARE(reopened.img1->Image(), form.img1->Image());
        // A colour picture saved in mode 0 comes back plane by plane, so its bytes lie in another
        // order although the samples are the same. For that case the comparison of the pictures
        // above has to do.
        if (image.Components == 1 || mode != 0)
            QVERIFY(SampleBytes(reopened.Samples()) == SampleBytes(form.Samples()));
    }

    // The extension of the name decides the format. The rows pair depths with formats, and planes
    // with pixels, as both PNG and PNM need the samples pixel by pixel whatever layout the stream
    // had.
    void saveCopy_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("copy");
        QTest::newRow("16-bit grey as PNG") << "hubble16_e0" << "hubble.png";
        QTest::newRow("12-bit grey as PGM") << "retina12_e0" << "retina.pgm";
        QTest::newRow("12-bit grey as PNG") << "retina12_e0" << "retina.png";
        QTest::newRow("two-level as PNG") << "text1bit_e0" << "text.png";
        QTest::newRow("colour planes as PPM") << "astronaut_ilv0_e0" << "astronaut.ppm";
        QTest::newRow("colour pixels as PNG") << "astronaut_ilv2_e0" << "astronaut.png";
    }

    // Save a copy writes the kept samples at their depth: the copy reads back to the samples
    // the .jls decodes to.
    void saveCopy()
    {
        QFETCH(QString, name);
        QFETCH(QString, copy);
        TForm1 form;
        Open(form, JlsPath(name));
        // Changes the display only. If the copy were made from the picture on screen and not from
        // the kept samples, the comparison at the end would fail.
        form.AutoContrast();
        const QString file = FDir.filePath(copy);
        form.dlgSaveCopy->Answer = [file] { return file; };
        form.btnSaveCopy->click();
        QVERIFY2(FMessages.isEmpty(), qPrintable(FMessages.join('\n')));
        const TRawImage written = ReadImageFile(file.toStdString());
        // The reference is a PGM for one component and a PPM for three; a wrong component count in
        // the copy picks a file that does not exist or differs.
        const TRawImage expected = ReadImageFile((VectorsDir + "/expected/" + name +
                                                  (written.Components == 1 ? ".pgm" : ".ppm")).toStdString());
        // PNG keeps the bits MAXVAL needs: a two-level image reads back with MAXVAL 1.
        QCOMPARE(written.MAXVAL, form.Samples().Record.Custom.MAXVAL);
        QCOMPARE(written.Width, expected.Width);
        QCOMPARE(written.Height, expected.Height);
        QCOMPARE(written.Components, expected.Components);
        // The raw samples, at full depth; a copy reduced to 8 bits would differ in size already.
        QVERIFY(written.Samples == expected.Samples);
    }

    // A copy with another extension, or with nothing opened, is refused in plain words.
    void saveCopyRefused()
    {
        // First with nothing opened, then with a picture but an extension that names no supported
        // format. The two refusals must be told apart by their texts.
        TForm1 form;
        const QString file = FDir.filePath(QStringLiteral("copy.bmp"));
        form.dlgSaveCopy->Answer = [file] { return file; };
        form.btnSaveCopy->click();
        QCOMPARE(FMessages.size(), 1);
        QVERIFY2(FMessages[0].contains(QStringLiteral("nothing to save")), qPrintable(FMessages[0]));
        Open(form, JlsPath("camera_e0"));
        // Uses the Answer set before, which the dialog keeps between clicks.
        form.btnSaveCopy->click();
        QCOMPARE(FMessages.size(), 2);
        QVERIFY2(FMessages[1].startsWith(QStringLiteral("copy.bmp was not saved")), qPrintable(FMessages[1]));
        QVERIFY2(FMessages[1].contains(QStringLiteral(".png")), qPrintable(FMessages[1]));
        // Checked after both attempts, so neither may have left a file, not even an empty one.
        QVERIFY(!QFile::exists(file));
    }

    void saveRightAfterStart()
    {
        // No picture has been opened, so Save has no samples; it must say so and not write a
        // stream without content.
        TForm1 form;
        const QString file = FDir.filePath(QStringLiteral("nothing.jls"));
        Save(form, file);
        QCOMPARE(FMessages.size(), 1);
        QVERIFY2(FMessages[0].contains(QStringLiteral("nothing to save")), qPrintable(FMessages[0]));
        QVERIFY(!QFile::exists(file));
    }

    // The mode column is the interleave mode set before Save. Where it differs from the file's
    // own, the bytes of the stream cannot match the reference, so sameBytes is false and the
    // samples or the picture are compared instead.
    void saveKeepsSamples_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("maxval");
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("sameBytes");  // the reference stream, byte for byte
        QTest::newRow("16-bit grey") << "hubble16_e0" << 65535 << 0 << true;
        QTest::newRow("12-bit grey") << "retina12_e0" << 4095 << 0 << true;
        // MAXVAL 1 has to survive the round trip, as it cannot be told from the bit depth: the
        // stream declares 2 bits per sample.
        QTest::newRow("two-level") << "text1bit_e0" << 1 << 0 << false;
        QTest::newRow("5-bit grey") << "moon5bit_e0" << 31 << 0 << true;
        QTest::newRow("colour, line interleaved") << "astronaut_ilv1_e0" << 255 << 1 << true;
        QTest::newRow("colour, planes saved as pixels") << "astronaut_ilv0_e0" << 255 << 2 << false;
        QTest::newRow("colour, pixels saved as planes") << "astronaut_ilv2_e0" << 255 << 0 << false;
    }

    // Open then Save writes the samples opened, at their own MAXVAL, whatever the interleave
    // mode chosen; a deep image's display window changes nothing saved. With the file's own
    // settings the stream is the reference one again.
    void saveKeepsSamples()
    {
        QFETCH(QString, name);
        QFETCH(int, maxval);
        QFETCH(int, mode);
        QFETCH(bool, sameBytes);
        TForm1 form;
        Open(form, JlsPath(name));
        form.info.InterleavedMode = mode;
        // Taken before the contrast is stretched. It is the full-range picture, which the reopened
        // file has to show again.
        const QImage shown = form.img1->Image();
        // Narrows the display window of a deep picture, to prove that Save works from the samples
        // and not from what is on screen. On 8-bit pictures it has no effect.
        form.AutoContrast();
        const QString file = FDir.filePath(name + QStringLiteral("-saved.jls"));
        Save(form, file);
        QVERIFY2(FMessages.isEmpty(), qPrintable(FMessages.join('\n')));

        TklJLSImage saved;
        TLoadFailure failure;
        // Read back through the library call and not through a form, so that an error in the
        // display cannot hide one in the file.
        QVERIFY2(LoadJLSImage(file.toStdString(), saved, failure), failure.Detail.c_str());
        QCOMPARE(saved.Record.Custom.MAXVAL, maxval);
        QCOMPARE(saved.Record.BitsPerSample, form.Samples().Record.BitsPerSample);
        // With a single component there is nothing to interleave, so the stream says 0 whatever
        // mode was asked for.
        QCOMPARE(saved.Record.InterleavedMode, saved.Record.Components == 1 ? 0 : mode);
        // In a different mode the same samples lie in a different order, so the raw bytes can be
        // compared only when the modes agree.
        if (saved.Record.InterleavedMode == form.Samples().Record.InterleavedMode)
            QVERIFY(SampleBytes(saved) == SampleBytes(form.Samples()));
        if (sameBytes)
            QVERIFY(FileBytes(file) == FileBytes(JlsPath(name)));
        // In another layout the same samples show the same picture.
        TForm1 reopened;
        Open(reopened, file);
        // Covers the rows whose bytes could not be compared, as the picture does not depend on the
        // layout.
        QCOMPARE(reopened.img1->Image(), shown);
    }

    // Thresholds that do not fit the image are refused by the encoder, whose reason reaches
    // the user; no file is written.
    void saveRefused()
    {
        TForm1 form;
        Open(form, JlsPath("camera_e0"));
        // Set directly in the record, because the dialog would refuse it: the limit for 8-bit
        // samples is 127. The refusal thus has to come from the encoder.
        form.info.AllowedLossyError = 300;
        const QString file = FDir.filePath(QStringLiteral("refused.jls"));
        Save(form, file);
        QCOMPARE(FMessages.size(), 1);
        QVERIFY2(FMessages[0].startsWith(QStringLiteral("refused.jls was not saved")), qPrintable(FMessages[0]));
        QVERIFY2(FMessages[0].contains(QStringLiteral("\n\n")), qPrintable(FMessages[0]));
        // The name was free before, so any file found here would be a leftover of the refused
        // save.
        QVERIFY(!QFile::exists(file));
    }

    // A save cut short by the file-size limit leaves the file it was to replace as it was,
    // leaves no temporary file behind, and says why.
    void failedSaveKeepsOldFile()
    {
        TForm1 form;
        Open(form, JlsPath("camera_e0"));
        // A folder of its own, so that the list of its files at the end shows a forgotten
        // temporary file whatever it is called.
        QDir dir(FDir.filePath(QStringLiteral("limited")));
        QVERIFY(dir.mkpath(QStringLiteral(".")));
        // 4000 bytes stay below the limit set later, and the contents cannot be mistaken for a
        // JPEG-LS stream.
        const QByteArray old(4000, 'x');
        const QString file = dir.filePath(QStringLiteral("old.jls"));
        {
            // The inner block closes the file before Save is asked to replace it, so the old
            // contents are really on disk.
            QFile target(file);
            QVERIFY(target.open(QIODevice::WriteOnly));
            target.write(old);
        }
        // The present limit, kept so that it can be put back; it applies to the whole process and
        // so to the tests that follow.
        rlimit saved{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
        // By default this signal ends the process when a write goes past the limit. Ignored, it
        // lets the write fail with an error that the save can report.
        const auto previous = std::signal(SIGXFSZ, SIG_IGN);
        // Only the soft limit is lowered. The hard limit stays, because an unprivileged process
        // could not raise it again.
        rlimit limited = saved;
        // Large enough for the write to begin and too small for it to finish, so the save fails in
        // the middle.
        limited.rlim_cur = 8192;  // the picture codes to some 38 KB
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);
        Save(form, file);
        // Put back before the first check: a failing QCOMPARE returns from the test at once and
        // would leave the limit on for the rest of the run. The signal handler follows, once
        // writes can no longer hit the limit.
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous);

        QCOMPARE(FMessages.size(), 1);
        QVERIFY2(FMessages[0].startsWith(QStringLiteral("old.jls was not saved; any file of that name is unchanged")),
                 qPrintable(FMessages[0]));
        QVERIFY2(FMessages[0].contains(QStringLiteral("too large"), Qt::CaseInsensitive), qPrintable(FMessages[0]));
        // The old contents must be complete, which rules out a save that writes into the target
        // itself.
        QCOMPARE(FileBytes(file), old);
        QCOMPARE(dir.entryList(QDir::Files), QStringList{QStringLiteral("old.jls")});

        // Without the limit the same Save replaces it.
        Save(form, file);
        // Still the one message of the failed attempt; the second Save worked in silence.
        QCOMPARE(FMessages.size(), 1);
        TklJLSImage written;
        TLoadFailure failure;
        QVERIFY(LoadJLSImage(file.toStdString(), written, failure));
        QVERIFY(SampleBytes(written) == SampleBytes(form.Samples()));
    }

    // The rows are the three buttons of the question, by index. The column savedNear is what the
    // file written must say, with NEAR 3 as the value of the file opened.
    void nearResave_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<int>("savedNear");  // -1: nothing saved
        QTest::newRow("Lossless") << 0 << 0;
        QTest::newRow("Keep NEAR 3") << 1 << 3;
        QTest::newRow("Cancel") << 2 << -1;
    }

    // Saving a near-lossless picture near-losslessly again asks first; Lossless writes the
    // samples opened unchanged, and the next Save asks no more.
    void nearResave()
    {
        QFETCH(int, answer);
        QFETCH(int, savedNear);
        TForm1 form;
        Open(form, JlsPath("camera_e3"));
        // Set before Save, since the question is asked and answered during the click.
        FAnswer = answer;
        const QString file = FDir.filePath(QStringLiteral("resaved-%1.jls").arg(answer));
        Save(form, file);
        // The whole text with its buttons in order; the order matters because the answer is an
        // index.
        QCOMPARE(FQuestions, QStringList{QStringLiteral("Saving with NEAR 3 changes samples again. Save losslessly "
                                                        "instead? [Lossless / Keep NEAR 3 / Cancel]")});
        QVERIFY2(FMessages.isEmpty(), qPrintable(FMessages.join('\n')));
        QCOMPARE(QFile::exists(file), savedNear >= 0);
        // After Cancel there is no file to read, and the second Save would just repeat the
        // question.
        if (savedNear < 0)
            return;
        TklJLSImage saved;
        TLoadFailure failure;
        QVERIFY2(LoadJLSImage(file.toStdString(), saved, failure), failure.Detail.c_str());
        QCOMPARE(saved.Record.AllowedLossyError, savedNear);
        // With NEAR 3 kept, the samples may change again, so equality is required of the lossless
        // save alone.
        if (savedNear == 0)
            QVERIFY(SampleBytes(saved) == SampleBytes(form.Samples()));
        // The answer is taken over into the record, which is what spares the user the question
        // next time.
        QCOMPARE(form.info.AllowedLossyError, savedNear);
        Save(form, file);
        // After Lossless the record says NEAR 0, so the second Save asks nothing and the count
        // stays at 1. After Keep NEAR 3 the same situation exists again and the question comes a
        // second time.
        QCOMPARE(FQuestions.size(), savedNear == 0 ? 1 : 2);
    }

    // A lossless picture saved with a NEAR the user chose is not questioned.
    void nearChosenForLossless()
    {
        TForm1 form;
        Open(form, JlsPath("camera_e0"));
        // The picture itself is lossless, so this would be its first loss and one the user asked
        // for; the question is about adding a loss to an earlier one.
        form.info.AllowedLossyError = 2;
        const QString file = FDir.filePath(QStringLiteral("chosen-near.jls"));
        Save(form, file);
        QVERIFY(FQuestions.isEmpty());
        TklJLSImage saved;
        TLoadFailure failure;
        QVERIFY(LoadJLSImage(file.toStdString(), saved, failure));
        QCOMPARE(saved.Record.AllowedLossyError, 2);
    }

    // PNG depths give a MAXVAL of the form 2^n - 1. 255 and 65535 are of that form and 1000 is
    // not, so the last row expects a .pgm.
    void proposedNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("save");
        QTest::addColumn<QString>("copy");
        QTest::newRow("8-bit") << "camera_e0" << "camera_e0.jls" << "camera_e0.png";
        QTest::newRow("16-bit") << "hubble16_e0" << "hubble16_e0.jls" << "hubble16_e0.png";
        QTest::newRow("MAXVAL 1000") << "maxval1000_e0" << "maxval1000_e0.jls" << "maxval1000_e0.pgm";
    }

    // Save and Save copy start in the shown file's folder with its name; a copy whose MAXVAL
    // PNG cannot hold is proposed as PNM.
    void proposedNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, save);
        QFETCH(QString, copy);
        TForm1 form;
        Open(form, JlsPath(name));
        const QString folder = QFileInfo(JlsPath(name)).absolutePath();
        // Filled by the Answer closures below, which note the name the dialog would start with.
        QString proposed;
        for (TFileDialog* dialog : {form.dlgSave1, form.dlgSaveCopy})
            dialog->Answer = [&proposed, dialog] {
                // Read at the moment the dialog is asked, when the form has just set it. The empty
                // string returned next means cancelled, so no file is written into the folder of
                // reference data.
                proposed = dialog->FileName();
                return QString();
            };
        // Both dialogs are tried on the same form; the second proposal overwrites the first, so
        // each is compared straight after its click.
        form.btnSave->click();
        QCOMPARE(proposed, folder + "/" + save);
        form.btnSaveCopy->click();
        QCOMPARE(proposed, folder + "/" + copy);
        // The extension added to a name typed without one has to follow the proposal, or a .pgm
        // proposal could end up as a .png.
        QCOMPARE(form.dlgSaveCopy->DefaultExt, QFileInfo(copy).suffix());
    }

    // The columns are the button pressed, the file that must then exist and its MAXVAL. 1023 is
    // 2^10 - 1, the smallest such value that is not below 1000.
    void copyOfOddMaxval_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("written");
        QTest::addColumn<int>("maxval");
        QTest::newRow("Save as PGM") << 0 << "odd.pgm" << 1000;
        QTest::newRow("Scale to PNG") << 1 << "odd.png" << 1023;
        QTest::newRow("Cancel") << 2 << QString() << 0;
    }

    // A PNG copy of a MAXVAL that PNG cannot hold is asked about: PGM keeps the samples, PNG
    // scales them so that MAXVAL stays white.
    void copyOfOddMaxval()
    {
        QFETCH(int, answer);
        QFETCH(QString, written);
        QFETCH(int, maxval);
        TForm1 form;
        Open(form, JlsPath("maxval1000_e0"));
        // One folder for each answer, because the test compares the complete list of files and the
        // rows would otherwise see each other's results.
        QDir dir(FDir.filePath(QStringLiteral("odd%1").arg(answer)));
        QVERIFY(dir.mkpath(QStringLiteral(".")));
        // The user asks for .png in each row; with the first answer the file is written as odd.pgm
        // instead, and no odd.png may appear.
        const QString file = dir.filePath(QStringLiteral("odd.png"));
        form.dlgSaveCopy->Answer = [file] { return file; };
        FAnswer = answer;
        form.btnSaveCopy->click();
        // One question, and below no message, as none of the three answers is an error.
        QCOMPARE(FQuestions.size(), 1);
        QVERIFY2(FQuestions[0].startsWith(QStringLiteral("PNG cannot hold MAXVAL 1000: it would scale the samples "
                                                         "to 0..1023.")),
                 qPrintable(FQuestions[0]));
        QVERIFY2(FMessages.isEmpty(), qPrintable(FMessages.join('\n')));
        QCOMPARE(dir.entryList(QDir::Files), written.isEmpty() ? QStringList() : QStringList{written});
        if (written.isEmpty())
            return;
        const TRawImage copy = ReadImageFile(dir.filePath(written).toStdString());
        const TRawImage expected = ReadImageFile((VectorsDir + "/expected/maxval1000_e0.pgm").toStdString());
        QCOMPARE(copy.MAXVAL, maxval);
        QCOMPARE(copy.Samples.size(), expected.Samples.size());
        // Half the size because Samples holds bytes, and samples above 255 take two of them.
        for (size_t i = 0; i < expected.Samples.size() / 2; ++i) {
            // Scales 0..1000 to 0..maxval with rounding, by adding half the divisor. For 1023 the
            // sample 500 gives (511500 + 500) / 1000 = 512 and 1000 gives 1023, so white stays
            // white. For maxval 1000 the formula returns the sample unchanged, which covers the
            // PGM row.
            const unsigned want = (expected.Sample(i) * static_cast<unsigned>(maxval) + 500) / 1000;
            if (copy.Sample(i) != want)
                QFAIL(qPrintable(QStringLiteral("sample %1: %2, expected %3").arg(i).arg(copy.Sample(i)).arg(want)));
        }
    }

    void cancel_data()
    {
        QTest::addColumn<bool>("openDialog");
        QTest::newRow("open dialog") << true;
        QTest::newRow("save dialog") << false;
    }

    // A cancelled dialog must leave no trace: no message, the same picture and parameters, and no
    // new file.
    void cancel()
    {
        QFETCH(bool, openDialog);
        TForm1 form;
        Open(form, JlsPath("astronaut_ilv2_e0"));
        // Makes the record differ from what the file gave, so that a cancelled Open that resets
        // the parameters would be noticed.
        form.info.Custom.T1 = 9;
        const TklJlsParameters before = form.info;
        const QImage shown = form.img1->Image();
        // The names present beforehand, since earlier tests have left files of their own in this
        // folder.
        const QStringList files = QDir(FDir.path()).entryList(QDir::Files);

        TFileDialog* dialog = openDialog ? form.dlgOpen1 : form.dlgSave1;
        // An empty name is how the dialog reports that the user cancelled.
        dialog->Answer = [] { return QString(); };
        (openDialog ? form.btnOpen : form.btnSave)->click();

        QVERIFY(FMessages.isEmpty());
        QCOMPARE(form.img1->Image(), shown);
        QVERIFY(FieldsOf(form.info) == FieldsOf(before) && form.info.Width == before.Width &&
                form.info.Components == before.Components);
        QCOMPARE(QDir(FDir.path()).entryList(QDir::Files), files);
    }

    // The caption names the file; so does the recent-files list, which a new window (as after
    // a restart) reads back. Options are skipped as the file's name goes first.
    void commandLineOpen()
    {
        {
            // The first run of the viewer. The block destroys this form before the next is made,
            // so the second can know the file only through the settings.
            TForm1 form;
            QCOMPARE(form.windowTitle(), QStringLiteral("Form1"));
            // The program name, an option and the file, in the order a command line has them; only
            // the last may be opened.
            const QStringList arguments{QStringLiteral("jlsview"), QStringLiteral("-style=fusion"),
                                        JlsPath("camera_e0")};
            OpenFromCommandLine(form, arguments);
            // Opening from the command line also decodes in the background, so the title and the
            // picture are not there yet when the call returns.
            QVERIFY(WaitForOpen(form));
            QVERIFY2(FMessages.isEmpty(), qPrintable(FMessages.join('\n')));
            QCOMPARE(form.windowTitle(), QStringLiteral("camera_e0.jls — Form1"));
            QCOMPARE(form.img1->Image().size(), QSize(256, 256));
        }
        TForm1 later;
        // A single entry, as init cleared the settings. The path is stored in absolute form, so it
        // stays right when the viewer is started from another folder.
        QCOMPARE(later.RecentFiles(), QStringList{QFileInfo(JlsPath("camera_e0")).absoluteFilePath()});
        // With the program name alone there is nothing to open, and no decode may have been
        // started.
        OpenFromCommandLine(later, {QStringLiteral("jlsview")});
        QVERIFY(!later.Opening());
    }

    // A file dropped on the window opens.
    void dropOpens()
    {
        TForm1 form;
        // Both events below only point to this object, so it has to outlive them.
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(JlsPath("astronaut_ilv1_e0"))});
        // A drop is preceded by an enter event, which the window accepts or refuses by what is
        // being dragged. Both are sent directly, since the offscreen platform has no real drag.
        QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&form, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(50, 50), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&form, &drop);
        // The drop only starts the open; the picture arrives later through the event loop.
        QVERIFY(WaitForOpen(form));
        QCOMPARE(form.img1->Image().size(), QSize(128, 96));
    }

    // While a file decodes the picture shown stays, with a busy bar and cursor; a new Open
    // gives the first one up, and only the last one asked for is shown; Esc gives one up.
    void newOpenStops()
    {
        TForm1 form;
        form.show();
        // Active and not just visible, because the Escape key pressed further down works through
        // the window's keyboard focus.
        QVERIFY(QTest::qWaitForWindowActive(&form));
        Open(form, JlsPath("camera_e0"));
        const QImage camera = form.img1->Image();
        TGate gate;
        // Set after the first Open, so camera_e0 decodes freely and the gate holds just the files
        // that follow.
        form.BeforeDecode = gate.Hook();
        QVERIFY(form.OpenFile(FLargeFile));
        QVERIFY(form.Opening());
        // isHidden is used for the widgets' own state, which does not depend on the window being
        // on screen at this moment.
        QVERIFY(!form.pbOpen->isHidden());
        QVERIFY(form.actStopOpen->isEnabled());
        QVERIFY(QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::BusyCursor);
        QCOMPARE(form.img1->Image(), camera);
        // Asked for while the first file is still held, so two decodes now wait at the same gate.
        QVERIFY(form.OpenFile(JlsPath("astronaut_ilv2_e0")));
        // Lets both go in no particular order. Whichever ends first, only the result of the second
        // may be shown.
        gate.Open();
        QVERIFY(WaitForOpen(form));
        // Counts the abandoned decode as well. Waiting for the form alone would not do, as the
        // stale result might arrive after the right one and replace it.
        QVERIFY(QTest::qWaitFor([] { return TForm1::RunningDecodes() == 0; }, 20000));
        // Delivers whatever the decode threads still left in the event queue, so that a stale
        // result would have its effect before the checks.
        QCoreApplication::processEvents();
        QCOMPARE(form.img1->Image().size(), QSize(128, 96));
        QCOMPARE(form.windowTitle(), QStringLiteral("astronaut_ilv2_e0.jls — Form1"));
        QVERIFY(form.pbOpen->isHidden());
        QVERIFY(!QApplication::overrideCursor());
        QVERIFY(!form.actStopOpen->isEnabled());
        QVERIFY2(FMessages.isEmpty(), qPrintable(FMessages.join('\n')));

        // The first gate stays open for good, so holding another decode takes a new one.
        TGate second;
        form.BeforeDecode = second.Hook();
        const QImage astronaut = form.img1->Image();
        form.OpenFile(FLargeFile);
        // Takes effect at once, while the decode is still held: the window does not wait for the
        // thread to end.
        QTest::keyClick(&form, Qt::Key_Escape);
        QVERIFY(!form.Opening());
        QVERIFY(form.pbOpen->isHidden());
        QVERIFY(!QApplication::overrideCursor());
        QVERIFY2(form.stbStatus->currentMessage().contains(QStringLiteral("large.jls stopped")),
                 qPrintable(form.stbStatus->currentMessage()));
        // Only now does the stopped decode run to its end, and its result has to be dropped.
        second.Open();
        QVERIFY(QTest::qWaitFor([] { return TForm1::RunningDecodes() == 0; }, 20000));
        QCoreApplication::processEvents();
        QCOMPARE(form.img1->Image(), astronaut);
        // The status line is back to the picture still shown, not left on the file that was
        // stopped.
        QVERIFY(form.StatusText().startsWith(QStringLiteral("128 × 96")));
    }

    // A window closed while a file decodes goes at once; the decode's result finds no window.
    void closeDuringDecode()
    {
        // Declared outside the block, so the gate stays shut while the form is destroyed and the
        // order of events is certain.
        TGate gate;
        {
            // On the heap, to have its end at a chosen moment while the decode still waits.
            auto* form = new TForm1;
            form->BeforeDecode = gate.Hook();
            form->OpenFile(FLargeFile);
            form->close();
            delete form;
        }
        // Proves that closing did not wait: the form is gone and its decode is still held at the
        // gate.
        QCOMPARE(TForm1::RunningDecodes(), 1);
        // The busy cursor belongs to the whole application, so a window that goes must take it
        // back.
        QVERIFY(!QApplication::overrideCursor());
        gate.Open();
        QVERIFY(QTest::qWaitFor([] { return TForm1::RunningDecodes() == 0; }, 20000));
        // Gives a result posted by the decode the chance to be delivered; with the window deleted
        // it must find no receiver and raise no message.
        QCoreApplication::processEvents();
        QVERIFY(FMessages.isEmpty());
    }

    void saveDuringDecode_data()
    {
        QTest::addColumn<bool>("copy");
        QTest::newRow("Save") << false;
        QTest::newRow("Save copy") << true;
    }

    // A file that finishes decoding while Save's dialog is open waits until the save is done:
    // what is saved is the picture shown when Save was pressed.
    void saveDuringDecode()
    {
        QFETCH(bool, copy);
        TForm1 form;
        Open(form, JlsPath("camera_e0"));
        // Copied now, because form.Samples() refers to the new picture by the time of the
        // comparison.
        const QByteArray camera = SampleBytes(form.Samples());
        TGate gate;
        form.BeforeDecode = gate.Hook();
        form.OpenFile(FLargeFile);
        const QString file = FDir.filePath(copy ? QStringLiteral("during.pgm") : QStringLiteral("during.jls"));
        TFileDialog* dialog = copy ? form.dlgSaveCopy : form.dlgSave1;
        // Runs while the form waits for the dialog's answer, so the decode can be made to finish
        // in exactly that gap. Capturing by reference is enough, as the click below ends before
        // the variables do.
        dialog->Answer = [&] {
            gate.Open();
            // The decode ends while the dialog is open.
            if (!QTest::qWaitFor([] { return TForm1::RunningDecodes() == 0; }, 20000))
                qWarning("the decode did not end");
            // The thread's end does not mean its result has been handled. These 20 ms of event
            // loop would let the new picture in if the form did not hold it back.
            QTest::qWait(20);
            return file;
        };
        (copy ? form.btnSaveCopy : form.btnSave)->click();
        QVERIFY2(FMessages.isEmpty(), qPrintable(FMessages.join('\n')));
        TklJLSImage saved;
        TLoadFailure failure;
        // Reads the .pgm of the copy row as well as the .jls, so both rows share the checks.
        QVERIFY2(LoadJLSImage(file.toStdString(), saved, failure), failure.Detail.c_str());
        QCOMPARE(QSize(saved.Record.Width, saved.Record.Height), QSize(256, 256));
        // The samples of the picture shown when the button was pressed, although another one was
        // ready before the file name was given.
        QVERIFY(SampleBytes(saved) == camera);
        // Then the new picture shows.
        QVERIFY(!form.Opening());
        QCOMPARE(form.img1->Image().size(), QSize(1000, 700));
    }

    // Options opened on a NEAR-3 picture while a lossless file decodes: Close stores the values
    // for the picture shown then, and the new picture comes with its own values, which the
    // status line and the next Save agree on.
    void optionsDuringDecode()
    {
        TForm1 form;
        // NEAR 3 and the lossless file to come differ, so it can be told whose values the dialog
        // shows.
        Open(form, JlsPath("camera_e3"));
        TGate gate;
        form.BeforeDecode = gate.Hook();
        form.OpenFile(JlsPath("astronaut_ilv1_e0"));
        QVERIFY(WithOptionsDialog(form, [&](TfrmOptions& d) {
            QCOMPARE(d.edtComp->text(), QStringLiteral("3"));
            // From here the decode ends inside the dialog's own event loop, where a result taken
            // in at once would change the record under the open dialog.
            gate.Open();
            if (!QTest::qWaitFor([] { return TForm1::RunningDecodes() == 0; }, 20000))
                qWarning("the decode did not end");
            QTest::qWait(20);
            // Still the values of the picture shown.
            QCOMPARE(d.edtComp->text(), QStringLiteral("3"));
            // Mode 0 differs from the new file's mode 1, so a Close that wrote into the new
            // picture's record would be seen below.
            d.cbb1->setCurrentIndex(0);
            d.bClose->click();
        }));
        QVERIFY(!form.Opening());
        QCOMPARE(form.img1->Image().size(), QSize(128, 96));
        // The values of the new file, and neither the NEAR 3 nor the mode stored by Close a moment
        // before.
        QCOMPARE(form.info.AllowedLossyError, 0);
        QCOMPARE(form.info.InterleavedMode, 1);
        QVERIFY2(form.StatusText().contains(QStringLiteral("NEAR 0 · line interleaved")), qPrintable(form.StatusText()));
        const QString file = FDir.filePath(QStringLiteral("astronaut-again.jls"));
        Save(form, file);
        // Byte for byte the reference stream, which needs each coding parameter to be that of the
        // new file.
        QCOMPARE(FileBytes(file), FileBytes(JlsPath("astronaut_ilv1_e0")));
    }

    void pixelReadout_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<double>("zoom");
        QTest::newRow("16-bit grey at 100%") << "hubble16_e0" << 1.0;
        QTest::newRow("16-bit grey at 300%") << "hubble16_e0" << 3.0;
        QTest::newRow("12-bit grey") << "retina12_e0" << 1.0;
        QTest::newRow("colour planes") << "astronaut_ilv0_e0" << 2.0;
        QTest::newRow("colour pixels") << "astronaut_ilv2_e0" << 1.0;
    }

    // The status line gives the picture pixel under the pointer and every component's sample
    // there at its own depth, whatever the zoom; leaving the picture clears it.
    void pixelReadout()
    {
        QFETCH(QString, name);
        QFETCH(double, zoom);
        TForm1 form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        Open(form, JlsPath(name));
        // Set after opening, since an open chooses its own zoom.
        form.SetZoom(zoom);
        const TRawImage expected = ReadImageFile(
            (VectorsDir + "/expected/" + name + (form.info.Components == 1 ? ".pgm" : ".ppm")).toStdString());
        // The first pixel, one inside and the very last, where a mistake in the scaling would run
        // over the edge.
        const QList<QPoint> pixels{{0, 0}, {5, 7}, {expected.Width - 1, expected.Height - 1}};
        for (const QPoint& pixel : pixels) {
            // The centre of the pixel in the widget's coordinates: at 300% pixel (5, 7) is pointed
            // at in (16.5, 22.5). The centre leaves room for rounding, where a corner might fall
            // to the neighbour.
            const QPointF at = (QPointF(pixel) + QPointF(0.5, 0.5)) * zoom;
            // No button is held, so it is plain hovering that must bring the readout. It is sent
            // straight to the picture, without a real pointer.
            QMouseEvent move(QEvent::MouseMove, at, form.img1->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                             Qt::NoModifier);
            QApplication::sendEvent(form.img1, &move);
            QStringList samples;
            for (int c = 0; c < expected.Components; ++c)
                samples << QString::number(expected.Sample(
                    static_cast<size_t>((pixel.y() * expected.Width + pixel.x()) * expected.Components + c)));
            // Samples at their own depth, as in "x 5, y 7: 4012", and not the 8-bit level shown on
            // screen; for colour they are joined in component order.
            QCOMPARE(form.lblPixel->text(),
                     QStringLiteral("x %1, y %2: %3").arg(pixel.x()).arg(pixel.y()).arg(samples.join(", ")));
        }
        // The pointer leaving the picture, for which Qt has this event without a position.
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(form.img1, &leave);
        QVERIFY(form.lblPixel->text().isEmpty());
        // Column Width is the first one outside the picture; asking for it must give an empty text
        // and not read past the row.
        QVERIFY(form.PixelText(expected.Width, 0).isEmpty());
    }

    // Space and Backspace, and Right and Left while the picture fits across, step through
    // the folder's images of every format in name order (numbers by value), the title naming
    // each; at either end the picture stays and the status line says so.
    void folderNeighbours()
    {
        QDir dir(FDir.filePath(QStringLiteral("folder")));
        QVERIFY(dir.mkpath(QStringLiteral(".")));
        // The folder holds shot1, shot2 and shot10, one of each format. By plain text order shot10
        // would come before shot2, so the steps below show that the numbers are compared by value.
        QVERIFY(QFile::copy(JlsPath("camera_e0"), dir.filePath(QStringLiteral("shot1.jls"))));
        const std::vector<uint8_t> png = WritePng(ReadImageFile((VectorsDir + "/expected/astronaut_ilv2_e0.ppm").toStdString()));
        QFile pngFile(dir.filePath(QStringLiteral("shot2.png")));
        QVERIFY(pngFile.open(QIODevice::WriteOnly));
        pngFile.write(reinterpret_cast<const char*>(png.data()), static_cast<qint64>(png.size()));
        pngFile.close();
        QVERIFY(QFile::copy(VectorsDir + "/expected/retina12_e0.pgm", dir.filePath(QStringLiteral("shot10.pgm"))));
        // An empty text file whose name would sort between the images; it must not count as one.
        QFile notes(dir.filePath(QStringLiteral("shot3.txt")));
        QVERIFY(notes.open(QIODevice::WriteOnly));
        notes.close();

        TForm1 form;
        form.show();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        Open(form, dir.filePath(QStringLiteral("shot1.jls")));
        // The .jls, the .png and the .pgm, without the .txt.
        QCOMPARE(form.FolderImages().size(), 3);
        // Keys with the file expected after each, walked through in one go. The first Backspace
        // and the third Space press against an end, so they expect the file that was shown before.
        const struct {
            Qt::Key key;
            const char* shown;
        } steps[] = {{Qt::Key_Backspace, "shot1.jls"}, {Qt::Key_Space, "shot2.png"}, {Qt::Key_Space, "shot10.pgm"},
                     {Qt::Key_Space, "shot10.pgm"},   {Qt::Key_Left, "shot2.png"},  {Qt::Key_Right, "shot10.pgm"},
                     {Qt::Key_Backspace, "shot2.png"}};
        for (const auto& step : steps) {
            const QString before = form.FileName();
            QTest::keyClick(&form, step.key);
            // Returns at once at either end, where no open has been started.
            QVERIFY(WaitForOpen(form));
            QCOMPARE(QFileInfo(form.FileName()).fileName(), QString::fromLatin1(step.shown));
            QCOMPARE(form.windowTitle(), QString::fromLatin1(step.shown) + QStringLiteral(" — Form1"));
            // The name did not change, so this step was at an end and the status line has to say
            // which.
            if (form.FileName() == before)
                QVERIFY2(form.stbStatus->currentMessage().contains(QStringLiteral("image in its folder")),
                         qPrintable(form.stbStatus->currentMessage()));
        }
        QVERIFY2(FMessages.isEmpty(), qPrintable(FMessages.join('\n')));
        // From a file deleted since, the steps go on from where it was.
        QVERIFY(QFile::remove(dir.filePath(QStringLiteral("shot2.png"))));
        QCOMPARE(QFileInfo(form.NeighbourFile(1)).fileName(), QStringLiteral("shot10.pgm"));
        QCOMPARE(QFileInfo(form.NeighbourFile(-1)).fileName(), QStringLiteral("shot1.jls"));
    }

    // The column "kept" is the part of the file left over, so 0.5 cuts it in half. The text in
    // "where" is expected right after the row count in the message; it is empty for files with a
    // single scan.
    void cutShort_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("expected");  // the whole picture, for the rows decoded
        QTest::addColumn<double>("kept");       // the share of the file's bytes left
        QTest::addColumn<QString>("where");
        const QString foreign = VectorsDir + "/foreign/";
        QTest::newRow("grey") << JlsPath("camera_e0") << VectorsDir + "/expected/camera_e0.pgm" << 0.5 << QString();
        // 80% of the bytes ends within the third and last plane, so the first two are complete and
        // the message has to say so.
        QTest::newRow("colour, in its last plane")
            << JlsPath("astronaut_ilv0_e0") << QString() << 0.8 << " in scan 3 (the earlier scans are whole)";
        QTest::newRow("subsampled") << foreign + "jls/sub_ilv1_e0.jls" << QString() << 0.5 << QString();
    }

    // A file cut short shows the rows decoded, the rest black, and says how many there are.
    void cutShort()
    {
        QFETCH(QString, file);
        QFETCH(QString, expected);
        QFETCH(double, kept);
        QFETCH(QString, where);
        TForm1 form;
        // Another picture first, to prove that a file cut short replaces it, unlike one that fails
        // to open.
        Open(form, JlsPath("text_e0"));
        const QByteArray whole = FileBytes(file);
        const QString cut = WriteFile(QStringLiteral("cut.jls"),
                                      whole.left(static_cast<qsizetype>(static_cast<double>(whole.size()) * kept)));
        TklJLSImage full;
        TLoadFailure failure;
        // The undamaged file, read for the size that the cut one must still have.
        QVERIFY(LoadJLSImage(file.toStdString(), full, failure));
        const int height = full.Record.Height;
        Open(form, cut);
        QCOMPARE(FMessages.size(), 1);
        // Captures the number of rows decoded and the total, since the exact count depends on
        // where the cut falls. The text inserted is escaped because it contains parentheses.
        const QRegularExpression said(
            QStringLiteral("^cut.jls is cut short: rows 1-(\\d+) of (\\d+) were decoded%1\\.").arg(
                QRegularExpression::escape(where)));
        const QRegularExpressionMatch match = said.match(FMessages[0]);
        QVERIFY2(match.hasMatch(), qPrintable(FMessages[0]));
        const int rows = match.captured(1).toInt();
        // A real partial result: at least one row, and fewer than the whole picture.
        QVERIFY(rows > 0 && rows < match.captured(2).toInt());
        QCOMPARE(form.windowTitle(), QStringLiteral("cut.jls — Form1"));
        QCOMPARE(form.img1->Image().size(), QSize(full.Record.Width, height));
        // The status line must quote the same figures as the message.
        QVERIFY2(form.StatusText().contains(QStringLiteral("cut short: %1 of %2 rows").arg(rows).arg(match.captured(2))),
                 qPrintable(form.StatusText()));
        // The blue channel shows the last component, the one coded last, so it is missing at the
        // bottom in colour files too. In grey ones it equals the other channels.
        const QImage shown = form.img1->Image();
        // The last row's last component was never decoded.
        for (int x = 0; x < shown.width(); ++x)
            QCOMPARE(qBlue(shown.pixel(x, height - 1)), 0);
        if (expected.isEmpty())
            return;
        const TRawImage picture = ReadImageFile(expected.toStdString());
        // Down to the last row reported, each pixel must equal the whole picture, so a count that
        // is too high is found. The levels can be compared directly because the samples are 8-bit
        // with MAXVAL 255.
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < picture.Width; ++x)
                if (qGray(shown.pixel(x, y)) != picture.Sample(static_cast<size_t>(y * picture.Width + x)))
                    QFAIL(qPrintable(QStringLiteral("pixel %1,%2").arg(x).arg(y)));
    }

    // Ctrl+C puts the picture as shown on the clipboard as an image.
    void clipboardImage()
    {
        TForm1 form;
        form.show();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        // Emptied first, so that an image left over from elsewhere cannot make the test pass.
        QApplication::clipboard()->clear();
        // Nothing is open yet, so there is nothing to copy and the action is disabled.
        QVERIFY(!form.actCopy->isEnabled());
        Open(form, JlsPath("astronaut_ilv2_e0"));
        QTest::keyClick(&form, Qt::Key_C, Qt::ControlModifier);
        const QImage copied = QApplication::clipboard()->image();
        QCOMPARE(copied.size(), QSize(128, 96));
        // Brought to one format first, as QImage compares formats too and the clipboard may hand
        // back another.
        QCOMPARE(copied.convertToFormat(QImage::Format_RGB32), form.img1->Image().convertToFormat(QImage::Format_RGB32));
    }

    // F11 shows the picture alone on the whole screen; F11 or Esc goes back.
    void fullScreen()
    {
        TForm1 form;
        form.show();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        Open(form, JlsPath("camera_e0"));
        // Entered by F11 both times and left by each of the two keys in turn, so the second round
        // also shows that the first one restored the window.
        for (const Qt::Key leave : {Qt::Key_F11, Qt::Key_Escape}) {
            QTest::keyClick(&form, Qt::Key_F11);
            // Retried for a while, because the window system may change the state some time after
            // the key.
            QTRY_VERIFY(form.isFullScreen());
            QVERIFY(form.actFullScreen->isChecked());
            // The menu bar, the panel and the status bar are hidden, which leaves the picture
            // alone on the screen.
            QVERIFY(form.mnuMain->isHidden() && form.pnl1->isHidden() && form.stbStatus->isHidden());
            QTest::keyClick(&form, leave);
            QTRY_VERIFY(!form.isFullScreen());
            QVERIFY(!form.actFullScreen->isChecked());
            QVERIFY(!form.mnuMain->isHidden() && !form.pnl1->isHidden() && !form.stbStatus->isHidden());
        }
    }

    // The window's size and place and the Open dialog's folder come back in the next run;
    // Recent drops files that no longer exist.
    void remembered()
    {
        // A copy that the test may delete later, which a file of the reference data is not.
        const QString moved = WriteFile(QStringLiteral("moved.jls"), FileBytes(JlsPath("camera_e0")));
        {
            // The first run. The block closes and destroys this form, so what the second one knows
            // comes from the settings.
            TForm1 form;
            form.show();
            QVERIFY(QTest::qWaitForWindowExposed(&form));
            form.resize(700, 520);
            form.move(40, 30);
            // Lets the new size and place reach the window before they are recorded.
            QCoreApplication::processEvents();
            Open(form, moved);
            Open(form, JlsPath("camera_e1"));
            form.close();
        }
        TForm1 later;
        later.show();
        QVERIFY(QTest::qWaitForWindowExposed(&later));
        QCOMPARE(later.size(), QSize(700, 520));
        QCOMPARE(later.pos(), QPoint(40, 30));
        // The folder of the file opened last, not that of moved.jls, which was opened before it.
        QCOMPARE(later.dlgOpen1->Directory, QFileInfo(JlsPath("camera_e1")).absolutePath());
        QCOMPARE(TForm1::RecentFiles().size(), 2);
        QVERIFY(QFile::remove(moved));
        // Sends the signal the menu gives just before it pops up, without a popup that would wait
        // for the user. The list is cleaned at this moment, not when the file disappears.
        emit later.btnRecent->menu()->aboutToShow();
        QCOMPARE(TForm1::RecentFiles(), QStringList{QFileInfo(JlsPath("camera_e1")).absoluteFilePath()});
    }

    // The status line keeps its most telling fields whole when the window is narrow, and
    // shows them all when it is wide.
    void statusFits()
    {
        TForm1 form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        Open(form, JlsPath("astronaut_ilv2_e2"));
        // The complete set of fields, taken from the form and not from the label, which may show
        // fewer.
        const QStringList all = form.StatusText().split(QStringLiteral(" · "));
        // A narrow, a middling and a wide window, on the same form, so that fields dropped at one
        // width have to come back at the next.
        for (const int width : {300, 571, 1400}) {
            form.resize(width, 443);
            QTRY_COMPARE(form.width(), width);
            QCoreApplication::processEvents();
            const QString text = form.lblStatus->text();
            // Measured in the label's own font, so the text fits without being cut off by the
            // widget.
            QVERIFY2(QFontMetrics(form.lblStatus->font()).horizontalAdvance(text) <= form.lblStatus->contentsRect().width(),
                     qPrintable(text));
            // Size and NEAR have to survive even at 300 pixels; the other fields may give way.
            const QStringList shown = text.split(QStringLiteral(" · "));
            QVERIFY2(shown.contains(QStringLiteral("128 × 96")) && shown.contains(QStringLiteral("NEAR 2")),
                     qPrintable(text));
            // A field shortened to make room would not be found in the full list, so fields are
            // either whole or absent.
            for (const QString& field : shown)
                QVERIFY2(all.contains(field), qPrintable(field));
            if (width == 1400)
                QCOMPARE(shown, all);
        }
    }

    // The menu bar holds every action; the keyboard help names each shortcut; About gives the
    // viewer's and the library's versions; messages that report no fault carry the
    // information icon.
    void menusAndHelp()
    {
        TForm1 form;
        QStringList titles;
        // The ampersand marks the keyboard mnemonic in a menu title and is no part of its name.
        for (const QAction* menu : form.mnuMain->actions())
            titles << menu->text().remove(u'&');
        QCOMPARE(titles, (QStringList{"File", "View", "Help"}));
        // Collects the actions of the three menus in one list, as the test asks only that each
        // action can be reached, not where.
        QList<QAction*> inMenus;
        for (const QAction* menu : form.mnuMain->actions())
            inMenus << menu->menu()->actions();
        for (QAction* action : {form.actOpen, form.actSave, form.actSaveCopy, form.actOptions, form.actCopy,
                                form.actQuit, form.actStopOpen, form.actFit, form.actActualSize, form.actZoomIn,
                                form.actZoomOut, form.actAutoContrast, form.actFullRange, form.actNext,
                                form.actPrevious, form.actFullScreen, form.actKeys, form.actAbout})
            QVERIFY2(inMenus.contains(action), qPrintable(action->text()));
        // The help text is searched for each shortcut by its written form, so a key that is
        // changed has to be changed in this list as well.
        const QString help = form.KeyboardHelp();
        for (const char* key : {"Ctrl+O", "Ctrl+S", "Ctrl+Shift+S", "Ctrl+C", "Ctrl+Q", "Esc", "Ctrl+0", "Ctrl+1",
                                "Ctrl++", "Ctrl+-", "Space", "Backspace", "F11", "F1", "Ctrl+wheel"})
            QVERIFY2(help.contains(QString::fromLatin1(key)), key);

        // Two messages that report no fault: About, and a Save with nothing opened. They are
        // recorded in this order.
        form.actAbout->trigger();
        form.btnSave->click();
        QCOMPARE(FMessages.size(), 2);
        QVERIFY2(FMessages[0].contains(QStringLiteral("jlsview " JLS_VERSION_STRING)), qPrintable(FMessages[0]));
        QVERIFY2(FMessages[0].contains(QStringLiteral("libjls ") + QString::fromLatin1(jls_version())),
                 qPrintable(FMessages[0]));
        QCOMPARE(FKinds, (QList<TMessageKind>{TMessageKind::Information, TMessageKind::Information}));
        // For contrast a real failure, which must come with the error kind.
        Open(form, FDir.filePath(QStringLiteral("missing.jls")));
        QCOMPARE(FKinds.last(), TMessageKind::Error);
    }

    // At 100% a picture pixel is a device pixel, also where the screen has more device pixels
    // than logical ones (ctest runs this again with QT_SCALE_FACTOR=2).
    void devicePixels()
    {
        TForm1 form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        Open(form, JlsPath("camera_e0"));
        // Logical to device pixels: 1 on a plain screen, 2 under QT_SCALE_FACTOR=2.
        const double ratio = form.img1->devicePixelRatioF();
        QCOMPARE(form.Zoom(), 1.0);
        // The widget's size is in logical pixels. With a ratio of 2 it is 128 x 128, which makes
        // 256 x 256 on the device.
        QCOMPARE(QSizeF(form.img1->size()) * ratio, QSizeF(256, 256));
        // The widget as painted, in device pixels, so smoothing or a shift by part of a pixel
        // would show up in the comparison.
        QImage painted = form.img1->grab().toImage().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(painted.size(), QSize(256, 256));
        // The grabbed image carries the screen's ratio; it is set back to 1 so that both images
        // are described in the same way.
        painted.setDevicePixelRatio(1.0);
        QCOMPARE(painted, form.img1->Image().convertToFormat(QImage::Format_RGB32));
    }

    // A picture larger than the pane opens fitted; 100% shows it pixel for pixel with scroll
    // bars; the keys zoom in, out and back to fit.
    void zoom()
    {
        TForm1 form;
        form.show();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        Open(form, FLargeFile);
        // The space without scroll bars. The bars present at the moment would make the viewport
        // itself smaller and the limit wrong.
        const QSize room = form.scrlbx1->maximumViewportSize();
        QVERIFY(form.Fitting());
        QVERIFY(form.Zoom() < 1.0);
        QVERIFY(form.img1->width() <= room.width() && form.img1->height() <= room.height());
        // Fitted means as large as possible, so at least one side fills the space; the check
        // before it only says that neither goes beyond.
        QVERIFY(form.img1->width() == room.width() || form.img1->height() == room.height());
        QCoreApplication::processEvents();
        // A fitted picture leaves nothing to scroll.
        QCOMPARE(form.scrlbx1->horizontalScrollBar()->maximum(), 0);

        QTest::keyClick(&form, Qt::Key_1, Qt::ControlModifier);
        QCOMPARE(form.Zoom(), 1.0);
        QCOMPARE(form.img1->size(), QSize(1000, 700));
        QCoreApplication::processEvents();
        QVERIFY(form.scrlbx1->horizontalScrollBar()->maximum() > 0);
        QVERIFY(form.StatusText().endsWith(QStringLiteral("100%")));
        // With the picture wider than the pane the key scrolls; folderNeighbours covers the other
        // case, where it goes to the next file.
        QTest::keyClick(&form, Qt::Key_Right);
        QVERIFY(form.scrlbx1->horizontalScrollBar()->value() > 0);

        // One step is a factor of 1.25: up to 1.25, then two steps down through 1.0 to 1 / 1.25 =
        // 0.8, where 1000 x 700 becomes 800 x 560.
        QTest::keyClick(&form, Qt::Key_Plus, Qt::ControlModifier);
        QCOMPARE(form.Zoom(), 1.25);
        QTest::keyClick(&form, Qt::Key_Minus, Qt::ControlModifier);
        QTest::keyClick(&form, Qt::Key_Minus, Qt::ControlModifier);
        QCOMPARE(form.Zoom(), 0.8);
        QCOMPARE(form.img1->size(), QSize(800, 560));
        QTest::keyClick(&form, Qt::Key_0, Qt::ControlModifier);
        QVERIFY(form.Fitting());
        QVERIFY(form.img1->width() <= room.width() && form.img1->height() <= room.height());

        // Ctrl+wheel zooms; the wheel alone scrolls.
        const double fitted = form.Zoom();
        QWidget* viewport = form.scrlbx1->viewport();
        // Sends one wheel event to the viewport; 120 is one notch of a common mouse wheel and the
        // sign gives the direction.
        auto wheel = [viewport](int delta, Qt::KeyboardModifiers modifiers) {
            QWheelEvent event(QPointF(10, 10), viewport->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, delta),
                              Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
            QApplication::sendEvent(viewport, &event);
        };
        // A fitted zoom is not on the ladder of round steps, yet one notch up and one down must
        // return to it.
        wheel(120, Qt::ControlModifier);
        QCOMPARE(form.Zoom(), fitted * 1.25);
        wheel(-120, Qt::NoModifier);
        QCOMPARE(form.Zoom(), fitted * 1.25);
        wheel(-120, Qt::ControlModifier);
        QCOMPARE(form.Zoom(), fitted);

        // Ctrl+wheel zooms about the pointer: the picture point under it stays there.
        form.SetZoom(1.0);
        QScrollBar* h = form.scrlbx1->horizontalScrollBar();
        QScrollBar* v = form.scrlbx1->verticalScrollBar();
        // With the bars at 100 and 50 and the pointer at (30, 40), the picture point under it at
        // 100% is (130, 90).
        h->setValue(100);
        v->setValue(50);
        const QPointF pointer(30, 40);
        QWheelEvent event(pointer, viewport->mapToGlobal(pointer), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::ControlModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &event);
        QCOMPARE(form.Zoom(), 1.25);
        // At 125% that point lies 130 * 1.25 = 162.5 from the left edge, so the bar must stand at
        // 162.5 - 30 = 132.5 for the point to stay under the pointer. Scroll bars hold whole
        // numbers, hence the tolerance of 1.
        QVERIFY2(std::abs(h->value() - (130 * 1.25 - 30)) <= 1, qPrintable(QString::number(h->value())));
        // The same downwards: 90 * 1.25 - 40 = 72.5.
        QVERIFY2(std::abs(v->value() - (90 * 1.25 - 40)) <= 1, qPrintable(QString::number(v->value())));

        // A small picture opens at 100%.
        Open(form, JlsPath("astronaut_ilv2_e0"));
        // It would fit at a larger scale too, but small pictures are not blown up, even after a
        // fitted one.
        QVERIFY(!form.Fitting());
        QCOMPARE(form.img1->size(), QSize(128, 96));
    }

    // The rows give the fixed beginning of the line. What depends on the file's length is worked
    // out in the test, so the vectors can be made again without touching the rows.
    void statusLine_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("start");
        QTest::newRow("grey") << "camera_e1"
                              << "256 × 256 · 1 component · 8 bits per sample · NEAR 1 · plane interleaved · ";
        QTest::newRow("colour") << "astronaut_ilv2_e2"
                                << "128 × 96 · 3 components · 8 bits per sample · NEAR 2 · sample interleaved · ";
        // The stream declares 2 bits though MAXVAL is 1, so the line names MAXVAL as well;
        // otherwise it would suggest four levels.
        QTest::newRow("two-level") << "text1bit_e0"
                                   << "64 × 40 · 1 component · 2 bits per sample (MAXVAL 1) · NEAR 0 · "
                                      "plane interleaved · ";
    }

    // The status line gives the geometry, depth and coding of the file, its size and its bits
    // per pixel, and the zoom.
    void statusLine()
    {
        QFETCH(QString, name);
        QFETCH(QString, start);
        TForm1 form;
        // Without a picture the line tells the user to open one.
        QVERIFY(form.StatusText().contains(QStringLiteral("open")));
        Open(form, JlsPath(name));
        const QString text = form.StatusText();
        QVERIFY2(text.startsWith(start), qPrintable(text));
        const QFileInfo file(JlsPath(name));
        const double bytes = static_cast<double>(file.size());
        // Bits of the whole file, headers included, over the pixels and not the samples: a 128 x
        // 96 colour picture in 12288 bytes would have 8.00, for its three components together.
        const double bitsPerPixel = bytes * 8.0 / (form.info.Width * form.info.Height);
        // Below 1024 the size is given in bytes, above it in units of 1024 with one decimal.
        const QString size = file.size() < 1024 ? QStringLiteral("%1 bytes").arg(file.size())
                                                : QStringLiteral("%1 KB").arg(bytes / 1024.0, 0, 'f', 1);
        QCOMPARE(text, start + size + QStringLiteral(" · %1 bits per pixel · 100%").arg(bitsPerPixel, 0, 'f', 2));
    }

    // Deep images: auto contrast stretches the picture's own range, a right-button drag moves
    // level and width, Full range goes back; 8-bit pictures have no window.
    void displayWindow()
    {
        TForm1 form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        Open(form, JlsPath("hubble16_e0"));
        QVERIFY(form.actAutoContrast->isEnabled());
        const QImage full = form.img1->Image();
        // Starts at the opposite ends, so that the first sample replaces both.
        int32_t lowest = 65535, highest = 0;
        const TklJLSImage& image = form.Samples();
        for (int64_t i = 0; i < image.Samples.Size() / 2; ++i) {
            // A 16-bit sample is stored low byte first, so sample i is byte 2i plus byte 2i + 1
            // shifted up by 8.
            const int32_t v = image.Samples.Memory()[2 * i] | image.Samples.Memory()[2 * i + 1] << 8;
            lowest = std::min(lowest, v);
            highest = std::max(highest, v);
        }
        // The window now runs from the darkest to the brightest sample of this picture, found
        // independently above.
        form.actAutoContrast->trigger();
        QCOMPARE(form.WindowLow(), lowest);
        QCOMPARE(form.WindowHigh(), highest);
        // The ends of the window must land on pure black and pure white, which shows that the
        // whole range of the screen is used.
        int darkest = 255, brightest = 0;
        const QImage stretched = form.img1->Image();
        for (int y = 0; y < stretched.height(); ++y)
            for (int x = 0; x < stretched.width(); ++x) {
                darkest = std::min(darkest, qGray(stretched.pixel(x, y)));
                brightest = std::max(brightest, qGray(stretched.pixel(x, y)));
            }
        QCOMPARE(darkest, 0);
        QCOMPARE(brightest, 255);
        QVERIFY(form.StatusText().contains(QStringLiteral("window %1-%2").arg(lowest).arg(highest)));

        // A drag with the right button: press, one move and release. The move is built by hand
        // because the event has to say that the button is still held.
        auto drag = [](QWidget* widget, QPoint from, QPoint to) {
            QTest::mousePress(widget, Qt::RightButton, {}, from);
            QMouseEvent move(QEvent::MouseMove, QPointF(to), widget->mapToGlobal(QPointF(to)), Qt::NoButton,
                             Qt::RightButton, Qt::NoModifier);
            QApplication::sendEvent(widget, &move);
            QTest::mouseRelease(widget, Qt::RightButton, {}, to);
        };
        const int32_t width = highest - lowest;
        // 20 pixels to the left and 10 down.
        drag(form.img1, QPoint(30, 20), QPoint(10, 30));
        // 128 levels a pixel: narrower by 20 pixels, the level 10 pixels higher.
        QCOMPARE(form.WindowHigh() - form.WindowLow(), width - 20 * 128);
        // The level is the middle of the window. Down raises it by 10 * 128 = 1280; halving the
        // sums in whole numbers can be off by one.
        QVERIFY(std::abs((form.WindowHigh() + form.WindowLow()) / 2 - ((lowest + highest) / 2 + 10 * 128)) <= 1);
        QVERIFY(form.img1->Image() != stretched);
        // A drag beside the picture works too, and the window stays within 0..MAXVAL.
        QWidget* viewport = form.scrlbx1->viewport();
        // A point in the empty part of the pane, to the right of the picture; the next line makes
        // sure the pane is wide enough to have one.
        const QPoint beside(form.img1->width() + 20, 20);
        QVERIFY(viewport->width() > beside.x());
        // 400 pixels would raise the level by 51200, enough to press the upper end against MAXVAL.
        // The window must stop there, with its lower end still above 0.
        drag(viewport, beside, beside + QPoint(0, 400));
        QCOMPARE(form.WindowHigh(), 65535);
        QVERIFY(form.WindowLow() > 0);
        // The same towards black: 1000 pixels are more than the whole range, so the lower end has
        // to stop at 0.
        drag(viewport, beside, beside + QPoint(0, -1000));
        QCOMPARE(form.WindowLow(), 0);
        QVERIFY(form.WindowHigh() < 65535);

        form.actFullRange->trigger();
        // Equal to the picture from before the first change, so no trace of the windows in between
        // is left.
        QCOMPARE(form.img1->Image(), full);

        Open(form, JlsPath("camera_e0"));
        QVERIFY(!form.actAutoContrast->isEnabled());
        const QImage plain = form.img1->Image();
        // Called directly, since the disabled action would not reach it; on an 8-bit picture it
        // must change nothing.
        form.AutoContrast();
        QCOMPARE(form.img1->Image(), plain);
    }
};

// Supplies main with the application object the widgets need and runs the private slots as tests.
// The include after it brings in the code that moc generates for a Q_OBJECT class defined in a
// source file.
QTEST_MAIN(ViewerTest)
#include "ViewerTest.moc"
