#pragma once
// The plugins the page uses, and only the commands it calls. Call shapes (JSON arguments):
//   plugin:sql|load             {"db": "sqlite:commands.db"}          -> "sqlite:commands.db"
//   plugin:sql|select           {"db": name, "query": text, "values": [..]}
//                                                                     -> [{column: value, ...}]
//   plugin:dialog|save          {"options": {"defaultPath": "Means.csv",
//                                "filters": [{"name": "CSV", "extensions": ["csv"]}]}}
//                                                                     -> path text or null
//   plugin:fs|write_text_file   {"path": path, "contents": text}     -> null
// Declarations only: a caller that registers or calls a plugin has shell/app.hpp already.

namespace shell {

struct Plugin;

// Read-only access to SQLite files in the per-user data folder: a name "sqlite:<file>" is
// opened read-only (never created, only a regular file, never blocking) and only one
// statement that reads runs per query; an authorizer refuses everything else. Names that
// resolve to one file share one connection, and at most 8 files are open. An answer of
// more than 100,000 rows or 16 MiB, or a query running longer than 2 s, is a rejection.
Plugin sql_plugin();
// Writes text files, but only to paths that the save dialog returned in this run.
Plugin fs_plugin();
// The save dialog of the running transport (App::set_save_dialog).
Plugin dialog_plugin();

}  // namespace shell
