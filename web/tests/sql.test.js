import { beforeEach, describe, expect, it } from 'vitest'
import { reloadLocale, setLocale } from '../src/i18n'
import {
  formatSql,
  isCommentOnlySql,
  snippetToLine,
  snippetToText,
  splitCommandLines,
  splitSqlStatements,
  statementAtCursor,
  statementTexts,
  stripSqlComments,
} from '../src/sql/text'
import { classifySqlRisk, isWriteSql } from '../src/sql/risk'
import { buildColumnType, isGeneratedColumn, parseColumnType, parseEnumValues } from '../src/sql/columnType'
import {
  cellCopyText,
  cellDetailText,
  cellExportText,
  cellJsonValue,
  cellSqlLiteral,
  csvText,
  insertStatementsFromArrays,
  jsonText,
  rowsToJsonText,
  rowsToTsv,
} from '../src/sql/cells'

beforeEach(() => {
  localStorage.clear()
  reloadLocale()
  setLocale('en-US')
})

describe('comments and statements', () => {
  it('keeps executable comments as statements and drops trailing comments', () => {
    expect(statementTexts('SELECT 1; /*!40101 SET NAMES utf8 */; -- done')).toEqual(['SELECT 1', '/*!40101 SET NAMES utf8 */'])
  })

  it('never splits inside quotes, backticks or after an escaped quote', () => {
    expect(statementTexts("SELECT ';'; SELECT 2")).toEqual(["SELECT ';'", 'SELECT 2'])
    expect(statementTexts('SELECT `a;b` FROM t; SELECT 3')).toEqual(['SELECT `a;b` FROM t', 'SELECT 3'])
    expect(statementTexts("SELECT 'it\\'s;'; SELECT 4")).toEqual(["SELECT 'it\\'s;'", 'SELECT 4'])
    expect(statementTexts("SELECT 'a''b;c'; SELECT 5")).toEqual(["SELECT 'a''b;c'", 'SELECT 5'])
  })

  it('treats --x as code but -- x and # as comments', () => {
    expect(stripSqlComments('SELECT 1 --x')).toBe('SELECT 1 --x')
    expect(stripSqlComments('SELECT 1 -- x\nFROM t')).toBe('SELECT 1  FROM t')
    expect(stripSqlComments('SELECT 1 # x')).toBe('SELECT 1 ')
    expect(stripSqlComments("SELECT '-- not' /* c */ , /*! 5 */")).toBe("SELECT '-- not'   , /*! 5 */")
    expect(isCommentOnlySql('-- a\n/* b */ # c')).toBe(true)
    expect(statementTexts('SELECT 1 --x; SELECT 2')).toEqual(['SELECT 1 --x', 'SELECT 2'])
  })

  it('gives spans with the offsets the editor uses', () => {
    expect(splitSqlStatements('SELECT 1;  SELECT 2 ')).toEqual([
      { sql: 'SELECT 1', start: 0, end: 8 },
      { sql: 'SELECT 2', start: 9, end: 20 },
    ])
  })

  it('finds the statement at the cursor', () => {
    const text = 'SELECT 1; SELECT 2;   '
    expect(statementAtCursor(text, 9)).toBe('SELECT 1')
    expect(statementAtCursor(text, 12)).toBe('SELECT 2')
    expect(statementAtCursor(text, text.length)).toBe('SELECT 2')
    expect(statementAtCursor('  -- only  ', 3)).toBe('-- only')
  })
})

describe('formatter', () => {
  it('breaks clauses and conditions at the top level only', () => {
    expect(formatSql('select a,b from t where x=1 and y in (select 1 from u where z=2) order by a')).toBe(
      'SELECT a,b\nFROM t\nWHERE x=1\n  AND y IN (SELECT 1 FROM u WHERE z=2)\nORDER BY a',
    )
  })

  it('keeps a leading comment on its own line', () => {
    expect(formatSql('-- head\nselect 1 from t;')).toBe('-- head\n\nSELECT 1\nFROM t;')
  })

  it('adds a final semicolon only when the input ends with one', () => {
    expect(formatSql('SELECT 1; -- done')).toBe('SELECT 1')
    expect(formatSql('select 1; select 2;')).toBe('SELECT 1;\n\nSELECT 2;')
  })

  it('breaks before OUTER JOIN in LEFT OUTER JOIN', () => {
    expect(formatSql('select * from a left outer join b on a.id=b.id')).toBe('SELECT *\nFROM a LEFT\nOUTER JOIN b ON a.id=b.id')
  })

  it('leaves literals alone', () => {
    expect(formatSql("select 'from where and' from t")).toBe("SELECT 'from where and'\nFROM t")
  })
})

describe('console lines and snippets', () => {
  it('drops blank and comment lines', () => {
    expect(splitCommandLines('GET a\r\n\n# x\n// y\n-- z\n--not\n  SET b 1  ')).toEqual(['GET a', '--not', 'SET b 1'])
  })
  it('turns snippets into text', () => {
    expect(snippetToText('SELECT * FROM ${1:table}\nWHERE $2 ${3:x = 1}$0')).toBe('SELECT * FROM table\nWHERE  x = 1')
    expect(snippetToLine('SELECT *\n  FROM ${1:t}')).toBe('SELECT * FROM t')
  })
})

describe('risk', () => {
  it.each([
    ['DROP TABLE IF EXISTS `shop`.`orders`', 'typed', 'orders', 'This will drop the table orders. It cannot be undone.'],
    ['drop table a, b', 'typed', 'a'],
    ['DROP DATABASE shop', 'typed', 'shop'],
    ['truncate `t1`', 'typed', 't1'],
    ['/* x */ DROP VIEW v', 'typed', 'v'],
    ['DELETE FROM t WHERE id=1', 'none'],
    ['delete from t', 'generic'],
    ['update t set a=1', 'generic'],
    ["update t set a='where'", 'none'],
    ['ALTER TABLE t DROP COLUMN c', 'generic'],
    ['SELECT 1', 'none'],
  ])('%s', (sql, type, objectName, message) => {
    const v = classifySqlRisk(sql)
    expect(v.type).toBe(type)
    if (objectName) expect(v.objectName).toBe(objectName)
    if (message) expect(v.message).toBe(message)
  })

  it('lets a typed statement win over an earlier generic one', () => {
    expect(classifySqlRisk('delete from a; drop table b')).toMatchObject({ type: 'typed', objectName: 'b' })
  })

  it('recognises writes', () => {
    expect(isWriteSql('SELECT 1; /* c */ insert into t values (1)')).toBe(true)
    expect(isWriteSql('select 1; show tables')).toBe(false)
    expect(isWriteSql('-- update\nselect 1')).toBe(false)
  })
})

describe('column types', () => {
  it('parses and builds types', () => {
    expect(parseColumnType('decimal(10,2) unsigned zerofill')).toEqual({ base: 'decimal', length: '10', decimals: '2', unsigned: true, zerofill: true })
    expect(parseColumnType("enum('a','b')")).toEqual({ base: 'enum', length: "'a','b'", decimals: '', unsigned: false, zerofill: false })
    expect(parseColumnType('int(11) UNSIGNED')).toEqual({ base: 'int', length: '11', decimals: '', unsigned: true, zerofill: false })
    expect(parseColumnType('double precision').base).toBe('double precision')
    expect(buildColumnType({ base: 'text', length: '20' })).toBe('text')
    expect(buildColumnType({ base: 'varchar', length: '64', decimals: '2' })).toBe('varchar(64)')
    expect(buildColumnType({ base: 'float', length: '8', decimals: '2' })).toBe('float(8,2)')
    expect(buildColumnType({ base: 'INT', length: '10', unsigned: true })).toBe('INT(10) unsigned')
    expect(buildColumnType({ base: ' ' })).toBe('')
  })
  it('reads enum values', () => {
    expect(parseEnumValues("enum('it''s','a\\,b','')")).toEqual(["it's", 'a,b', ''])
    expect(parseEnumValues('int(3)')).toEqual([])
  })
  it('recognises generated columns', () => {
    expect(isGeneratedColumn('VIRTUAL GENERATED')).toBe(true)
    expect(isGeneratedColumn('stored generated')).toBe(true)
    expect(isGeneratedColumn('DEFAULT_GENERATED')).toBe(false)
  })
})

describe('cells and exports', () => {
  const blob = { type: 'blob', size: 2, hex: '0xABCD' }
  it('writes SQL literals', () => {
    expect(cellSqlLiteral(blob)).toBe('0xABCD')
    expect(cellSqlLiteral({ blob: true, size: 3 })).toBe("''")
    expect(cellSqlLiteral(Infinity)).toBe('NULL')
    expect(cellSqlLiteral("it's")).toBe("'it\\'s'")
    expect(cellSqlLiteral('a\\b\nc')).toBe("'a\\\\b\\nc'")
    expect(cellSqlLiteral(true)).toBe('1')
    expect(cellSqlLiteral({ type: 'json', value: '{"a":1}' })).toBe('\'{"a":1}\'')
  })
  it('gives each text form', () => {
    expect(cellExportText(blob)).toBe('<BLOB 2>')
    expect(cellCopyText(blob)).toBe('0xABCD')
    expect(cellJsonValue({ type: 'json', value: '{"a":1}' })).toEqual({ a: 1 })
    expect(cellJsonValue({ type: 'json', value: 'nope' })).toBe('nope')
    expect(cellDetailText(null)).toBe('NULL')
    expect(cellDetailText(blob)).toBe('<BLOB 2 bytes>\n0xABCD')
    expect(cellDetailText({ type: 'json', value: '{"a":1}' })).toBe('{\n  "a": 1\n}')
    expect(cellDetailText('CREATE TABLE t (a int, PRIMARY KEY (a)) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4')).toBe(
      'CREATE TABLE t (a int,\n  PRIMARY KEY (a))\nENGINE=InnoDB DEFAULT CHARSET=utf8mb4',
    )
  })
  it('exports CSV with a byte order mark and doubled quotes', () => {
    expect(csvText(['a'], [['say "hi"']])).toBe('\ufeff"a"\r\n"say ""hi"""')
  })
  it('makes JSON keys unique', () => {
    expect(Object.keys(JSON.parse(jsonText(['id', 'id', 'name'], [[1, 2, 'x']]))[0])).toEqual(['id', 'id_2', 'name'])
  })
  it('builds INSERT statements, TSV and JSON text', () => {
    expect(insertStatementsFromArrays('t`x', ['a', 'b'], [[1, null], ['q', blob]])).toBe(
      "INSERT INTO `t``x` (`a`, `b`) VALUES (1, NULL);\nINSERT INTO `t``x` (`a`, `b`) VALUES ('q', 0xABCD);",
    )
    expect(rowsToTsv(['a', 'b'], [{ a: 'x\ty', b: null }])).toBe('a\tb\nx y\t')
    expect(rowsToJsonText(['a'], [{ a: 1 }])).toBe('{\n  "a": 1\n}')
  })
})
