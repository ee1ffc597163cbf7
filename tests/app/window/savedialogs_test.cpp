// The save-option dialogs: their frames and whole texts with the program's font (the open lists'
// entries too), their entries, defaults and codes, the exclusive coding choice, the prompt seam
// they are shown through, the options Save As takes from them, and that every code they hand over
// is one the writer acts on.
#include "imagewrite.h"
#include "outputprofiles.h"
#include "prompts.h"
#include "widgetprompts.h"
#include "zrqtest.h"
#include "zrsavedialogs.h"
#include "zrstyle.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QTranslator>
#include <QVector>

#include <cstdlib>
#include <functional>
#include <memory>

namespace {

// Any name other than JPEG or TIFF gives the PNG dialog, so a misspelt format shows up in the
// checks that follow and not here. The dialogs are built without a parent, which leaves the
// returned pointer as the only owner.
std::unique_ptr<ZrSaveOptionsDialog> makeDialog(const QString& format) {
    if (format == "JPEG") return std::make_unique<ZrSaveJPEGDialog>();
    if (format == "TIFF") return std::make_unique<ZrSaveTIFFDialog>();
    return std::make_unique<ZrSavePNGDialog>();
}

// The dialog shown with the program's look at a font size; null when it never showed.
std::unique_ptr<ZrSaveOptionsDialog> shownDialog(const QString& format, int pointSize) {
    // The look goes in before the dialog is built, so the constructor already works with this font
    // size. It applies to the whole application, not just to this dialog; cleanup() takes it back
    // after the test.
    installProgramLook(pointSize);
    auto d = makeDialog(format);
    d->show();
    // An image or a laid-out size is only worth checking once the window is really on screen. On a
    // timeout the dialog is destroyed here, and the callers turn the null into a failure with
    // QVERIFY(d).
    if (!QTest::qWaitForWindowExposed(d.get())) return nullptr;
    return d;
}

// A missing list ends the whole run through qFatal. QVERIFY is no choice here, since it leaves the
// function with a plain return and this one has to return a pointer.
QComboBox* comboOf(QWidget* dialog, const char* name) {
    auto* c = dialog->findChild<QComboBox*>(QLatin1String(name));
    if (!c) qFatal("no combo box %s", name);
    return c;
}

// "shown=code" for every entry, in order.
QStringList entries(QComboBox* c) {
    // The second bit depth entry, for instance, gives "16 bits=16". One string per entry lets a
    // single QCOMPARE check the words, the codes, their order and their number together.
    QStringList out;
    for (int i = 0; i < c->count(); ++i) out << c->itemText(i) + "=" + c->itemData(i).toString();
    return out;
}

// Only the shown half gets the prefix, because codes stay untranslated. With the prefix
// "ZrSavePNGDialog|" the sRGB entry becomes "ZrSavePNGDialog|sRGB IEC61966-2.1=sRGB IEC61966-2.1".
QStringList colourEntries(const QString& prefix = {}) {
    QStringList out;
    for (const QString& name : outputColourSpaceNames()) out << prefix + name + "=" + name;
    return out;
}

// The writer's options as Save As hands them over.
SaveOptions toSaveOptions(const QMap<QString, QString>& m) {
    SaveOptions o;
    for (auto it = m.begin(); it != m.end(); ++it)
        o[it.key().toStdString()] = it.value().toStdString();
    return o;
}

// Translates every text into "context|source".
class MarkingTranslator : public QTranslator {
public:
    // A QTranslator that has loaded no file reports itself as empty, and installTranslator()
    // returns false for an empty one. The texts are made in code here, so the class has to say
    // that it holds some.
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* source, const char* = nullptr,
                      int = -1) const override {
        return QString::fromLatin1(context) + "|" + QString::fromLatin1(source);
    }
};

// Answers the modal dialog that is about to run, or rejects whatever is still open after a
// while, so that no test waits for a user.
void whenModal(std::function<void(QDialog*)> act) {
    // The zero timer fires in the next event loop that runs, which is the dialog's own loop. So
    // whenModal() has to be called before the call that blocks on the dialog. If no modal dialog
    // is active by then, act is not run.
    QTimer::singleShot(0, [act] {
        auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (d) act(d);
    });
    // This timer is not stopped when act has closed the dialog. It then finds no modal dialog and
    // does nothing, or rejects whichever one is open at that moment.
    QTimer::singleShot(5000, [] {
        if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) d->reject();
    });
}

// Whether the text drawn in a band of rows shows whole: up to the last column the roomy rendering
// draws in the band, the tight rendering shows the same. Columns from `backgroundX` on show only
// the band's background in the roomy rendering.
bool drawnWhole(const QImage& tight, const QImage& roomy, int top, int height, int backgroundX) {
    // One pixel at mid-height of the column stands for the background of the whole band, so
    // backgroundX must lie inside the roomy image and clear of text, in the room that was added.
    const QColor background = roomy.pixelColor(backgroundX, top + height / 2);
    int last = -1;
    // The scan leaves out two rows at the top and two at the bottom of the band, so that a border
    // line running along them does not count as text. The comparison at the end does include these
    // rows.
    for (int x = 0; x < backgroundX; ++x)
        for (int y = top + 2; y < top + height - 2; ++y) {
            // A pixel counts as drawn when its three channel differences add up to more than 60.
            // Against a background of (68,73,77), a pixel of (90,95,99) differs by 66 and counts;
            // one of (80,85,89) differs by 36 and does not.
            const QColor p = roomy.pixelColor(x, y);
            if (std::abs(p.red() - background.red()) + std::abs(p.green() - background.green()) +
                    std::abs(p.blue() - background.blue()) >
                60)
                last = x;
        }
    // With nothing drawn, last stays -1 and the answer is false, so an empty band never passes as
    // whole. For a tight image 100 pixels wide, last = 80 compares the first 81 columns exactly,
    // while last = 100 fails at once, as the text runs past the edge.
    return last >= 0 && last < tight.width() &&
           tight.copy(0, top, last + 1, height) == roomy.copy(0, top, last + 1, height);
}

// Every entry of a list is drawn whole: the list as laid out shows what the same list shows with
// room to spare.
void checkEntriesWhole(QComboBox* c) {
    // The size the layout gave is kept, because the loop widens the box for every entry and must
    // return to it before the next one is grabbed.
    const int width = c->width();
    const int height = c->height();
    for (int i = 0; i < c->count(); ++i) {
        c->setCurrentIndex(i);
        const QImage shown = c->grab().toImage();
        // The extra 100 pixels give the text room. The background is sampled 50 pixels into them,
        // so whatever the box draws at its right end stays out of the scan.
        c->resize(width + 100, height);
        const QImage roomy = c->grab().toImage();
        // The size is put back before the check, since a failing QVERIFY2 returns at once. It
        // returns from this helper only: the failure is recorded, but the caller's loop goes on to
        // the next list.
        c->resize(width, height);
        QVERIFY2(
            drawnWhole(shown, roomy, 0, height, width + 50),
            qPrintable(QStringLiteral("\"%1\" cut in %2 pixels").arg(c->itemText(i)).arg(width)));
    }
}

} // namespace

// Qt Test runs each private slot as a test, once per row of its _data slot where there is one,
// with init() and cleanup() around every row. The tests share state of the whole process: the
// scripted prompt answers and history, the application's style sheet and font, and the ZRQ_PROMPTS
// variable.
class SaveDialogsTest : public QObject {
    Q_OBJECT
    QFont defaultFont;

private slots:
    // Runs once before the first test, while the font is still the one the application started
    // with; cleanup() depends on this copy.
    void initTestCase() { defaultFont = QApplication::font(); }
    // Tests count the prompts in the history and script answers in advance. An answer or entry
    // left over from an earlier row would decide the wrong dialog or spoil the count.
    void init() {
        Prompts::clearAnswers();
        Prompts::clearHistory();
    }
    // Also runs after a failed row, so a test that builds a dialog without the program's look does
    // not depend on which tests ran before it.
    void cleanup() {
        qApp->setStyleSheet(QString());
        QApplication::setFont(defaultFont);
    }

    void frames_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QSize>("size");
        QTest::newRow("jpeg") << "JPEG"
                              << "JPEG Options" << QSize(300, 270);
        QTest::newRow("tiff") << "TIFF"
                              << "TIFF Options" << QSize(240, 180);
        QTest::newRow("png") << "PNG"
                             << "PNG Options" << QSize(240, 240);
    }

    void frames() {
        QFETCH(QString, format);
        QFETCH(QString, title);
        QFETCH(QSize, size);
        // The dialog is never shown in this test, so all the values below have to be in place when
        // the constructor returns.
        auto d = makeDialog(format);
        QCOMPARE(d->windowTitle(), title);
        // The frame is the least; the contents may ask for more. Either way not resizable.
        QCOMPARE(d->minimumSize().expandedTo(size), d->minimumSize());
        QCOMPARE(d->maximumSize(), d->minimumSize());
        QCOMPARE(d->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
        QCOMPARE(d->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
        QVERIFY(d->isModal());
        QVERIFY(!d->parent());
        // With no free typing, the text in a list is always one of its entries and so always has a
        // code behind it.
        for (QComboBox* c : d->findChildren<QComboBox*>()) {
            QVERIFY(!c->isEditable());
            QVERIFY(c->styleSheet().contains("background: rgb(68,73,77);"));
        }
        // Least and greatest height are both 20, which fixes the labels' height at any font size.
        // textsWhole() allows for this by limiting the wanted size to the maximum.
        for (QLabel* l : d->findChildren<QLabel*>()) {
            QCOMPARE(l->minimumHeight(), 20);
            QCOMPARE(l->maximumHeight(), 20);
        }
    }

    void textsWhole_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<int>("pointSize");
        QTest::addColumn<QSize>("frame");
        const std::pair<const char*, QSize> dialogs[] = {
            {"JPEG", {300, 270}}, {"TIFF", {240, 180}}, {"PNG", {240, 240}}};
        // Each dialog is crossed with each font size, which makes six rows, from "JPEG at 8 pt" to
        // "PNG at 12 pt". The frame stays the same for both sizes because it is only a lower
        // limit.
        for (const auto& [format, frame] : dialogs)
            for (int pointSize : {8, 12})
                QTest::newRow(qPrintable(QStringLiteral("%1 at %2 pt").arg(format).arg(pointSize)))
                    << format << pointSize << frame;
    }

    // With the program's font (the default size and a larger one a user may set) every label,
    // list and button gets at least the room its text asks for; the frame stays the least size.
    void textsWhole() {
        QFETCH(QString, format);
        QFETCH(int, pointSize);
        QFETCH(QSize, frame);
        auto d = shownDialog(format, pointSize);
        QVERIFY(d);
        // expandedTo takes the larger of each dimension, so the result equals the size only if
        // neither is below the frame. With a frame of 300 x 270, a dialog of 310 x 290 passes,
        // while 310 x 260 would expand to 310 x 270 and differ.
        QCOMPARE(d->size().expandedTo(frame), d->size());
        QCOMPARE(d->maximumSize(), d->minimumSize());
        QList<QWidget*> texts;
        for (QLabel* l : d->findChildren<QLabel*>()) texts << l;
        for (QComboBox* c : d->findChildren<QComboBox*>()) texts << c;
        for (QAbstractButton* b : d->findChildren<QAbstractButton*>()) texts << b;
        // Guards the loop below, which would pass without checking anything if the searches found
        // no widgets.
        QVERIFY(texts.size() >= 6);
        for (QWidget* w : texts) {
            // A fixed height (the labels') is the layout's own choice, not a clipped text.
            const QSize wanted = w->sizeHint().boundedTo(w->maximumSize());
            // Labels and buttons have a "text" property and combo boxes have "currentText". The
            // value only names the widget in the failure message.
            const QString text = w->property("text").isValid()
                                     ? w->property("text").toString()
                                     : w->property("currentText").toString();
            QVERIFY2(w->width() >= wanted.width() && w->height() >= wanted.height(),
                     qPrintable(QStringLiteral("\"%1\": %2 x %3 < %4 x %5")
                                    .arg(text)
                                    .arg(w->width())
                                    .arg(w->height())
                                    .arg(wanted.width())
                                    .arg(wanted.height())));
        }
        // The size hint speaks for the list as a whole, so each entry is also drawn and compared
        // pixel by pixel.
        for (QComboBox* c : d->findChildren<QComboBox*>()) checkEntriesWhole(c);
    }

    void popupEntriesWhole_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("combo");
        QTest::addColumn<int>("pointSize");
        // The second names are the object names that comboOf() searches for. Eight lists at two
        // font sizes make sixteen rows.
        const std::pair<const char*, const char*> combos[] = {
            {"JPEG", "qualityComboBox"},     {"JPEG", "colorSpaceComboBox"},
            {"TIFF", "compressionComboBox"}, {"TIFF", "bitDepthComboBox"},
            {"TIFF", "colorSpaceComboBox"},  {"PNG", "compressionComboBox"},
            {"PNG", "bitDepthComboBox"},     {"PNG", "colorSpaceComboBox"}};
        for (const auto& [format, combo] : combos)
            for (int pointSize : {8, 12})
                QTest::newRow(
                    qPrintable(QStringLiteral("%1 %2 at %3 pt").arg(format, combo).arg(pointSize)))
                    << format << combo << pointSize;
    }

    // The open list shows every entry whole in the width the pop-up gives it: the entry it opens
    // on (the current one, checked and highlighted) and all the others, opened on each entry.
    void popupEntriesWhole() {
        QFETCH(QString, format);
        QFETCH(QString, combo);
        QFETCH(int, pointSize);
        auto d = shownDialog(format, pointSize);
        QVERIFY(d);
        QComboBox* c = comboOf(d.get(), qPrintable(combo));
        for (int current = 0; current < c->count(); ++current) {
            c->setCurrentIndex(current);
            c->showPopup();
            QAbstractItemView* view = c->view();
            // The view sits inside a separate pop-up window. That window is the one to wait for
            // and to widen, and the view follows it.
            QWidget* popup = view->window();
            QVERIFY(QTest::qWaitForWindowExposed(popup));
            QCOMPARE(view->currentIndex().row(), current);
            // The row positions are measured once, before the pop-up is widened, and serve for
            // both images.
            QVector<QRect> rows;
            for (int row = 0; row < c->count(); ++row)
                rows << view->visualRect(c->model()->index(row, 0));
            const QImage shown = view->viewport()->grab().toImage();
            // Only the width grows. The height must stay as it is, or the measured tops and
            // heights would no longer fit the second image.
            popup->resize(popup->width() + 150, popup->height());
            const QImage roomy = view->viewport()->grab().toImage();
            // The list is closed before the rows are compared, because the first cut entry leaves
            // the test at once and would otherwise leave the pop-up open.
            c->hidePopup();
            for (int row = 0; row < c->count(); ++row)
                QVERIFY2(drawnWhole(shown, roomy, rows[row].top(), rows[row].height(),
                                    roomy.width() - 30),
                         qPrintable(QStringLiteral("\"%1\" cut in %2 pixels, opened on \"%3\"")
                                        .arg(c->itemText(row))
                                        .arg(shown.width())
                                        .arg(c->itemText(current))));
        }
    }

    void lists_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("combo");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("jpeg quality")
            << "JPEG"
            << "qualityComboBox"
            << QStringList{"Low=JPEG_QUALITYBAD", "Medium=JPEG_QUALITYAVERAGE",
                           "Normal=JPEG_QUALITYNORMAL", "High=JPEG_QUALITYGOOD",
                           "Maximum=JPEG_QUALITYSUPERB"};
        // The words and codes cross over here: DEFAULT carries TIFF_ADOBE_DEFLATE, and
        // ADOBE_DEFLATE carries TIFF_DEFLATE. The writer turns both into "zip", as
        // codesReachTheWriter_data() expects.
        QTest::newRow("tiff compression")
            << "TIFF"
            << "compressionComboBox"
            << QStringList{"DEFAULT=TIFF_ADOBE_DEFLATE", "NONE=TIFF_NONE",
                           "ADOBE_DEFLATE=TIFF_DEFLATE", "LZW=TIFF_LZW"};
        // The order matters beyond this test: shownToAUser() picks Best Compression as entry 3,
        // and codesReachTheWriter_data() lists its values by position. The codes are compared with
        // their exact case, including the mixed case of PNG_Z_Best_COMPRESSION.
        QTest::newRow("png compression")
            << "PNG"
            << "compressionComboBox"
            << QStringList{"DEFAULT=PNG_DEFAULT", "Best Speed=PNG_Z_BEST_SPEED",
                           "Default Compression=PNG_Z_DEFAULT_COMPRESSION",
                           "Best Compression=PNG_Z_Best_COMPRESSION",
                           "No Compression=PNG_Z_NO_COMPRESSION"};
        QTest::newRow("tiff bit depth")
            << "TIFF"
            << "bitDepthComboBox" << QStringList{"8 bits=8", "16 bits=16"};
        QTest::newRow("png bit depth")
            << "PNG"
            << "bitDepthComboBox" << QStringList{"8 bits=8", "16 bits=16"};
        // The three dialogs share one list of colour spaces. The expected entries come from
        // outputColourSpaceNames(), so a new space there is expected here without an edit.
        for (const char* f : {"JPEG", "TIFF", "PNG"})
            QTest::newRow(qPrintable(QString(f) + " colour space"))
                << f << "colorSpaceComboBox" << colourEntries();
    }

    // Each list entry shows a word and carries its code, in this order.
    void lists() {
        QFETCH(QString, format);
        QFETCH(QString, combo);
        QFETCH(QStringList, expected);
        auto d = makeDialog(format);
        QCOMPARE(entries(comboOf(d.get(), qPrintable(combo))), expected);
    }

    // saveAsOptions_data() expects these same codes under the writer's keys, so a changed default
    // has to be changed in both places.
    void defaults() {
        ZrSaveJPEGDialog jpeg;
        QCOMPARE(jpeg.getQuality(), QStringLiteral("JPEG_QUALITYSUPERB"));
        QCOMPARE(jpeg.getFormat(), QStringLiteral("JPEG_OPTIMIZE"));
        QCOMPARE(jpeg.getColorSpace(), QStringLiteral("sRGB IEC61966-2.1"));
        ZrSaveTIFFDialog tiff;
        QCOMPARE(tiff.getCompression(), QStringLiteral("TIFF_ADOBE_DEFLATE"));
        QCOMPARE(tiff.getBitDepth(), QStringLiteral("16"));
        QCOMPARE(tiff.getColorSpace(), QStringLiteral("sRGB IEC61966-2.1"));
        ZrSavePNGDialog png;
        QCOMPARE(png.getCompression(), QStringLiteral("PNG_DEFAULT"));
        QCOMPARE(png.getInterlace(), QStringLiteral("PNG_NONE"));
        QCOMPARE(png.getBitDepth(), QStringLiteral("16"));
        QCOMPARE(png.getColorSpace(), QStringLiteral("sRGB IEC61966-2.1"));
    }

    // Exactly one coding is checked: checking one unchecks the other, clicking the checked one
    // keeps it.
    void exclusiveCoding() {
        ZrSaveJPEGDialog d;
        auto* optimized = d.findChild<QCheckBox*>("optimizedCheckBox");
        auto* progressive = d.findChild<QCheckBox*>("progressiveCheckBox");
        QVERIFY(optimized && progressive);
        QVERIFY(optimized->isChecked() && !progressive->isChecked());
        progressive->click();
        QVERIFY(!optimized->isChecked() && progressive->isChecked());
        QCOMPARE(d.getFormat(), QStringLiteral("JPEG_PROGRESSIVE"));
        // A plain check box would be unchecked by a second click, and that would leave no coding
        // at all. click() is used rather than setChecked() so that the box reacts as it does to a
        // user.
        progressive->click();
        QVERIFY(progressive->isChecked());
        QCOMPARE(d.getFormat(), QStringLiteral("JPEG_PROGRESSIVE"));
        optimized->click();
        QVERIFY(optimized->isChecked() && !progressive->isChecked());
        QCOMPARE(d.getFormat(), QStringLiteral("JPEG_OPTIMIZE"));
    }

    void translatedWords_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("context");
        QTest::newRow("jpeg") << "JPEG"
                              << "ZrSaveJPEGDialog";
        QTest::newRow("tiff") << "TIFF"
                              << "ZrSaveTIFFDialog";
        QTest::newRow("png") << "PNG"
                             << "ZrSavePNGDialog";
    }

    // With a translation the shown words change, in each dialog's own context; the codes stay.
    void translatedWords() {
        QFETCH(QString, format);
        QFETCH(QString, context);
        MarkingTranslator translator;
        // The translator is in place only while the dialog is built, so the checks below read the
        // words the constructor fetched. For TIFF the title is then "ZrSaveTIFFDialog|TIFF
        // Options".
        QCoreApplication::installTranslator(&translator);
        auto d = makeDialog(format);
        QCoreApplication::removeTranslator(&translator);
        QCOMPARE(d->windowTitle(), context + "|" + format + " Options");
        QCOMPARE(entries(comboOf(d.get(), "colorSpaceComboBox")), colourEntries(context + "|"));
        for (QLabel* l : d->findChildren<QLabel*>())
            QVERIFY2(l->text().startsWith(context + "|"), qPrintable(l->text()));
        for (QComboBox* c : d->findChildren<QComboBox*>())
            for (int i = 0; i < c->count(); ++i) {
                QVERIFY(c->itemText(i).startsWith(context + "|"));
                // The bar appears only in text that went through the translator, so a bar in a
                // code would mean that the code had been translated along with its word.
                QVERIFY(!c->itemData(i).toString().contains('|'));
            }
        QCOMPARE(d->getColorSpace(), QStringLiteral("sRGB IEC61966-2.1"));
    }

    void promptSeam_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("code");
        // An empty answer is not pushed, so this row runs with no scripted answer at all, and that
        // counts as Ok.
        QTest::newRow("nobody there") << "" << true << "Ok";
        QTest::newRow("scripted Ok") << "Ok" << true << "Ok";
        QTest::newRow("scripted Cancel") << "Cancel" << false << "Cancel";
    }

    // Without a user the dialog is not shown: the answer decides and the defaults stand.
    void promptSeam() {
        QFETCH(QString, answer);
        QFETCH(bool, accepted);
        QFETCH(QString, code);
        if (!answer.isEmpty()) Prompts::pushAnswer(answer);
        ZrSavePNGDialog d;
        zrqtest::StderrCapture err;
        QCOMPARE(execSaveOptionsDialog(d), accepted);
        // The line on stderr holds the title, an empty middle field and the answer, as in "prompt:
        // PNG Options |  | Cancel". The capture has to begin before the dialog is run, or the line
        // would be missed.
        QCOMPARE(QString::fromUtf8(err.take()).trimmed(), "prompt: PNG Options |  | " + code);
        QVERIFY(!d.isVisible());
        QCOMPARE(d.getCompression(), QStringLiteral("PNG_DEFAULT"));
        QCOMPARE(Prompts::history().size(), 1);
        QCOMPARE(Prompts::history().front().kind, PromptKind::Dialog);
    }

    // With a user the dialog runs modally; OK hands over what was chosen, Cancel refuses.
    void shownToAUser() {
        // This test swaps the way prompts are handled for the whole process. The last two lines
        // belong to the swap: they clear the backend and set the variable to "log" for the tests
        // that follow.
        qputenv("ZRQ_PROMPTS", "");
        installWidgetPrompts();
        ZrSavePNGDialog d;
        whenModal([](QDialog* shown) {
            // Entries 3, 0 and 2 are Best Compression, 8 bits and Adobe RGB(1998). None of them is
            // the default, so a choice that was not handed over would show in the checks.
            comboOf(shown, "compressionComboBox")->setCurrentIndex(3);
            comboOf(shown, "bitDepthComboBox")->setCurrentIndex(0);
            comboOf(shown, "colorSpaceComboBox")->setCurrentIndex(2);
            shown->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        });
        QVERIFY(execSaveOptionsDialog(d));
        QCOMPARE(d.getCompression(), QStringLiteral("PNG_Z_Best_COMPRESSION"));
        QCOMPARE(d.getBitDepth(), QStringLiteral("8"));
        QCOMPARE(d.getColorSpace(), QStringLiteral("Adobe RGB(1998)"));

        ZrSaveJPEGDialog j;
        whenModal([](QDialog* shown) {
            shown->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
        });
        QVERIFY(!execSaveOptionsDialog(j));
        Prompts::setBackend({});
        qputenv("ZRQ_PROMPTS", "log");
    }

    void saveAsOptions_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("title"); // "" = no dialog
        QTest::addColumn<QStringList>("options");
        const QString srgb = "COLOR_SPACE=sRGB IEC61966-2.1";
        const QStringList jpeg{"IMAGE_FORMAT=JPEG", "JPEG_QUALITY=JPEG_QUALITYSUPERB",
                               "JPEG_FORMAT=JPEG_OPTIMIZE", srgb};
        // Each string is split at its first equals sign into key and value by saveAsOptions(). The
        // keys carry the format's name, except for IMAGE_FORMAT and COLOR_SPACE, which all formats
        // share.
        const QStringList tiff{"IMAGE_FORMAT=TIFF", "TIFF_COMPRESSION=TIFF_ADOBE_DEFLATE",
                               "TIFF_BITDEPTH=16", srgb};
        const QStringList png{"IMAGE_FORMAT=PNG", "PNG_COMPRESSION=PNG_DEFAULT",
                              "PNG_INTERLACE=PNG_NONE", "PNG_BITDEPTH=16", srgb};
        QTest::newRow("jpg") << "/p/photo-Edit.jpg"
                             << "JPEG Options" << jpeg;
        QTest::newRow("JPEG") << "/p/photo-Edit.JPEG"
                              << "JPEG Options" << jpeg;
        QTest::newRow(".TIF") << "/p/photo.TIF"
                              << "TIFF Options" << tiff;
        // Only the part after the last dot picks the dialog; ".final" is part of the name.
        QTest::newRow("tiff") << "/p/photo.final.tiff"
                              << "TIFF Options" << tiff;
        QTest::newRow("png") << "/p/photo.png"
                             << "PNG Options" << png;
        // A suffix without a dialog is no refusal: askSaveOptions() still returns true, asks
        // nothing and hands over FILE_URL alone.
        QTest::newRow("bmp") << "/p/photo.bmp"
                             << "" << QStringList();
        QTest::newRow("no suffix") << "/p/photo"
                                   << "" << QStringList();
        // Everything after the last dot of the whole path would be "jpg/photo", so the suffix has
        // to be looked for in the file name only.
        QTest::newRow("dot only in the folder") << "/p/my.jpg/photo"
                                                << "" << QStringList();
    }

    // Save As: the dialog by suffix, its defaults as the writer's options.
    void saveAsOptions() {
        QFETCH(QString, path);
        QFETCH(QString, title);
        QFETCH(QStringList, options);
        // The old entry must be gone afterwards, which proves that the map is replaced and not
        // added to. Options from an earlier save in another format would otherwise reach the
        // writer.
        QMap<QString, QString> got{{"stale", "x"}};
        QVERIFY(askSaveOptions(path, got));
        QMap<QString, QString> want{{"FILE_URL", path}};
        // section('=', 0, 0) is the text before the first equals sign, and section('=', 1) is
        // everything after it, so a value may itself contain one.
        for (const QString& o : options) want[o.section('=', 0, 0)] = o.section('=', 1);
        QCOMPARE(got, want);
        QCOMPARE(Prompts::history().size(), title.isEmpty() ? 0 : 1);
        if (!title.isEmpty()) QCOMPARE(Prompts::history().front().title, title);
    }

    void saveAsCancelled() {
        for (const char* path : {"/p/a.jpg", "/p/a.tif", "/p/a.png"}) {
            // One answer is pushed for each path, as each round shows one dialog and uses one
            // answer.
            Prompts::pushAnswer("Cancel");
            QMap<QString, QString> options{{"FILE_URL", "/old.png"}};
            QVERIFY(!askSaveOptions(path, options));
            // A cancelled dialog must leave the caller's map as it was, the earlier FILE_URL
            // included. The extra parentheses keep the macro from splitting its argument at the
            // commas.
            QCOMPARE(options, (QMap<QString, QString>{{"FILE_URL", "/old.png"}}));
        }
    }

    void codesReachTheWriter_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("combo");
        QTest::addColumn<QString>("attribute");
        QTest::addColumn<QStringList>("values"); // per entry
        QTest::newRow("jpeg quality")
            << "JPEG"
            << "qualityComboBox"
            << "CompressionQuality" << QStringList{"10", "25", "50", "80", "100"};
        QTest::newRow("tiff compression")
            << "TIFF"
            << "compressionComboBox"
            << "Compression" << QStringList{"zip", "none", "zip", "lzw"};
        // DEFAULT and Default Compression are separate codes that both end at level 6. The other
        // entries use the ends of zlib's range: 1 for speed, 9 for size and 0 for none.
        QTest::newRow("png compression")
            << "PNG"
            << "compressionComboBox"
            << "png:compressionLevel" << QStringList{"6", "1", "6", "9", "0"};
        QTest::newRow("tiff bit depth") << "TIFF"
                                        << "bitDepthComboBox"
                                        << "bits" << QStringList{"8", "16"};
        QTest::newRow("png bit depth") << "PNG"
                                       << "bitDepthComboBox"
                                       << "bits" << QStringList{"8", "16"};
        QTest::newRow("jpeg colour space") << "JPEG"
                                           << "colorSpaceComboBox"
                                           << "ICCProfile" << outputColourSpaceNames();
        QTest::newRow("png colour space") << "PNG"
                                          << "colorSpaceComboBox"
                                          << "ICCProfile" << outputColourSpaceNames();
        // "coding" is not the name of a list. It sends the test to the two check boxes, and as the
        // attribute it selects the matching check on the plan.
        QTest::newRow("jpeg coding") << "JPEG"
                                     << "coding"
                                     << "coding" << QStringList{"optimised", "progressive"};
    }

    // Every choice a dialog offers changes the written file's description as its entry says.
    void codesReachTheWriter() {
        QFETCH(QString, format);
        QFETCH(QString, combo);
        QFETCH(QString, attribute);
        QFETCH(QStringList, values);
        // The source has 8 bits per channel, so a plan with 16 bits can only come from the chosen
        // option. Only the description is planned; no pixels are needed and no file is written.
        const OIIO::ImageSpec source(8, 8, 3, OIIO::TypeDesc::UINT8);
        for (int i = 0; i < values.size(); ++i) {
            // A fresh dialog for every value keeps one choice from carrying over into the next.
            auto d = makeDialog(format);
            // The boxes are picked by their order in the dialog, 0 for optimised and 1 for
            // progressive. Clicking the optimised box, which is checked from the start, leaves it
            // checked.
            if (combo == "coding")
                d->findChildren<QCheckBox*>()[i]->click();
            else
                comboOf(d.get(), qPrintable(combo))->setCurrentIndex(i);
            // The map is put together here because askSaveOptions() takes a path and a map, with
            // no way in for a dialog whose entries were already chosen. The keys must match those
            // in saveAsOptions_data().
            QMap<QString, QString> options{{"FILE_URL", "/p/x"},
                                           {"IMAGE_FORMAT", format},
                                           {"COLOR_SPACE", d->getColorSpace()}};
            if (auto* j = dynamic_cast<ZrSaveJPEGDialog*>(d.get())) {
                options["JPEG_QUALITY"] = j->getQuality();
                options["JPEG_FORMAT"] = j->getFormat();
            } else {
                // makeDialog() returns only the JPEG, TIFF and PNG dialogs, so whatever is not
                // JPEG has the lossless getters. The format's name then forms the key, as in
                // "TIFF_COMPRESSION".
                auto* l = static_cast<ZrSaveLosslessDialog*>(d.get());
                options[format + "_COMPRESSION"] = l->getCompression();
                options[format + "_BITDEPTH"] = l->getBitDepth();
            }
            const ImageOutputPlan plan = planImageOutput(source, toSaveOptions(options));
            QString actual;
            if (attribute == "bits") {
                // The size is in bytes per channel value, so a 16-bit type gives 2 * 8 = 16.
                actual = QString::number(plan.spec.format.size() * 8);
            } else if (attribute == "coding") {
                // Optimised coding is a flag of the plan itself, while progressive is an attribute
                // of the description. If neither is set, the result is "none", which matches no
                // expected value.
                actual = plan.optimiseJpegCoding                                ? "optimised"
                         : plan.spec.get_int_attribute("jpeg:progressive") == 1 ? "progressive"
                                                                                : "none";
            } else if (attribute == "ICCProfile") {
                // The profile is compared byte for byte with the one made for the expected name,
                // so a profile for the wrong space gives "other". A missing attribute fails before
                // its data is read.
                const OIIO::ParamValue* p = plan.spec.find_attribute("ICCProfile");
                QVERIFY(p);
                const QByteArray icc(static_cast<const char*>(p->data()), int(p->type().size()));
                actual = icc == outputProfileBytes(values[i].toStdString()) ? values[i] : "other";
            } else {
                // The attribute may hold a number or a text, so both are turned into strings: a
                // quality of 100 becomes "100", and a compression stays "zip". A dash stands for a
                // missing attribute and fails the comparison.
                const OIIO::ParamValue* p = plan.spec.find_attribute(attribute.toStdString());
                actual = !p                           ? QStringLiteral("-")
                         : p->type() == OIIO::TypeInt ? QString::number(p->get_int())
                                                      : QString::fromStdString(p->get_string());
            }
            QCOMPARE(actual, values[i]);
        }
    }
};

ZRQ_TEST_MAIN(SaveDialogsTest)
#include "savedialogs_test.moc"
