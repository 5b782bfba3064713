// Batches: one problem a line in, one JSON line out, in the input's order,
// solved on many threads through the thread-safe run API.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "solve.h"

namespace dfp {

namespace {

// Lines handed to the threads at a time, for each thread: large enough to
// keep them busy, small enough that results stream out and that the lines
// held together stay small (each at most kBatchMaxLine in, and with its path
// of at most kBatchMaxPath points some 60 kB out).
constexpr std::size_t kLinesPerJob = 128;

bool put(std::FILE* stream, const std::string& text) {
  return std::fwrite(text.data(), 1, text.size(), stream) == text.size();
}

// Reads lines of at most limits.max_line bytes (a longer one is kept cut to
// max_line + 1 bytes, so it is told apart); a final line without a newline
// counts, the empty piece after a last newline does not; a CR before the
// newline is dropped.
class LineReader {
 public:
  LineReader(std::FILE* in, std::size_t max_line) : in_(in), max_line_(max_line) {}

  // False at the end of the input (or on a read error: failed()).
  bool next(std::string& line) {
    line.clear();
    bool any = false;
    for (;;) {
      if (at_ == size_) {
        size_ = std::fread(buffer_, 1, sizeof buffer_, in_);
        at_ = 0;
        if (size_ == 0) {
          if (any && !line.empty() && line.back() == '\r') line.pop_back();
          return any;
        }
      }
      any = true;
      const char* start = buffer_ + at_;
      const char* newline = static_cast<const char*>(std::memchr(start, '\n', size_ - at_));
      const std::size_t piece = newline ? static_cast<std::size_t>(newline - start) : size_ - at_;
      const std::size_t room = max_line_ + 1 > line.size() ? max_line_ + 1 - line.size() : 0;
      line.append(start, std::min(piece, room));
      at_ += piece;
      if (newline) {
        ++at_;
        if (!line.empty() && line.back() == '\r' && line.size() <= max_line_ + 1) line.pop_back();
        return true;
      }
    }
  }
  bool failed() const { return std::ferror(in_) != 0; }

 private:
  std::FILE* in_;
  std::size_t max_line_;
  char buffer_[65536];
  std::size_t at_ = 0, size_ = 0;
};

// The number of lines of a regular file, read ahead and rewound; -1 when the
// input is no regular file (a pipe, a terminal).
long count_lines(std::FILE* in) {
  struct stat info {};
  if (fstat(fileno(in), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
  const long origin = std::ftell(in);
  if (origin < 0) return -1;
  long lines = 0;
  char buffer[65536];
  char last = '\n';
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, in)) > 0;) {
    lines += std::count(buffer, buffer + got, '\n');
    last = buffer[got - 1];
  }
  if (last != '\n') ++lines;
  std::clearerr(in);
  if (std::fseek(in, origin, SEEK_SET) != 0) return -1;
  return lines;
}

void solve_one(const std::string& line, long number, const SolveOptions& defaults, std::size_t max_line,
               std::string& out, char& unreadable, char& reached) {
  SolveRequest request;
  Status error;
  // One line's failure (even memory running out) must not end the others.
  try {
    if (line.size() > max_line) {
      error = failure("line longer than " + std::to_string(max_line) + " bytes");
    } else if ((error = request_of_line(line, defaults, request))) {
      const SolveOutcome outcome = solve_request(request);
      out = format_json(request, outcome, number, false);
      reached = outcome.reached;
      return;
    }
  } catch (const std::exception& e) {
    error = failure(std::string("the line could not be solved: ") + e.what());
  }
  out = format_json_error(number, line, error);
  unreadable = 1;
}

BatchPiece solve_piece(const std::vector<std::string>& lines, long first_line, const SolveOptions& defaults,
                       int jobs, std::size_t max_line) {
  BatchPiece piece;
  const std::size_t count = lines.size();
  piece.out.resize(count);
  piece.unreadable.assign(count, 0);
  piece.reached.assign(count, 0);
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < count;) {
      solve_one(lines[i], first_line + static_cast<long>(i), defaults, max_line, piece.out[i], piece.unreadable[i],
                piece.reached[i]);
    }
  };
  const std::size_t threads = std::min<std::size_t>(static_cast<std::size_t>(std::max(jobs, 1)), count);
  std::vector<std::thread> pool;
  for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();
  return piece;
}

// Threads that live for the whole batch and solve one piece at a time:
// start() hands them a piece and returns, wait() returns when it is solved.
class SolverPool {
 public:
  SolverPool(int jobs, const SolveOptions& defaults, std::size_t max_line)
      : defaults_(defaults), max_line_(max_line) {
    for (int t = 0; t < jobs; ++t) threads_.emplace_back([this] { serve(); });
  }
  ~SolverPool() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
  }
  SolverPool(const SolverPool&) = delete;
  SolverPool& operator=(const SolverPool&) = delete;

  void start(const std::vector<std::string>& lines, long first_line, BatchPiece& piece) {
    piece.out.assign(lines.size(), std::string());
    piece.unreadable.assign(lines.size(), 0);
    piece.reached.assign(lines.size(), 0);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_ = &lines;
      piece_ = &piece;
      first_line_ = first_line;
      next_ = 0;
      finished_ = 0;
      ++generation_;
    }
    wake_.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return finished_ == threads_.size(); });
  }

 private:
  void serve() {
    unsigned long seen = 0;
    for (;;) {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
      if (stop_) return;
      seen = generation_;
      const std::vector<std::string>& lines = *lines_;
      BatchPiece& piece = *piece_;
      const long first = first_line_;
      lock.unlock();
      for (std::size_t i; (i = next_.fetch_add(1)) < lines.size();) {
        solve_one(lines[i], first + static_cast<long>(i), defaults_, max_line_, piece.out[i], piece.unreadable[i],
                  piece.reached[i]);
      }
      lock.lock();
      if (++finished_ == threads_.size()) done_.notify_all();
    }
  }

  const SolveOptions& defaults_;
  const std::size_t max_line_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  bool stop_ = false;
  unsigned long generation_ = 0;
  const std::vector<std::string>* lines_ = nullptr;
  BatchPiece* piece_ = nullptr;
  long first_line_ = 0;
  std::atomic<std::size_t> next_{0};
  std::size_t finished_ = 0;
};

int all_cores() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int>(std::min<unsigned>(n, kSolveMaxJobs));
}

}  // namespace

BatchPiece solve_lines(const std::vector<std::string>& lines, long first_line, const SolveOptions& defaults,
                       int jobs) {
  return solve_piece(lines, first_line, defaults, jobs, kBatchMaxLine);
}

std::string format_progress(long done, long total, double seconds) {
  const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
  char text[160];
  if (total >= 0) {
    const double left = rate > 0 ? static_cast<double>(total - done) / rate : 0;
    std::snprintf(text, sizeof text, "\rdfp-solve: %ld/%ld lines, %.0f lines/s, %.0f s left ", done, total, rate,
                  left);
  } else {
    std::snprintf(text, sizeof text, "\rdfp-solve: %ld lines, %.0f lines/s ", done, rate);
  }
  return text;
}

int run_batch(std::FILE* in, std::FILE* out, std::FILE* err, std::FILE* progress, const SolveOptions& options,
              const BatchLimits& limits) {
  const int jobs = options.jobs > 0 ? options.jobs : all_cores();
  const long total = progress ? count_lines(in) : -1;
  const auto began = std::chrono::steady_clock::now();
  LineReader reader(in, std::min(limits.max_line, kBatchMaxLine));
  bool unreadable = false, unreached = false, too_many = false, more = true;
  long read = 0, done = 0;
  std::string line;
  const std::size_t piece_size = kLinesPerJob * static_cast<std::size_t>(jobs);
  const auto read_piece = [&](std::vector<std::string>& lines) {
    lines.clear();
    while (more && lines.size() < piece_size && (more = reader.next(line))) {
      if (read == limits.max_lines) {
        too_many = true;
        more = false;
        break;
      }
      lines.push_back(line);
      ++read;
    }
  };
  const auto write_piece = [&](const BatchPiece& result) {
    for (std::size_t i = 0; i < result.out.size(); ++i) {
      unreadable = unreadable || result.unreadable[i];
      unreached = unreached || (!result.unreadable[i] && !result.reached[i]);
      if (!put(out, result.out[i]) || std::fputc('\n', out) == EOF) break;
    }
    done += static_cast<long>(result.out.size());
    if (progress) {
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
      put(progress, format_progress(done, total, seconds));
      std::fflush(progress);
    }
  };

  // While the threads solve one piece, this thread writes the piece before
  // it and reads the piece after it, so reading and writing cost no time of
  // the threads.
  // The pieces outlive the pool, whose threads may still hold one when it ends.
  std::vector<std::string> current, next;
  BatchPiece solving, finished;
  bool has_finished = false;
  SolverPool pool(jobs, options, limits.max_line);
  read_piece(current);
  while (!current.empty() && !std::ferror(out)) {
    pool.start(current, options.first_line + read - static_cast<long>(current.size()), solving);
    if (has_finished) write_piece(finished);
    read_piece(next);
    pool.wait();
    std::swap(finished, solving);
    has_finished = true;
    std::swap(current, next);
  }
  if (has_finished && !std::ferror(out)) write_piece(finished);
  if (progress && done > 0) put(progress, "\n");
  int status = unreadable ? 2 : unreached ? 1 : 0;
  if (reader.failed()) {
    put(err, std::string("dfp-solve: --batch: cannot read the input: ") + std::strerror(errno) + "\n");
    status = 2;
  }
  if (too_many) {
    put(err, "dfp-solve: --batch: more than " + std::to_string(limits.max_lines) +
                 " lines; the rest was not read\n");
    status = 2;
  }
  errno = 0;
  if (std::fflush(out) != 0 || std::ferror(out)) {
    put(err, std::string("dfp-solve: cannot write the output: ") + (errno ? std::strerror(errno) : "write error") +
                 "\n");
    return 3;
  }
  return status;
}

}  // namespace dfp
