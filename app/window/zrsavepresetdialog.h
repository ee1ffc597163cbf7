// The dialog in which the user names and describes a new preset before the presets panel saves
// the current parameters: name, relative or absolute values, author, category, camera, ISO,
// image type and description.
#pragma once

#include <QDialog>

#include <cstdint>

class QButtonGroup;
class QComboBox;
class QLineEdit;
class QRadioButton;
class QTextEdit;
class ZrPresets;

class ZrSavePresetDialog : public QDialog {
    Q_OBJECT
public:
    // No parent widget; the owner's category names fill the category selector.
    explicit ZrSavePresetDialog(ZrPresets* owner);

    void setCategoryText(const QString& category);

    // The values, as OK took them.
    QString name() const { return nameValue; }
    QString description() const { return descriptionValue; }
    QString author() const { return authorValue; }
    QString authorId() const { return authorIdValue; }
    QString camera() const { return cameraValue; }
    QString iso() const { return isoValue; }
    QString imageType() const { return imageTypeValue; }
    QString category() const { return categoryValue; }
    int32_t relativeFlag() const { return relative; }
    ZrPresets* owner() const { return ownerPanel; }

    // Takes the values from the fields; an empty name or category is refused with a message
    // and false. OK runs it; so does the panel when the dialog was answered without being shown.
    bool takeValues();

public slots:
    void okClicked();
    void cancelClicked();
    void enterISO(int index);
    void enterImageType(int index);
    void enterNewCategory(const QString& text);

private:
    void buildUi();

    QLineEdit* nameEdit = nullptr;
    QRadioButton* relativeButton = nullptr;
    QRadioButton* absoluteButton = nullptr;
    QLineEdit* authorEdit = nullptr;
    QComboBox* categoryCombo = nullptr;
    QLineEdit* cameraEdit = nullptr;
    QComboBox* isoCombo = nullptr;
    QComboBox* imageTypeCombo = nullptr;
    QTextEdit* descriptionEdit = nullptr;

    QString nameValue;
    QString descriptionValue;
    QString authorValue;
    QString authorIdValue; // nothing fills it
    QString cameraValue;
    QString isoValue;
    QString imageTypeValue;
    int32_t relative = 1;
    ZrPresets* ownerPanel = nullptr;
    QString categoryValue;
};
