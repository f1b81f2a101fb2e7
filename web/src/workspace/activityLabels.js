// Categories and actions the activity history names in the reader's language;
// anything else is shown as the server wrote it.
export const KNOWN_CATEGORIES = ['connection', 'mysql', 'sqlite', 'mongodb', 'redis']
export const KNOWN_ACTIONS = [
  'connect', 'disconnect', 'test', 'query', 'list_databases', 'list_tables', 'list_collections', 'list_foreign_keys',
  'list_triggers', 'get_schema', 'get_data', 'get_ddl', 'get_view_definition', 'find', 'create_row', 'update_row',
  'delete_row', 'batch_rows', 'create_table', 'drop_table', 'rename_table', 'truncate_table', 'duplicate_table',
  'transfer_table', 'maintain_table', 'update_table_options', 'update_table_comment', 'update_primary_key', 'add_column',
  'modify_column', 'drop_column', 'drop_columns', 'create_index', 'drop_index', 'create_foreign_key', 'drop_foreign_key',
  'create_trigger', 'drop_trigger', 'create_view', 'update_view', 'drop_view', 'create_database', 'alter_database',
  'delete_database', 'export_sql', 'import_sql', 'export_data', 'export_query', 'server_info', 'list_keys', 'get_key',
  'update_key', 'delete_key', 'expire_key', 'rename_key', 'command', 'info', 'chart_query',
]
