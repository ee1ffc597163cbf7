/*
 * Builds the modal dialogs that ask for a picture file's encoding options and turns the answers
 * into a map of option codes. askSaveOptions is the entry: it picks a dialog by the path's suffix,
 * runs it through execSaveOptionsDialog and, once accepted, reads its getters. The base dialog
 * makes the colour-space list in its constructor; the derived constructors make their own lists
 * and groups and must end with finish, which lays the groups out and fixes the size. Lists show
 * translated words but keep the codes as item data, so the interface language has no influence on
 * the options.
 */
#include "zrsavedialogs.h"

#include "widgetprompts.h"

#include "imagewrite.h"
#include "outputprofiles.h"
#include "prompts.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

// The closed list and its pop-up share the colours and the border. The padding lets the style
// sheet draw the closed list's entry itself, in the field it sized the list for; without it the
// platform style draws the entry in its own, narrower field and cuts it. It is the closed list's
// alone: the pop-up is only as wide as the closed list, and its menu-like rows need their margins
// beside the text, which a padding of the pop-up's list would take away.
const char kComboStyle[] =
    "QComboBox, QComboBox QAbstractItemView {background: rgb(68,73,77);border: 1px solid gray;"
    "color: rgb(221,221,221);selection-background-color: rgb(40,40,40);}"
    "QComboBox {padding: 0px 4px;}";

// A group box without title holding one labelled list in a row.
QGroupBox* rowGroup(int margin, int leadingSpace, QLabel* label, QComboBox* combo) {
    // The group has no parent yet: its layout makes the label and the list its children, and the
    // group itself is adopted by the dialog in finish(). A group not passed there would be neither
    // shown nor freed with the dialog.
    auto* group = new QGroupBox;
    auto* layout = new QHBoxLayout(group);
    layout->setContentsMargins(margin, margin, margin, margin);
    if (leadingSpace) layout->addSpacing(leadingSpace);
    layout->addWidget(label, 0);
    // The list's cell takes the spare width, while the left alignment keeps the list at its own
    // size beside the label.
    layout->addWidget(combo, 1, Qt::AlignLeft);
    return group;
}

constexpr Qt::Alignment kRight = Qt::AlignRight | Qt::AlignVCenter;
constexpr Qt::Alignment kLeft = Qt::AlignLeft | Qt::AlignVCenter;

} // namespace

ZrSaveOptionsDialog::ZrSaveOptionsDialog(const char* context, const char* title, int width,
                                         int height)
    : QDialog(nullptr), context_(context), frame_(width, height) {
    setWindowTitle(text(title));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setModal(true);
    // Made here but not placed: the derived constructors put it into their colour group. Its texts
    // need context_, which the initialiser list has set by now.
    colorSpaceCombo = colourSpaceCombo();
}

// QT_TR_NOOP only marks a literal, so the translation is looked up here at run time. tr() would
// look under this base class's name; context_ makes it the concrete dialog's, also for the labels
// the TIFF and PNG dialogs share.
QString ZrSaveOptionsDialog::text(const char* source) const {
    return QCoreApplication::translate(context_, source);
}

QLabel* ZrSaveOptionsDialog::label(const char* source, Qt::Alignment alignment) {
    auto* l = new QLabel(text(source));
    l->setAlignment(alignment);
    l->setFixedHeight(20);
    return l;
}

QComboBox* ZrSaveOptionsDialog::combo(const char* objectName, std::initializer_list<Entry> entries,
                                      int current) {
    auto* c = new QComboBox;
    c->setObjectName(QLatin1String(objectName));
    c->setEditable(false);
    // The code goes into the entry's user data untranslated, where the getters find it with
    // currentData().
    for (const Entry& e : entries) c->addItem(QIcon(), text(e.shown), QString::fromLatin1(e.code));
    c->setCurrentIndex(current);
    c->setStyleSheet(QLatin1String(kComboStyle));
    return c;
}

// The colour spaces' names are also their codes.
QComboBox* ZrSaveOptionsDialog::colourSpaceCombo() {
    // Starts empty and with no selection (-1), because the names are known only at run time.
    auto* c = combo("colorSpaceComboBox", {}, -1);
    for (const QString& name : outputColourSpaceNames())
        c->addItem(QIcon(), text(name.toLatin1().constData()), name);
    // If there are no names the index stays -1, and getColorSpace() gives an empty string.
    c->setCurrentIndex(0);
    return c;
}

// To be called once, as the last step of construction: it installs the main layout, and the size
// is computed from the widgets present at that moment.
void ZrSaveOptionsDialog::finish(std::initializer_list<QGroupBox*> groups) {
    auto* buttons =
        new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal);
    connect(buttons, &QDialogButtonBox::accepted, this, &ZrSaveOptionsDialog::okClicked);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    for (QGroupBox* g : groups) layout->addWidget(g, 0);
    layout->addWidget(buttons, 0);
    // Sized for the font in use, the frame being the least; not resizable.
    ensurePolished();
    // expandedTo takes the larger value in each direction: a hint of 260 x 150 with a frame of 240
    // x 180 gives 260 x 180. The polishing comes first so that the hint counts the final font and
    // style.
    setFixedSize(sizeHint().expandedTo(frame_));
}

QString ZrSaveOptionsDialog::getColorSpace() const {
    return colorSpaceCombo->currentData().toString();
}

void ZrSaveOptionsDialog::okClicked() {
    accept();
}

ZrSaveJPEGDialog::ZrSaveJPEGDialog()
    : ZrSaveOptionsDialog("ZrSaveJPEGDialog", QT_TR_NOOP("JPEG Options"), 300, 270) {
    // The last argument is an index into these entries: 4 preselects Maximum, so an untouched
    // dialog gives JPEG_QUALITYSUPERB. It has to be adjusted when entries are added or reordered.
    qualityCombo = combo("qualityComboBox",
                         {{QT_TR_NOOP("Low"), "JPEG_QUALITYBAD"},
                          {QT_TR_NOOP("Medium"), "JPEG_QUALITYAVERAGE"},
                          {QT_TR_NOOP("Normal"), "JPEG_QUALITYNORMAL"},
                          {QT_TR_NOOP("High"), "JPEG_QUALITYGOOD"},
                          {QT_TR_NOOP("Maximum"), "JPEG_QUALITYSUPERB"}},
                         4);
    QGroupBox* quality = rowGroup(0, 15, label(QT_TR_NOOP("Quality:"), kRight), qualityCombo);

    auto* coding = new QGroupBox;
    auto* codingLayout = new QVBoxLayout(coding);
    codingLayout->setContentsMargins(15, 5, 5, 5);
    auto* optimized = new QCheckBox(text(QT_TR_NOOP("Optimized")));
    optimized->setObjectName(QStringLiteral("optimizedCheckBox"));
    optimized->setChecked(true);
    auto* progressive = new QCheckBox(text(QT_TR_NOOP("Progressive")));
    progressive->setObjectName(QStringLiteral("progressiveCheckBox"));
    codingLayout->addWidget(optimized, 0, Qt::AlignLeft);
    codingLayout->addWidget(progressive, 0, Qt::AlignLeft);
    // Exclusive: exactly one coding is checked.
    formatGroup = new QButtonGroup(this);
    // The ids are positions in formatCodes: Optimized has id 0 and gives JPEG_OPTIMIZE,
    // Progressive has id 1 and gives JPEG_PROGRESSIVE. Buttons and codes must stay in the same
    // order.
    formatGroup->addButton(optimized, 0);
    formatGroup->addButton(progressive, 1);
    formatCodes << QStringLiteral("JPEG_OPTIMIZE") << QStringLiteral("JPEG_PROGRESSIVE");

    QGroupBox* colour = rowGroup(0, 15, label(QT_TR_NOOP("Color Space"), kRight), colorSpaceCombo);
    finish({quality, coding, colour});
}

QString ZrSaveJPEGDialog::getQuality() const {
    return qualityCombo->currentData().toString();
}

QString ZrSaveJPEGDialog::getFormat() const {
    // checkedId() is -1 when no box is checked; value() then returns an empty string, where plain
    // indexing would be out of range.
    return formatCodes.value(formatGroup->checkedId());
}

ZrSaveLosslessDialog::ZrSaveLosslessDialog(const char* context, const char* title, int width,
                                           int height, std::initializer_list<Entry> compressions,
                                           Qt::Alignment colourLabelAlignment)
    : ZrSaveOptionsDialog(context, title, width, height) {
    // The derived class supplies the compressions, and its first entry is the default. The bit
    // depth starts at index 1, so an untouched dialog gives "16".
    compressionCombo = combo("compressionComboBox", compressions, 0);
    bitDepthCombo =
        combo("bitDepthComboBox", {{QT_TR_NOOP("8 bits"), "8"}, {QT_TR_NOOP("16 bits"), "16"}}, 1);
    auto* options = new QGroupBox;
    auto* grid = new QGridLayout(options);
    grid->setContentsMargins(5, 5, 5, 5);
    grid->addWidget(label(QT_TR_NOOP("Image Compression:"), kRight), 0, 0);
    grid->addWidget(compressionCombo, 0, 1, Qt::AlignLeft);
    grid->addWidget(label(QT_TR_NOOP("Bit Depth:"), kRight), 1, 0);
    grid->addWidget(bitDepthCombo, 1, 1, Qt::AlignLeft);

    QGroupBox* colour =
        rowGroup(5, 0, label(QT_TR_NOOP("Color Space"), colourLabelAlignment), colorSpaceCombo);
    finish({options, colour});
}

QString ZrSaveLosslessDialog::getCompression() const {
    return compressionCombo->currentData().toString();
}

QString ZrSaveLosslessDialog::getBitDepth() const {
    return bitDepthCombo->currentData().toString();
}

ZrSaveTIFFDialog::ZrSaveTIFFDialog()
    : ZrSaveLosslessDialog("ZrSaveTIFFDialog", QT_TR_NOOP("TIFF Options"), 240, 180,
                           {{QT_TR_NOOP("DEFAULT"), "TIFF_ADOBE_DEFLATE"},
                            {QT_TR_NOOP("NONE"), "TIFF_NONE"},
                            {QT_TR_NOOP("ADOBE_DEFLATE"), "TIFF_DEFLATE"},
                            {QT_TR_NOOP("LZW"), "TIFF_LZW"}},
                           kLeft) {}

ZrSavePNGDialog::ZrSavePNGDialog()
    : ZrSaveLosslessDialog("ZrSavePNGDialog", QT_TR_NOOP("PNG Options"), 240, 240,
                           {{QT_TR_NOOP("DEFAULT"), "PNG_DEFAULT"},
                            {QT_TR_NOOP("Best Speed"), "PNG_Z_BEST_SPEED"},
                            {QT_TR_NOOP("Default Compression"), "PNG_Z_DEFAULT_COMPRESSION"},
                            {QT_TR_NOOP("Best Compression"), "PNG_Z_Best_COMPRESSION"},
                            {QT_TR_NOOP("No Compression"), "PNG_Z_NO_COMPRESSION"}},
                           kRight) {}

// The dialog stays the caller's, so its getters can still be read after it has closed.
bool execSaveOptionsDialog(QDialog& dialog) {
    return askDialog(dialog, QStringLiteral("Ok"));
}

bool askSaveOptions(const QString& path, QMap<QString, QString>& options) {
    // Collected apart and copied to the caller's map only at the end, so that a cancel in any
    // branch can return at once without leaving half a set behind. The final assignment also drops
    // whatever the map held before.
    QMap<QString, QString> chosen;
    chosen[saveoption::kFileUrl] = path;
    // suffix() is what follows the last dot, so "a.b.jpg" gives JPG. A name without a dot gives an
    // empty suffix, which matches no branch and still returns true.
    const QString suffix = QFileInfo(path).suffix().toUpper();
    if (suffix == QLatin1String("JPG") || suffix == QLatin1String("JPEG")) {
        ZrSaveJPEGDialog d;
        if (!execSaveOptionsDialog(d)) return false;
        // The format is a fixed code, not the suffix: JPG and JPEG both give "JPEG".
        chosen[saveoption::kImageFormat] = QStringLiteral("JPEG");
        chosen[saveoption::kJpegQuality] = d.getQuality();
        chosen[saveoption::kJpegFormat] = d.getFormat();
        chosen[saveoption::kColorSpace] = d.getColorSpace();
    } else if (suffix == QLatin1String("TIF") || suffix == QLatin1String("TIFF")) {
        ZrSaveTIFFDialog d;
        if (!execSaveOptionsDialog(d)) return false;
        chosen[saveoption::kImageFormat] = QStringLiteral("TIFF");
        chosen[saveoption::kTiffCompression] = d.getCompression();
        chosen[saveoption::kTiffBitDepth] = d.getBitDepth();
        chosen[saveoption::kColorSpace] = d.getColorSpace();
    } else if (suffix == QLatin1String("PNG")) {
        ZrSavePNGDialog d;
        if (!execSaveOptionsDialog(d)) return false;
        chosen[saveoption::kImageFormat] = QStringLiteral("PNG");
        chosen[saveoption::kPngCompression] = d.getCompression();
        chosen[saveoption::kPngInterlace] = d.getInterlace();
        chosen[saveoption::kPngBitDepth] = d.getBitDepth();
        chosen[saveoption::kColorSpace] = d.getColorSpace();
    }
    options = chosen;
    return true;
}
