#pragma once
// The operations reference (docs/operations.md) read back: one row per operation of its tables, with the section
// it stands under. orvanel-call prints it as its list of operations; a test checks it against the dispatcher's table.
#include <string>
#include <string_view>
#include <vector>

namespace orv::testing {

struct ReferencedOperation {
  std::string section;                     // the "## " heading above its table
  std::string name;
  bool stream = false;                     // kind "stream", else "unary"
  std::string arguments;                   // as written: "none" or "{Key: type, …}"
  std::vector<std::string> argument_keys;  // the record's own keys, in order (not those of nested records)
};

// The rows "| `name` | kind | arguments |" of the text, in order.
std::vector<ReferencedOperation> ParseOperationsReference(std::string_view markdown);

}  // namespace orv::testing
