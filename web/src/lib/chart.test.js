// Tests of the chart option preparation, tick labels and error bars.
import { describe, expect, test } from 'vitest';
import { formatTick, prepareOptions, renderErrorBars } from './chart.js';

describe('formatTick', () => {
  test.each([
    [1500, '1.50e+3'],
    [0, '0.00e+0'],
    [0.000123, '1.23e-4'],
    [-0.5, '-5.00e-1'],
    [10, '1.00e+1'],
    [12345678901, '1.23e+10']
  ])('%s -> %s', (v, text) => {
    expect(formatTick(v)).toBe(text);
  });
});

describe('prepareOptions', () => {
  test('null passes through', () => {
    expect(prepareOptions(null)).toBeNull();
  });

  test('names the renderer and formats every y axis, keeping other keys', () => {
    const options = {
      renderItem: 'xy_graph_render_function',
      xAxis: [{ type: 'category' }],
      yAxis: [{ type: 'value', name: 'mV' }, { type: 'log', axisLabel: { color: 'red' } }],
      series: []
    };
    const out = prepareOptions(options);
    expect(out).toBe(options);
    expect(out.renderItem).toBe(renderErrorBars);
    expect(out.xAxis).toEqual([{ type: 'category' }]);
    expect(out.yAxis[0].name).toBe('mV');
    expect(out.yAxis[1].axisLabel.color).toBe('red');
    for (const axis of out.yAxis) expect(axis.axisLabel.formatter(1500)).toBe('1.50e+3');
  });

  test('other renderItem values and a missing yAxis stay', () => {
    const options = { renderItem: null, series: [] };
    expect(prepareOptions(options)).toEqual({ renderItem: null, series: [] });
    const named = { renderItem: 'something_else', yAxis: { type: 'value' } };
    expect(prepareOptions(named)).toEqual({ renderItem: 'something_else', yAxis: { type: 'value' } });
  });
});

describe('renderErrorBars', () => {
  // A grid where category i sits at x = 100 + 50 i and value v at y = 500 - v.
  const api = (item) => ({
    value: (d) => item[d],
    coord: ([i, v]) => [100 + 50 * i, 500 - v],
    visual: (k) => (k === 'color' ? '#abc' : undefined)
  });

  test.each([
    [0, -15],
    [1, 15],
    [2, 45]
  ])('series %i is drawn %i px from the category centre', (seriesIndex, offset) => {
    const g = renderErrorBars({ seriesIndex, dataIndex: 2 }, api([10, 7, 13]));
    const x = 200 + offset;
    expect(g).toEqual({
      type: 'group',
      children: [
        {
          type: 'line',
          shape: { x1: x, y1: 493, x2: x, y2: 487 },
          style: { stroke: '#abc', lineWidth: 1 }
        },
        { type: 'circle', shape: { cx: x, cy: 490, r: 4 }, style: { fill: '#abc' } }
      ]
    });
  });

  test('a zero deviation gives a bar of length zero at the mean', () => {
    const [line, dot] = renderErrorBars({ seriesIndex: 0, dataIndex: 0 }, api([5, 5, 5])).children;
    expect(line.shape.y1).toBe(line.shape.y2);
    expect(dot.shape.cy).toBe(line.shape.y1);
  });
});
