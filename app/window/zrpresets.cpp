#include "zrpresets.h"

#include "widgetprompts.h"

#include "appidentity.h"
#include "mymainwindow.h"
#include "presetfolders.h"
#include "presetitem.h"
#include "prompts.h"
#include "startup.h"
#include "zrimproc.h"
#include "zrsavepresetdialog.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDate>
#include <QDebug>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QSettings>
#include <QSignalBlocker>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstdio>
#include <memory>

namespace {

const QString kLastCategory = QStringLiteral("LAST_USED_COLLECTION");
const QString kHeaderStyle = QStringLiteral("background-image: url(:/images/header-left.png);");

QString resourceText(const char* name) {
    QFile f(QString::fromLatin1(name));
    return f.open(QIODevice::ReadOnly) ? styleSheetText(f.readAll()) : QString();
}

// Bold, one point above the application font.
QFont headerFont() {
    QFont f = QApplication::font();
    f.setBold(true);
    f.setPointSizeF(f.pointSizeF() + 1);
    return f;
}

PresetItem* presetAt(const QListWidget* list, int row) {
    return dynamic_cast<PresetItem*>(list->item(row));
}

// A character typed without Ctrl, Alt or Meta (Shift aside), which an item view would take for
// its type-ahead search. Space is not one: it is the list's own key (and the window's toggle).
bool typedCharacter(const QKeyEvent* key) {
    const QString text = key->text();
    return key->key() != Qt::Key_Space && !text.isEmpty() && text.front().isPrint() &&
           !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
}

// The preset list without an item view's type-ahead search: a typed letter made another preset
// current and highlighted it without applying it ("S" jumped to "Strong Noise"), and the search
// ate the window's letter keys (S, L, C, Z ...) while the list had the focus. Typed characters
// now pass on to the panel, which hands them on to the window.
class PresetList : public QListWidget {
public:
    explicit PresetList(QWidget* parent) : QListWidget(parent) {
        // Typed text comes as key events, never as input-method text for the search.
        setAttribute(Qt::WA_InputMethodEnabled, false);
    }
    void keyboardSearch(const QString&) override {}

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (typedCharacter(event)) {
            event->ignore();
            return;
        }
        QListWidget::keyPressEvent(event);
    }

    // The mark (the selected entry) is the preset in effect, and the panel marks what it
    // applies: the mouse selects nothing itself. A press marked its entry at once, a drag the
    // entry it ended on, a right or middle click one that no click applied.
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                         const QEvent* event) const override {
        if (event &&
            (event->type() == QEvent::MouseButtonPress ||
             event->type() == QEvent::MouseButtonRelease ||
             event->type() == QEvent::MouseButtonDblClick || event->type() == QEvent::MouseMove))
            return QItemSelectionModel::NoUpdate;
        return QListWidget::selectionCommand(index, event);
    }
    // Only the left button clicks an entry.
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) QListWidget::mousePressEvent(event);
    }
    void mouseDoubleClickEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) QListWidget::mouseDoubleClickEvent(event);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) return;
        // A click on the entry pressed applies it, and the panel marks it.
        QListWidget::mouseReleaseEvent(event);
        // The press (and a drag) moved the current entry, which the commands act on: back to
        // the marked one, or none.
        const QModelIndexList marked = selectionModel()->selectedIndexes();
        selectionModel()->setCurrentIndex(marked.isEmpty() ? QModelIndex() : marked.front(),
                                          QItemSelectionModel::NoUpdate);
    }
};

// The keys with which the list moves its current entry; their release applies it.
bool listMoveKey(int key) {
    return key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_Home || key == Qt::Key_End ||
           key == Qt::Key_PageUp || key == Qt::Key_PageDown;
}

} // namespace

QString presetMessage(const QString& text, const QStringList& buttons, const QString& defaultCode,
                      const QString& informative) {
    PromptRequest r;
    r.kind = PromptKind::Message;
    r.title = QStringLiteral(ZRQ_PRODUCT);
    r.text = text;
    r.informative = informative;
    r.iconPicture = QStringLiteral(":/resources/myApp_icon.png");
    for (const QString& code : buttons.isEmpty() ? QStringList{QStringLiteral("Ok")} : buttons)
        r.buttons.push_back({code, QString()});
    r.defaultCode = defaultCode.isEmpty() ? r.buttons.front().code : defaultCode;
    return Prompts::ask(r).code;
}

ZrPresets::ZrPresets(MyMainWindow* owner)
    : QWidget(owner), window(owner), prefix(QString::fromLatin1(kPresetPrefix)) {
    buildUi();
    QTimer::singleShot(100, this, &ZrPresets::setupConnections);
}

ZrPresets::~ZrPresets() = default;

void ZrPresets::buildUi() {
    buildInfoPanel();
    buildActions();
    buildMenus();

    list = new PresetList(this);
    list->setSpacing(3);
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    list->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    list->setMouseTracking(true);
    list->setMinimumSize(200, 200);
    list->setFixedWidth(270);
    list->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    list->setToolTip(tr("Displays all installed presets. Click on a preset to apply it."));

    const QString toolStyle = resourceText(":/qss/toolbutton.qss");
    const auto toolButton = [&](const char* icon, const QString& tip, QWidget* parent) {
        auto* b = new QToolButton(parent);
        b->setFixedSize(22, 22);
        b->setIcon(QIcon(QString::fromLatin1(icon)));
        b->setIconSize(QSize(16, 16));
        b->setToolTip(tip);
        b->setAutoRaise(true);
        b->setStyleSheet(toolStyle);
        return b;
    };
    auto* barBox = new QFrame(this);
    bar = barBox;
    barBox->setFixedHeight(30);
    barBox->setStyleSheet(QStringLiteral("background: rgb(66,69,73);border-color: rgb(0,0,0);"
                                         "border-width: 1px;border-style: solid;"));
    optionsBtn = toolButton(":/resources/options.png", tr("Preset options"), barBox);
    optionsBtn->setToolButtonStyle(Qt::ToolButtonIconOnly);
    optionsBtn->setMenu(presetMenu);
    optionsBtn->setPopupMode(QToolButton::InstantPopup);
    captureBtn = toolButton(":/resources/camera.png",
                            tr("(S) Capture a snapshot of the current settings."), barBox);
    prevBtn = toolButton(":/resources/camera_undo.png",
                         tr("(Ctrl-Shift-P) Recall previous snapshot."), barBox);
    prevBtn->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+P")));
    prevBtn->setEnabled(false);
    nextBtn = toolButton(":/resources/camera_redo.png", tr("(Ctrl-Shift-N) Recall next snapshot."),
                         barBox);
    nextBtn->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+N")));
    nextBtn->setEnabled(false);
    auto* barLayout = new QHBoxLayout(barBox);
    barLayout->setContentsMargins(10, 0, 10, 0);
    barLayout->addWidget(optionsBtn);
    barLayout->addStretch();
    barLayout->addWidget(captureBtn);
    barLayout->addWidget(prevBtn);
    barLayout->addWidget(nextBtn);

    auto* presetsHeader = new QFrame(this);
    presetsHeader->setFixedSize(270, 31);
    presetsHeader->setStyleSheet(kHeaderStyle);
    auto* headerLayout = new QHBoxLayout(presetsHeader);
    headerLayout->setContentsMargins(10, 0, 10, 0);
    headerLayout->setSpacing(0);
    auto* title = new QLabel(tr("PRESETS"), presetsHeader);
    title->setFont(headerFont());
    headerLayout->addWidget(title);
    selector = new QComboBox(presetsHeader);
    selector->setFixedSize(165, 22);
    headerLayout->addWidget(selector, 1, Qt::AlignRight);
    categoryBtn = toolButton(":/resources/list-white.png", tr("Add or Remove preset category"),
                             presetsHeader);
    categoryBtn->setToolButtonStyle(Qt::ToolButtonIconOnly);
    categoryBtn->setMenu(categoryMenu);
    categoryBtn->setPopupMode(QToolButton::InstantPopup);
    headerLayout->addWidget(categoryBtn, 0, Qt::AlignRight);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    layout->addWidget(infoHeader);
    layout->addWidget(infoFrame);
    layout->addStretch();
    layout->addWidget(presetsHeader);
    layout->addWidget(list);
    layout->addWidget(barBox);
    setWindowTitle(QCoreApplication::translate("Presets", "Presets"));
    // Return applies the current preset only while the panel itself has the focus, which a
    // click on it gives.
    setFocusPolicy(Qt::ClickFocus);
}

void ZrPresets::buildInfoPanel() {
    infoHeader = new QFrame(this);
    infoHeader->setFixedSize(270, 31);
    infoHeader->setStyleSheet(kHeaderStyle);
    auto* headerLayout = new QHBoxLayout(infoHeader);
    headerLayout->setContentsMargins(10, 0, 10, 0);
    auto* title = new QLabel(tr("PRESET INFO"), infoHeader);
    title->setFont(headerFont());
    headerLayout->addWidget(title);
    headerLayout->addStretch();

    infoFrame = new QFrame(this);
    infoFrame->setFixedSize(270, 190);
    infoFrame->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    auto* grid = new QGridLayout(infoFrame);
    grid->setAlignment(Qt::AlignLeft);
    grid->setSpacing(3);
    const char* const labels[] = {QT_TR_NOOP("Name:"), QT_TR_NOOP("Created By:"),
                                  QT_TR_NOOP("Camera:"), QT_TR_NOOP("ISO:"),
                                  QT_TR_NOOP("Image Type:")};
    for (int row = 0; row < 5; ++row) {
        grid->addWidget(new QLabel(tr(labels[row]), infoFrame), row, 0);
        infoValues[row] = new QLabel(infoFrame);
        grid->addWidget(infoValues[row], row, 1);
    }
    grid->addWidget(new QLabel(tr("Description:"), infoFrame), 5, 0, 1, 2);
    infoDescription = new QTextEdit(infoFrame);
    infoDescription->setReadOnly(true);
    infoDescription->setFixedSize(250, 48);
    infoDescription->setStyleSheet(
        QStringLiteral("border-color: rgb(60,60,60);border-width: 1px;border-style: inset;"));
    grid->addWidget(infoDescription, 6, 0, 1, 2);
}

void ZrPresets::buildActions() {
    const auto makeAction = [this](const char* icon, const QString& text,
                                   void (ZrPresets::*slot)()) {
        auto* a = new QAction(QIcon(QString::fromLatin1(icon)), text, this);
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    saveAct = makeAction(":/images/plus.png", tr("Save..."), &ZrPresets::doSavePreset);
    deleteAct = makeAction(":/images/trash.png", tr("Delete..."), &ZrPresets::doDeletePreset);
    importAct = makeAction(":/images/icons/187Icons/BWIcons187_0000s_0024_ic_action_import.png",
                           tr("Import..."), &ZrPresets::doImportPreset);
    exportAct = makeAction(":/images/icons/187Icons/BWIcons187_0000s_0028_ic_action_export.png",
                           tr("Export..."), &ZrPresets::doExportPreset);
    addCategoryAct =
        makeAction(":/images/plus.png", tr("Add a New Category"), &ZrPresets::doAddNewCategory);
    deleteCategoryAct =
        makeAction(":/images/trash.png", tr("Delete this Category"), &ZrPresets::doDeleteCategory);
}

void ZrPresets::buildMenus() {
    presetMenu = new QMenu(this);
    presetMenu->addAction(saveAct);
    presetMenu->addAction(deleteAct);
    presetMenu->addSeparator();
    presetMenu->addAction(importAct);
    presetMenu->addAction(exportAct);
    categoryMenu = new QMenu(this);
    categoryMenu->addAction(addCategoryAct);
    categoryMenu->addAction(deleteCategoryAct);
}

QAction* ZrPresets::action(const QString& text) const {
    for (QAction* a : {saveAct, deleteAct, importAct, exportAct, addCategoryAct, deleteCategoryAct})
        if (a->text() == text) return a;
    return nullptr;
}

QString ZrPresets::shownInfo(int field) const {
    return field < 5 ? infoValues[field]->text() : infoDescription->toPlainText();
}

void ZrPresets::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange)
        setWindowTitle(QCoreApplication::translate("Presets", "Presets"));
    QWidget::changeEvent(event);
}

void ZrPresets::setupConnections() {
    connect(list, &QListWidget::itemClicked, this, &ZrPresets::doPresetClicked,
            Qt::UniqueConnection);
    connect(list, &QListWidget::itemEntered, this, &ZrPresets::doPresetEntered,
            Qt::UniqueConnection);
}

QString ZrPresets::categoryFolder(const QString& category) const {
    return root + QLatin1Char('/') + category;
}

PresetItem* ZrPresets::currentPreset() const {
    auto* item = dynamic_cast<PresetItem*>(list->currentItem());
    return item && !item->isHidden() ? item : nullptr;
}

void ZrPresets::clearPresetInEffect() {
    list->clearSelection();
    list->setCurrentItem(nullptr);
}

// Categories

void ZrPresets::loadPresetCategories(const QString& presetsRoot, const QString& elementPrefix) {
    root = presetsRoot;
    prefix = elementPrefix;
    categories = listCategories(root);
    {
        // Filling the selector loads nothing.
        const QSignalBlocker blocker(selector);
        selector->clear();
        selector->addItems(categories);
    }
    if (!selectorConnected) {
        connect(selector, qOverload<int>(&QComboBox::currentIndexChanged), this,
                &ZrPresets::onCategoryChanged);
        selectorConnected = true;
    }
    if (categories.isEmpty()) return;
    QString wanted = QSettings().value(kLastCategory, QLatin1String(kBuiltInCategory)).toString();
    if (!categories.contains(wanted)) wanted = QLatin1String(kBuiltInCategory);
    // Neither the remembered nor the built-in category: the first one is shown.
    if (!categories.contains(wanted)) wanted = categories.front();
    selectCategory(wanted);
}

void ZrPresets::selectCategory(const QString& name) {
    const int index = categories.indexOf(name);
    // Selecting the position already selected signals nothing.
    if (index == selector->currentIndex())
        onCategoryChanged(index);
    else
        selector->setCurrentIndex(index);
}

void ZrPresets::onCategoryChanged(int index) {
    qDebug("%s%d", " ZrPresets::categoryChanged, idx=", index);
    list->clear();
    if (index < 0 || index >= categories.size()) {
        current.clear();
        fileNames.clear();
        clearPresetInfo();
        return;
    }
    current = categories.at(index);
    loadCategoryPresets(current);
    QSettings().setValue(kLastCategory, current);
}

int ZrPresets::loadCategoryPresets(const QString& category) {
    const QString folder = categoryFolder(category);
    fileNames = listPresetFiles(folder);
    PresetFileReader reader = presetListReader(prefix, list);
    int count = 0;
    for (const QString& name : fileNames)
        count += reader.readPresetFile(folder + QLatin1Char('/') + name);
    return count;
}

bool ZrPresets::addPresetCategory(const QString& name, QString* why) {
    if (root.isEmpty() || categoryNameProblem(name) != NameProblem::None) return false;
    // A category whose folder could not be made is not listed: nothing could be saved or
    // imported into it, nor could it be deleted.
    if (!makeCategoryFolder(root, name, why)) return false;
    int position = 0;
    for (int i = 0; i < categories.size(); ++i)
        if (categories.at(i) < name) position = i + 1;
    categories.insert(position, name);
    {
        // The selection moves with its entry; nothing is shown anew.
        const QSignalBlocker blocker(selector);
        selector->insertItem(position, name);
    }
    return true;
}

bool ZrPresets::refusedCategoryName(const QString& name) {
    switch (categoryNameProblem(name)) {
    case NameProblem::None:
        return false;
    case NameProblem::Reserved:
        presetMessage(tr("<p>The category name cannot be \".\" or \"..\". Please enter another "
                         "name."));
        return true;
    case NameProblem::Empty:
        presetMessage(tr("<p>The Category field cannot be empty. Please enter a category for the "
                         "preset."));
        return true;
    case NameProblem::IllegalCharacter:
        presetMessage(tr("<p>The category name contains illegal character for collection name. "
                         "\nPlease enter another name without using the following characters: / "
                         "? \\ : * | ” ^ "));
        return true;
    }
    return true;
}

template <typename F> auto ZrPresets::withSpaceToggleOff(F ask) {
    if (window) window->spaceToggleEnabled = false;
    const auto answer = ask();
    if (window) window->spaceToggleEnabled = true;
    return answer;
}

void ZrPresets::doAddNewCategory() {
    // Before the categories are listed there is no presets folder to add to.
    if (root.isEmpty()) return;
    for (;;) {
        PromptRequest r;
        r.kind = PromptKind::Text;
        r.title = tr("Create a New Preset Category");
        r.text = tr("Category Name:");
        r.value = tr("Untitled");
        const PromptAnswer answer = withSpaceToggleOff([&r] { return Prompts::ask(r); });
        if (!answer.accepted() || answer.value.isEmpty()) return;
        const QString name = answer.value;
        if (refusedCategoryName(name)) continue;
        if (categories.contains(name)) {
            presetMessage(tr("<p>The Category name you entered already exists. Please use another "
                             "name."));
            continue;
        }
        QString why;
        if (addPresetCategory(name, &why))
            selectCategory(name);
        else
            presetMessage(
                tr("<h3>Add Category Failed</h3><p>Failed to create folder %1.").arg(name), {},
                QString(), why);
        return;
    }
}

void ZrPresets::doDeleteCategory() {
    const int index = selector->currentIndex();
    const QString category = selector->currentText();
    if (index < 0 || category.isEmpty() || category != current) return;
    const QString folder = categoryFolder(category);
    if (holdsPresetFiles(folder) &&
        presetMessage(tr("Remove Preset Category"), {QStringLiteral("Yes"), QStringLiteral("No")},
                      QStringLiteral("Yes"),
                      tr("This category contains presets, and they will also be deleted.\nDo you "
                         "want to continue?")) != QLatin1String("Yes"))
        return;
    // What cannot be removed stays, and says why; the category still leaves the selector.
    QString why;
    if (!removeCategoryFolder(folder, &why))
        presetMessage(tr("<h3>Delete Category Failed</h3><p>The folder %1 could not be removed.")
                          .arg(QDir::toNativeSeparators(folder)),
                      {}, QString(), why);
    list->clear();
    clearPresetInfo();
    categories.removeAt(index);
    {
        const QSignalBlocker blocker(selector);
        selector->removeItem(index);
    }
    onCategoryChanged(selector->currentIndex());
}

// The list

void ZrPresets::doPresetEntered(QListWidgetItem* item) {
    for (int row = 0; row < list->count(); ++row)
        list->item(row)->setBackground(QColor(88, 88, 88));
    if (!item) return;
    item->setBackground(QColor(150, 150, 150));
    if (auto* preset = dynamic_cast<PresetItem*>(item)) showPresetInfo(preset);
}

void ZrPresets::doPresetClicked(QListWidgetItem* item) {
    applyFromList(item);
}

void ZrPresets::applyFromList(QListWidgetItem* item) {
    if (!window || !item) return;
    // Marked first: a change made while the preview is processed unmarks it again.
    list->setCurrentItem(item);
    window->applyPreset(item);
}

void ZrPresets::photoChanged() {
    if (PresetItem* marked = currentPreset(); marked && marked->parameters.RMD == 1)
        clearPresetInEffect();
}

void ZrPresets::showPresetInfo(PresetItem* item) {
    const QString values[] = {item->name(), item->author(), item->camera(), item->iso(),
                              item->imageType()};
    for (int i = 0; i < 5; ++i) infoValues[i]->setText(values[i]);
    infoDescription->setPlainText(item->description());
}

void ZrPresets::clearPresetInfo() {
    for (QLabel* value : infoValues) value->clear();
    infoDescription->clear();
}

void ZrPresets::keyPressEvent(QKeyEvent* event) {
    // Without the focus the key comes from a child. A typed character (the list passes them on)
    // goes on to the window, so that its letter keys work while the list has the focus; any
    // other key goes nowhere.
    if (!hasFocus()) {
        if (typedCharacter(event)) event->ignore();
        return;
    }
    if (event->key() == Qt::Key_Return) {
        applyFromList(currentPreset());
        return;
    }
    QWidget::keyPressEvent(event);
}

void ZrPresets::keyReleaseEvent(QKeyEvent* event) {
    // Whichever key moved the current entry, the entry highlighted is the preset in effect.
    if (listMoveKey(event->key())) {
        if (PresetItem* preset = currentPreset()) {
            doPresetEntered(preset);
            applyFromList(preset);
        }
        return;
    }
    QWidget::keyReleaseEvent(event);
}

// Preset commands

void ZrPresets::doDeletePreset() {
    std::fputs("Presets::doDeletePreset called\n", stdout);
    std::fflush(stdout);
    PresetItem* preset = currentPreset();
    if (!preset) return;
    if (!preset->Mod) {
        presetMessage(tr("<h3>Delete Preset Failed</h3><p>You cannot delete a predefined preset."));
        return;
    }
    // The preset that goes is the marked one, which need not be the one the information shows:
    // the user confirms it by its name.
    if (presetMessage(tr("Delete the preset %1?").arg(preset->NAME),
                      {QStringLiteral("Yes"), QStringLiteral("No")},
                      QStringLiteral("No")) != QLatin1String("Yes"))
        return;
    // Only this preset leaves its file; the file goes when it held no other.
    QString why;
    PresetRemovalStep step = PresetRemovalStep::Reading;
    if (!removePresetFromFile(preset->path, prefix, preset->indexInFile, preset->NAME, &why,
                              &step)) {
        // A file that holds other presets is rewritten without this one, not deleted.
        presetMessage(step == PresetRemovalStep::Rewriting
                          ? tr("<h3>Delete Preset Failed</h3><p>The file %1 could not be "
                               "rewritten without the preset.")
                                .arg(QDir::toNativeSeparators(preset->path))
                          : tr("<h3>Delete Preset Failed</h3><p>Failed to delete the file."),
                      {QStringLiteral("Ok")}, QString(), why);
        return;
    }
    for (int row = 0; row < list->count(); ++row) {
        PresetItem* other = presetAt(list, row);
        if (other && other != preset && other->path == preset->path &&
            other->indexInFile > preset->indexInFile)
            --other->indexInFile;
    }
    if (!QFileInfo::exists(preset->path)) fileNames.removeAll(QFileInfo(preset->path).fileName());
    preset->setHidden(true);
    list->setCurrentItem(nullptr);
    clearPresetInfo();
}

void ZrPresets::doImportPreset() {
    if (selector->currentIndex() < 0 || current.isEmpty()) return;
    const QString path =
        Prompts::openFile(tr("Open Preset File"), QDir::homePath(), QStringLiteral("*.vmx"));
    const QString name = QFileInfo(path).fileName();
    const QString folder = categoryFolder(current);
    // Listed afresh: a file imported a moment ago, or put there since, is never overwritten.
    fileNames = listPresetFiles(folder);
    if (!name.isEmpty() && fileNames.contains(name)) {
        presetMessage(tr("<p>The preset file already exists."));
        return;
    }
    if (path.isEmpty()) return;
    // The category's own file under another name (hidden, or through a link): nothing to do.
    if (sameFile(path, folder + QLatin1Char('/') + name)) return;
    const int before = list->count();
    PresetFileReader reader = presetListReader(prefix, list);
    reader.readPresetFile(path);
    const PresetReadReport& report = reader.report();
    // Refused for its version: the reader has said so.
    if (report.incompatible) return;
    if (report.read == 0) {
        presetMessage(tr("<h3>Import Preset Failed</h3><p>No preset could be imported from %1: "
                         "%2.")
                          .arg(name, report.problem));
        return;
    }
    // A file read whole is copied as it is; of one read in part, the category gets what was
    // imported, so that it lists the same presets again and each can be deleted.
    QString destination = folder + QLatin1Char('/') + name;
    QVector<PresetData> imported;
    for (int row = before; row < list->count(); ++row)
        if (PresetItem* added = presetAt(list, row)) imported << *added;
    QString why;
    PresetFileWriter writer;
    const bool copied =
        report.whole() ? copyPresetFileInto(path, folder, &destination, &why) == CopyResult::Copied
                       : writer.writePresetsFile(destination, imported);
    if (!copied) {
        while (list->count() > before) delete list->takeItem(before);
        presetMessage(tr("<h3>Import Preset Failed</h3><p>Failed to copy the preset file into the "
                         "category %1.")
                          .arg(current),
                      {}, QString(), report.whole() ? why : writer.error());
        return;
    }
    for (int row = before; row < list->count(); ++row)
        if (PresetItem* added = presetAt(list, row)) added->path = destination;
    fileNames << name;
    if (report.skipped > 0)
        presetMessage(tr("<p>%1 of the presets in %2 were imported, %3 skipped: %4.")
                          .arg(report.read)
                          .arg(name)
                          .arg(report.skipped)
                          .arg(report.problem));
    else if (!report.whole())
        presetMessage(tr("<p>%1 presets were imported from %2; the rest of the file could not be "
                         "read: %3.")
                          .arg(report.read)
                          .arg(name, report.problem));
}

void ZrPresets::doExportPreset() {
    PresetItem* preset = currentPreset();
    if (!preset) return;
    const QString chosen =
        Prompts::saveFile(tr("Save File"), QDir::homePath(), tr("Brisolt Preset files (*.vmx)"));
    if (chosen.isEmpty()) return;
    const QString target = withPresetSuffix(chosen);
    // The picker asked about the name it returned, not about the one with the suffix added.
    if (target != chosen && QFileInfo::exists(target) &&
        presetMessage(tr("<p>The file %1 already exists. Do you want to replace it?").arg(target),
                      {QStringLiteral("Yes"), QStringLiteral("No")},
                      QStringLiteral("No")) != QLatin1String("Yes"))
        return;
    PresetFileWriter writer;
    if (!writer.writePresetFile(target, *preset))
        presetMessage(
            tr("<h3>Export Preset Failed</h3><p>Failed to write the file %1.").arg(target), {},
            QString(), writer.error());
}

void ZrPresets::doSavePreset() {
    if (!window || root.isEmpty()) return;
    // One dialog for the whole save, so that what was typed is still there when the save
    // sends the user back to it.
    ZrSavePresetDialog dialog(this);
    dialog.setCategoryText(current);
    for (;;) {
        const PromptRequest r = dialogPrompt(dialog, QStringLiteral("Cancel"));
        const PromptAnswer answer = withSpaceToggleOff([&r] { return Prompts::ask(r); });
        // Answered without being shown, the dialog's OK checks still apply.
        if (!answer.accepted() || !dialog.takeValues()) return;
        if (savePreset(dialog) != SaveStep::Retry) return;
    }
}

ZrPresets::SaveStep ZrPresets::savePreset(const ZrSavePresetDialog& dialog) {
    const QString name = dialog.name().simplified();
    QString base = name;
    base.replace(QLatin1Char(' '), QLatin1Char('_'));
    const QString category = dialog.category();
    if (refusedCategoryName(category)) return SaveStep::Retry;
    if (fileBaseProblem(base) != NameProblem::None) {
        presetMessage(tr("<p>The preset name contains illegal characters. Please enter another "
                         "name."));
        return SaveStep::Retry;
    }
    QString why;
    // A failed save sends the user back to the dialog as it was filled in.
    if (!categories.contains(category) && !addPresetCategory(category, &why)) {
        presetMessage(tr("<h3>Save Preset Failed</h3><p>Failed to create folder %1.").arg(category),
                      {}, QString(), why);
        return SaveStep::Retry;
    }
    if (category != current) selectCategory(category);
    if (category != current) return SaveStep::Stop;

    const QString predefinedText =
        tr("<p>The preset name you entered is a predefined preset. Please use another name.");
    PresetItem* same = nullptr;
    for (int row = 0; row < list->count() && !same; ++row) {
        PresetItem* item = presetAt(list, row);
        if (item && !item->isHidden() && item->NAME == name) same = item;
    }
    if (same && !same->Mod) {
        presetMessage(predefinedText);
        return SaveStep::Retry;
    }
    if (same && presetMessage(tr("<p>The preset name already exists. Do you want to overwrite it?"),
                              {QStringLiteral("Yes"), QStringLiteral("No")},
                              QStringLiteral("Yes")) != QLatin1String("Yes"))
        return SaveStep::Stop;

    // The entries of a file the save replaces go with it; a file of other presets is replaced
    // only when the user says so, a predefined one never.
    const QString fileName = base + QStringLiteral(".vmx");
    const QString target = categoryFolder(current) + QLatin1Char('/') + fileName;
    QList<PresetItem*> replaced;
    bool predefinedFile = false;
    for (int row = 0; row < list->count(); ++row) {
        PresetItem* item = presetAt(list, row);
        if (!item || item->isHidden() || item->path != target) continue;
        replaced << item;
        predefinedFile = predefinedFile || !item->Mod;
    }
    const bool onlySame = replaced.size() == 1 && replaced.front() == same;
    if (QFileInfo::exists(target) && !onlySame) {
        if (predefinedFile) {
            presetMessage(predefinedText);
            return SaveStep::Retry;
        }
        if (presetMessage(tr("<p>The preset file %1 already exists. Do you want to overwrite it?")
                              .arg(fileName),
                          {QStringLiteral("Yes"), QStringLiteral("No")},
                          QStringLiteral("No")) != QLatin1String("Yes"))
            return SaveStep::Stop;
    }

    auto item = std::make_unique<PresetItem>();
    item->setText(name);
    item->NAME = name;
    item->CreationDate = QDate::currentDate().toString(Qt::ISODate);
    item->Mod = true;
    item->MyRating = 1;
    item->SharedRating = 1;
    item->CATEGORY = QStringLiteral("MyBrisolt");
    item->versionMajor = 6;
    item->versionMinor = 0;
    item->fillFromSaveDialog(dialog);
    piParam parameters = window->params;
    parameters.RMD = 0;
    if (item->relativeFlag == 1) {
        piParam relative;
        ZrImProc::absoluteToRelative(parameters, relative, window->noiseEstimate);
        parameters = relative;
    }
    item->setParameters(parameters);
    item->path = target;
    // A failed write leaves the file, and so the list, as they were.
    PresetFileWriter writer;
    if (!writer.writePresetFile(target, *item)) {
        presetMessage(tr("<h3>Save Preset Failed</h3><p>Failed to save the preset."), {}, QString(),
                      writer.error());
        return SaveStep::Retry;
    }
    PresetItem* added = item.release();
    list->insertItem(same ? list->row(same) : list->count(), added);
    if (same) same->setHidden(true);
    for (PresetItem* old : replaced) old->setHidden(true);
    if (!fileNames.contains(fileName)) fileNames << fileName;
    doPresetEntered(added);
    return SaveStep::Done;
}
