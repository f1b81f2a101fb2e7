import { describe, expect, it } from 'vitest'
import {
  consoleMode,
  elapsedLabel,
  explainStatement,
  exportBaseName,
  firstFromTable,
  isPlanResult,
  mongoDropsData,
  mongoWrites,
  newQueryId,
  parseEditorHeight,
  planRows,
  redisReplyToResult,
  resultTabLabel,
  sqlFileName,
} from '../src/console/logic'

describe('query console rules', () => {
  it('shows a running statement\'s time in tenths, then minutes', () => {
    expect([0, 99, 1250, 59999, 60000, 125400, -5].map(elapsedLabel)).toEqual(['0.0 s', '0.0 s', '1.2 s', '59.9 s', '1:00', '2:05', '0.0 s'])
  })

  it('makes distinct query ids', () => {
    const a = newQueryId(5)
    expect(a).toMatch(/^q_5_[0-9a-z]{6}$/)
    expect(new Set(Array.from({ length: 50 }, () => newQueryId(5))).size).toBe(50)
  })

  it('builds the EXPLAIN statement', () => {
    expect(explainStatement('select 1;')).toBe('EXPLAIN select 1')
    expect(explainStatement('EXPLAIN select 1; select 2')).toBe('EXPLAIN select 1')
    expect(explainStatement('SHOW TABLES')).toBe(null)
    expect(explainStatement('  ')).toBe(null)
    expect(explainStatement('/* c */ with x as (select 1) select * from x')).toBe('EXPLAIN /* c */ with x as (select 1) select * from x')
  })

  it('shapes Redis replies as tables', () => {
    expect(redisReplyToResult(null)).toEqual({ columns: ['result'], rows: [['(nil)']], rowCount: 1, truncated: false })
    expect(redisReplyToResult([]).rows).toEqual([])
    expect(redisReplyToResult([['f1', 'v1'], ['f2', null]])).toMatchObject({ columns: ['field', 'value'], rows: [['f1', 'v1'], ['f2', '(nil)']] })
    expect(redisReplyToResult(['a', null])).toMatchObject({ columns: ['value'], rows: [['a'], ['(nil)']] })
    expect(redisReplyToResult({ b: 2, a: 1 })).toMatchObject({ columns: ['field', 'value'], rows: [['b', 2], ['a', 1]] })
    expect(redisReplyToResult('OK')).toMatchObject({ columns: ['result'], rows: [['OK']] })
  })

  it('names exports and tabs', () => {
    expect(exportBaseName(2, true)).toBe('query-result-stmt2')
    expect(exportBaseName(1, false)).toBe('query-result')
    expect(resultTabLabel({ index: 3, sql: ' select   *\n from a_rather_long_table_name_here ' })).toBe('3. select * from a_rather_long_tabl…')
    expect(sqlFileName('Query 1 (copy)')).toBe('Query_1_copy_.sql')
    expect(sqlFileName('***')).toBe('_.sql')
    expect(sqlFileName('')).toBe('query.sql')
  })

  it('finds the table of the first FROM', () => {
    expect(firstFromTable('select * from `shop`.`orders` o join x')).toBe('orders')
    expect(firstFromTable('select 1')).toBe('table_name')
  })

  it('reads the console mode and the editor height', () => {
    expect(consoleMode({ type: 'redis' })).toBe('redis')
    expect(consoleMode({ type: 'mongodb' })).toBe('mongo')
    expect(consoleMode({ type: 'sqlite' })).toBe('sql')
    expect(consoleMode(null)).toBe('sql')
    expect(parseEditorHeight('79')).toBe(200)
    expect(parseEditorHeight('x')).toBe(200)
    expect(parseEditorHeight(null)).toBe(200)
    expect(parseEditorHeight('320')).toBe(320)
  })

  it('recognises MongoDB drops and writes', () => {
    expect(mongoDropsData('db.c.drop ()')).toBe(true)
    expect(mongoDropsData('db.dropDatabase()')).toBe(true)
    expect(mongoDropsData('db.c.find()')).toBe(false)
    expect(mongoWrites('db.c.insertOne({})')).toBe(true)
    expect(mongoWrites('db.createCollection("x")')).toBe(true)
    expect(mongoWrites('db.c.find({})')).toBe(false)
  })

  it('rates plan rows', () => {
    const result = {
      columns: ['id', 'select_type', 'table', 'type', 'possible_keys', 'key', 'rows', 'Extra'],
      rows: [
        [1, 'SIMPLE', 't', 'ALL', null, null, 20000, 'Using where; Using filesort'],
        [1, 'SIMPLE', null, 'ref', 'k', 'k', 3, ''],
      ],
    }
    expect(isPlanResult(result)).toBe(true)
    const [a, b] = planRows(result)
    expect(a.severity).toBe('bad')
    expect(a.warnings.map((w) => w[0])).toEqual(['plan.warnFullTableScan', 'plan.warnHighRows', 'plan.warnFilesort', 'plan.warnFullFilter'])
    expect(b).toMatchObject({ severity: 'good', table: null, extra: '-', warnings: [] })
  })
})
