// The presets panel of the editor window: the presets of one category in a list, the information
// of the preset under the mouse, the preset and category commands, and the window's snapshot
// buttons. Categories are the sub-folders of the presets root.
#pragma once

#include <QStringList>
#include <QWidget>

#include <memory>

class MyMainWindow;
class PresetItem;
class QAction;
class QComboBox;
class QFrame;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QTextEdit;
class QToolButton;
class ZrSavePresetDialog;

// A message of the presets: a parentless modal box with the program's picture, through the
// prompt seam; the code of the button chosen. No buttons: OK.
QString presetMessage(const QString& text, const QStringList& buttons = {},
                      const QString& defaultCode = QString(), const QString& informative = {});

class ZrPresets : public QWidget {
    Q_OBJECT
public:
    // The signals of the list are connected 100 ms later (setupConnections).
    explicit ZrPresets(MyMainWindow* window);
    ~ZrPresets() override;

    // Lists the categories under `root` and shows the remembered one ("LAST_USED_COLLECTION").
    void loadPresetCategories(const QString& root, const QString& prefix);
    // Fills the list from a category's folder; the number of entries read.
    int loadCategoryPresets(const QString& category);
    // Inserts a category in ordinal order and makes its folder; whether the folder exists.
    bool addPresetCategory(const QString& name, QString* why = nullptr);

    QListWidget* presetList() const { return list; }
    QComboBox* categorySelector() const { return selector; }
    QStringList categoryNames() const { return categories; }
    QString currentCategory() const { return current; }
    QString presetsRoot() const { return root; }
    // The preset the commands act on: the list's current entry unless it was deleted.
    PresetItem* currentPreset() const;
    // The parameters are no longer a preset's (a slider, a snapshot, undo, reset): no entry stays
    // selected, so that the list never shows a preset that is not in effect.
    void clearPresetInEffect();
    // A new photo: a relative preset's values were made from the last photo's noise, so its
    // entry is no longer the preset in effect (an absolute preset's values are its own).
    void photoChanged();
    QToolButton* captureButton() const { return captureBtn; }
    QToolButton* previousSnapshotButton() const { return prevBtn; }
    QToolButton* nextSnapshotButton() const { return nextBtn; }
    QAction* action(const QString& text) const;
    // The info panel's value fields: name, created by, camera, ISO, image type, description.
    QString shownInfo(int field) const;

public slots:
    void setupConnections();
    void onCategoryChanged(int index);
    void doPresetEntered(QListWidgetItem* item);
    void doPresetClicked(QListWidgetItem* item);
    void doSavePreset();
    void doDeletePreset();
    void doImportPreset();
    void doExportPreset();
    void doAddNewCategory();
    void doDeleteCategory();
    virtual void buildInfoPanel();
    virtual void clearPresetInfo();
    virtual void showPresetInfo(PresetItem* item);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void buildUi();
    void buildActions();
    void buildMenus();
    QString categoryFolder(const QString& category) const;
    void selectCategory(const QString& name);
    // Marks the entry and applies it: the list marks only the preset in effect.
    void applyFromList(QListWidgetItem* item);
    // A text prompt or dialog with the window's Space toggle off while it is open.
    template <typename F> auto withSpaceToggleOff(F ask);
    // Whether a category name is refused (and the user told why).
    bool refusedCategoryName(const QString& name);
    // The save: the checks that send the user back to the dialog return Retry.
    enum class SaveStep { Done, Stop, Retry };
    SaveStep savePreset(const ZrSavePresetDialog& dialog);

    QListWidget* list = nullptr;
    QFrame* infoHeader = nullptr;
    QFrame* infoFrame = nullptr;
    QLabel* infoValues[5] = {};
    QTextEdit* infoDescription = nullptr;
    QAction* saveAct = nullptr;
    QAction* deleteAct = nullptr;
    QAction* importAct = nullptr;
    QAction* exportAct = nullptr;
    QAction* addCategoryAct = nullptr;
    QAction* deleteCategoryAct = nullptr;
    QMenu* presetMenu = nullptr;
    QMenu* categoryMenu = nullptr;
    QToolButton* optionsBtn = nullptr;
    QToolButton* captureBtn = nullptr;
    QToolButton* prevBtn = nullptr;
    QToolButton* nextBtn = nullptr;
    QWidget* bar = nullptr;
    MyMainWindow* window = nullptr;
    QString root;
    QStringList fileNames; // the current category's files as last listed
    QString prefix;
    QComboBox* selector = nullptr;
    QStringList categories;
    QString current;
    QToolButton* categoryBtn = nullptr;
    bool selectorConnected = false;
};
