// The preferences: parameters absolute or relative to the noise estimate after processing,
// tool tips, automatic update checks. Stored when OK is pressed.
#pragma once

#include <QDialog>

class QCheckBox;
class QDialogButtonBox;
class QGroupBox;
class QRadioButton;

class ZrPreferencesDialog : public QDialog {
    Q_OBJECT
public:
    ZrPreferencesDialog();

    void setupUi();
    void retranslateUi();

    QRadioButton* relativeButton() const { return relative; }
    QRadioButton* absoluteButton() const { return absolute; }
    QCheckBox* toolTipsBox() const { return toolTips; }
    QCheckBox* autoUpdateBox() const { return autoUpdate; }

public slots:
    void okClicked();

private:
    QDialogButtonBox* buttons = nullptr;
    QGroupBox* startupGroup = nullptr;
    QRadioButton* relative = nullptr;
    QRadioButton* absolute = nullptr;
    QGroupBox* miscGroup = nullptr;
    QCheckBox* toolTips = nullptr;
    QCheckBox* autoUpdate = nullptr;
};
