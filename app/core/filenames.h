// File names as the file system holds them. On Linux a name is bytes; with a UTF-8 locale Qt 5
// turns bytes that are not UTF-8 into U+FFFD and leaves such files out of folder listings, so a
// photo named in another encoding (an old camera card, an archive from elsewhere) could be neither
// listed, opened nor saved. The locale codec installed here decodes UTF-8 as UTF-8 and every other
// byte to a private-use character of its own, which encodes back to that byte: any name the file
// system holds survives QFile::decodeName and QFile::encodeName unchanged, and names in UTF-8 are
// untouched. Paths reach the image libraries through QFile::encodeName.
#pragma once

class QString;
class QUrl;

// Installs the codec when the locale's is UTF-8; call once, before any file name is decoded
// (the command line included).
void installFileNameEncoding();

// The private-use character standing for a byte that is not UTF-8: U+F700 + the byte (0x80-0xFF).
constexpr unsigned kEscapedByteBase = 0xF700;

// The local file a file: URL names. A dropped file's URL carries the bytes of its name
// percent-encoded, whatever their encoding; they are decoded as file names are, where
// QUrl::toLocalFile would take them for UTF-8.
QString localFileOf(const QUrl& url);
