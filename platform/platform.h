// Stand-ins for the Windows facilities the desk was first written against:
// the configuration share, the mapped drive Z:, the message box, the default
// browser and the folders the program ships with.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kv::platform {

namespace fs = std::filesystem;

// The configuration share's root: KVDEV_NETWORK_ROOT when set, else
// /mnt/config.
fs::path network_root();

// The folder that stands for drive Z: (KVDEV_DRIVE_Z when set, else /mnt/z).
fs::path drive_z_root();

// A path written the Windows way on drive Z: ("Z:\\POSTVENTA\\Devoluciones")
// mapped into the stand-in folder (<root>/POSTVENTA/Devoluciones).
fs::path drive_z(std::string_view windows_path);

// The network folder of the returns lists, and of the stored documents.
fs::path network_returns_dir();   // Z:\POSTVENTA\Devoluciones
fs::path network_reports_dir();   // Z:\POSTVENTA\Devoluciones\reportes

// The folder of the running executable.
fs::path app_dir();

// What ships with the program (static/, icons): KVDEV_RESOURCE_DIR when set,
// else the executable's folder when it holds static/, else the source tree.
fs::path resource_dir();

// The error message box: one line on standard output on this platform.
void show_error_message(std::string_view text, std::string_view title);

// Opens the default browser on `url` through xdg-open when it exists; every
// failure is ignored.
void open_browser(const std::string& url);

// An environment variable; `present` tells absent from empty.
std::string env(const char* name, bool* present = nullptr);

}  // namespace kv::platform
