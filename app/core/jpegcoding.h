// Huffman-optimised JPEG coding, which OpenImageIO's writer does not offer: a JPEG made by it is
// re-encoded losslessly from its coefficients with tables computed for its own data.
#pragma once

#include <string>
#include <vector>

// Writes the JPEG held in `jpeg` to `path` with optimised tables; its markers (Exif, ICC
// profile, comments) are kept. False with the reason in `error` when it cannot be decoded or
// the file cannot be written.
bool writeOptimisedJpeg(const std::vector<unsigned char>& jpeg, const std::string& path,
                        std::string& error);
