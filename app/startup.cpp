#include "app/startup.h"

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <system_error>
#include <thread>
#include <vector>

#include "common/files.h"
#include "common/log.h"
#include "common/text.h"
#include "app/routes.h"
#include "config/settings.h"
#include "web/frame.h"
#include "web/server.h"
#include "platform/platform.h"

namespace kv {

namespace fs = std::filesystem;

bool _network_ready() {
  std::error_code ec;
  return fs::exists(platform::network_root(), ec);
}

void _fail_network() {
  platform::show_error_message(kNetworkFailureText, kNetworkFailureTitle);
  std::exit(1);
}

ShareSettings _ensure_runtime_secrets() {
  ShareSettings share = _load_network_db_credentials(platform::network_root());
  if (share.empty()) _fail_network();
  return share;
}

void _debug(const std::string& message) {
  try {
    bool present = false;
    const std::string target = platform::env("KVDEV_DEBUG_LOG", &present);
    if (!present || target.empty()) return;
    const fs::path path(target);
    std::error_code ec;
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::app | std::ios::binary);
    out << message << '\n';
  } catch (...) {
  }
}

namespace {

// The folders the desk writes its own files to, as far as they can be told
// without creating anything: the data folder, the default export folder
// and the one config.json names, the reports folder inside each, and the
// folder of config.json.
std::vector<fs::path> own_folders() {
  const AppPaths& paths = app_paths();
  std::vector<fs::path> folders = {paths.data_dir, paths.export_dir, paths.export_dir / "reportes",
                                   paths.config_path.parent_path()};
  if (const auto text = read_file(paths.config_path)) {
    const Json cfg = Json::parse(*text, nullptr, false);
    if (cfg.is_object() && cfg.contains("csv_path") && cfg["csv_path"].is_string()) {
      const fs::path exports = cfg["csv_path"].get<std::string>();
      if (!exports.empty()) {
        folders.push_back(exports);
        folders.push_back(exports / "reportes");
      }
    }
  }
  std::vector<fs::path> unique;
  for (const fs::path& folder : folders) {
    if (folder.empty()) continue;
    const fs::path normal = folder.lexically_normal();
    if (std::find(unique.begin(), unique.end(), normal) == unique.end()) unique.push_back(normal);
  }
  return unique;
}

// A write of ours cut short (the process killed, or a stop that could not
// wait any longer for a stalled drive) leaves its temporary file, never a
// half file under a real name; the next start removes them.
void remove_stray_temporary_files() {
  for (const fs::path& folder : own_folders()) {
    for (const fs::path& removed : remove_stray_temp_files(folder)) {
      log::warning("Se borr\u00F3 el archivo temporal {}, que dej\u00F3 una escritura interrumpida", removed.string());
    }
  }
}

}  // namespace

int run_server() {
  // The allocator would give each of the handler threads an arena of its own
  // (up to eight per core), each keeping what its requests freed: under a
  // mixed load that held 83 MiB where eight shared arenas hold 54 MiB, with
  // the same throughput (two arenas halve it).
  mallopt(M_ARENA_MAX, 8);
  // A stop may come at any moment, even while the share is read: it ends the
  // start cleanly instead of killing the process by the signal.
  catch_stop_signals();
  if (!_network_ready()) _fail_network();
  _debug("network ok");
  const ShareSettings share = _ensure_runtime_secrets();
  // The launcher record (LOCAL_SECRETS without SECRETS_PATH) is built from the
  // share inside resolve_startup_settings; nothing is written to a file or to
  // the process environment.
  _debug("runtime secrets ready");

  StartupSettings resolved;
  try {
    resolved = resolve_startup_settings(share);
  } catch (const std::exception& e) {
    log::error("{}", e.what());
    return 1;
  }
  install_settings(std::move(resolved));
  remove_stray_temporary_files();
  const RouteTable table = build_route_table();
  _debug("app loaded");
  _debug("network db credentials loaded");
  _debug("starting http server");

  int port = 5001;
  bool present = false;
  const std::string port_text = platform::env("KV_DEVOLUCIONES_PORT", &present);
  if (present) {
    auto value = parse_int(port_text);
    if (!value || *value < 1 || *value > 65535) {
      log::error("KV_DEVOLUCIONES_PORT no es un puerto valido: {}", port_text);
      return 2;
    }
    port = static_cast<int>(*value);
  }

  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  // Made with the stop signals held (see hold_stop_signals); it lets them
  // go again before it starts the browser, which must not inherit them held.
  const sigset_t mask_before = hold_stop_signals();
  std::thread browser_timer([url, mask_before] {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ::pthread_sigmask(SIG_SETMASK, &mask_before, nullptr);
    platform::open_browser(url);
  });
  ::pthread_sigmask(SIG_SETMASK, &mask_before, nullptr);

  log::info("Sirviendo en http://0.0.0.0:{}/", port);
  const SessionKeys keys{startup().secret_key, startup().cookie_secure};
  if (!serve(table, keys, "0.0.0.0", port)) {
    log::error("No se pudo escuchar en el puerto {}", port);
    // A second start is exactly when the browser matters: it opens on the
    // desk that already holds the port, so the timer runs to its end first.
    browser_timer.join();
    return 1;
  }
  // A second signal while the last threads end is no reason to die by it.
  catch_stop_signals();
  browser_timer.join();
  return 0;
}

}  // namespace kv
