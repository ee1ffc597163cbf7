/*
 * Asks for the name, type, category and descriptive details of a preset to be saved. The
 * constructor builds the form and fills the category list from the owning panel; okClicked runs
 * takeValues, which checks the name and category and copies the fields into the value members
 * before the dialog is accepted. The handlers of the three lists empty the edit text when the
 * placeholder entry is picked, so that the user can type a value of their own.
 */
#include "zrsavepresetdialog.h"

#include "zrpresets.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QTextEdit>
#include <QVBoxLayout>

namespace {

// The "Other" entry must stay last, here and in the image types: enterISO and enterImageType know
// it by position, since its text is translated. Among the nine entries here that is index 8.
const char* const kIsoItems[] = {
    "100",  "200",   "400",
    "800",  "1600",  "3200",
    "6400", "12800", QT_TRANSLATE_NOOP("ZrSavePresetDialog", "Other, please specify")};
const char* const kImageTypeItems[] = {
    "RAW",
    "sRAW",
    "JPEG-Normal",
    "JPEG-Low Quality",
    "JPEG-High Quality",
    "RAW+JPEG",
    QT_TRANSLATE_NOOP("ZrSavePresetDialog", "Other, please specify")};

} // namespace

ZrSavePresetDialog::ZrSavePresetDialog(ZrPresets* owner) : QDialog(nullptr), ownerPanel(owner) {
    buildUi();
}

void ZrSavePresetDialog::buildUi() {
    // CustomizeWindowHint drops the default title-bar buttons and only the title is asked for
    // again, so there is no close button beside OK and Cancel.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setWindowTitle(tr("Save Preset"));
    resize(500, 360);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setModal(true);

    auto* layout = new QVBoxLayout(this);
    layout->setAlignment(Qt::AlignRight);
    // The stretch before the label takes up the spare width, so the fields, all 400 wide, line up
    // on the right whatever the length of their labels.
    const auto addRow = [layout](const QString& label, QWidget* field,
                                 Qt::Alignment labelAlignment = {}) {
        auto* row = new QHBoxLayout;
        row->addStretch();
        row->addWidget(new QLabel(label), 0, labelAlignment);
        row->addWidget(field);
        layout->addLayout(row);
    };
    const auto lineField = [this](const char* name) {
        auto* edit = new QLineEdit(this);
        edit->setObjectName(QLatin1String(name));
        edit->setFixedWidth(400);
        edit->setMaxLength(30);
        edit->setStyleSheet(QStringLiteral("border: 1px solid gray;"));
        return edit;
    };
    const auto selector = [this](const char* name, const QStringList& items) {
        auto* combo = new QComboBox(this);
        combo->setObjectName(QLatin1String(name));
        combo->setFixedWidth(400);
        // Editable, so the entries are only suggestions: currentText() gives what stands in the
        // edit field, listed or not.
        combo->setEditable(true);
        combo->addItems(items);
        combo->setStyleSheet(QStringLiteral(
            "background: rgb(68,73,77);border: 1px solid gray;color: rgb(221,221,221);"
            "selection-background-color: rgb(40,40,40);"));
        return combo;
    };
    // Taking the array by reference keeps its length, so one lambda walks both the nine ISO
    // entries and the seven image types.
    const auto texts = [](const auto& items) {
        QStringList list;
        for (const char* item : items) list << tr(item);
        return list;
    };

    nameEdit = lineField("nameEdit");
    // Typing is limited to an ASCII letter followed by letters, digits, underscores, spaces and
    // hyphens. The pattern would allow 31 characters, but lineField stops at 30. An empty field is
    // left for takeValues to refuse.
    nameEdit->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[A-Za-z]{1}[A-Za-z0-9_ -]{0,30}")), nameEdit));
    addRow(tr("Preset Name:"), nameEdit);

    auto* typeBox = new QWidget(this);
    typeBox->setFixedWidth(400);
    typeBox->setStyleSheet(QStringLiteral("border: none;"));
    auto* typeLayout = new QHBoxLayout(typeBox);
    typeLayout->setContentsMargins(3, 1, 3, 1);
    // Both buttons have typeBox as their parent, which makes them exclude each other without a
    // button group.
    relativeButton = new QRadioButton(tr("Relative to Noise Estimate"), typeBox);
    relativeButton->setObjectName(QStringLiteral("relativeButton"));
    relativeButton->setToolTip(tr("tbd"));
    relativeButton->setChecked(true);
    absoluteButton = new QRadioButton(tr("Absolute"), typeBox);
    absoluteButton->setObjectName(QStringLiteral("absoluteButton"));
    typeLayout->addWidget(relativeButton);
    typeLayout->addWidget(absoluteButton);
    typeLayout->addStretch();
    addRow(tr("Preset Type:"), typeBox);

    authorEdit = lineField("authorEdit");
    addRow(tr("Created By:"), authorEdit);

    // The names are read once, when the dialog is built; without an owner the list holds the "New
    // Category" entry alone.
    QStringList categories = ownerPanel ? ownerPanel->categoryNames() : QStringList();
    categories << tr("New Category");
    categoryCombo = selector("categoryCombo", categories);
    addRow(tr("Category:"), categoryCombo);

    cameraEdit = lineField("cameraEdit");
    addRow(tr("Camera:"), cameraEdit);

    isoCombo = selector("isoCombo", texts(kIsoItems));
    addRow(tr("ISO:"), isoCombo);

    imageTypeCombo = selector("imageTypeCombo", texts(kImageTypeItems));
    addRow(tr("Image Type:"), imageTypeCombo);

    descriptionEdit = new QTextEdit(this);
    descriptionEdit->setObjectName(QStringLiteral("descriptionEdit"));
    descriptionEdit->setFixedSize(400, 50);
    addRow(tr("Description:"), descriptionEdit, Qt::AlignTop);

    layout->addStretch();
    auto* buttons =
        new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    layout->addWidget(buttons);

    connect(buttons, &QDialogButtonBox::accepted, this, &ZrSavePresetDialog::okClicked);
    connect(buttons, &QDialogButtonBox::rejected, this, &ZrSavePresetDialog::cancelClicked);
    // activated comes from a choice by the user, even of the entry already current, and not from
    // calls in code, so setCategoryText does not set off the clearing.
    connect(isoCombo, qOverload<int>(&QComboBox::activated), this, &ZrSavePresetDialog::enterISO);
    connect(imageTypeCombo, qOverload<int>(&QComboBox::activated), this,
            &ZrSavePresetDialog::enterImageType);
    connect(categoryCombo, &QComboBox::textActivated, this, &ZrSavePresetDialog::enterNewCategory);
}

void ZrSavePresetDialog::setCategoryText(const QString& category) {
    // Changes the edit text, not the selected entry, so a name missing from the list works too;
    // takeValues reads this text.
    categoryCombo->setEditText(category);
}

bool ZrSavePresetDialog::takeValues() {
    const QString name = nameEdit->text();
    const QString category = categoryCombo->currentText();
    if (name.isEmpty()) {
        presetMessage(tr("<p>The preset name is empty. Please enter a preset name."));
        return false;
    }
    if (category.isEmpty()) {
        presetMessage(tr("<p>The Category field cannot be empty. Please enter a category for the "
                         "preset."));
        return false;
    }
    // Nothing is stored until both checks have passed, so a refused OK leaves the earlier values
    // as they were. The remaining fields may be empty.
    nameValue = name;
    categoryValue = category;
    authorValue = authorEdit->text();
    descriptionValue = descriptionEdit->toPlainText();
    imageTypeValue = imageTypeCombo->currentText();
    cameraValue = cameraEdit->text();
    isoValue = isoCombo->currentText();
    relative = absoluteButton->isChecked() ? 0 : 1;
    return true;
}

void ZrSavePresetDialog::okClicked() {
    // A refusal keeps the dialog open with the fields as typed.
    if (takeValues()) accept();
}

void ZrSavePresetDialog::cancelClicked() {
    reject();
}

void ZrSavePresetDialog::enterISO(int index) {
    if (index == isoCombo->count() - 1) isoCombo->clearEditText();
}

void ZrSavePresetDialog::enterImageType(int index) {
    if (index == imageTypeCombo->count() - 1) imageTypeCombo->clearEditText();
}

void ZrSavePresetDialog::enterNewCategory(const QString& text) {
    // Recognised by its translated text, so this literal must match the one buildUi appends to the
    // categories.
    if (text == tr("New Category")) categoryCombo->clearEditText();
}
