import { describe, expect, it } from 'vitest'
import { messages } from '../src/i18n/messages'
import { buildQuickOpenItems, searchQuickOpen, selectStarSql } from '../src/workspace/quickOpen'
import { KNOWN_ACTIONS, KNOWN_CATEGORIES } from '../src/workspace/activityLabels'
import { isQuickOpenKey } from '../src/workspace/keys'

const connections = [
  { id: 1, name: 'prod-db', type: 'mysql', host: '10.0.0.1', groupName: 'core' },
  { id: 2, name: 'cache', type: 'redis', host: '10.0.0.2' },
]

describe('quick open', () => {
  it('lists tabs, cached tables and views, databases and connections in that order', () => {
    const items = buildQuickOpenItems({
      tabs: [{ id: 'query-1', title: 'Query 1', connectionId: 1, database: 'shop' }],
      connections,
      tables: {
        '1:shop': { at: 0, value: { tables: [{ name: 'orders', comment: 'all orders' }], views: [{ name: 'v_sales', comment: '' }] } },
        // a connection that is not visible contributes nothing
        '9:x': { at: 0, value: { tables: [{ name: 'hidden' }], views: [] } },
      },
      databases: { 1: { at: 0, value: ['shop'] } },
    })
    expect(items.map((i) => i.id)).toEqual(['tab:query-1', 'table:1:shop:orders', 'view:1:shop:v_sales', 'db:1:shop', 'conn:1', 'conn:2'])
    expect(items[0].subtitle).toBe('prod-db / shop')
    expect(items[1].subtitle).toBe('prod-db / shop — all orders')
    expect(items[4].subtitle).toBe('mysql · 10.0.0.1 · core')
  })

  it('matches every word and ranks titles that start with the query first', () => {
    const items = ['user_orders', 'orders', 'orders_archive', 'customers'].map((name) => ({
      id: name,
      kind: 'Table',
      title: name,
      searchText: `${name} shop prod-db`,
    }))
    expect(searchQuickOpen(items, 'orders').map((i) => i.title)).toEqual(['orders', 'orders_archive', 'user_orders'])
    expect(searchQuickOpen(items, ' ORDERS  archive ').map((i) => i.title)).toEqual(['orders_archive'])
    expect(searchQuickOpen(items, 'orders nothing')).toEqual([])
  })

  it('shows 60 items without a query and at most 80 matches', () => {
    const items = Array.from({ length: 100 }, (_, i) => ({ id: String(i), kind: 'Table', title: `t${i}`, searchText: `t${i} x` }))
    expect(searchQuickOpen(items, '')).toHaveLength(60)
    expect(searchQuickOpen(items, 'x')).toHaveLength(80)
  })

  it('quotes table names in the query it opens', () => {
    expect(selectStarSql('we`ird')).toBe('SELECT * FROM `we``ird` LIMIT 100;\n')
  })

  it('toggles on Ctrl/Cmd+K only', () => {
    expect(isQuickOpenKey({ ctrlKey: true, key: 'k' })).toBe(true)
    expect(isQuickOpenKey({ metaKey: true, key: 'K' })).toBe(true)
    expect(isQuickOpenKey({ ctrlKey: true, shiftKey: true, key: 'K' })).toBe(false)
    expect(isQuickOpenKey({ ctrlKey: true, altKey: true, key: 'k' })).toBe(false)
  })
})

describe('activity labels', () => {
  it('name the 58 known actions and the five categories from the tables', () => {
    expect(KNOWN_ACTIONS).toHaveLength(58)
    for (const a of KNOWN_ACTIONS) expect(messages['en-US'], a).toHaveProperty([`activity.act.${a}`])
    for (const c of KNOWN_CATEGORIES) expect(messages['en-US'], c).toHaveProperty([`activity.cat.${c}`])
  })
})
