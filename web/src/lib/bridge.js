// The page's only way to the back end. Both transports take the same request: POST
// /ipc/<command> at the page's origin, the arguments as a JSON object in the body.
//   200: the body is the command's JSON result (null included);
//   400: the body is the rejection, a JSON string; the call rejects with that string;
//   anything else (403 without a valid token, 413, a lost connection): the call rejects with a
//   text that names the status.
// The command name is percent-encoded into the path ("plugin:sql|load" travels as
// "plugin%3Asql%7Cload"); the server decodes it.
//
// voluk-server puts a per-run token into the page's URL (?token=...); the page keeps it in
// sessionStorage, so a reload of the bare root still works, and sends it as X-Voluk-Token.
// The desktop window serves the page without a token and needs none.
//
// Plugin commands the page sends, with their arguments and answers:
//   plugin:sql|load            {db: "sqlite:commands.db"}            -> the name to use (text)
//   plugin:sql|select          {db: <loaded name>, query, values: []} -> [{column: value, ...}]
//   plugin:dialog|save         {options: {defaultPath: "Means.csv",
//                                 filters: [{name: "CSV", extensions: ["csv"]}]}}
//                                                                     -> path (text) or null
//   plugin:fs|write_text_file  {path, contents}                       -> null
// In a plain browser (the page came with a token) there is no native dialog: `save` answers
// the proposed file name and `writeTextFile` hands the text to the browser as a download.

const TOKEN_KEY = 'voluk-token';

function storage() {
  try {
    return globalThis.sessionStorage ?? null;
  } catch {
    return null;
  }
}

/** The bridge token of this session, or null in the desktop window. */
export function token() {
  const store = storage();
  const fromUrl = globalThis.location
    ? new URLSearchParams(globalThis.location.search).get('token')
    : null;
  if (fromUrl) {
    store?.setItem(TOKEN_KEY, fromUrl);
    return fromUrl;
  }
  return store?.getItem(TOKEN_KEY) ?? null;
}

/** True when the page runs in a browser tab served by voluk-server. */
export function inBrowser() {
  return token() !== null;
}

/**
 * Calls a command by name; resolves with its JSON result or rejects with its text.
 * @param {string} command
 * @param {Record<string, unknown>} [args]
 */
export async function invoke(command, args = {}) {
  const headers = { 'Content-Type': 'application/json' };
  const t = token();
  if (t !== null) headers['X-Voluk-Token'] = t;
  let response;
  try {
    response = await fetch(`/ipc/${encodeURIComponent(command)}`, {
      method: 'POST',
      headers,
      body: JSON.stringify(args)
    });
  } catch (e) {
    throw `${command}: ${e}`;
  }
  const text = await response.text();
  if (response.status === 200) return text === '' ? null : JSON.parse(text);
  if (response.status === 400) {
    let rejection;
    try {
      rejection = JSON.parse(text);
    } catch {
      rejection = text;
    }
    throw rejection;
  }
  throw `${command}: HTTP ${response.status} ${text}`;
}

/** The SQL plugin's database handle. */
export class Database {
  /** @param {string} path */
  constructor(path) {
    this.path = path;
  }

  /** @param {string} db */
  static async load(db) {
    return new Database(await invoke('plugin:sql|load', { db }));
  }

  /**
   * @param {string} query
   * @param {unknown[]} [values]
   */
  async select(query, values = []) {
    return invoke('plugin:sql|select', { db: this.path, query, values });
  }
}

/**
 * The save dialog; resolves with the chosen path, or null when the user cancels.
 * @param {{defaultPath?: string, filters?: {name: string, extensions: string[]}[]}} options
 */
export async function save(options) {
  if (inBrowser()) return options.defaultPath ?? null;
  return invoke('plugin:dialog|save', { options });
}

/**
 * Writes a text file (UTF-8), replacing what was there.
 * @param {string} path
 * @param {string} contents
 */
export async function writeTextFile(path, contents) {
  if (inBrowser()) {
    download(path, contents);
    return;
  }
  await invoke('plugin:fs|write_text_file', { path, contents });
}

function download(name, contents) {
  const url = URL.createObjectURL(new Blob([contents], { type: 'text/csv;charset=utf-8' }));
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  // The browser reads the blob after the click returns; let it go a little later.
  setTimeout(() => URL.revokeObjectURL(url), 10000);
}
