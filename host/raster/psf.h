// Inside the raster library and its font generator: a font file's bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace raster {

// The bytes of a font file, uncompressed when it is gzip-compressed. On failure returns
// false and says why in `error` (one line; the caller names the file). Only a regular
// file is read.
bool ReadFontFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error);

}  // namespace raster
