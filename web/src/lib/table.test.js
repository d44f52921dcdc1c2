// Tests of the result tables' cells and CSV text.
import { describe, expect, test } from 'vitest';
import { cellText, csvText, toTable } from './table.js';

describe('toTable', () => {
  test.each([
    ['null', null],
    ['missing', undefined],
    ['no keys', {}]
  ])('%s map gives empty lists', (_, map) => {
    expect(toTable(map)).toEqual({ headers: [], rows: [] });
  });

  test('columns sorted by locale comparison, not numerically; rows by position', () => {
    const t = toTable({ 'mV sweep 2': [3, 4], 'mV sweep 10': [5, 6], 'mV sweep 1': [1, 2] });
    expect(t.headers).toEqual(['mV sweep 1', 'mV sweep 10', 'mV sweep 2']);
    expect(t.rows).toEqual([
      [1, 5, 3],
      [2, 6, 4]
    ]);
  });

  test('rows come from the longest column; shorter columns leave cells empty', () => {
    // The first sorted column is the short one: its missing rows must not drop the others.
    const t = toTable({ mV: [1], pA: [10, 20, 30] });
    expect(t.headers).toEqual(['mV', 'pA']);
    expect(t.rows).toEqual([
      [1, 10],
      [undefined, 20],
      [undefined, 30]
    ]);
    expect(csvText(t.headers, t.rows)).toBe('mV,pA\n1,10\n,20\n,30');
  });

  test('null values stay null', () => {
    expect(toTable({ mV: [null, 2] }).rows).toEqual([[null], [2]]);
  });
});

describe('csvText', () => {
  test.each([
    ['no columns, no rows', [], [], '\n'],
    ['columns, no rows', ['mV', 'pA'], [], 'mV,pA\n'],
    ['two rows', ['mV', 'pA'], [[1.5, 2], [0.1, -3]], 'mV,pA\n1.5,2\n0.1,-3'],
    [
      'shortest number texts',
      ['x'],
      [[123456.789], [1e-7], [1e21], [2], [-0], [1e20], [0.000001], [1.5e-7]],
      'x\n123456.789\n1e-7\n1e+21\n2\n0\n100000000000000000000\n0.000001\n1.5e-7'
    ],
    ['null and missing are empty fields', ['a', 'b'], [[null, undefined]], 'a,b\n,'],
    ['names unquoted, non-ASCII kept', ['µV', 'a,b'], [[1, 2]], 'µV,a,b\n1,2']
  ])('%s', (_, headers, rows, text) => {
    expect(csvText(headers, rows)).toBe(text);
    expect(csvText(headers, rows)).not.toContain('\r');
  });
});

describe('cellText', () => {
  test.each([
    [1.5, '1.5000'],
    [2, '2.0000'],
    [-3, '-3.0000'],
    [123456.789, '123456.7890'],
    [1e-7, '0.0000'],
    [0.03125, '0.0313'],
    [-0.00001, '-0.0000'],
    [-0, '0.0000'],
    [0.5, '0.5000'],
    [1e21, '1e+21'],
    [null, ''],
    [undefined, '']
  ])('%s shows %s', (x, text) => {
    expect(cellText(x)).toBe(text);
  });
});
