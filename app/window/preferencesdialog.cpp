/*
 * Lets the user edit three settings kept in QSettings: the startup mode and two on/off options.
 * The constructor builds the widgets and then loads the stored values into them; okClicked writes
 * them back before it accepts, so code that reads the settings after an accepted dialog gets the
 * new values. Cancel goes straight to reject and stores nothing.
 */
#include "preferencesdialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QRadioButton>
#include <QSettings>
#include <QVBoxLayout>

ZrPreferencesDialog::ZrPreferencesDialog() : QDialog(nullptr) {
    // Must come first: the widgets that receive the stored values below are created here.
    setupUi();
    QSettings s;
    (s.value(QStringLiteral("STARTUP_MODE"), 0).toInt() == 1 ? relative : absolute)
        ->setChecked(true);
    // A missing key counts as 1, so both boxes start checked on a first run, while a missing
    // STARTUP_MODE selects absolute. A stored number other than 1 leaves its box unchecked.
    toolTips->setChecked(s.value(QStringLiteral("ENABLE_TOOLTIP"), 1).toInt() == 1);
    autoUpdate->setChecked(s.value(QStringLiteral("ENABLE_AUTOUPD"), 1).toInt() == 1);
    setStyleSheet(QStringLiteral("background-color: rgb(68,73,77);"));
}

void ZrPreferencesDialog::setupUi() {
    if (objectName().isEmpty()) setObjectName(QStringLiteral("ZrPreferencesDialog"));
    setWindowFlags(Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    QSizePolicy policy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    policy.setHorizontalStretch(0);
    policy.setVerticalStretch(0);
    setSizePolicy(policy);
    setModal(true);
    buttons = new QDialogButtonBox(Qt::Horizontal, this);
    buttons->setStandardButtons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);

    startupGroup = new QGroupBox(this);
    // Radio buttons with the same parent exclude each other, so okClicked needs to look at just
    // one of them.
    absolute = new QRadioButton(startupGroup);
    relative = new QRadioButton(startupGroup);
    auto* startupColumn = new QVBoxLayout(startupGroup);
    startupColumn->setAlignment(Qt::AlignLeft);
    startupColumn->addWidget(absolute);
    startupColumn->addWidget(relative);

    miscGroup = new QGroupBox(this);
    toolTips = new QCheckBox(tr("Enable Tooltips"), miscGroup);
    autoUpdate = new QCheckBox(tr("Enable Auto-Update"), miscGroup);
    auto* miscColumn = new QVBoxLayout(miscGroup);
    miscColumn->addWidget(toolTips);
    miscColumn->addWidget(autoUpdate);

    auto* row = new QHBoxLayout;
    row->addWidget(startupGroup);
    row->addWidget(miscGroup);
    auto* column = new QVBoxLayout(this);
    column->addLayout(row);
    column->addWidget(buttons);
    // The radio buttons, group boxes and window have no text until this call, which needs them to
    // exist already.
    retranslateUi();
    connect(buttons, &QDialogButtonBox::accepted, this, &ZrPreferencesDialog::okClicked);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void ZrPreferencesDialog::retranslateUi() {
    setWindowTitle(tr("Preferences"));
    startupGroup->setTitle(tr("Parameter Settings at Startup"));
    miscGroup->setTitle(tr("Misc."));
    absolute->setText(tr("Absolute"));
    relative->setText(tr("Relative to Noise Estimate"));
}

void ZrPreferencesDialog::okClicked() {
    QSettings s;
    s.setValue(QStringLiteral("STARTUP_MODE"), relative->isChecked() ? 1 : 0);
    s.setValue(QStringLiteral("ENABLE_TOOLTIP"), toolTips->isChecked() ? 1 : 0);
    s.setValue(QStringLiteral("ENABLE_AUTOUPD"), autoUpdate->isChecked() ? 1 : 0);
    accept();
}
