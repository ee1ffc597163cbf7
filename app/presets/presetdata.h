// One preset: the editing parameters with the descriptive attributes of its file. The texts keep
// the names of the file's attributes, so the format reads straight off the record.
#pragma once

#include "params.h"

#include <QString>

#include <cstdint>

struct PresetData {
    // The editing values; RMD 1: relative to the noise estimate. An entry whose file gives no
    // parameters keeps the default record.
    piParam parameters = piParam::defaults();
    int32_t versionMajor = 0; // first and second character of the file's format version
    int32_t versionMinor = 0;
    QString NAME; // also the text the presets list shows
    QString AUTHOR;
    QString AuthorID;
    QString WEBURL;
    QString DESCRIPTION;
    int32_t SEQNUM = 0;
    bool Mod = false;     // true: a user preset (may be deleted and overwritten); false: predefined
    QString THUMBURL;     // carried in memory, written empty
    QString CreationDate; // yyyy-MM-dd
    QString GoodFor;      // written only
    QString AlsoGoodFor;  // written only
    int32_t MyRating = 0;
    int32_t SharedRating = 0;
    QString CATEGORY;
    QString CAMERA;
    QString ISO;
    QString IMAGETYPE;
    int32_t relativeFlag = 0; // 1: saved relative to the noise estimate (from the save dialog)
    QString path;             // the file the entry was read from or saved to
    int32_t indexInFile = 0;  // the entry's place among the presets of its file, from 0
};
