/*
 * Scans the markdown once, line by line, and turns table rows whose first cell opens with a
 * backtick into records. A "## " heading sets the section that the rows below it carry until the
 * next such heading.
 */
#include "testing/operations_reference.h"

#include <cctype>

namespace orv::testing {
namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '`')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '`' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Collects words followed directly by a colon at depth 1. For "{Id: int, Box: {X: int}}" the
// result is Id and Box: "int" is dropped at the comma, and X stands at depth 2. "none" never
// leaves depth 0 and gives no keys.
std::vector<std::string> TopLevelKeys(std::string_view record) {
  std::vector<std::string> keys;
  int depth = 0;
  std::string token;
  for (const char c : record) {
    if (c == '{' || c == '[') ++depth;
    if (c == '}' || c == ']') --depth;
    if (depth == 1 && (std::isalnum(static_cast<unsigned char>(c)) || c == '_')) {
      token.push_back(c);
      continue;
    }
    if (c == ':' && depth == 1 && !token.empty()) keys.push_back(token);
    token.clear();
  }
  return keys;
}

}  // namespace

std::vector<ReferencedOperation> ParseOperationsReference(std::string_view markdown) {
  std::vector<ReferencedOperation> rows;
  std::string section;
  while (!markdown.empty()) {
    const auto end = markdown.find('\n');
    const std::string_view line = markdown.substr(0, end);
    markdown.remove_prefix(end == std::string_view::npos ? markdown.size() : end + 1);
    if (line.starts_with("## ")) {
      section = std::string(Trim(line.substr(3)));
      continue;
    }
    if (!line.starts_with("| `")) continue;
    std::vector<std::string_view> cells;
    std::string_view rest = line.substr(1);
    // A closing bar leaves rest empty and ends the loop, so it adds no empty cell.
    while (!rest.empty()) {
      const auto bar = rest.find('|');
      cells.push_back(Trim(rest.substr(0, bar)));
      if (bar == std::string_view::npos) break;
      rest.remove_prefix(bar + 1);
    }
    if (cells.size() < 3) continue;
    ReferencedOperation row;
    row.section = section;
    row.name = std::string(cells[0]);
    row.stream = cells[1] == "stream";
    row.arguments = std::string(cells[2]);
    row.argument_keys = TopLevelKeys(cells[2]);
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace orv::testing
