// The open list: which returns list the saves of the day keep rewriting
// (OpenListState, data/open_report.json beside the executable), and the save
// itself, which picks the file, writes the list and moves the state on.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "common/json.h"
#include "common/time.h"
#include "returns/list_file.h"

namespace kv {

// Held by every save of a returns list, from reading the state to writing
// it. Whoever removes a list takes it too, so that no save lands between
// its last look at the list and the removal.
std::mutex& list_save_lock();

// APP_DIR/data/open_report.json: beside the executable whatever DATA_DIR says.
std::filesystem::path open_state_path();

// The state file's text: one line, no line end, ", " and ": " separators and
// every character outside ASCII as a \u escape (surrogate pairs beyond the
// basic plane), the form older copies of the program read and write.
std::string open_state_text(const Json& state);

// The OpenListState ({"filename": ..., "status": "abierto"|"cerrado"}), or
// an empty object when the file is missing, unreadable, not JSON or not a
// JSON object.
Json _open_state();

// The state as the save reads it: `unreadable` tells a file that exists but
// cannot be read as a JSON object (with `problem` in words) from a missing
// one; both give an empty `state`.
struct OpenStateRead {
  Json state = Json::object();
  bool unreadable = false;
  std::string problem;
  std::string text;  // the file's text when it was read as a state; else ""
};
OpenStateRead read_open_state();

// Renames a state file that cannot be read to open_report.json.ilegible-<stamp>
// beside it (never deletes it: it may name the list that was open), logs a
// warning and returns the sentence the save answers with. Throws when the
// rename fails.
std::string keep_unreadable_state_aside(const std::string& problem, TimePoint now);

// The version of a stored list: an opaque text that changes with every
// write of the file (its content, and the identity and time of the write,
// since every write replaces the file). "" for a list that does not exist.
// A save based on another version than the current one is refused. A stat
// of the file when this server already knows the version of the write it
// holds (it saved or read it since it last changed); the file is read and
// hashed only otherwise.
std::string list_version(const std::filesystem::path& file);

// The bytes of a list file and their version, read in one go, so that the
// orders a reader gets and the version it bases its next save on always
// belong together (the version known for the write the file holds, or
// hashed from the bytes read). Nothing when the file does not exist; throws
// when it exists but cannot be read.
struct ListSnapshot {
  std::string bytes;
  std::string version;
};
std::optional<ListSnapshot> list_snapshot(const std::filesystem::path& file);

// Replaces the state file with `state` atomically, creating its folder.
// Throws on file-system failures.
void _save_open_state(const Json& state);

// The name a save without a usable requested name and without an open list
// begins: csv_filename(now), or with "-2", "-3", ... before ".csv" while
// that name is taken in `folder`. The name is claimed by writing the list of
// `orders` under it in one step, so that two lists begun in the same minute
// never share it and a crash never leaves an empty list behind. Throws on a
// bad order (nothing written) and on file-system failures.
std::string claim_new_list_name(const std::filesystem::path& folder, TimePoint now,
                                const Json& orders = Json::array());
std::string claim_new_list_name(const std::filesystem::path& folder, TimePoint now,
                                const std::vector<ReturnOrder>& orders);

// The name the save takes from the request's `filename`: trimmed, reduced to
// its last path component, and kept only when it has the list form; else "".
std::string requested_list_name(const Json& filename);
std::string requested_list_name(const ListValue& filename);

// Saves `orders` (a non-empty array of ReturnOrder) into the export folder:
// to the requested list, else the open list, else a new one; and records
// the list as open, or closed when `close` is truthy. Reading the state,
// writing the list and writing the state happen under one process-wide lock,
// so concurrent saves never interleave. The list and the state change both
// or neither: when the state changes, the list's new content is written
// beside it first and put in place only once the state is written; a state
// that already says what the save would write is left as it is. Returns the
// answer of the save route ({"status", "filename", "path", "summary"}).
// Throws on a bad order (nothing written) and on file-system failures
// (nothing changed).
Json save_orders(const Json& orders, const Json& filename, const Json& close, TimePoint now);
Json save_orders(const std::vector<ReturnOrder>& orders, const ListValue& filename,
                 const ListValue& close, TimePoint now);

// save_orders for a save that says which version of the list it replaces
// (`version` not null): when the list the save would write (the requested
// one, else the open one, else a new one, whose version is "") is at another
// version, nothing is written and `stale` is set, with `refusal` holding
// the JSON text of the answer with the list as it is ({"error", "filename",
// "status", "version", "orders"}). A null `version` saves as save_orders
// does. Either answer carries the version of the list after the save, and a
// saved one "aviso" when the state file could not be read and was put aside.
//
// Many stations save into one desk list, so a versioned save that names a
// stored list other than the open one (the open list changed under the
// page, or it was closed) is refused the same way unless `chosen` is truthy
// (the operator asked for that list: opened it from the history, loaded it
// from a file, or chose to reopen it): the answer then also carries
// "lista_abierta", the open list as it is ({"filename", "version", "orders"},
// or null when no list is open), so the page can offer both. A save without
// a version, a save to a name not stored yet and a save while the state
// names no list are never refused for this. Only the check and the write
// hold the lock: a refusal takes the bytes of the lists it answers under it
// and builds its answer after. Before it builds the orders of a list,
// `allowance` is told all the answer then holds (it may throw to refuse the
// request instead).
struct SaveOutcome {
  bool stale = false;
  Json answer;          // the saved list's answer
  std::string refusal;  // a refusal's answer, as JSON text
};
SaveOutcome save_orders_if_current(const std::vector<ReturnOrder>& orders, const ListValue& filename,
                                   const ListValue& close, const ListValue& version, TimePoint now,
                                   const ListValue& chosen = ListValue{},
                                   const std::function<void(size_t)>& allowance = {});

// The desk's open list as the state names it, read under the save lock so
// that the name and the version belong together: {"filename": the name or
// "", "status": "abierto", "cerrado" or "", "version": the version of that
// list file (list_version), "" when it does not exist, "anteriores": the
// last few lists the state named before, newest first, each as it was left
// ({"filename", "status"}; a list named again is not among them)}. Stations
// poll it to follow the desk; as a rule it reads the state and stats the
// list.
Json open_list_now();

}  // namespace kv
