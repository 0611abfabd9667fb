#pragma once
// A table of cell texts for the tests of formulas and fields; the current cell is set by the test.
#include <string>
#include <vector>

#include "viewer/fields/word_field_context.h"

namespace orv::viewer {

class TestFieldTable : public IWordFieldTable {
 public:
  TestFieldTable(std::vector<std::vector<std::string>> cells, std::int32_t row, std::int32_t column)
      : cells_(std::move(cells)), row_(row), column_(column) {}
  std::int32_t RowCount() const override { return static_cast<std::int32_t>(cells_.size()); }
  std::int32_t CurrentRow() const override { return row_; }
  std::int32_t CurrentColumn() const override { return column_; }
  std::int32_t Cells(std::int32_t row) const override {
    return static_cast<std::int32_t>(cells_[static_cast<std::size_t>(row)].size());
  }
  std::optional<std::string> CellText(std::int32_t row, std::int32_t column) const override {
    if (row < 0 || row >= RowCount() || column < 0 || column >= Cells(row)) return std::nullopt;
    return cells_[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
  }

 private:
  std::vector<std::vector<std::string>> cells_;
  std::int32_t row_, column_;
};

}  // namespace orv::viewer
