// A preset as an entry of the presets list: the list shows its NAME, and the window, the panel
// and the file reader and writer use its record directly.
#pragma once

#include "presetdata.h"
#include "presetfile.h"

#include <QListWidgetItem>

class ZrSavePresetDialog;

class PresetItem : public QListWidgetItem, public PresetData {
public:
    static constexpr int Type = 256; // the presets list's entry type

    explicit PresetItem(QListWidget* list = nullptr, int type = Type);
    // An entry for a record read from a file; its text is the record's NAME.
    PresetItem(const PresetData& data, QListWidget* list, int type = Type);

    void setParameters(const piParam& p) { parameters = p; }
    // The descriptive fields and the relative flag from an accepted save dialog.
    void fillFromSaveDialog(const ZrSavePresetDialog& dialog);

    QString name() const { return NAME; }
    QString author() const { return AUTHOR; }
    QString description() const { return DESCRIPTION; }
    QString category() const { return CATEGORY; }
    QString camera() const { return CAMERA; }
    QString iso() const { return ISO; }
    QString imageType() const { return IMAGETYPE; }
    QString filePath() const { return path; }
};

// A reader whose entries are appended to `list` as PresetItems.
PresetFileReader presetListReader(const QString& prefix, QListWidget* list);
