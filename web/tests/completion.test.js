import { beforeEach, describe, expect, it } from 'vitest'
import { reloadLocale } from '../src/i18n'
import { completionItems, matchColumnPosition, matchTablePosition, rankNames, statementTables } from '../src/editor/completion'
import { editorKeywords, mongoSnippets, mysqlFunctions, redisCommands, sqliteFunctions } from '../src/editor/snippets'

beforeEach(() => {
  localStorage.clear()
  reloadLocale()
})

describe('completion', () => {
  it('ranks table names against the partial name', () => {
    expect(rankNames(['sales', 's_e_l', 'user_sel', 'selection', 'sel'], 'sel')).toEqual(['sel', 'selection', 'user_sel', 's_e_l'])
    expect(rankNames(Array.from({ length: 40 }, (_, i) => `t${i}`), '')).toHaveLength(30)
  })

  it('recognises table and column positions', () => {
    expect(matchTablePosition('select * from sel')).toEqual({ qualifier: '', partial: 'sel' })
    expect(matchTablePosition('select * from `shop`.`or')).toEqual({ qualifier: 'shop', partial: 'or' })
    expect(matchTablePosition('update ')).toEqual({ qualifier: '', partial: '' })
    expect(matchTablePosition('select fromage')).toBe(null)
    expect(matchColumnPosition('where o.na')).toEqual({ qualifier: 'o', partial: 'na' })
  })

  it('maps aliases to their tables', () => {
    const { tables, aliases } = statementTables('select * from shop.orders o join users as u on u.id = o.uid where 1', 'crm')
    expect(tables).toEqual([
      { database: 'shop', table: 'orders' },
      { database: 'crm', table: 'users' },
    ])
    expect(aliases.get('o')).toEqual({ database: 'shop', table: 'orders' })
    expect(aliases.get('u')).toEqual({ database: 'crm', table: 'users' })
  })

  it('offers tables after FROM', async () => {
    const items = await completionItems({
      mode: 'sql',
      connectionId: 1,
      database: 'shop',
      textBefore: 'select * from sel',
      lineBefore: 'select * from sel',
      fetchTableNames: async () => ['sales', 's_e_l', 'user_sel', 'selection', 'sel'],
    })
    expect(items.map((i) => i.label)).toEqual(['sel', 'selection', 'user_sel', 's_e_l'])
    expect(items[0]).toMatchObject({ kind: 'class', sortText: '0_0000', detail: '表（shop）', replace: 3 })
  })

  it('offers columns of an alias', async () => {
    const items = await completionItems({
      mode: 'sql',
      connectionId: 1,
      database: 'shop',
      textBefore: 'select o.',
      lineBefore: 'select o.',
      statement: 'select o. from orders o',
      fetchColumns: async (db, table) => (table === 'orders' ? [{ name: 'id', columnType: 'int', key: 'PRI' }] : []),
    })
    expect(items).toEqual([{ label: 'id', kind: 'field', insertText: 'id', detail: 'int · PK', sortText: '0_0000', replace: 0 }])
  })

  it('keeps MongoDB editors to MongoDB snippets', async () => {
    const items = await completionItems({ mode: 'mongo', word: 'insert' })
    expect(items.map((i) => i.label)).toEqual(['insertOne', 'insertMany'])
    expect(items.every((i) => i.detail === 'MongoDB')).toBe(true)
  })

  it('offers Redis commands with snippets where there are any', async () => {
    const items = await completionItems({ mode: 'redis', word: 'hg' })
    expect(items.map((i) => [i.label, i.kind])).toEqual([
      ['HGET', 'snippet'],
      ['HGETALL', 'snippet'],
    ])
    const ex = await completionItems({ mode: 'redis', word: 'hex' })
    expect(ex).toEqual([{ label: 'HEXISTS', kind: 'function', insertText: 'HEXISTS key field', detail: 'HEXISTS key field' }])
  })

  it('gives the general list without a connection', async () => {
    const items = await completionItems({ mode: 'sql', textBefore: 'sel', lineBefore: 'sel' })
    expect(items.filter((i) => i.sortText.startsWith('2_'))).toHaveLength(57)
    expect(items.find((i) => i.label === 'SELECT').kind).toBe('snippet')
    expect(items.some((i) => i.label === 'UNION' && i.kind === 'function')).toBe(false)
  })

  it('carries the listed tables', () => {
    expect(editorKeywords).toHaveLength(57)
    expect(redisCommands).toHaveLength(62)
    expect(mongoSnippets).toHaveLength(14)
    expect(mysqlFunctions).toHaveLength(12)
    expect(sqliteFunctions).toHaveLength(8)
  })
})
