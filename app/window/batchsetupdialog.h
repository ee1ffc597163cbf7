// The batch set-up dialog: source and destination folders, the sub-folder and window options,
// five naming-rule slots with a starting serial number and a live example name. Every choice is
// kept in the "Batch/" settings when OK or Cancel is pressed (Esc and the title bar store
// nothing).
#pragma once

#include "batchrunner.h"

#include <QDialog>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVector>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

class BatchSetupDialog : public QDialog {
    Q_OBJECT
public:
    explicit BatchSetupDialog(QWidget* parent = nullptr);

    // Read after Accepted.
    QString sourceFolder() const { return sourcePath; }
    QString destinationFolder() const { return destinationPath; }
    bool includeSubFolders() const;
    bool keepFolderStructure() const;
    bool hideWindow() const;
    // The rule text of each slot, slot 0 first.
    QStringList namingRuleTexts() const;
    // The serial field's text as typed.
    QString startingNumberText() const;
    // Everything above as the batch takes it.
    BatchSettings batchSettings() const;

    QLineEdit* sourceField() const { return sourceEdit; }
    QLineEdit* destinationField() const { return destinationEdit; }
    QPushButton* sourceButton() const { return sourceChooseButton; }
    QPushButton* destinationButton() const { return destinationChooseButton; }
    QCheckBox* includeBox() const { return includeSubFoldersBox; }
    QCheckBox* keepBox() const { return keepStructureBox; }
    QCheckBox* hideBox() const { return hideWindowBox; }
    QComboBox* namingCombo(int slot) const { return namingCombos.value(slot); }
    QLineEdit* serialField() const { return serialEdit; }
    QString exampleText() const { return exampleName; }
    QLabel* exampleWidget() const { return exampleLabel; }

public slots:
    void selectSrcFolder();
    void selectDstFolder();
    void okClicked();
    void cancelClicked();
    void namingRulePart0Changed(int index);
    void namingRulePart1Changed(int index);
    void namingRulePart2Changed(int index);
    void namingRulePart3Changed(int index);
    void namingRulePart4Changed(int index);
    void inclSubFolderChanged(bool checked);
    void keepFolderStructChanged(bool checked);
    void startingNumberChanged(const QString& text);

private:
    void updateNamingExample(int slot, int rule);
    void saveBatchSettings();
    QString chooseFolder();

    QString sourcePath;
    QString destinationPath;
    QPushButton* sourceChooseButton = nullptr;
    QPushButton* destinationChooseButton = nullptr;
    QLineEdit* sourceEdit = nullptr;
    QLineEdit* destinationEdit = nullptr;
    QCheckBox* includeSubFoldersBox = nullptr;
    QCheckBox* keepStructureBox = nullptr;
    QCheckBox* hideWindowBox = nullptr;
    QVector<QComboBox*> namingCombos;
    QLineEdit* serialEdit = nullptr;
    QLabel* exampleLabel = nullptr;
    QString exampleName;
    QGroupBox* namingGroup = nullptr;
    QStringList partExamples;
    QStringList ruleNames;
    QMap<QString, QString> ruleExamples;
};

// Shows the set-up dialog through the prompt seam; true when OK was pressed. Without a user the
// dialog is not shown: a scripted OK or Cancel acts as pressing that button.
bool execBatchSetupDialog(BatchSetupDialog& dialog);
