import { describe, expect, it } from 'vitest'
import { findBody, hashValueOf, isValidTtl, pageOf, prevSkip, rangeText, renameTarget, shellQueryText } from '../src/browsers/logic'

describe('redis key panel', () => {
  it('a hash sends trimmed non-blank fields, the later row winning', () => {
    expect(hashValueOf([{ field: 'a', value: '1' }, { field: ' ', value: '2' }, { field: ' a ', value: '3' }])).toEqual({ a: '3' })
  })
  it('renaming to the same name with blanks around, or to blank, does nothing', () => {
    expect(renameTarget('k', '  k  ')).toBe(null)
    expect(renameTarget('k', '   ')).toBe(null)
    expect(renameTarget('k', ' k2 ')).toBe('k2')
  })
  it('the TTL prompt takes whole numbers from -1', () => {
    expect(['1.5', '-2', 'x', ''].map(isValidTtl)).toEqual([false, false, false, false])
    expect(['-1', '0', '120'].map(isValidTtl)).toEqual([true, true, true])
  })
})

describe('mongo collection panel', () => {
  it('asks for one row more than the page to know of a next page', () => {
    expect(findBody({ database: 'd', collection: 'c', filter: '  ', sort: ' {a:1} ', pageSize: 50, skip: 0 })).toEqual({
      database: 'd', collection: 'c', filter: '{}', sort: '{a:1}', limit: 51, skip: 0,
    })
    const rows = (n) => Array.from({ length: n }, (_, i) => [i])
    const full = pageOf({ columns: ['x'], rows: rows(51), duration: 4 }, 50)
    expect([full.hasNext, full.result.rowCount, full.result.duration]).toEqual([true, 50, 4])
    const last = pageOf({ columns: ['x'], rows: rows(50) }, 50)
    expect([last.hasNext, last.result.rowCount, last.result.duration]).toEqual([false, 50, 0])
  })
  it('prev does not go below 0; the range text', () => {
    expect(prevSkip(30, 50)).toBe(0)
    expect(prevSkip(100, 50)).toBe(50)
    expect(rangeText(50, 20, 7)).toBe('51–70 · 7ms')
    expect(rangeText(0, 0, 3)).toBe('0 · 3ms')
  })
  it('shell query writes the collection as a JSON string', () => {
    expect(shellQueryText('we"ird', '', '', 50)).toBe('db.getCollection("we\\"ird").find({}).limit(50)')
    expect(shellQueryText('c', '{a:1}', '{b:-1}', 10)).toBe('db.getCollection("c").find({a:1}).sort({b:-1}).limit(10)')
  })
})
