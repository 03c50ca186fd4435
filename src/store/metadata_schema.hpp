// The project database's schema: the statements that create version 17 on a fresh file, and the
// sixteen upgrade steps that bring a file of versions 1 to 16 up to it. Each step runs on the
// caller's connection inside the caller's transaction (see open_metadata_db).
#pragma once

#include <cstdint>

#include "json/result.hpp"
#include "utils/database.hpp"

namespace vl::store {

inline constexpr std::int64_t current_schema_version = 17;

// The tables and indexes of a fresh database, then the version row.
Result<void> create_schema(db::Connection& connection);

Result<void> migrate_schema_v1_to_v2(db::Connection& connection);
Result<void> migrate_schema_v2_to_v3(db::Connection& connection);
Result<void> migrate_schema_v3_to_v4(db::Connection& connection);
Result<void> migrate_schema_v4_to_v5(db::Connection& connection);
Result<void> migrate_schema_v5_to_v6(db::Connection& connection);
Result<void> migrate_schema_v6_to_v7(db::Connection& connection);
Result<void> migrate_schema_v7_to_v8(db::Connection& connection);
Result<void> migrate_schema_v8_to_v9(db::Connection& connection);
Result<void> migrate_schema_v9_to_v10(db::Connection& connection);
Result<void> migrate_schema_v10_to_v11(db::Connection& connection);
Result<void> migrate_schema_v11_to_v12(db::Connection& connection);
Result<void> migrate_schema_v12_to_v13(db::Connection& connection);
Result<void> migrate_schema_v13_to_v14(db::Connection& connection);
Result<void> migrate_schema_v14_to_v15(db::Connection& connection);
Result<void> migrate_schema_v15_to_v16(db::Connection& connection);
Result<void> migrate_schema_v16_to_v17(db::Connection& connection);

// Step from -> from + 1, for 1 <= from <= 16.
Result<void> run_upgrade_step(db::Connection& connection, std::int64_t from);

}  // namespace vl::store
