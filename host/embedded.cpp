/*
 * Finds a built-in file by exact name, scanning the table's rows in order; a row's bytes run from
 * begin to end.
 */
#include "embedded.h"

namespace tavrin {

namespace {
struct EmbeddedRow {
  const char* name;
  const char* begin;
  const char* end;
};
#include "embedded_table.inc"
}  // namespace

std::optional<std::string_view> embeddedFile(std::string_view name) {
  for (const auto& row : kEmbeddedRows)
    if (name == row.name) return std::string_view(row.begin, static_cast<std::size_t>(row.end - row.begin));
  return std::nullopt;
}

}  // namespace tavrin
