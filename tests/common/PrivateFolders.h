#pragma once
// A test's own temporary, configuration and home folders, with a Downloads folder, inside its
// scratch folder: set as TMPDIR, XDG_CONFIG_HOME and HOME while the object lives, so that the
// test sees what the code leaves behind and nothing touches the user's own folders.
#include <cstdlib>
#include <map>
#include <string>
#include <utility>

#include "common/ScratchFolder.h"

class PrivateFolders {
 public:
  explicit PrivateFolders(const ScratchFolder& scratch) {
    Set("TMPDIR", scratch.MakeFolder("tmp"));
    Set("XDG_CONFIG_HOME", scratch.MakeFolder("config"));
    Set("HOME", scratch.MakeFolder("home"));
    downloads_ = scratch.MakeFolder("home/Downloads") + "/";
  }
  ~PrivateFolders() {
    for (const auto& [name, value] : saved_) {
      if (value.second) setenv(name.c_str(), value.first.c_str(), 1);
      else unsetenv(name.c_str());
    }
  }
  PrivateFolders(const PrivateFolders&) = delete;
  PrivateFolders& operator=(const PrivateFolders&) = delete;

  // The Downloads folder, "/"-terminated.
  const std::string& Downloads() const { return downloads_; }

 private:
  void Set(const std::string& name, const std::string& value) {
    const char* old = getenv(name.c_str());
    saved_[name] = {old ? old : "", old != nullptr};
    setenv(name.c_str(), value.c_str(), 1);
  }

  std::string downloads_;
  std::map<std::string, std::pair<std::string, bool>> saved_;
};
