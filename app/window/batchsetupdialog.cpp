/*
 * Builds the batch set-up form from the stored settings, keeps its example name up to date and
 * hands the choices over as BatchSettings. Each naming combo changes one entry of partExamples,
 * and the joined entries form the example; a new serial number refreshes every slot. OK copies the
 * two folder fields into the members that batchSettings reads, while the other values are read
 * straight from the widgets. Both buttons save the form before they close it.
 */
#include "batchsetupdialog.h"

#include "widgetprompts.h"

#include "batchnaming.h"
#include "prompts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

namespace {

const char kSourceKey[] = "Batch/SourceFolder";
const char kDestinationKey[] = "Batch/DestinationFolder";
const char kIncludeKey[] = "Batch/IncludeSubFolders";
const char kKeepKey[] = "Batch/KeepFolderStructure";
// Holds one combo position per slot and not the rule's name, so reordering the rule list changes
// what a saved choice means.
const char kRulesKey[] = "Batch/FileNamingRules";
const char kSerialKey[] = "Batch/StartingSerialNumber";
const char kHideKey[] = "Batch/HideWindowWhileBatching";

const char kFieldStyle[] = "border: 1px solid gray;";
const char kComboStyle[] = "background: rgb(68,73,77);border: 1px solid gray;"
                           "color: rgb(221,221,221);selection-background-color: rgb(40,40,40);";

QString key(const char* k) {
    return QString::fromLatin1(k);
}

} // namespace

BatchSetupDialog::BatchSetupDialog(QWidget* parent) : QDialog(parent) {
    using namespace batchnaming;
    // One entry per naming slot. updateNamingExample writes by slot number, so the list must have
    // its full length before the first call.
    partExamples =
        QStringList{QStringLiteral("MyFile"), QString(), QString(), QString(), QString()};
    // Qualified because the member of the same name hides the function here, in spite of the using
    // directive.
    ruleNames = batchnaming::ruleNames();
    const QDate today = QDate::currentDate();
    // Indexed by rule number, so the order must match that of ruleNames.
    const QString examples[] = {QStringLiteral("MyFile"), QStringLiteral("myfile"),
                                QStringLiteral("MYFILE"), QStringLiteral("1"),
                                QStringLiteral("01"),     QStringLiteral("001"),
                                QStringLiteral("0001"),   QStringLiteral("_")};
    // Rules 0 to 7 take the fixed samples above; from 8 on the sample text comes from
    // namingRulePartText with today's date. The result is keyed by rule name, which is how
    // updateNamingExample looks it up.
    for (int rule = 0; rule < kRuleCount; ++rule)
        ruleExamples.insert(ruleNames[rule],
                            rule < int(std::size(examples))
                                ? examples[rule]
                                : namingRulePartText(QString(), ruleNames[rule], 0, today));

    QSettings settings;
    // A "Choose..." button, then the read-only field, which takes the spare width.
    const auto folderRow = [this](QPushButton*& button, QLineEdit*& edit, const QString& text) {
        // The button and field are references to the member pointers, so each call of the lambda
        // fills in one pair of members.
        button = new QPushButton(tr("Choose..."), this);
        edit = new QLineEdit(text, this);
        edit->setReadOnly(true);
        edit->setMinimumWidth(300);
        edit->setStyleSheet(QString::fromLatin1(kFieldStyle));
        // Has no parent yet; the group box layout it is added to further down takes ownership.
        auto* row = new QHBoxLayout;
        row->addWidget(button);
        row->addWidget(edit, 1);
        return row;
    };
    QHBoxLayout* sourceRow =
        folderRow(sourceChooseButton, sourceEdit, settings.value(key(kSourceKey)).toString());
    includeSubFoldersBox = new QCheckBox(tr("Include All Subfolders"), this);
    connect(includeSubFoldersBox, &QCheckBox::toggled, this,
            &BatchSetupDialog::inclSubFolderChanged);

    auto* sourceLabel = new QLabel(tr("Source Folder"), this);
    auto* destinationLabel = new QLabel(tr("Destination Folder"), this);
    QHBoxLayout* destinationRow = folderRow(destinationChooseButton, destinationEdit,
                                            settings.value(key(kDestinationKey)).toString());
    keepStructureBox = new QCheckBox(tr("Keep Source Folder Structure"), this);
    connect(keepStructureBox, &QCheckBox::toggled, this,
            &BatchSetupDialog::keepFolderStructChanged);
    // Matches the include box, which starts unticked. A stored false changes nothing there and
    // fires no toggled, so the keep box has to be disabled here.
    keepStructureBox->setEnabled(false);

    // A stored true fires toggled and so enables the keep box.
    includeSubFoldersBox->setChecked(settings.value(key(kIncludeKey), false).toBool());
    keepStructureBox->setChecked(settings.value(key(kKeepKey), false).toBool());

    // The loop below reads one index per slot without a check, so the result must hold at least
    // kSlotCount entries.
    const QVector<int> stored =
        storedRuleIndexes(settings.value(key(kRulesKey), defaultStoredRules()));
    for (int slot = 0; slot < kSlotCount; ++slot) {
        auto* combo = new QComboBox(this);
        combo->setEditable(false);
        combo->addItems(ruleNames);
        combo->setStyleSheet(QString::fromLatin1(kComboStyle));
        combo->setCurrentIndex(stored[slot]);
        namingCombos << combo;
    }
    // Connected only now, so that setting the stored rules fires nothing.
    void (BatchSetupDialog::*const slotChanged[])(int) = {
        &BatchSetupDialog::namingRulePart0Changed, &BatchSetupDialog::namingRulePart1Changed,
        &BatchSetupDialog::namingRulePart2Changed, &BatchSetupDialog::namingRulePart3Changed,
        &BatchSetupDialog::namingRulePart4Changed};
    // Relies on slotChanged having one handler per slot in slot order; qOverload picks the signal
    // form that carries the index.
    for (int slot = 0; slot < kSlotCount; ++slot)
        connect(namingCombos[slot], qOverload<int>(&QComboBox::currentIndexChanged), this,
                slotChanged[slot]);

    // Only a first text: the loop at the end of the constructor replaces it with the example for
    // the stored rules.
    exampleLabel = new QLabel(QStringLiteral("MyFile.jpg"), this);
    auto* exampleRow = new QHBoxLayout;
    exampleRow->addWidget(new QLabel(tr("Example:"), this));
    exampleRow->addWidget(exampleLabel);
    exampleRow->addStretch();
    serialEdit =
        new QLineEdit(settings.value(key(kSerialKey), QStringLiteral("1")).toString(), this);
    serialEdit->setFixedWidth(60);
    serialEdit->setStyleSheet(QString::fromLatin1(kFieldStyle));
    // textEdited fires for the user's typing only; a setText from code would leave the example
    // unchanged.
    connect(serialEdit, &QLineEdit::textEdited, this, &BatchSetupDialog::startingNumberChanged);
    auto* serialRow = new QHBoxLayout;
    serialRow->addWidget(new QLabel(tr("Starting Serial #:"), this));
    serialRow->addWidget(serialEdit);
    serialRow->addStretch();

    namingGroup = new QGroupBox(this);
    auto* namingLayout = new QVBoxLayout(namingGroup);
    namingLayout->addLayout(exampleRow);
    // The combos were created as children of the dialog; adding them to this layout moves them
    // under the group box.
    for (QComboBox* combo : namingCombos) namingLayout->addWidget(combo);
    namingLayout->addLayout(serialRow);

    auto* destinationGroup = new QGroupBox(this);
    auto* destinationLayout = new QVBoxLayout(destinationGroup);
    destinationLayout->setSpacing(1);
    destinationLayout->addLayout(destinationRow);
    destinationLayout->addWidget(keepStructureBox);
    destinationLayout->addSpacing(20);
    destinationLayout->addWidget(new QLabel(tr("File Naming"), this));
    destinationLayout->addWidget(namingGroup);

    auto* sourceGroup = new QGroupBox(this);
    auto* sourceLayout = new QVBoxLayout(sourceGroup);
    sourceLayout->addLayout(sourceRow);
    sourceLayout->addWidget(includeSubFoldersBox);

    hideWindowBox = new QCheckBox(tr("Hide Quenvar Window While Batching"), this);
    hideWindowBox->setChecked(settings.value(key(kHideKey), false).toBool());
    auto* buttons =
        new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    // Connected to okClicked and not directly to accept, so the folders are copied and the
    // settings saved before the dialog closes.
    connect(buttons, &QDialogButtonBox::accepted, this, &BatchSetupDialog::okClicked);
    connect(buttons, &QDialogButtonBox::rejected, this, &BatchSetupDialog::cancelClicked);

    auto* main = new QVBoxLayout(this);
    main->setSpacing(1);
    main->addWidget(sourceLabel);
    main->addWidget(sourceGroup);
    main->addSpacing(20);
    main->addWidget(destinationLabel);
    main->addWidget(destinationGroup);
    main->addSpacing(20);
    main->addWidget(hideWindowBox);
    main->addSpacing(20);
    main->addStretch();
    main->addWidget(buttons);
    connect(sourceChooseButton, &QPushButton::clicked, this, &BatchSetupDialog::selectSrcFolder);
    connect(destinationChooseButton, &QPushButton::clicked, this,
            &BatchSetupDialog::selectDstFolder);
    setWindowTitle(tr("Batch Processing Setup"));

    // Has to come last, since it reads the serial field and writes the example label. Each pass
    // replaces one part, so the example is complete after the final slot.
    for (int slot = 0; slot < kSlotCount; ++slot)
        updateNamingExample(slot, namingCombos[slot]->currentIndex());
}

bool BatchSetupDialog::includeSubFolders() const {
    return includeSubFoldersBox->isChecked();
}

bool BatchSetupDialog::keepFolderStructure() const {
    return keepStructureBox->isChecked();
}

bool BatchSetupDialog::hideWindow() const {
    return hideWindowBox->isChecked();
}

// The untranslated names, which the naming rules know, whatever language the list shows.
QStringList BatchSetupDialog::namingRuleTexts() const {
    QStringList texts;
    // With no current item the index is -1, and value then yields an empty text where operator[]
    // would be out of range.
    for (QComboBox* combo : namingCombos) texts << ruleNames.value(combo->currentIndex());
    return texts;
}

QString BatchSetupDialog::startingNumberText() const {
    return serialEdit->text();
}

// The folders are the copies made by okClicked, so before OK they do not follow the fields. The
// hide-window choice is not part of the result; a caller reads it through hideWindow.
BatchSettings BatchSetupDialog::batchSettings() const {
    BatchSettings s;
    s.sourceFolder = sourceFolder();
    s.destinationFolder = destinationFolder();
    s.includeSubFolders = includeSubFolders();
    s.keepFolderStructure = keepFolderStructure();
    s.ruleTexts = namingRuleTexts();
    s.startingNumber = batchnaming::startingNumber(startingNumberText());
    return s;
}

QString BatchSetupDialog::chooseFolder() {
    PromptRequest r;
    r.kind = PromptKind::Folder;
    r.title = tr("Select Directory");
    // The same directory goes into each request, whatever folder the field already shows.
    r.directory = QStringLiteral("/home");
    return Prompts::ask(r).value;
}

void BatchSetupDialog::selectSrcFolder() {
    const QString folder = chooseFolder();
    // An empty answer leaves the earlier choice standing.
    if (!folder.isEmpty()) sourceEdit->setText(folder);
}

void BatchSetupDialog::selectDstFolder() {
    const QString folder = chooseFolder();
    if (!folder.isEmpty()) destinationEdit->setText(folder);
}

void BatchSetupDialog::okClicked() {
    // Copied before accept, because the caller reads the folders as soon as the dialog has ended.
    sourcePath = sourceEdit->text();
    destinationPath = destinationEdit->text();
    saveBatchSettings();
    accept();
}

// Saves the form as OK does but leaves sourcePath and destinationPath alone, so sourceFolder and
// destinationFolder do not take up the edited fields.
void BatchSetupDialog::cancelClicked() {
    saveBatchSettings();
    reject();
}

// The signal carries the new index but not which combo sent it, so each slot has its own handler
// that adds the slot number.
void BatchSetupDialog::namingRulePart0Changed(int index) {
    updateNamingExample(0, index);
}

void BatchSetupDialog::namingRulePart1Changed(int index) {
    updateNamingExample(1, index);
}

void BatchSetupDialog::namingRulePart2Changed(int index) {
    updateNamingExample(2, index);
}

void BatchSetupDialog::namingRulePart3Changed(int index) {
    updateNamingExample(3, index);
}

void BatchSetupDialog::namingRulePart4Changed(int index) {
    updateNamingExample(4, index);
}

void BatchSetupDialog::inclSubFolderChanged(bool checked) {
    // Keep depends on include: clearing it here means that ticking include again brings the box
    // back enabled but unticked.
    if (!checked) keepStructureBox->setChecked(false);
    keepStructureBox->setEnabled(checked);
}

// Needs no reaction, since keepFolderStructure and saveBatchSettings read the box itself.
void BatchSetupDialog::keepFolderStructChanged(bool) {}

void BatchSetupDialog::startingNumberChanged(const QString&) {
    // Several slots may hold a serial rule at once, so all of them are worked out again.
    for (int slot = 0; slot < batchnaming::kSlotCount; ++slot)
        updateNamingExample(slot, namingCombos[slot]->currentIndex());
}

// The example pads the serial as typed (007 under "4 Digit" shows 0007), while the files are
// numbered from its value.
void BatchSetupDialog::updateNamingExample(int slot, int rule) {
    // Goes from index to name to sample; an index outside the list gives an empty part.
    partExamples[slot] = ruleExamples.value(ruleNames.value(rule));
    const QString typed = serialEdit->text();
    // The fixed samples already show serial 1 for each width, so only another typed text needs
    // building: the zeros are chosen from its numeric value and put before the text itself.
    if (rule >= batchnaming::kFirstSerialRule && rule <= batchnaming::kLastSerialRule &&
        typed != QLatin1String("1"))
        partExamples[slot] =
            batchnaming::serialZeros(rule, batchnaming::startingNumber(typed)) + typed;
    // The parts are joined in slot order, so "MyFile", "_" and "001" followed by empty parts give
    // "MyFile_001.jpg". The extension is the same for every example.
    exampleName = partExamples.join(QString()) + QStringLiteral(".jpg");
    exampleLabel->setText(exampleName);
}

void BatchSetupDialog::saveBatchSettings() {
    // Takes the values from the widgets and not from the copied paths, which is why Cancel can
    // store folders that were never accepted.
    QSettings s;
    s.setValue(key(kSourceKey), sourceEdit->text());
    s.setValue(key(kDestinationKey), destinationEdit->text());
    s.setValue(key(kIncludeKey), includeSubFoldersBox->isChecked());
    s.setValue(key(kKeepKey), keepStructureBox->isChecked());
    s.setValue(key(kSerialKey), serialEdit->text());
    s.setValue(key(kHideKey), hideWindowBox->isChecked());
    QStringList rules;
    // Written in slot order as decimal text, the form the constructor passes to storedRuleIndexes.
    for (QComboBox* combo : namingCombos) rules << QString::number(combo->currentIndex());
    s.setValue(key(kRulesKey), rules);
}

bool execBatchSetupDialog(BatchSetupDialog& dialog) {
    bool shown = false;
    const bool accepted = askDialog(dialog, QStringLiteral("Cancel"), &shown);
    // When the dialog was shown, its buttons have already run these handlers through their
    // signals. When it was not, they are called here so that the paths are copied and the settings
    // saved all the same.
    if (!shown) {
        if (accepted)
            dialog.okClicked();
        else
            dialog.cancelClicked();
    }
    return accepted;
}
