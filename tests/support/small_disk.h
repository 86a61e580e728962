// A small tmpfs standing for a disk that fills up, for the tests of what the
// server answers when a disk refuses a write.
#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "tests/support/server.h"

namespace kv::test {

// A small tmpfs standing for a disk that fills up: mounted on `dir` (made
// when missing), unmounted again at the end. Mounting needs the right to;
// where it is missing, `reason` says why and the test is skipped.
class SmallDisk {
 public:
  SmallDisk(const std::filesystem::path& dir, size_t bytes) : dir_(dir) {
    std::filesystem::create_directories(dir);
    const std::string options = "size=" + std::to_string(bytes);
    if (::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0) {
      mounted_ = true;
    } else {
      reason_ = std::string("no se pudo montar un tmpfs en ") + dir.string() + ": " + std::strerror(errno);
    }
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& reason() const { return reason_; }

  // Takes every free byte with one file, until the disk says it is full.
  void fill() {
    const int fd = ::open((dir_ / ".relleno").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'x');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    const int error = errno;
    ::close(fd);
    EXPECT_EQ(error, ENOSPC);
  }
  void free_space() { std::filesystem::remove(dir_ / ".relleno"); }

  // Every file on the disk but the filler, with its bytes.
  std::map<std::string, std::string> files() const {
    std::map<std::string, std::string> out;
    for (auto it = std::filesystem::recursive_directory_iterator(dir_); it != std::filesystem::recursive_directory_iterator(); ++it) {
      if (it->is_regular_file() && it->path().filename() != ".relleno") {
        out[std::filesystem::relative(it->path(), dir_).string()] = read_text(it->path());
      }
    }
    return out;
  }

 private:
  std::filesystem::path dir_;
  bool mounted_ = false;
  std::string reason_;
};

}  // namespace kv::test
