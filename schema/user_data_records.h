#pragma once
// Records of the user's data: client statements on the annotations database, and the general
// one-text argument and result.
#include <cstdint>
#include <string>
#include <vector>

#include "schema/record.h"
#include "schema/value.h"

namespace orv::schema {

// One text argument; nil reads as "".
struct StringArg {
  std::string Value;
  ORV_RECORD(StringArg, Value)
};

// A list of texts; nil reads as an empty list.
struct StringListArg {
  std::vector<std::string> Values;
  ORV_RECORD(StringListArg, Values)
};

// One text result.
struct StringResult {
  std::string Value;
  ORV_RECORD(StringResult, Value)
};

// One statement with "?" placeholders and their values in order; nil Sql is "", nil Params none.
struct RawSqlArgs {
  std::string Sql;
  std::vector<schema::Value> Params;
  ORV_RECORD(RawSqlArgs, Sql, Params)
};

// One map per result row, column name to value.
struct RawRowsResult {
  std::vector<ValueTable> Rows;
  ORV_RECORD(RawRowsResult, Rows)
};

struct ExecuteResult {
  std::int64_t LastInsertId = 0;
  ORV_RECORD(ExecuteResult, LastInsertId)
};

}  // namespace orv::schema
