// A row kind's columns, declared once per engine: each column's SQL, in SELECT order, and the
// member its value is read into. The SELECT list (built at compile time) and the reader both
// walk the one table, so a column's position and its member cannot drift apart.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

#include "common/error.h"
#include "database/credential.h"
#include "database/passkey.h"

namespace corvane::database {

// `Row` is the engine's cursor on one row; `read` fills `record` from the value at `position`.
template <typename Record, typename Row>
struct Column {
  std::string_view sql;
  Status (*read)(const Row& row, int position, Record& record);
};

template <typename>
struct MemberOf;
template <typename Class, typename Member>
struct MemberOf<Member Class::*> {
  using Type = Class;
};
template <auto Pointer>
using ClassOf = typename MemberOf<decltype(Pointer)>::Type;

// The column read by the row's `Read` into the record's `Member`.
template <auto Member, auto Read>
Status Field(const ClassOf<Read>& row, int position, ClassOf<Member>& record) {
  auto value = (row.*Read)(position);
  if (!value) return std::unexpected(std::move(value.error()));
  record.*Member = std::move(*value);
  return {};
}

// The same, for a column that may be NULL: the member keeps its default.
template <auto Member, auto Read>
Status FieldUnlessNull(const ClassOf<Read>& row, int position, ClassOf<Member>& record) {
  if (row.ColumnIsNull(position)) return {};
  return Field<Member, Read>(row, position, record);
}

// A std::optional member, empty for NULL.
template <auto Member, auto Read>
Status OptionalField(const ClassOf<Read>& row, int position, ClassOf<Member>& record) {
  if (row.ColumnIsNull(position)) {
    record.*Member = std::nullopt;
    return {};
  }
  auto value = (row.*Read)(position);
  if (!value) return std::unexpected(std::move(value.error()));
  record.*Member = std::move(*value);
  return {};
}

// A member whose column holds a name, read by `Parse` (text to Result) into the member's type.
template <auto Member, auto Read, auto Parse>
Status NamedField(const ClassOf<Read>& row, int position, ClassOf<Member>& record) {
  auto text = (row.*Read)(position);
  if (!text) return std::unexpected(std::move(text.error()));
  auto value = Parse(*text);
  if (!value) return std::unexpected(std::move(value.error()));
  record.*Member = std::move(*value);
  return {};
}

// Reads `columns` from `first` on; the first failure, in column order, stops the read.
template <typename Record, typename Row, std::size_t Count>
Status ReadColumns(const std::array<Column<Record, Row>, Count>& columns, const Row& row, int first,
                   Record& record) {
  for (std::size_t i = 0; i < Count; ++i) {
    if (auto read = columns[i].read(row, first + static_cast<int>(i), record); !read) return read;
  }
  return {};
}

template <typename Record, typename Row, std::size_t Count>
Result<Record> ReadRecord(const std::array<Column<Record, Row>, Count>& columns, const Row& row) {
  Record record;
  if (auto read = ReadColumns(columns, row, 0, record); !read) {
    return std::unexpected(std::move(read.error()));
  }
  return record;
}

// Reads `Table`' record from a row, for a query to call on each.
template <const auto& Table>
inline constexpr auto kRecordOf = [](const auto& row) { return ReadRecord(Table, row); };

// A passkey's row: its credential's columns, then the details'.
template <typename Row, std::size_t StoredCount, std::size_t DetailCount>
Result<Passkey> ReadPasskey(const std::array<Column<Credential, Row>, StoredCount>& stored,
                            const std::array<Column<Passkey, Row>, DetailCount>& details,
                            const Row& row) {
  Passkey passkey;
  if (auto read = ReadColumns(stored, row, 0, passkey.stored); !read) {
    return std::unexpected(std::move(read.error()));
  }
  if (auto read = ReadColumns(details, row, static_cast<int>(StoredCount), passkey); !read) {
    return std::unexpected(std::move(read.error()));
  }
  return passkey;
}

// A statement's text made at compile time.
template <std::size_t Length>
struct SqlText {
  std::array<char, Length> chars{};
  constexpr std::string_view view() const { return {chars.data(), Length}; }
};

// Where a column's SQL names its table's alias: nothing when a statement reads one table, the
// alias and a dot in a join.
inline constexpr char kAlias = '@';

template <const auto&... Tables>
consteval std::size_t ColumnListLength(std::size_t alias) {
  std::size_t length = 0;
  std::size_t count = 0;
  const auto add = [&](const auto& table) {
    for (const auto& column : table) {
      for (const char c : column.sql) length += c == kAlias ? alias : 1;
      ++count;
    }
  };
  (add(Tables), ...);
  return count == 0 ? length : length + (count - 1) * 2;
}

// `head`, then the columns of each table in order joined by ", " with `alias` where their SQL
// marks it, then `tail`.
template <const auto&... Tables, std::size_t AliasSize, std::size_t HeadSize, std::size_t TailSize>
consteval auto SelectAs(const char (&alias)[AliasSize], const char (&head)[HeadSize],
                        const char (&tail)[TailSize]) {
  SqlText<HeadSize - 1 + ColumnListLength<Tables...>(AliasSize - 1) + TailSize - 1> out;
  std::size_t at = 0;
  const auto put = [&](std::string_view text) {
    for (const char c : text) {
      if (c == kAlias) {
        for (std::size_t i = 0; i + 1 < AliasSize; ++i) out.chars[at++] = alias[i];
      } else {
        out.chars[at++] = c;
      }
    }
  };
  put(std::string_view(head, HeadSize - 1));
  bool first = true;
  const auto list = [&](const auto& table) {
    for (const auto& column : table) {
      if (!first) put(", ");
      first = false;
      put(column.sql);
    }
  };
  (list(Tables), ...);
  put(std::string_view(tail, TailSize - 1));
  return out;
}

template <const auto&... Tables, std::size_t HeadSize, std::size_t TailSize>
consteval auto Select(const char (&head)[HeadSize], const char (&tail)[TailSize]) {
  return SelectAs<Tables...>("", head, tail);
}

}  // namespace corvane::database
