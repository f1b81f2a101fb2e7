/*
 * Holds the API's failure replies as compile-time constants and runs no logic of its own. Each
 * constant fixes the three things a client sees, namely envelope number, HTTP status and message,
 * so a handler picks a constant and passes it on unchanged. The constants are inline, so every
 * translation unit that includes this header sees the same object, and the addresses gathered in
 * the array at the end refer to those same objects. That array takes the address of the constants,
 * so a new one has to be declared above it. Numbers are not unique keys: a reply is told apart by
 * number, status and message together.
 */
#pragma once

// Every failure reply of the API: envelope code, HTTP status and message, in
// one place. A handler answers with response::Fail (response.hpp):
//
//   namespace codes = response::codes;
//   if (name.empty()) return response::Fail(c, codes::kTableInvalidName);
//   if (!rows) return response::FailFrom(c, codes::kInternal, rows.error());
//
// `message` is a catalogue key (translated for the request), or the English
// text itself when the catalogue has no entry for it (sent as it stands);
// never a catalogue text spelled out in English (codes_test checks that).
// An empty message means each call gives its own (FailWith / FailFrom).
//
// Numbers: 100xx shared and authentication, then one range per component
// (101xx connections, 102xx databases and dumps, 103xx tables, 104xx console,
// 105xx Redis and table DDL, 106xx saved queries, activity, MongoDB, favourite
// tables and the token route, 108xx charts and transfers). The same number
// can carry several messages, and two components may use one number; both are
// marked "shared" below. A new service adds its replies to its own block and
// to kAll at the end.

#include <span>
#include <string_view>

namespace korvane::response {

/// One failure reply.
struct Code {
  // Comes first because the constants below use positional braces: {10001, 401, "..."} fills
  // number, status and message in that order, so swapping two fields would still compile for the
  // two ints and exchange their values. No reply below uses the default 0, so 0 means that no
  // number was given.
  int number = 0;            ///< the envelope's "code"
  // Does not follow from the number. 10216, for example, goes out with 400 when charsets are asked
  // of SQLite and with 500 when listing them fails. The default of 500 makes a Code that was given
  // no status read as a server error.
  int status = 500;          ///< HTTP status
  // A view that owns no text. The constants point it at string literals, which live as long as the
  // program; a Code built at run time from a temporary string would be left pointing at freed
  // memory.
  std::string_view message;  ///< catalogue key or untranslated English text; empty: given per call
};

namespace codes {

// ---- shared ----
inline constexpr Code kUnauthorized{10001, 401, "auth.not_authenticated"};
// Number and status are the same as for kCrossSiteRefused and the three missing-primary-key
// refusals (kTableNoPKEdit, kTableNoPKDelete, kTableNoPKBatch), so a client that sees 10003 has to
// read the message to learn the reason.
inline constexpr Code kForbidden{10003, 403, ""};
// 10004 goes with 404 throughout this file, and the component versions such as kConnNotFound and
// kDbNotFound change just the message. Not all missing things answer this way: kChartNotFound is
// 10813 with 400, and kTransferSourceNotFound is 10801 with 400.
inline constexpr Code kNotFound{10004, 404, "common.not_found"};
/// A failure of our own store or state; the message is the failing step's key.
inline constexpr Code kInternal{10005, 500, ""};
/// ":id" of a connection not a positive integer. Shared: the connection
/// routes say "invalid id", the console's "invalid connection id".
inline constexpr Code kInvalidID{10020, 400, "common.invalid_id"};
// Components with a number of their own for the same mistake reuse this message: 10612 for
// favourite tables, 10801 for charts and 10800 for transfers. Editing the catalogue text changes
// all four replies.
inline constexpr Code kInvalidConnID{10020, 400, "common.invalid_conn_id"};
/// A browser's write from another site (Sec-Fetch-Site), refused before any
/// handler. Shared with kForbidden.
inline constexpr Code kCrossSiteRefused{10003, 403, "common.cross_site_refused"};
/// A request body over its route's limit (the limit is the argument), refused unread.
inline constexpr Code kBodyTooLarge{10007, 413, "common.body_too_large"};

// ---- authentication (10001 and 10005 shared with the codes above) ----
inline constexpr Code kAuthInvalidSession{10001, 401, "auth.invalid_session"};
// Differs from kUnauthorized and kAuthInvalidSession in the message alone, so a client that reacts
// to 10001 or 401 treats an expired, an invalid and an absent session alike.
inline constexpr Code kAuthSessionExpired{10001, 401, "auth.session_expired"};
// A refused login also answers 10001 with 401, the same pair as a lost session. A client that
// sends the user to the login page on 401 therefore has to allow for getting it from the login
// call itself.
inline constexpr Code kAuthInvalidCredentials{10001, 401, "auth.invalid_credentials"};
// Has a number to itself, so a client can recognise this case by 10010 without reading the
// message.
inline constexpr Code kAuthAlreadyInitialized{10010, 400, "auth.already_initialized"};
// Shares 10011 with kAuthPasswordTooLong: both reject the length of a password, and the message
// says which limit was missed.
inline constexpr Code kAuthPasswordRange{10011, 400, "auth.password_range"};
inline constexpr Code kAuthPasswordTooLong{10011, 400, "auth.password_too_long"};
// The key "common.invalid_request" is used by many components, each under a number of its own
// block: 10012 here, 10100 for connections, 10400 for the console. The number, not the text, shows
// whose request was refused.
inline constexpr Code kAuthInvalidRequest{10012, 400, "common.invalid_request"};
// The same split into range and too long as 10011, moved to 10013 so that a client can tell the
// new password's field from the other one.
inline constexpr Code kAuthNewPasswordRange{10013, 400, "auth.new_password_range"};
inline constexpr Code kAuthNewPasswordTooLong{10013, 400, "auth.new_password_too_long"};
// Answers 400 and not the 401 of kAuthInvalidCredentials. The caller is mistaken about one field,
// and a client that takes 401 as the end of the session is not set off by it.
inline constexpr Code kAuthCurrentPasswordIncorrect{10014, 400, "auth.current_password_incorrect"};
// The one reply here with status 429, HTTP's code for too many requests, so generic clients can
// recognise it as a reason to wait without knowing 10015.
inline constexpr Code kAuthTooManyAttempts{10015, 429, "auth.too_many_attempts"};

// ---- connections ----
inline constexpr Code kConnInvalidRequest{10100, 400, "common.invalid_request"};
/// A settings rule refused the request (the rule's error is the message).
inline constexpr Code kConnBadSettings{10100, 400, ""};
// The empty message means that the call site supplies the text. Sent without one, the client would
// get 10101 and no explanation.
inline constexpr Code kConnSealFailed{10101, 400, ""};
// Keeps 400 and its own number 10102, unlike the create, update, delete and duplicate failures
// below, which use the general 10005 with 500.
inline constexpr Code kConnLoadFailed{10102, 400, ""};
/// "<Engine> connection failed" with the driver's detail.
inline constexpr Code kConnConnectFailed{10103, 400, ""};
// Tunnel settings and network settings have separate numbers, 10104 and 10105, so the group at
// fault shows even though both texts are given per call.
inline constexpr Code kConnBadSSH{10104, 400, ""};
inline constexpr Code kConnBadNetwork{10105, 400, ""};
// Leaves the 101xx block on purpose of meaning: as a 404 it takes the general 10004, and its key
// makes the text speak of a connection.
inline constexpr Code kConnNotFound{10004, 404, "conn.not_found"};
// This and the next three carry the pair of kInternal, 10005 with 500, but with a fixed catalogue
// key. They need no text from the call, and the key is what names the operation that failed.
inline constexpr Code kConnCreateFailed{10005, 500, "conn.create_failed"};
inline constexpr Code kConnUpdateFailed{10005, 500, "conn.update_failed"};
inline constexpr Code kConnDeleteFailed{10005, 500, "conn.delete_failed"};
inline constexpr Code kConnDuplicateFailed{10005, 500, "conn.duplicate_failed"};
// Numbered in the 106xx range with the token route, although it stands among the connections. The
// message is plain English, so it is sent untranslated.
inline constexpr Code kGcloudFailed{10620, 400, "failed to fetch gcloud access token"};

// ---- databases and dumps ----
inline constexpr Code kDbConnNotActive{10200, 400, "conn.not_active"};
// The key "db.list_failed" also serves Redis (10503), MongoDB (10603) and transfers (10805), so
// the wording has to fit all four.
inline constexpr Code kDbListFailed{10201, 500, "db.list_failed"};
// Reading and iterating a result fall under the general 10005, while the failure to start the
// listing has its own 10201. The number thus separates a query that was refused from one that
// broke while its rows were read.
inline constexpr Code kDbReadFailed{10005, 500, "db.read_failed"};
inline constexpr Code kDbIterFailed{10005, 500, "db.iter_failed"};
inline constexpr Code kDbServerInfoFailed{10202, 500, "db.server_info_failed"};
// First of four replies on 10210, all with 400: a bad name, a bad charset or collation, a
// malformed body and a body that gives neither charset nor collation. The message alone separates
// them.
inline constexpr Code kDbInvalidName{10210, 400, "db.invalid_name"};
/// "invalid charset" / "invalid collation": the name rule's keyed error.
inline constexpr Code kDbInvalidToken{10210, 400, ""};
inline constexpr Code kDbInvalidRequest{10210, 400, "common.invalid_request"};
inline constexpr Code kDbCharsetOrCollationRequired{10210, 400, "db.charset_or_collation_required"};
// Create, delete and alter failures answer 400, while the failures to list databases or charsets
// and to load server information answer 500. Keep a new reply on the matching side, since clients
// and logs often treat 5xx as the server's own trouble.
inline constexpr Code kDbCreateFailed{10211, 400, "db.create_failed"};
inline constexpr Code kDbDeleteFailed{10212, 400, "db.delete_failed"};
// Unsupported SQLite operations mostly have a number to themselves: 10213 create, 10214 delete,
// 10218 alter, 10220 export and 10223 import. Charsets (10216) and database information (10217)
// share theirs with a real failure of the same operation.
inline constexpr Code kDbSQLiteCreate{10213, 400, "db.sqlite_create_unsupported"};
inline constexpr Code kDbSQLiteDelete{10214, 400, "db.sqlite_delete_unsupported"};
// Drop and alter of a protected database share 10215, so one check in a client covers both. The
// status is 400 and not 403, which this file pairs with 10003.
inline constexpr Code kDbProtectedDrop{10215, 400, "db.protected_drop"};
inline constexpr Code kDbProtectedAlter{10215, 400, "db.protected_alter"};
// The status decides the meaning of 10216: 400 says that SQLite has no such operation, 500 says
// that it was tried and listing or reading the charsets failed.
inline constexpr Code kDbSQLiteCharsets{10216, 400, "db.sqlite_charsets_unsupported"};
inline constexpr Code kDbListCharsetsFailed{10216, 500, "db.list_charsets_failed"};
inline constexpr Code kDbReadCharsetsFailed{10216, 500, "db.read_charsets_failed"};
inline constexpr Code kDbNotFound{10004, 404, "db.not_found"};
// Works like 10216: 10217 with 400 is the unsupported case, and 10217 with 500 is a failed load.
inline constexpr Code kDbSQLiteInfo{10217, 400, "db.sqlite_info_unsupported"};
inline constexpr Code kDbLoadInfoFailed{10217, 500, "db.load_info_failed"};
inline constexpr Code kDbSQLiteAlter{10218, 400, "db.sqlite_alter_unsupported"};
inline constexpr Code kDbAlterFailed{10219, 400, "db.alter_failed"};
inline constexpr Code kDbSQLiteExport{10220, 400, "db.sqlite_export_unsupported"};
inline constexpr Code kDbExportInvalidRequest{10221, 400, "common.invalid_request"};
/// A bad name in the export's table list: the keyed error with the name.
inline constexpr Code kDbExportTables{10222, 400, ""};
inline constexpr Code kDbSQLiteImport{10223, 400, "db.sqlite_import_unsupported"};
// 10224 covers the whole intake of an import: no file, a file that could not be read, and a
// malformed request. Later stages count upwards, with 10225 for no statements, 10226 for no
// connection, 10227 for selecting the database and 10228 for running the import.
inline constexpr Code kDbSQLFileRequired{10224, 400, "db.sql_file_required"};
/// "failed to read SQL file: " and the read error, in English.
inline constexpr Code kDbSQLFileReadFailed{10224, 400, ""};
inline constexpr Code kDbImportInvalidRequest{10224, 400, "common.invalid_request"};
inline constexpr Code kDbNoStatements{10225, 400, "db.no_executable_statements"};
// The one import reply with 500. Its English text is the same as that of kDDLAcquireFailed, which
// has the number 10300, so a search for the text finds both.
inline constexpr Code kDbAcquireFailed{10226, 500, "failed to acquire connection"};
// Shares its key with kDDLTriggerUseFailed (10345), so the catalogue text must suit both an import
// and a trigger.
inline constexpr Code kDbSelectFailed{10227, 400, "db.select_db_failed"};
inline constexpr Code kDbImportFailed{10228, 400, "db.import_failed"};

// ---- SQL console, history and completion ----
inline constexpr Code kQueryInvalidRequest{10400, 400, "common.invalid_request"};
inline constexpr Code kQuerySQLRequired{10401, 400, "sql is required"};
// "conn.not_active" is reported under a different number by each component: 10200 databases, 10300
// tables, 10403 console, 10501 Redis, 10601 MongoDB and 10803 charts. A client that offers to
// reconnect has to know all six.
inline constexpr Code kQueryConnNotActive{10403, 400, "conn.not_active"};
inline constexpr Code kQueryUseDatabaseFailed{10404, 400, "failed to use database"};
// The same number and status as kQueryFailedAtStatement, so a client that checks for 10405 handles
// both forms of a failed query and shows whichever text came with it.
inline constexpr Code kQueryFailed{10405, 400, "query failed"};
inline constexpr Code kQueryFailedAtStatement{10405, 400, "query.failed_at_stmt"};
// Two degrees of one mistake on 10410: the database is missing, or the call needs both a database
// and a table.
inline constexpr Code kQueryDatabaseRequired{10410, 400, "db.required"};
inline constexpr Code kQueryDatabaseTableRequired{10410, 400, "database and table required"};
inline constexpr Code kQueryListTablesFailed{10411, 500, "db.list_tables_failed"};
inline constexpr Code kQueryListColumnsFailed{10412, 500, "query.list_columns_failed"};
/// Shared on purpose: the history routes and the export use 10420 each.
inline constexpr Code kQueryInvalidHistoryID{10420, 400, "invalid history id"};
// An English text that lists the accepted statement kinds. If the set that the export accepts
// changes, this message has to change with it.
inline constexpr Code kQueryExportNotSelect{10420, 400, "export only supports SELECT/SHOW/DESCRIBE/EXPLAIN"};
inline constexpr Code kQueryHistoryNotFound{10004, 404, "history.not_found"};

// ---- saved queries, activity, favourite tables ----
/// Shared: the saved-query body and the activity id both answer 10600.
inline constexpr Code kFavoriteInvalidRequest{10600, 400, "common.invalid_request"};
inline constexpr Code kActivityInvalidID{10600, 400, "common.invalid_id"};
// 10601 is also kMongoNotActive, both with 400. A client has to go by the route it called, or by
// the message, to know which one it got.
inline constexpr Code kFavoriteInvalidID{10601, 400, "common.invalid_id"};
inline constexpr Code kFavoriteNotFound{10004, 404, "fav.not_found"};
inline constexpr Code kActivityNotFound{10004, 404, "activity.not_found"};
// Favourite tables give each field its own number: 10610 body, 10611 table, 10612 connection id
// and 10613 database. The faulty field can be told from the number alone, unlike with the shared
// 10600.
inline constexpr Code kTableFavoriteInvalidRequest{10610, 400, "common.invalid_request"};
inline constexpr Code kTableFavoriteInvalidTable{10611, 400, "table.invalid_name"};
inline constexpr Code kTableFavoriteInvalidConnID{10612, 400, "common.invalid_conn_id"};
inline constexpr Code kTableFavoriteInvalidDatabase{10613, 400, "db.invalid_name"};
inline constexpr Code kTableFavoriteNotFound{10004, 404, "tablefav.not_found"};

// ---- charts (108xx is shared with transfers) ----
// The chart replies' messages are short machine keys; their English detail
// goes in data.detail.
inline constexpr Code kChartInvalidRequest{10800, 400, "invalid_request"};
// The translated twin of kChartInvalidRequest: same number and status, but a catalogue key in
// place of the machine key. A client that matches on "invalid_request" will not match this one.
inline constexpr Code kChartInvalidRequestText{10800, 400, "common.invalid_request"};
// 10801 means a missing source or target in the transfer block. The pair 10801 with 400 is the
// same in both, so it can be read correctly only together with the route.
inline constexpr Code kChartInvalidConnID{10801, 400, "common.invalid_conn_id"};
inline constexpr Code kChartNotMySQL{10802, 400, "not_mysql"};
inline constexpr Code kChartConnNotActive{10803, 400, "conn.not_active"};
// From here to kChartInvalidTimeRange the numbers run from 10804 to 10811, one for each fault in
// the SQL, its macros, its columns or its time range. Clients can match on the number or on the
// machine key, so changing either one breaks them.
inline constexpr Code kChartInvalidSQL{10804, 400, "invalid_chart_sql"};
inline constexpr Code kChartUnknownMacro{10805, 400, "unknown_macro"};
inline constexpr Code kChartInvalidMacroArg{10806, 400, "invalid_macro_arg"};
inline constexpr Code kChartTimeFilterRequired{10807, 400, "time_filter_required"};
inline constexpr Code kChartTimeGroupRequired{10808, 400, "time_group_required"};
inline constexpr Code kChartMissingTime{10809, 400, "missing_time_column"};
inline constexpr Code kChartMissingValue{10810, 400, "missing_value_column"};
inline constexpr Code kChartInvalidTimeRange{10811, 400, "invalid_time_range"};
// A plain English text, not a machine key, and the same words as kQueryFailed. The number 10812 is
// what marks it as a chart's query.
inline constexpr Code kChartQueryFailed{10812, 400, "query failed"};
// A malformed id and an unknown chart both answer 10813 with 400. A check for 404 or 10004 does
// not catch a missing chart.
inline constexpr Code kChartInvalidID{10813, 400, "chart.invalid_id"};
inline constexpr Code kChartNotFound{10813, 400, "chart.not_found"};
inline constexpr Code kChartDuplicateName{10814, 400, "duplicate_name"};
inline constexpr Code kChartUseDatabaseFailed{10815, 400, "failed to use database"};

// ---- Redis browser (10500 shared with the table DDL replies) ----
inline constexpr Code kRedisNotRedis{10500, 400, "conn.not_redis"};
/// The connect on first use failed (data.detail says why) or left no client.
inline constexpr Code kRedisNotActive{10501, 400, "conn.not_active"};
// An example of the overlap with table DDL: 10502 with 500 is this reply, and 10502 with 400 is a
// rejected column, engine, charset and the like.
inline constexpr Code kRedisInfoFailed{10502, 500, "redis.info_failed"};
inline constexpr Code kRedisListDatabasesFailed{10503, 500, "db.list_failed"};
inline constexpr Code kRedisSelectFailed{10504, 400, "redis.select_db_failed"};
inline constexpr Code kRedisScanFailed{10505, 500, "redis.scan_failed"};
inline constexpr Code kRedisKeyRequired{10506, 400, "redis.key_required"};
inline constexpr Code kRedisReadFailed{10507, 500, "read key failed"};
// 10508 groups three rejections made about the request itself: an unusable body, no command and an
// invalid command. A command that was refused by rule (10513) or that failed (10514) is numbered
// apart.
inline constexpr Code kRedisInvalidRequest{10508, 400, "common.invalid_request"};
inline constexpr Code kRedisCommandRequired{10508, 400, "redis.command_required"};
inline constexpr Code kRedisInvalidCommand{10508, 400, "invalid command"};
inline constexpr Code kRedisUpdateFailed{10509, 400, "redis.update_failed"};
inline constexpr Code kRedisDeleteFailed{10510, 500, "redis.delete_failed"};
// Setting and removing an expiry share 10511 and 500. The message shows the direction, and the one
// for persist is untranslated.
inline constexpr Code kRedisExpireFailed{10511, 500, "redis.expire_failed"};
inline constexpr Code kRedisPersistFailed{10511, 500, "persist key failed"};
inline constexpr Code kRedisRenameFailed{10512, 500, "redis.rename_failed"};
// Refused and failed are kept apart by number: 10513 says that the command is not allowed here,
// 10514 that it failed. Both answer 400, so the status does not help.
inline constexpr Code kRedisCommandBlocked{10513, 400, "command is blocked"};
inline constexpr Code kRedisCommandFailed{10514, 400, "redis.command_failed"};

// ---- MongoDB browser (10600 and 10601 shared with the saved queries) ----
inline constexpr Code kMongoNotMongo{10600, 400, "conn.not_mongodb"};
// The missing-argument replies all use 10600 with 400, as do kMongoNotMongo and the malformed
// body. A form that wants to mark the missing field has to compare the message.
inline constexpr Code kMongoDatabaseRequired{10600, 400, "mongo.db_required"};
inline constexpr Code kMongoInvalidRequest{10600, 400, "common.invalid_request"};
inline constexpr Code kMongoDatabaseCollectionRequired{10600, 400, "mongo.db_coll_required"};
inline constexpr Code kMongoDatabaseCommandRequired{10600, 400, "mongo.db_cmd_required"};
/// The connect on first use failed (data.detail says why) or left no client.
inline constexpr Code kMongoNotActive{10601, 400, "conn.not_active"};
// Listing databases or collections fails with 500, while the query and find failures below answer
// 400, the same division as between listing and running SQL in the console.
inline constexpr Code kMongoListDatabasesFailed{10603, 500, "db.list_failed"};
inline constexpr Code kMongoListCollectionsFailed{10604, 500, "mongo.list_collections_failed"};
inline constexpr Code kMongoQueryFailed{10605, 400, "mongo.query_failed"};
inline constexpr Code kMongoFindFailed{10606, 400, "mongo.find_failed"};
// ---- table transfers (108xx shared with charts) ----
inline constexpr Code kTransferInvalidConnID{10800, 400, "common.invalid_conn_id"};
inline constexpr Code kTransferInvalidTaskID{10800, 400, "transfer.invalid_task_id"};
// Where a check applies to both ends of a transfer, source and target share a number: 10801 not
// found, 10802 not MySQL, 10803 wrong mode, 10804 no connection. The side at fault is named by the
// message alone.
inline constexpr Code kTransferSourceNotFound{10801, 400, "transfer.source_not_found"};
inline constexpr Code kTransferTargetNotFound{10801, 400, "transfer.target_not_found"};
inline constexpr Code kTransferSourceNotMySQL{10802, 400, "transfer.source_must_mysql"};
inline constexpr Code kTransferTargetNotMySQL{10802, 400, "transfer.target_must_mysql"};
inline constexpr Code kTransferSourceModeMismatch{10803, 400, "transfer.source_mode_mismatch"};
inline constexpr Code kTransferTargetModeMismatch{10803, 400, "transfer.target_mode_mismatch"};
inline constexpr Code kTransferConnectFailed{10804, 400, "transfer.connect_mysql_failed"};
inline constexpr Code kTransferSourceConnFailed{10804, 400, "transfer.source_conn_failed"};
inline constexpr Code kTransferTargetConnFailed{10804, 400, "transfer.target_conn_failed"};
// Listing and scanning databases share 10805 with 500, and listing and scanning tables do the same
// with 10807. Between them, 10806 with 400 rejects a bad database name.
inline constexpr Code kTransferListDatabasesFailed{10805, 500, "db.list_failed"};
inline constexpr Code kTransferScanDatabaseFailed{10805, 500, "failed to scan database"};
inline constexpr Code kTransferInvalidDatabase{10806, 400, "db.invalid_name"};
inline constexpr Code kTransferListTablesFailed{10807, 500, "db.list_tables_failed"};
inline constexpr Code kTransferScanTablesFailed{10807, 500, "failed to scan tables"};
// The precheck and the malformed body share 10810 with 400, which is also kChartMissingValue's
// pair, so route or message has to decide.
inline constexpr Code kTransferInvalidPrecheck{10810, 400, "transfer.invalid_precheck"};
inline constexpr Code kTransferInvalidRequest{10810, 400, "common.invalid_request"};
/// The source-table list, target-name and inspection errors give the message.
inline constexpr Code kTransferSourceTables{10811, 400, ""};
inline constexpr Code kTransferTargetName{10812, 400, ""};
inline constexpr Code kTransferInspectFailed{10813, 400, ""};
// Inspecting in general fails as 10813 with 400 and a text from the call. This more specific case
// has its own number, a 500 and a fixed key.
inline constexpr Code kTransferInspectTargetFailed{10814, 500, "transfer.inspect_target_failed"};
// The three option checks (conflict, consistency and write mode) have the separate numbers 10815,
// 10816 and 10817, so a form can mark the wrong option without reading the text.
inline constexpr Code kTransferInvalidConflict{10815, 400, "transfer.invalid_conflict"};
inline constexpr Code kTransferInvalidConsistency{10816, 400, "transfer.invalid_consistency"};
inline constexpr Code kTransferInvalidWriteMode{10817, 400, "transfer.invalid_write_mode"};
inline constexpr Code kTransferSameTable{10818, 400, "transfer.same_table"};
inline constexpr Code kTransferDupTarget{10819, 400, "transfer.dup_target_table"};
// Pause, resume and cancel follow one pattern on 10820, 10821 and 10822: one reply with a fixed
// key says that the task's state does not permit the action, and one with an empty message carries
// the error of an attempt that failed.
inline constexpr Code kTransferNotRunning{10820, 400, "transfer.not_running"};
inline constexpr Code kTransferPauseFailed{10820, 400, ""};
inline constexpr Code kTransferCannotResume{10821, 400, "transfer.cannot_resume_state"};
inline constexpr Code kTransferResumeFailed{10821, 400, ""};
inline constexpr Code kTransferAlreadyFinished{10822, 400, "transfer.already_finished"};
inline constexpr Code kTransferCancelFailed{10822, 400, ""};
// Deleting has its refusal here as 10823 with 400, but its failure is kTransferDeleteFailed on
// 10005 with 500. It does not follow the shared-number pattern of pause, resume and cancel.
inline constexpr Code kTransferActiveCannotDelete{10823, 400, "transfer.active_cannot_delete"};
inline constexpr Code kTransferTaskNotFound{10004, 404, "transfer.task_not_found"};
inline constexpr Code kTransferCreateFailed{10005, 500, "transfer.create_task_failed"};
inline constexpr Code kTransferListFailed{10005, 500, "transfer.list_tasks_failed"};
inline constexpr Code kTransferLoadChunksFailed{10005, 500, "transfer.load_chunks_failed"};
inline constexpr Code kTransferUpdateStateFailed{10005, 500, "transfer.update_state_failed"};
inline constexpr Code kTransferReloadFailed{10005, 500, "transfer.reload_failed"};
inline constexpr Code kTransferDeleteFailed{10005, 500, "transfer.delete_failed"};

// ---- table workbench: catalogue, grid pages, row edits, exports (103xx; 10005 shared) ----
inline constexpr Code kTableDatabaseRequired{10315, 400, "db.required"};
// 10300 with 400 means that the connection is not active; the same number with 500 is
// kDDLAcquireFailed. The status has to be read along with the number.
inline constexpr Code kTableConnNotActive{10300, 400, "conn.not_active"};
inline constexpr Code kTableSQLiteDDL{10320, 400, "DDL operation not supported for SQLite"};
inline constexpr Code kTableListFailed{10301, 500, "db.list_tables_failed"};
inline constexpr Code kTableReadTableFailed{10005, 500, "failed to read table"};
/// The table metadata could not be loaded: the error's own text.
inline constexpr Code kTableMetaFailed{10302, 400, ""};
// A failed listing has its own number, 10303, while trouble in reading what it returned falls
// under 10005. Foreign keys are split the same way, with 10330 for the list and 10005 for the
// read.
inline constexpr Code kTableListIndexesFailed{10303, 500, "failed to list indexes"};
inline constexpr Code kTableReadIndexFailed{10005, 500, "table.read_indexes_failed"};
inline constexpr Code kTableInfoFailed{10316, 500, "table.get_info_failed"};
inline constexpr Code kTableInvalidSort{10304, 400, "table.invalid_sort_field"};
inline constexpr Code kTableInvalidFilters{10305, 400, "invalid filters"};
/// A refused filter condition: its own (keyed) error.
inline constexpr Code kTableFilterRefused{10305, 400, ""};
// Counting and fetching a grid page are numbered separately, 10306 and 10307, so it is visible
// which of the two queries failed.
inline constexpr Code kTableCountFailed{10306, 500, "failed to count rows"};
inline constexpr Code kTableQueryFailed{10307, 500, "table.query_data_failed"};
inline constexpr Code kTableReadColumnsFailed{10005, 500, "query.read_columns_failed"};
inline constexpr Code kTableScanRowFailed{10005, 500, "failed to scan row"};
// Edit, delete and batch refusals for a table without a primary key use 10003 with 403, so they
// count as forbidden and not as bad input; the three keys name the action that was refused.
inline constexpr Code kTableNoPKEdit{10003, 403, "table.no_pk_edit_safe"};
inline constexpr Code kTableNoPKDelete{10003, 403, "table.no_pk_delete_safe"};
inline constexpr Code kTableNoPKBatch{10003, 403, "table.no_pk_batch_safe"};
inline constexpr Code kTableEditInvalidRequest{10308, 400, "common.invalid_request"};
/// An update or key condition that cannot be built: its own (keyed) error.
inline constexpr Code kTableUpdateBuild{10311, 400, ""};
// Building the key condition (10312) is separate from building the update (10311), so the number
// shows which half of the statement was at fault.
inline constexpr Code kTableKeyBuild{10312, 400, ""};
inline constexpr Code kTableInsertFailed{10310, 400, "table.insert_failed"};
inline constexpr Code kTableUpdateFailed{10313, 400, "table.update_failed"};
inline constexpr Code kTableDeleteFailed{10314, 400, "table.delete_row_failed"};
// 10313 covers single updates and the stages of a batch. With 500 the transaction could not be
// started or committed; with 400 a change itself failed.
inline constexpr Code kTableBatchBeginFailed{10313, 500, "table.batch_tx_failed"};
inline constexpr Code kTableBatchFailedAt{10313, 400, "table.batch_failed_at_change"};
inline constexpr Code kTableBatchCommitFailed{10313, 500, "table.commit_tx_failed"};
// 10330 is used again by kDDLListForeignKeysFailed, there with 500, so the status separates a bad
// export request from a failed listing.
inline constexpr Code kTableExportInvalidRequest{10330, 400, "common.invalid_request"};

// ---- table structure: tables, columns, indexes, foreign keys, triggers, views ----
// (105xx shared with the Redis browser; 10300, 10302, 10315 and 10320 are the
// table workbench's own above.)
inline constexpr Code kDDLInvalidRequest{10500, 400, "common.invalid_request"};
inline constexpr Code kDDLNoTableOptions{10500, 400, "table.no_options_specified"};
inline constexpr Code kDDLInvalidTableName{10501, 400, "table.invalid_name"};
inline constexpr Code kDDLInvalidNewTableName{10501, 400, "table.invalid_new_table_name"};
// First of a long run on 10502 with 400 that covers everything wrong in a column or table
// definition. A client can treat the number as "definition rejected" and has to show the message
// for the detail.
inline constexpr Code kDDLInvalidColumnDef{10502, 400, "table.invalid_column_def"};
inline constexpr Code kDDLInvalidEngine{10502, 400, "table.invalid_engine"};
inline constexpr Code kDDLInvalidCharset{10502, 400, "db.invalid_charset"};
inline constexpr Code kDDLInvalidCollation{10502, 400, "db.invalid_collation"};
inline constexpr Code kDDLInvalidDefaultExpr{10502, 400, "table.invalid_default_expr"};
inline constexpr Code kDDLInvalidPKColumn{10502, 400, "table.invalid_pk_column"};
/// A path's table or column that cannot be quoted (column drop and change).
inline constexpr Code kDDLInvalidIdentifier{10502, 400, "invalid identifier"};
inline constexpr Code kDDLInvalidAfterColumn{10502, 400, "table.invalid_after_column"};
inline constexpr Code kDDLColumnsRequired{10502, 400, "table.columns_required"};
inline constexpr Code kDDLInvalidColumnName{10502, 400, "table.invalid_column_name"};
// Untranslated, unlike kDDLInvalidColumnName just above on the same number. Moving it to a
// catalogue key changes what existing clients receive.
inline constexpr Code kDDLInvalidRefColumnName{10502, 400, "invalid referenced column name"};
inline constexpr Code kDDLAtLeastOneColumn{10502, 400, "table.at_least_one_column"};
inline constexpr Code kDDLInvalidColumnType{10502, 400, "invalid column type"};
inline constexpr Code kDDLInvalidNewColumnName{10502, 400, "table.invalid_new_column_name"};
inline constexpr Code kDDLCreateTableFailed{10503, 400, "table.create_failed"};
inline constexpr Code kDDLDropTableFailed{10504, 400, "table.drop_failed"};
inline constexpr Code kDDLAddColumnFailed{10505, 400, "table.add_column_failed"};
inline constexpr Code kDDLDropColumnFailed{10506, 400, "table.drop_column_failed"};
// "invalid identifier" occurs under three numbers: 10502 for columns, 10507 here for indexes and
// 10333 for foreign keys. The number gives the context that the text leaves out.
inline constexpr Code kDDLInvalidIndexIdentifier{10507, 400, "invalid identifier"};
inline constexpr Code kDDLInvalidIndexName{10507, 400, "table.invalid_index_name"};
inline constexpr Code kDDLInvalidIndexType{10507, 400, "invalid index type"};
inline constexpr Code kDDLCreateIndexFailed{10508, 400, "table.create_index_failed"};
inline constexpr Code kDDLDropIndexFailed{10509, 400, "table.drop_index_failed"};
inline constexpr Code kDDLModifyColumnFailed{10510, 400, "table.modify_column_failed"};
inline constexpr Code kDDLRenameTableFailed{10511, 400, "table.rename_failed"};
inline constexpr Code kDDLUpdateCommentFailed{10512, 400, "update table comment failed"};
inline constexpr Code kDDLShowCreateFailed{10513, 400, "show create table failed"};
inline constexpr Code kDDLTruncateFailed{10514, 400, "table.truncate_failed"};
inline constexpr Code kDDLDuplicateFailed{10515, 400, "duplicate table structure failed"};
// Numbered apart from kDDLDuplicateFailed (10515) because the outcome differs: by its text the new
// table already exists, so repeating the same request may meet that table.
inline constexpr Code kDDLCopyRowsFailed{10516, 400, "table created, but copying data failed"};
inline constexpr Code kDDLUnsupportedMaintenance{10517, 400, "unsupported maintenance operation"};
inline constexpr Code kDDLMaintenanceFailed{10518, 400, "maintenance failed"};
inline constexpr Code kDDLUpdateOptionsFailed{10519, 400, "table.update_options_failed"};
inline constexpr Code kDDLUpdatePKFailed{10520, 400, "table.update_pk_failed"};
/// The primary key's table is not in the catalogue (shared with kTableMetaFailed).
inline constexpr Code kDDLTableNotFound{10302, 400, "table.not_found"};
// The same message as kDDLTableNotFound but with 10004 and 404, so the two look alike to a user
// and different to a client that tests the status.
inline constexpr Code kDDLNoCreateStatement{10004, 404, "table.not_found"};
inline constexpr Code kDDLReadDDLFailed{10005, 500, "failed to read ddl"};
/// No dedicated session for USE and the statement (shared with kTableConnNotActive).
inline constexpr Code kDDLAcquireFailed{10300, 500, "failed to acquire connection"};
inline constexpr Code kDDLListForeignKeysFailed{10330, 500, "failed to list foreign keys"};
inline constexpr Code kDDLReadForeignKeyFailed{10005, 500, "failed to read foreign key"};
inline constexpr Code kDDLForeignKeyCountMismatch{10331, 400, "columns and referenced columns count mismatch"};
// 10332 covers the referenced side, table or schema, and 10333 the names of the constraint and its
// columns. The rejected action for update or delete follows as 10334.
inline constexpr Code kDDLInvalidRefTable{10332, 400, "invalid referenced table"};
inline constexpr Code kDDLInvalidRefSchema{10332, 400, "invalid referenced schema"};
inline constexpr Code kDDLInvalidConstraintName{10333, 400, "invalid constraint name"};
inline constexpr Code kDDLInvalidForeignKeyIdentifier{10333, 400, "invalid identifier"};
inline constexpr Code kDDLInvalidOnUpdate{10334, 400, "invalid ON UPDATE action"};
inline constexpr Code kDDLInvalidOnDelete{10334, 400, "invalid ON DELETE action"};
inline constexpr Code kDDLCreateForeignKeyFailed{10335, 400, "table.create_fk_failed"};
inline constexpr Code kDDLDropForeignKeyFailed{10336, 400, "table.drop_fk_failed"};
inline constexpr Code kDDLListTriggersFailed{10340, 500, "failed to list triggers"};
inline constexpr Code kDDLInvalidTriggerName{10341, 400, "invalid trigger name"};
inline constexpr Code kDDLInvalidTriggerTiming{10342, 400, "invalid trigger timing"};
inline constexpr Code kDDLInvalidTriggerEvent{10343, 400, "invalid trigger event"};
inline constexpr Code kDDLTriggerBodyRequired{10344, 400, "trigger body is required"};
// Selecting the database and creating the trigger are two steps that share 10345 with 400; the key
// shows which one failed.
inline constexpr Code kDDLTriggerUseFailed{10345, 400, "db.select_db_failed"};
inline constexpr Code kDDLCreateTriggerFailed{10345, 400, "table.create_trigger_failed"};
inline constexpr Code kDDLDropTriggerFailed{10346, 400, "table.drop_trigger_failed"};
inline constexpr Code kDDLInvalidViewName{10350, 400, "invalid view name"};
inline constexpr Code kDDLViewDefinitionRequired{10351, 400, "view definition is required"};
// Creating, updating and dropping a view count up from 10352 to 10354, after the input checks on
// 10350 and 10351. A missing view is not in this run but uses 10004 with 404.
inline constexpr Code kDDLCreateViewFailed{10352, 400, "table.create_view_failed"};
inline constexpr Code kDDLUpdateViewFailed{10353, 400, "table.update_view_failed"};
inline constexpr Code kDDLDropViewFailed{10354, 400, "table.drop_view_failed"};
inline constexpr Code kDDLViewNotFound{10004, 404, "table.view_not_found"};

/// Every reply above, for the registry's own checks. Append new ones.
inline constexpr const Code* kAll[] = {
    &kUnauthorized,
    &kForbidden,
    &kNotFound,
    &kInternal,
    &kInvalidID,
    &kInvalidConnID,
    &kCrossSiteRefused,
    &kBodyTooLarge,
    &kAuthInvalidSession,
    &kAuthSessionExpired,
    &kAuthInvalidCredentials,
    &kAuthAlreadyInitialized,
    &kAuthPasswordRange,
    &kAuthPasswordTooLong,
    &kAuthInvalidRequest,
    &kAuthNewPasswordRange,
    &kAuthNewPasswordTooLong,
    &kAuthCurrentPasswordIncorrect,
    &kAuthTooManyAttempts,
    &kConnInvalidRequest,
    &kConnBadSettings,
    &kConnSealFailed,
    &kConnLoadFailed,
    &kConnConnectFailed,
    &kConnBadSSH,
    &kConnBadNetwork,
    &kConnNotFound,
    &kConnCreateFailed,
    &kConnUpdateFailed,
    &kConnDeleteFailed,
    &kConnDuplicateFailed,
    &kGcloudFailed,
    &kQueryInvalidRequest,
    &kQuerySQLRequired,
    &kQueryConnNotActive,
    &kQueryUseDatabaseFailed,
    &kQueryFailed,
    &kQueryFailedAtStatement,
    &kQueryDatabaseRequired,
    &kQueryDatabaseTableRequired,
    &kQueryListTablesFailed,
    &kQueryListColumnsFailed,
    &kQueryInvalidHistoryID,
    &kQueryExportNotSelect,
    &kQueryHistoryNotFound,
    &kFavoriteInvalidRequest,
    &kActivityInvalidID,
    &kFavoriteInvalidID,
    &kFavoriteNotFound,
    &kActivityNotFound,
    &kTableFavoriteInvalidRequest,
    &kTableFavoriteInvalidTable,
    &kTableFavoriteInvalidConnID,
    &kTableFavoriteInvalidDatabase,
    &kTableFavoriteNotFound,
    &kChartInvalidRequest,
    &kChartInvalidRequestText,
    &kChartInvalidConnID,
    &kChartNotMySQL,
    &kChartConnNotActive,
    &kChartInvalidSQL,
    &kChartUnknownMacro,
    &kChartInvalidMacroArg,
    &kChartTimeFilterRequired,
    &kChartTimeGroupRequired,
    &kChartMissingTime,
    &kChartMissingValue,
    &kChartInvalidTimeRange,
    &kChartQueryFailed,
    &kChartInvalidID,
    &kChartNotFound,
    &kChartDuplicateName,
    &kChartUseDatabaseFailed,
    &kRedisNotRedis,
    &kRedisNotActive,
    &kRedisInfoFailed,
    &kRedisListDatabasesFailed,
    &kRedisSelectFailed,
    &kRedisScanFailed,
    &kRedisKeyRequired,
    &kRedisReadFailed,
    &kRedisInvalidRequest,
    &kRedisCommandRequired,
    &kRedisInvalidCommand,
    &kRedisUpdateFailed,
    &kRedisDeleteFailed,
    &kRedisExpireFailed,
    &kRedisPersistFailed,
    &kRedisRenameFailed,
    &kRedisCommandBlocked,
    &kRedisCommandFailed,
    &kDbConnNotActive,
    &kDbListFailed,
    &kDbReadFailed,
    &kDbIterFailed,
    &kDbServerInfoFailed,
    &kDbInvalidName,
    &kDbInvalidToken,
    &kDbInvalidRequest,
    &kDbCharsetOrCollationRequired,
    &kDbCreateFailed,
    &kDbDeleteFailed,
    &kDbSQLiteCreate,
    &kDbSQLiteDelete,
    &kDbProtectedDrop,
    &kDbProtectedAlter,
    &kDbSQLiteCharsets,
    &kDbListCharsetsFailed,
    &kDbReadCharsetsFailed,
    &kDbNotFound,
    &kDbSQLiteInfo,
    &kDbLoadInfoFailed,
    &kDbSQLiteAlter,
    &kDbAlterFailed,
    &kDbSQLiteExport,
    &kDbExportInvalidRequest,
    &kDbExportTables,
    &kDbSQLiteImport,
    &kDbSQLFileRequired,
    &kDbSQLFileReadFailed,
    &kDbImportInvalidRequest,
    &kDbNoStatements,
    &kDbAcquireFailed,
    &kDbSelectFailed,
    &kDbImportFailed,
    &kMongoNotMongo,
    &kMongoDatabaseRequired,
    &kMongoInvalidRequest,
    &kMongoDatabaseCollectionRequired,
    &kMongoDatabaseCommandRequired,
    &kMongoNotActive,
    &kMongoListDatabasesFailed,
    &kMongoListCollectionsFailed,
    &kMongoQueryFailed,
    &kMongoFindFailed,
    // transfers
    &kTransferInvalidConnID,
    &kTransferInvalidTaskID,
    &kTransferSourceNotFound,
    &kTransferTargetNotFound,
    &kTransferSourceNotMySQL,
    &kTransferTargetNotMySQL,
    &kTransferSourceModeMismatch,
    &kTransferTargetModeMismatch,
    &kTransferConnectFailed,
    &kTransferSourceConnFailed,
    &kTransferTargetConnFailed,
    &kTransferListDatabasesFailed,
    &kTransferScanDatabaseFailed,
    &kTransferInvalidDatabase,
    &kTransferListTablesFailed,
    &kTransferScanTablesFailed,
    &kTransferInvalidPrecheck,
    &kTransferInvalidRequest,
    &kTransferSourceTables,
    &kTransferTargetName,
    &kTransferInspectFailed,
    &kTransferInspectTargetFailed,
    &kTransferInvalidConflict,
    &kTransferInvalidConsistency,
    &kTransferInvalidWriteMode,
    &kTransferSameTable,
    &kTransferDupTarget,
    &kTransferNotRunning,
    &kTransferPauseFailed,
    &kTransferCannotResume,
    &kTransferResumeFailed,
    &kTransferAlreadyFinished,
    &kTransferCancelFailed,
    &kTransferActiveCannotDelete,
    &kTransferTaskNotFound,
    &kTransferCreateFailed,
    &kTransferListFailed,
    &kTransferLoadChunksFailed,
    &kTransferUpdateStateFailed,
    &kTransferReloadFailed,
    &kTransferDeleteFailed,
    // table workbench
    &kTableDatabaseRequired,
    &kTableConnNotActive,
    &kTableSQLiteDDL,
    &kTableListFailed,
    &kTableReadTableFailed,
    &kTableMetaFailed,
    &kTableListIndexesFailed,
    &kTableReadIndexFailed,
    &kTableInfoFailed,
    &kTableInvalidSort,
    &kTableInvalidFilters,
    &kTableFilterRefused,
    &kTableCountFailed,
    &kTableQueryFailed,
    &kTableReadColumnsFailed,
    &kTableScanRowFailed,
    &kTableNoPKEdit,
    &kTableNoPKDelete,
    &kTableNoPKBatch,
    &kTableEditInvalidRequest,
    &kTableUpdateBuild,
    &kTableKeyBuild,
    &kTableInsertFailed,
    &kTableUpdateFailed,
    &kTableDeleteFailed,
    &kTableBatchBeginFailed,
    &kTableBatchFailedAt,
    &kTableBatchCommitFailed,
    &kTableExportInvalidRequest,
    // table structure
    &kDDLInvalidRequest,
    &kDDLNoTableOptions,
    &kDDLInvalidTableName,
    &kDDLInvalidNewTableName,
    &kDDLInvalidColumnDef,
    &kDDLInvalidEngine,
    &kDDLInvalidCharset,
    &kDDLInvalidCollation,
    &kDDLInvalidDefaultExpr,
    &kDDLInvalidPKColumn,
    &kDDLInvalidIdentifier,
    &kDDLInvalidAfterColumn,
    &kDDLColumnsRequired,
    &kDDLInvalidColumnName,
    &kDDLInvalidRefColumnName,
    &kDDLAtLeastOneColumn,
    &kDDLInvalidColumnType,
    &kDDLInvalidNewColumnName,
    &kDDLCreateTableFailed,
    &kDDLDropTableFailed,
    &kDDLAddColumnFailed,
    &kDDLDropColumnFailed,
    &kDDLInvalidIndexIdentifier,
    &kDDLInvalidIndexName,
    &kDDLInvalidIndexType,
    &kDDLCreateIndexFailed,
    &kDDLDropIndexFailed,
    &kDDLModifyColumnFailed,
    &kDDLRenameTableFailed,
    &kDDLUpdateCommentFailed,
    &kDDLShowCreateFailed,
    &kDDLTruncateFailed,
    &kDDLDuplicateFailed,
    &kDDLCopyRowsFailed,
    &kDDLUnsupportedMaintenance,
    &kDDLMaintenanceFailed,
    &kDDLUpdateOptionsFailed,
    &kDDLUpdatePKFailed,
    &kDDLTableNotFound,
    &kDDLNoCreateStatement,
    &kDDLReadDDLFailed,
    &kDDLAcquireFailed,
    &kDDLListForeignKeysFailed,
    &kDDLReadForeignKeyFailed,
    &kDDLForeignKeyCountMismatch,
    &kDDLInvalidRefTable,
    &kDDLInvalidRefSchema,
    &kDDLInvalidConstraintName,
    &kDDLInvalidForeignKeyIdentifier,
    &kDDLInvalidOnUpdate,
    &kDDLInvalidOnDelete,
    &kDDLCreateForeignKeyFailed,
    &kDDLDropForeignKeyFailed,
    &kDDLListTriggersFailed,
    &kDDLInvalidTriggerName,
    &kDDLInvalidTriggerTiming,
    &kDDLInvalidTriggerEvent,
    &kDDLTriggerBodyRequired,
    &kDDLTriggerUseFailed,
    &kDDLCreateTriggerFailed,
    &kDDLDropTriggerFailed,
    &kDDLInvalidViewName,
    &kDDLViewDefinitionRequired,
    &kDDLCreateViewFailed,
    &kDDLUpdateViewFailed,
    &kDDLDropViewFailed,
    &kDDLViewNotFound,
};

}  // namespace codes
}  // namespace korvane::response
