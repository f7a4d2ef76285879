#pragma once
// A fresh folder per test, removed with everything in it; and a way to run a step without
// root's power to ignore file modes, so permission failures can be tested as root too.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

class ScratchFolder {
 public:
  ScratchFolder() {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tessavo-test-XXXXXX";
    if (mkdtemp(pattern.data())) path_ = pattern;
    // Readable and enterable by the unprivileged user RunUnprivileged switches to.
    chmod(path_.c_str(), 0755);
  }
  ~ScratchFolder() {
    if (path_.empty()) return;
    std::error_code ignored;
    // Give back write permission first so that read-only test folders can go too.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
      if (it->is_directory(ignored) && !it->is_symlink(ignored)) chmod(it->path().c_str(), 0755);
    }
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::string& Path() const { return path_; }
  // The path of an entry below the folder ("" gives the folder itself, "/"-terminated).
  std::string Sub(const std::string& relative) const { return path_ + "/" + relative; }

  std::string MakeFolder(const std::string& relative) const {
    std::filesystem::create_directories(Sub(relative));
    return Sub(relative);
  }
  std::string WriteFile(const std::string& relative, const std::string& bytes) const {
    const std::string path = Sub(relative);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

 private:
  std::string path_;
};

inline bool RunningAsRoot() { return geteuid() == 0; }

// The user "nobody" as root runs steps under; the folders such a step writes to must be
// handed to it first (HandToUnprivileged).
constexpr uid_t kUnprivilegedId = 65534;

inline void HandToUnprivileged(const std::string& path) {
  if (RunningAsRoot()) (void)chown(path.c_str(), kUnprivilegedId, kUnprivilegedId);
}

// Runs the step directly for an ordinary user; as root, in a child process switched to the
// unprivileged user. The result is the step's.
inline bool RunUnprivileged(const std::function<bool()>& step) {
  if (!RunningAsRoot()) return step();
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    if (setgid(kUnprivilegedId) != 0 || setuid(kUnprivilegedId) != 0) _exit(2);
    _exit(step() ? 0 : 1);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
