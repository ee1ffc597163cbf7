// Huffman-optimised JPEG coding, which OpenImageIO's writer does not offer: a JPEG made by it is
// re-encoded losslessly from its coefficients with tables computed for its own data.
#pragma once

#include <string>
#include <vector>

// Re-codes the JPEG held in `jpeg` into `optimised` with tables of its own; its markers (Exif,
// ICC profile, comments) are kept. False with the reason in `error` when it cannot be decoded.
bool optimiseJpegCoding(const std::vector<unsigned char>& jpeg,
                        std::vector<unsigned char>& optimised, std::string& error);
