// Catalogue records and their 64-character lines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "run/run_state.h"

namespace dw {

inline constexpr std::size_t kCatalogueLineLength = 64;

// Where one field of a catalogue line starts, and how many characters it holds.
struct LineField {
  std::size_t at;
  std::size_t width;
  constexpr std::size_t end() const { return at + width; }
};

// The layout of a catalogue line: its fields, each followed by one blank, then blanks to 64.
struct CatalogueLayout {
  LineField name, size, date, time, crc, day, stamp, action;
};
inline constexpr CatalogueLayout kLineFields = {{0, 12}, {13, 8}, {22, 10}, {33, 8},
                                                {42, 8}, {51, 3}, {55, 5},  {61, 1}};
// Within the name field: the name part and the extension, a blank between them.
inline constexpr LineField kNamePartField = {0, 8};
inline constexpr LineField kExtensionField = {9, 3};

static_assert(kLineFields.size.at == kLineFields.name.end() + 1 &&
              kLineFields.date.at == kLineFields.size.end() + 1 &&
              kLineFields.time.at == kLineFields.date.end() + 1 &&
              kLineFields.crc.at == kLineFields.time.end() + 1 &&
              kLineFields.day.at == kLineFields.crc.end() + 1 &&
              kLineFields.stamp.at == kLineFields.day.end() + 1 &&
              kLineFields.action.at == kLineFields.stamp.end() + 1 &&
              kLineFields.action.end() <= kCatalogueLineLength &&
              kExtensionField.end() == kLineFields.name.end());

// Name, size, date, time and CRC-32: the part of a line that tells one received file from
// another.
inline constexpr std::size_t kDuplicateKeyLength = kLineFields.crc.end();
static_assert(kDuplicateKeyLength == 50);

// The text of `field` in `line`; shorter, or empty, where the line ends before it.
constexpr std::string_view lineField(std::string_view line, LineField field) {
  return field.at < line.size() ? line.substr(field.at, field.width) : std::string_view();
}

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
