#include "presetitem.h"

PresetItem::PresetItem(QListWidget* list, int type) : QListWidgetItem(list, type) {}

PresetItem::PresetItem(const PresetData& data, QListWidget* list, int type)
    : QListWidgetItem(data.NAME, list, type), PresetData(data) {}

PresetFileReader presetListReader(const QString& prefix, QListWidget* list) {
    return PresetFileReader(prefix, [list](const PresetData& d) { new PresetItem(d, list); });
}
