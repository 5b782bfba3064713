// The file of --plot: made under a temporary name beside the picture and
// renamed over it, so that a failed write leaves the old picture whole.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifndef __EMSCRIPTEN__  // the page makes SVG only: it runs no other program
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "solve.h"

#ifndef __EMSCRIPTEN__
extern char** environ;
#endif

namespace dfp {

namespace {

// Temporary names tried before giving up (each taken only when it is new).
constexpr int kTemporaryNameTries = 100;

std::string error_text(const char* what, int error) { return std::string(what) + ": " + std::strerror(error); }

// All of bytes to fd. returns: 0, or the errno of the failure.
int write_all(int fd, std::string_view bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    done += std::size_t(n);
  }
  return 0;
}

// The path of an executable named name in a folder of PATH; "" when none.
std::string find_on_path(const char* name) {
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "/usr/bin:/bin";
  for (std::size_t at = 0; at <= folders.size();) {
    std::size_t end = folders.find(':', at);
    if (end == std::string::npos) end = folders.size();
    std::string candidate = folders.substr(at, end - at);
    candidate = (candidate.empty() ? std::string(".") : candidate) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    at = end + 1;
  }
  return "";
}

}  // namespace

bool plot_file_is_png(const std::string& target) {
  if (target.size() < 4) return false;
  std::string end = target.substr(target.size() - 4);
  for (char& c : end) c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return end == ".png";
}

PlotFile::~PlotFile() { discard(); }

void PlotFile::discard() {
  if (fd_ < 0) return;
  ::close(fd_);
  ::unlink(temporary_.c_str());
  fd_ = -1;
}

bool PlotFile::open(const std::string& target, std::string& message) {
  discard();
  if (target.empty() || target.back() == '/') {
    message = "not a file name";
    return false;
  }
  if (struct stat st {}; ::stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    message = "is a folder, not a file";
    return false;
  }
  converter_.clear();
  if (plot_file_is_png(target)) {
#ifdef __EMSCRIPTEN__
    message = "a PNG picture cannot be made here; give a .svg file";
    return false;
#endif
    converter_ = find_on_path(kPngConverter);
    if (converter_.empty()) {
      message = std::string("a PNG picture needs ") + kPngConverter +
                " (Debian package librsvg2-bin) on PATH; give a .svg file otherwise";
      return false;
    }
  }
  // The same folder, so the rename stays on one file system; a hidden name
  // with the process id and a counter, created only when it does not exist.
  const std::size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  for (int k = 0; k < kTemporaryNameTries; ++k) {
    std::string name = folder + "." + base + "." + std::to_string(::getpid()) + "." + std::to_string(k) + ".tmp";
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      fd_ = fd;
      target_ = target;
      temporary_ = std::move(name);
      return true;
    }
    if (errno != EEXIST) {
      message = error_text("cannot create a file beside it", errno);
      return false;
    }
  }
  message = "cannot create a file beside it: every temporary name is taken";
  return false;
}

// The SVG on the converter's standard input (an anonymous file, so no pipe
// can stall or raise SIGPIPE), its standard output the temporary file.
bool PlotFile::write_png(std::string_view svg, std::string& message) {
#ifdef __EMSCRIPTEN__
  (void)svg;
  message = "a PNG picture cannot be made here";
  return false;
#else
  const int in = ::memfd_create("dfp-plot-svg", MFD_CLOEXEC);
  if (in < 0) {
    message = error_text("cannot render the PNG", errno);
    return false;
  }
  int error = write_all(in, svg);
  if (error == 0 && ::lseek(in, 0, SEEK_SET) != 0) error = errno;
  if (error != 0) {
    ::close(in);
    message = error_text("cannot render the PNG", error);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in, 0);
  posix_spawn_file_actions_adddup2(&actions, fd_, 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const std::string zoom = "--zoom=" + std::to_string(kPngZoom);
  const char* argv[] = {kPngConverter, "--format=png", zoom.c_str(), nullptr};
  pid_t child = 0;
  error = posix_spawn(&child, converter_.c_str(), &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in);
  if (error != 0) {
    message = std::string("cannot run ") + converter_ + ": " + std::strerror(error);
    return false;
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      message = error_text("cannot render the PNG", errno);
      return false;
    }
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    message = converter_ + " failed to render the PNG";
    return false;
  }
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || st.st_size == 0) {
    message = converter_ + " wrote no PNG";
    return false;
  }
  return true;
#endif
}

bool PlotFile::commit(std::string_view svg, std::string& message) {
  if (fd_ < 0) {
    message = "the file was not opened";
    return false;
  }
  if (converter_.empty()) {
    if (const int error = write_all(fd_, svg); error != 0) {
      message = error_text("cannot write", error);
      discard();
      return false;
    }
  } else if (!write_png(svg, message)) {
    discard();
    return false;
  }
  // On the disk before the old picture is replaced, then closed, then renamed.
  if (::fsync(fd_) != 0 && errno != EINVAL) {
    message = error_text("cannot write", errno);
    discard();
    return false;
  }
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) {
    message = error_text("cannot write", errno);
    ::unlink(temporary_.c_str());
    return false;
  }
  if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
    message = error_text("cannot replace it", errno);
    ::unlink(temporary_.c_str());
    return false;
  }
  return true;
}

}  // namespace dfp
