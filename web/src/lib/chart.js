// Preparing chart options from the back end for drawing.
import { setAsPrimitive } from 'zrender/lib/core/util.js';

/** A y-axis tick: two decimals in exponential notation (1500 -> 1.50e+3). */
export function formatTick(value) {
  return Number(value).toExponential(2);
}

/**
 * Renderer of the error-bar series of an XY graph: a vertical bar from mean - std to
 * mean + std with a dot at the mean; series k sits (k - 0.5) * 30 px right of the category.
 */
export function renderErrorBars(params, api) {
  const offset = (params.seriesIndex - 0.5) * 30;
  const i = params.dataIndex;
  const mid = api.value(0);
  const low = api.value(1);
  const high = api.value(2);
  const atMid = api.coord([i, mid]);
  const x = atMid[0] + offset;
  const yMid = atMid[1];
  const yLow = api.coord([i, low])[1];
  const yHigh = api.coord([i, high])[1];
  const color = api.visual('color');
  return {
    type: 'group',
    children: [
      {
        type: 'line',
        shape: { x1: x, y1: yLow, x2: x, y2: yHigh },
        style: { stroke: color, lineWidth: 1 }
      },
      { type: 'circle', shape: { cx: x, cy: yMid, r: 4 }, style: { fill: color } }
    ]
  };
}

/**
 * Puts the error-bar renderer in place of its name and the exponential tick labels on every
 * y axis; changes the options in place and returns them. Null passes through.
 */
export function prepareOptions(options) {
  if (options === null || options === undefined) return options;
  if (options.renderItem === 'xy_graph_render_function') options.renderItem = renderErrorBars;
  if (Array.isArray(options.yAxis)) {
    options.yAxis = options.yAxis.map((axis) => ({
      ...axis,
      axisLabel: { ...(axis?.axisLabel ?? {}), formatter: formatTick }
    }));
  }
  return options;
}

/**
 * Lets the chart library take every series' data as it is: it deep-copies the options it is
 * given, element by element, and a chart's data (thousands of [x, y] pairs per series, parsed
 * from the answer and never written again) is most of them. The copy is kept for everything
 * else. Returns the options.
 */
export function shareSeriesData(options) {
  const series = Array.isArray(options?.series) ? options.series : [options?.series];
  for (const s of series) if (Array.isArray(s?.data)) setAsPrimitive(s.data);
  return options;
}

/**
 * What the view hands to the chart for options: their series' data shared (above), every
 * series whose symbol is "none" told to show no symbols, the points of those series handed
 * over as datasets, and large bar series over categories told where their ids come from
 * (idsFromCategories below). The options themselves stay as they came. Null passes through.
 *
 * showSymbol: the chart draws no symbols either way, but unless told, the line chart still
 * diffs a symbol slot for every point: half of setOption's time for a chart of a million
 * points.
 *
 * Datasets: the chart's option preprocessing walks every item of a series' own data looking
 * for styles of old option versions, a call per point; a dataset's rows are read only into
 * the series' store, as series data are. Only lines without symbols move, so that no point
 * has an element of its own (a tooltip, a label) that could tell the two apart.
 */
export function drawingOptions(options) {
  if (options === null || options === undefined) return options;
  shareSeriesData(options);
  const categories = categoryXAxes(options);
  const prepare = (s) => idsFromCategories(hideSymbols(s), categories);
  const { series } = options;
  if (Array.isArray(series)) return asDatasets({ ...options, series: series.map(prepare) });
  if (series && typeof series === 'object') return asDatasets({ ...options, series: prepare(series) });
  return options;
}

function hideSymbols(s) {
  return s?.symbol === 'none' && s.showSymbol === undefined ? { ...s, showSymbol: false } : s;
}

/** Per x axis of the options (by index), whether it is a category axis. */
function categoryXAxes(options) {
  return [options.xAxis].flat().map((axis) => axis?.type === 'category');
}

/**
 * Ids of the bars of a large bar series over a category x axis, taken from its categories.
 *
 * The chart gives every item an id when the series' data are set, made from the item's name
 * (its category's text) and a per-series count of that name: a text conversion and a lookup
 * in a table of every category, per bar, which is most of setOption's time for a histogram of
 * a million bins over a dozen sweeps. Told that the category dimension is the id, it reads an
 * id only when asked. A large series draws every bar as one path and never asks; its bars,
 * names and values stay as they were.
 */
function idsFromCategories(s, categories) {
  const large =
    s?.type === 'bar' &&
    s.large === true &&
    s.encode === undefined &&
    s.datasetIndex === undefined &&
    categories[s.xAxisIndex ?? 0] === true &&
    Array.isArray(s.data) &&
    s.data.length >= (s.largeThreshold ?? 400) &&
    s.data.every((v) => typeof v === 'number');
  return large ? { ...s, encode: { itemId: 0 } } : s;
}

/** A series whose points can be read from a dataset with the same result. */
function pointsOnly(s) {
  return (
    s?.type === 'line' &&
    s.showSymbol === false &&
    s.datasetIndex === undefined &&
    Array.isArray(s.data) &&
    s.data.every(Array.isArray)
  );
}

/** Moves the points of the series that pointsOnly accepts into datasets of their own. */
function asDatasets(options) {
  if (options.dataset !== undefined && options.dataset !== null) return options;
  const dataset = [];
  const move = (s) => {
    if (!pointsOnly(s)) return s;
    const { data, ...rest } = s;
    dataset.push({ source: data });
    return { ...rest, datasetIndex: dataset.length - 1 };
  };
  const series = Array.isArray(options.series) ? options.series.map(move) : move(options.series);
  return dataset.length === 0 ? options : { ...options, series, dataset };
}

/**
 * Releases a chart. The renderer paints a large chart over many frames and its next frame is
 * already booked when the chart goes away (a new evaluation removes the view at once); that
 * frame would paint into the released layers and throw. Painting the chart empty first ends
 * the booked paint, so nothing runs after the release.
 */
export function releaseChart(chart) {
  const zr = chart.getZr();
  zr.clear();
  zr.refreshImmediately();
  chart.dispose();
}
