#pragma once
// A fresh folder per test, removed with everything in it; a way to run a step without root's
// power to ignore file modes, so permission failures can be tested as root too; and one to run
// it over a file system of its own, full or read-only.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sched.h>
#include <string>
#include <sys/mount.h>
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

// Runs the step in a child process once `prepare` has set the child up; the result is the
// step's, false when `prepare` fails.
inline bool RunInChild(const std::function<bool()>& prepare, const std::function<bool()>& step) {
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    if (!prepare()) _exit(2);
    _exit(step() ? 0 : 1);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs the step directly for an ordinary user; as root, in a child process switched to the
// unprivileged user. The result is the step's.
inline bool RunUnprivileged(const std::function<bool()>& step) {
  if (!RunningAsRoot()) return step();
  return RunInChild([] { return setgid(kUnprivilegedId) == 0 && setuid(kUnprivilegedId) == 0; }, step);
}

// Writes the whole text into a file of /proc; false when it cannot.
inline bool WriteProcFile(const char* path, const std::string& text) {
  std::ofstream file(path);
  file << text;
  file.flush();
  return file.good();
}

// Runs the step in a child process with a mount namespace of its own, in which a new tmpfs
// (mount flags such as MS_RDONLY, tmpfs options such as "size=64k") lies over `folder`, so
// that a full or read-only file system can be had without touching anyone else's. An
// ordinary user gets a user namespace of its own too, its ids mapped to themselves, where it
// may mount. The result is the step's; false when the tmpfs cannot be mounted.
inline bool RunOnOwnTmpfs(const std::string& folder, unsigned long flags, const std::string& options,
                          const std::function<bool()>& step) {
  const uid_t user = geteuid();
  const gid_t group = getegid();
  const auto mountTmpfs = [&] {
    const bool ownNamespace =
        RunningAsRoot()
            ? unshare(CLONE_NEWNS) == 0
            : unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0 && WriteProcFile("/proc/self/setgroups", "deny") &&
                  WriteProcFile("/proc/self/uid_map", std::to_string(user) + " " + std::to_string(user) + " 1") &&
                  WriteProcFile("/proc/self/gid_map", std::to_string(group) + " " + std::to_string(group) + " 1");
    // Kept apart from the mounts outside, which then never see this one.
    const bool mounted = ownNamespace && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                         mount("tmpfs", folder.c_str(), "tmpfs", flags, options.c_str()) == 0;
    if (!mounted) std::fprintf(stderr, "no tmpfs of its own over %s: %s\n", folder.c_str(), std::strerror(errno));
    return mounted;
  };
  return RunInChild(mountTmpfs, step);
}
