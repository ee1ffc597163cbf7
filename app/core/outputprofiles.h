// The colour spaces a file can be saved in, with their ICC profiles made by Little CMS from the
// published primaries, white points and tone curves, so the program ships no profile files.
#pragma once

#include <QByteArray>
#include <QStringList>

#include <string>

struct OutputColourSpace {
    const char* name;     // the "COLOR_SPACE" option value and the dialogs' code
    const char* oiioName; // "oiio:ColorSpace" of a file saved in it; empty for sRGB
};

// The output colour space of a "COLOR_SPACE" value; null for any other text.
const OutputColourSpace* findOutputColourSpace(const std::string& name);
// Their names in the order the save dialogs list them, sRGB first.
QStringList outputColourSpaceNames();

// A version 2 display-class RGB profile of the colour space, byte for byte the same on every
// call; empty for a name that is not an output colour space.
QByteArray outputProfileBytes(const std::string& name);

// A grey profile with the working space's tone curve: what a grey file without a profile is
// taken to be, so that its grey reads back as the grey it was.
QByteArray workingGreyProfileBytes();
