// Tests of the chart option preparation, tick labels and error bars.
import { describe, expect, test } from 'vitest';
import * as echarts from 'echarts';
import { drawingOptions, formatTick, prepareOptions, renderErrorBars, shareSeriesData } from './chart.js';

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

// Charts of the shapes the back end sends, drawn by the chart library without a page (SVG,
// server-side): the same picture whether the series' data is handed over or copied.
describe('the options handed to the chart', () => {
  const line = (xAxisIndex, n, phase) => ({
    type: 'line',
    xAxisIndex,
    yAxisIndex: xAxisIndex,
    symbol: 'none',
    lineStyle: { width: 1 },
    large: true,
    largeThreshold: 2000,
    progressive: 5000,
    progressiveThreshold: 10000,
    data: Array.from({ length: n }, (_, i) => [i / 1000, Math.sin(i / 50 + phase)])
  });
  const slider = (id, extra) => ({ id, type: 'slider', filterMode: 'none', ...extra });
  const cases = [
    {
      name: 'recording, two grids, X and Y sliders',
      options: () => ({
        animation: false,
        grid: [{ bottom: '55%' }, { top: '55%' }],
        xAxis: [0, 1].map((g) => ({ type: 'value', gridIndex: g, min: 0, max: 3 })),
        yAxis: [0, 1].map((g) => ({ type: 'value', gridIndex: g })),
        dataZoom: [slider('dataZoomX', { xAxisIndex: [0, 1], startValue: 0.5, endValue: 2.5 }), slider('topZoomY', { yAxisIndex: [0] })],
        toolbox: { feature: { dataZoom: { yAxisIndex: '' }, restore: {}, saveAsImage: {} } },
        series: [line(0, 3000, 0), line(0, 3000, 1), line(1, 3000, 2)]
      })
    },
    {
      name: 'histogram on a category axis',
      options: () => ({
        animation: false,
        xAxis: { type: 'category', data: ['a', 'b', 'c'] },
        yAxis: { type: 'value' },
        series: { type: 'bar', data: [3, 1, 2] }
      })
    },
    {
      name: 'large histogram of sweeps, one bar series per sweep',
      options: () => ({
        animation: false,
        tooltip: { formatter: '{b}: {c}' },
        xAxis: [{ type: 'category', data: Array.from({ length: 3000 }, (_, i) => -100 + 0.05 * i + 0.025) }],
        yAxis: [{ type: 'value' }],
        series: [0, 1, 2].map((k) => ({
          type: 'bar',
          symbol: 'none',
          large: true,
          largeThreshold: 2000,
          progressive: 5000,
          progressiveThreshold: 10000,
          data: Array.from({ length: 3000 }, (_, i) => Math.round(50 + 40 * Math.sin(i / 100 + k)))
        }))
      })
    },
    {
      name: 'XY graph of error bars, renderer at the top level',
      options: () =>
        prepareOptions({
          animation: false,
          renderItem: 'xy_graph_render_function',
          xAxis: [{ type: 'category', data: ['1', '2'] }],
          yAxis: [{ type: 'value' }],
          series: [0, 1].map((k) => ({ type: 'custom', data: [[k, k - 1, k + 1], [2 * k, 2 * k - 1, 2 * k + 1]] }))
        })
    },
    {
      name: 'a line that shows its points, beside one that does not',
      options: () => ({
        animation: false,
        xAxis: { type: 'value' },
        yAxis: { type: 'value' },
        series: [
          { ...line(0, 40, 0), symbol: 'circle' },
          { ...line(0, 40, 1), symbol: 'none' }
        ]
      })
    },
    {
      name: 'lines with gaps in their points, and one told to show the symbols it has none of',
      options: () => {
        const gap = (s) => ({ ...s, data: s.data.map(([x, y], i) => [x, i % 97 < 5 ? null : y]) });
        return {
          animation: false,
          xAxis: { type: 'value' },
          yAxis: { type: 'value' },
          series: [gap(line(0, 600, 0)), { ...gap(line(0, 600, 1)), showSymbol: true }]
        };
      }
    },
    {
      name: 'one series given alone, not in a list',
      options: () => ({ animation: false, xAxis: { type: 'value' }, yAxis: { type: 'value' }, series: line(0, 500, 0) })
    },
    {
      name: 'series without data, and none at all',
      options: () => ({ animation: false, xAxis: {}, yAxis: {}, series: [{ type: 'line', data: null }, null] })
    }
  ];

  // The SVG text with the renderer's per-instance ids (zr3-cls-12, zr3-c0) numbered by first use.
  const svgOf = (chart) => {
    const ids = new Map();
    return chart.renderToSVGString().replace(/zr\d+-[a-z]*-?\d+/g, (id) => {
      if (!ids.has(id)) ids.set(id, `id${ids.size}`);
      return ids.get(id);
    });
  };
  const draw = (options) => {
    const chart = echarts.init(null, null, { renderer: 'svg', ssr: true, width: 800, height: 500 });
    chart.setOption(options, true);
    return { chart, svg: svgOf(chart) };
  };

  test.each(cases)('$name: the same chart, drawn from the data it was given', ({ options }) => {
    const copied = draw(options());
    const given = options();
    const shared = draw(shareSeriesData(given));
    expect(shared.svg).toBe(copied.svg);
    const series = [given.series].flat().filter((s) => Array.isArray(s?.data));
    // The chart's model is internal to ECharts; it holds the data each series was drawn from.
    const model = /** @type {any} */ (shared.chart).getModel();
    series.forEach((s, i) => expect(model.getSeriesByIndex(i).option.data).toBe(s.data));
    expect(JSON.parse(JSON.stringify(given))).toEqual(JSON.parse(JSON.stringify(options())));
    copied.chart.dispose();
    shared.chart.dispose();
  });

  test('a second chart from the same answer draws the same (a restore after a zoom)', () => {
    const options = shareSeriesData(cases[0].options());
    const first = draw(options);
    first.chart.dispatchAction({ type: 'dataZoom', dataZoomId: 'dataZoomX', start: 10, end: 20 });
    first.chart.setOption(options, true);
    expect(svgOf(first.chart)).toBe(draw(cases[0].options()).svg);
    first.chart.dispose();
  });

  test('null and options without series pass through', () => {
    expect(shareSeriesData(null)).toBeNull();
    expect(shareSeriesData({ xAxis: {} })).toEqual({ xAxis: {} });
  });

  test.each(cases)('$name: the same chart from the options the view hands over', ({ options }) => {
    const plain = draw(options());
    const given = options();
    const handed = draw(drawingOptions(given));
    expect(handed.svg).toBe(plain.svg);
    // The options as they came are left as they were (the page logs and keeps them).
    expect(JSON.parse(JSON.stringify(given))).toEqual(JSON.parse(JSON.stringify(options())));
    plain.chart.dispose();
    handed.chart.dispose();
  });

  test('the bars of a large histogram keep their ids, names and values', () => {
    const histogram = cases.find((c) => c.name.startsWith('large histogram')).options;
    const plain = draw(histogram()).chart;
    const handed = draw(drawingOptions(histogram())).chart;
    const items = (chart) =>
      [0, 2].flatMap((k) => {
        const series = /** @type {any} */ (chart).getModel().getSeriesByIndex(k);
        const data = series.getData();
        return [0, 1234, 2999].map((i) => {
          const { name, value, dataIndex } = series.getDataParams(i);
          return { id: data.getId(i), name, value, dataIndex };
        });
      });
    expect(items(handed)).toEqual(items(plain));
    const given = histogram();
    expect(items(handed)[4]).toMatchObject({
      name: String(given.xAxis[0].data[1234]),
      value: given.series[2].data[1234]
    });
    plain.dispose();
    handed.dispose();
  });

  test('the points of lines without symbols are handed over as they came, not copied', () => {
    const given = cases[0].options();
    const handed = drawingOptions(given);
    const rows = [handed.dataset].flat().map((d) => d.source);
    expect(rows).toHaveLength(given.series.length);
    given.series.forEach((s, i) => expect(rows[i]).toBe(s.data));
  });

  test('null and options without series pass through the view', () => {
    expect(drawingOptions(null)).toBeNull();
    expect(drawingOptions({ xAxis: {} })).toEqual({ xAxis: {} });
  });
});
