// Catalogue records and their 64-character lines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "run/run_state.h"

namespace dw {

inline constexpr std::size_t kCatalogueLineLength = 64;
inline constexpr std::size_t kDuplicateKeyLength = 50;

// 12-character name field of a DirEntry to the record's name field (name part, blank, ext).
std::string splitFileName(std::string_view entryName);
// Size in bytes to the 8-character size field.
std::string formatFileSize(std::int64_t size);
// Packed DOS date word to MM/DD/YYYY.
std::string formatFileDate(std::uint16_t date);
// Packed DOS time word to HH:MM:SS.
std::string formatFileTime(std::uint16_t time);
// A CRC-32 as 8 upper-case hexadecimal digits.
std::string formatCrc(std::uint32_t crc);
// The record's fields joined by blanks, then blanks to 64 characters.
std::string composeCatalogueLine(const CatalogueRecord& record);

// The whole catalogue phase: format, CRC-32, stamp and build, sort, split back, each step
// followed by its trace line.
void buildCatalogue(RunState& state);

}  // namespace dw
