// Huffman-optimised JPEG coding, which OpenImageIO's writer does not offer: a JPEG made by it is
// re-encoded losslessly from its coefficients with tables computed for its own data.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Re-codes the JPEG held in `jpeg` (`size` bytes) into `optimised` with tables of its own; its
// markers (Exif, ICC profile, comments) are kept. False with the reason in `error` when it cannot
// be decoded.
bool optimiseJpegCoding(const unsigned char* jpeg, size_t size,
                        std::vector<unsigned char>& optimised, std::string& error);
