#pragma once

// The engine of a saved connection. The `connections` table and the API keep
// its name ("mysql", "sqlite", "redis", "mongodb"); code switches on the enum.

#include <optional>
#include <string_view>

namespace korvane::connection {

inline constexpr std::string_view kTypeMySQL = "mysql";
inline constexpr std::string_view kTypeSQLite = "sqlite";
inline constexpr std::string_view kTypeRedis = "redis";
inline constexpr std::string_view kTypeMongo = "mongodb";

enum class Type { kMySQL, kSQLite, kRedis, kMongo };

/// The stored and API name of `t`.
constexpr std::string_view TypeName(Type t) {
  switch (t) {
    case Type::kMySQL: return kTypeMySQL;
    case Type::kSQLite: return kTypeSQLite;
    case Type::kRedis: return kTypeRedis;
    case Type::kMongo: return kTypeMongo;
  }
  return kTypeMySQL;
}

/// The type named `name` exactly; nullopt for any other text.
constexpr std::optional<Type> ParseType(std::string_view name) {
  if (name == kTypeMySQL) return Type::kMySQL;
  if (name == kTypeSQLite) return Type::kSQLite;
  if (name == kTypeRedis) return Type::kRedis;
  if (name == kTypeMongo) return Type::kMongo;
  return std::nullopt;
}

/// MySQL and SQLite connections open a SQL pool.
constexpr bool IsSQL(Type t) { return t == Type::kMySQL || t == Type::kSQLite; }

}  // namespace korvane::connection
