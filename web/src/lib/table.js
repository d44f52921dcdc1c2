// Table data for the result tables and their CSV text.

/**
 * Turns a map of column label -> values into column names (sorted, locale-aware) and rows.
 * The row count is that of the longest column; a shorter column leaves its cells of the later
 * rows undefined, so no value of any column is dropped.
 * @param {Record<string, (number|null)[]> | null | undefined} map
 * @returns {{headers: string[], rows: (number|null|undefined)[][]}}
 */
export function toTable(map) {
  if (map === null || map === undefined) return { headers: [], rows: [] };
  const headers = Object.keys(map).sort((a, b) => a.localeCompare(b));
  if (headers.length === 0) return { headers: [], rows: [] };
  const n = Math.max(...headers.map((h) => map[h]?.length ?? 0));
  const rows = [];
  for (let i = 0; i < n; i++) rows.push(headers.map((h) => map[h]?.[i]));
  return { headers, rows };
}

/**
 * A table cell: four digits after the point, rounded on the exact double, halves away from
 * zero; -0 reads 0.0000; magnitudes from 1e21 on in the default number text. A missing or
 * null value shows nothing.
 * @param {unknown} x
 */
export function cellText(x) {
  if (typeof x !== 'number') return '';
  return x.toFixed(4);
}

/** A CSV field: the shortest text that reads back as the number; empty for null or missing. */
function csvField(x) {
  if (x === null || x === undefined) return '';
  return String(x);
}

/**
 * The CSV file: header line, then one line per row, LF between lines, none at the end, no
 * quoting.
 * @param {string[]} headers
 * @param {unknown[][]} rows
 */
export function csvText(headers, rows) {
  const header = headers.join(',');
  const lines = rows.map((row) => row.map(csvField).join(','));
  return header + '\n' + lines.join('\n');
}
