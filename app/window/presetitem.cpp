/*
 * Fills list entries that are also preset records, either from a record read by a file reader or
 * from the save dialog's fields.
 */
#include "presetitem.h"

#include "zrsavepresetdialog.h"

PresetItem::PresetItem(QListWidget* list, int type) : QListWidgetItem(list, type) {}

PresetItem::PresetItem(const PresetData& data, QListWidget* list, int type)
    : QListWidgetItem(data.NAME, list, type), PresetData(data) {}

void PresetItem::fillFromSaveDialog(const ZrSavePresetDialog& dialog) {
    AUTHOR = dialog.author().simplified();
    AuthorID = dialog.authorId();
    DESCRIPTION = dialog.description();
    GoodFor = dialog.imageType();
    CAMERA = dialog.camera();
    ISO = dialog.iso();
    IMAGETYPE = dialog.imageType();
    relativeFlag = dialog.relativeFlag();
}

PresetFileReader presetListReader(const QString& prefix, QListWidget* list) {
    // Constructing the item with the list inserts it and gives the list ownership; the list must
    // outlive the reader.
    return PresetFileReader(prefix, [list](const PresetData& d) { new PresetItem(d, list); });
}
