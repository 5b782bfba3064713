// Batches: one problem a line in, one JSON line out, in the input's order,
// solved on many threads through the thread-safe run API.
//
// The threads share a window of lines read and not yet written: the calling
// thread reads lines into it, the solvers take small runs of lines from it
// (so a long line holds up no more than its own run), and the solver that
// finds answers ready at the window's head writes them, in order, and frees
// their room. The
// window holds at most kBatchWindowLines lines and stops taking lines once
// kBatchWindowBytes of lines and answers are in it, whatever the number of
// threads.
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "solve.h"

namespace dfp {

namespace {

// The most lines a solver takes at once: few enough that a long line delays
// few others, enough that the window's lock is taken rarely.
constexpr std::size_t kLinesPerRun = 64;
// The most lines the reader moves into the window at once.
constexpr std::size_t kLinesPerGroup = 256;
// A line's room kept after it is written, so the next line reuses it; more
// is given back. Likewise for the answers written at once.
constexpr std::size_t kKeptLineRoom = 1024;
constexpr std::size_t kKeptChunkRoom = 1u << 20;
// How long the reader waits for input before it looks for a stop again.
constexpr int kStopPollMs = 100;
// How often the progress line is redrawn.
constexpr auto kProgressEvery = std::chrono::milliseconds(200);
// How often answers written are pushed out while more keep coming.
constexpr auto kFlushEvery = std::chrono::milliseconds(10);

bool put(std::FILE* stream, const std::string& text) {
  return std::fwrite(text.data(), 1, text.size(), stream) == text.size();
}

// Reads lines of at most max_line bytes (a longer one is kept cut to
// max_line + 1 bytes, so it is told apart); a final line without a newline
// counts and is marked, the empty piece after a last newline does not; a CR
// before the newline is dropped. Reads the descriptor itself when the stream
// has one, so a stop is seen within kStopPollMs while the input is silent.
class LineReader {
 public:
  LineReader(std::FILE* in, std::size_t max_line, const std::atomic<int>* stop)
      : in_(in), fd_(fileno(in)), max_line_(max_line), stop_(stop) {}

  // False at the end of the input, on a read error (failed()) or on a stop.
  // complete is false for a last line that had no newline.
  bool next(std::string& line, bool& complete) {
    line.clear();
    bool any = false;
    for (;;) {
      if (at_ == size_) {
        if (!fill()) {
          complete = false;
          if (any && !line.empty() && line.back() == '\r') line.pop_back();
          return any && !stopped();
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
        complete = true;
        return true;
      }
    }
  }
  // True when the buffer holds a whole line more, so next() needs no input.
  bool holds_line() const { return at_ < size_ && std::memchr(buffer_ + at_, '\n', size_ - at_) != nullptr; }
  bool failed() const { return failed_; }
  bool stopped() const { return stop_ && stop_->load() != 0; }

 private:
  // More bytes into the buffer; false at the end, on an error or a stop.
  bool fill() {
    at_ = size_ = 0;
    if (fd_ < 0) {  // a stream without a descriptor (in memory)
      size_ = std::fread(buffer_, 1, sizeof buffer_, in_);
      if (std::ferror(in_)) {
        failed_ = true;
        error_ = errno;
      }
      return size_ > 0;
    }
    for (;;) {
      if (stopped()) return false;
      if (stop_) {
        pollfd p{fd_, POLLIN, 0};
        const int ready = poll(&p, 1, kStopPollMs);
        if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
      }
      const ssize_t got = read(fd_, buffer_, sizeof buffer_);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        failed_ = true;
        error_ = errno;
        return false;
      }
      size_ = static_cast<std::size_t>(got);
      return got > 0;
    }
  }

 public:
  int error() const { return error_; }

 private:
  std::FILE* in_;
  int fd_;
  std::size_t max_line_;
  const std::atomic<int>* stop_;
  char buffer_[65536];
  std::size_t at_ = 0, size_ = 0;
  bool failed_ = false;
  int error_ = 0;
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

// One line in the window and, once solved, its answer.
struct Slot {
  std::string in, out;
  bool cut = false;      // the last line, without its newline
  bool done = false;     // out holds the answer
  char unreadable = 0;   // the answer is an error object
  char reached = 0;      // the run reached a minimum
};

// request and answer are the thread's own, reused so that their room serves
// line after line. The answer is formed in the thread's room, which is sized
// for the longest answer, and copied to the slot at its own size: a slot's
// room then stays within kKeptLineRoom and serves its next line too, where
// formed in place it would be given back and taken anew for every line.
void solve_one(Slot& slot, long number, const SolveOptions& defaults, std::size_t max_line, LineScratch& scratch,
               SolveRequest& request, std::string& answer) {
  Status error;
  // One line's failure (even memory running out) must not end the others.
  try {
    if (slot.in.size() > max_line) {
      error = failure("line longer than " + std::to_string(max_line) + " bytes");
    } else if (slot.cut) {
      error = failure("the last line has no newline: it may have been cut short, so it was not solved");
    } else if ((error = request_of_line(slot.in, defaults, scratch, request))) {
      const SolveOutcome outcome = solve_request(request);
      answer.clear();
      format_json_into(answer, request, outcome, number);
      slot.out.assign(answer);
      slot.reached = outcome.reached;
      slot.unreadable = 0;
      return;
    }
  } catch (const std::exception& e) {
    error = failure(std::string("the line could not be solved: ") + e.what());
  }
  slot.out = format_json_error(number, slot.in, error);
  slot.unreadable = 1;
  slot.reached = 0;
}

// The signals that stop a batch, blocked in the threads the batch starts so
// that they reach the reading thread, whose wait they cut short.
class BlockStopSignals {
 public:
  explicit BlockStopSignals(bool block) : block_(block) {
    if (!block_) return;
    sigset_t set;
    sigemptyset(&set);
    for (const int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, s);
    pthread_sigmask(SIG_BLOCK, &set, &saved_);
  }
  ~BlockStopSignals() {
    if (block_) pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
  }
  BlockStopSignals(const BlockStopSignals&) = delete;
  BlockStopSignals& operator=(const BlockStopSignals&) = delete;

 private:
  bool block_;
  sigset_t saved_{};
};

class Batch {
 public:
  Batch(std::FILE* out, std::FILE* progress, const SolveOptions& options, const BatchLimits& limits,
        const std::atomic<int>* stop, long total)
      : out_(out), progress_(progress), options_(options), limits_(limits), stop_(stop), total_(total),
        slots_(std::clamp<std::size_t>(limits.window_lines, 1, kBatchWindowLines)),
        began_(std::chrono::steady_clock::now()) {}

  // Reads every line into the window while the solvers run and write.
  void run(LineReader& reader, int jobs) {
    std::vector<std::thread> threads;
    {
      // The threads are started with the stop signals blocked.
      const BlockStopSignals blocked(stop_ != nullptr);
      for (int t = 0; t < jobs; ++t) threads.emplace_back([this] { solve(); });
    }
    read(reader);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      input_ended_ = true;
    }
    work_.notify_all();
    for (std::thread& t : threads) t.join();
    // Whatever is answered and not yet written (nothing, unless a stop came).
    std::unique_lock<std::mutex> lock(mutex_);
    write_ready(lock);
  }

  long written() const { return written_; }
  bool unreadable() const { return unreadable_; }
  bool unreached() const { return unreached_; }
  bool too_many() const { return too_many_; }
  bool output_failed() const { return output_failed_; }

 private:
  std::size_t capacity() const { return slots_.size(); }
  Slot& slot(long index) { return slots_[static_cast<std::size_t>(index) % capacity()]; }
  bool stopping() const { return (stop_ && stop_->load() != 0) || output_failed_; }

  bool has_room() const {
    return static_cast<std::size_t>(tail_ - head_) < capacity() && bytes_ < limits_.window_bytes;
  }

  // Reads lines in groups, each as many as the input holds already (at most
  // kLinesPerGroup), so the window's lock is taken once a group.
  void read(LineReader& reader) {
    std::vector<std::string> group(kLinesPerGroup);
    std::vector<char> cut(kLinesPerGroup);
    long read = 0;
    bool more = true, complete = true;
    while (more && !stopping()) {
      std::size_t got = 0;
      while (got < kLinesPerGroup && (more = reader.next(group[got], complete))) {
        if (read == limits_.max_lines) {
          too_many_ = true;
          more = false;
          break;
        }
        cut[got++] = !complete;
        ++read;
        if (!reader.holds_line()) break;
      }
      if (!push(group, cut, got)) break;
    }
  }

  // Moves got lines into the window as room comes; false on a stop.
  bool push(std::vector<std::string>& group, const std::vector<char>& cut, std::size_t got) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (std::size_t k = 0; k < got; ++k) {
      if (!has_room()) {
        if (idle_ > 0) work_.notify_all();
        reader_waiting_ = true;
        // A stop is looked for now and then: the signal handler cannot notify.
        while (!room_.wait_for(lock, std::chrono::milliseconds(kStopPollMs),
                               [&] { return stopping() || has_room(); })) {
        }
        reader_waiting_ = false;
      }
      if (stopping()) return false;
      Slot& s = slot(tail_);
      s.in.swap(group[k]);  // the slot's old room comes back for the next line
      // The answer's room is taken here, once a slot, where the heap grows by
      // large steps: grown by a solver thread, a heap of its own would grow a
      // page at a time, each step a system call that stalls every thread's
      // page faults.
      if (s.out.capacity() < kKeptLineRoom) s.out.reserve(kKeptLineRoom);
      s.cut = cut[k] != 0;
      s.done = false;
      bytes_ += s.in.size();
      ++tail_;
    }
    if (idle_ > 0) work_.notify_all();
    return true;
  }

  // Takes runs of lines and solves them; after a stop none is taken.
  void solve() {
    LineScratch scratch;
    SolveRequest request;
    std::string answer;
    for (;;) {
      long first = 0, count = 0;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        ++idle_;
        work_.wait(lock, [&] { return stopping() || next_ < tail_ || input_ended_; });
        --idle_;
        if (stopping() || next_ == tail_) return;
        // A share of the lines waiting, so that few lines still reach every thread.
        const long waiting = tail_ - next_, jobs = static_cast<long>(jobs_hint_);
        count = std::clamp<long>((waiting + jobs - 1) / jobs, 1, static_cast<long>(kLinesPerRun));
        first = next_;
        next_ += count;
        in_flight_ += count;
      }
      // A stop lets the run end: the lines handed out are always the window's
      // head, so every one of them gets written.
      for (long k = 0; k < count; ++k) {
        solve_one(slot(first + k), options_.first_line + first + k, options_, limits_.max_line, scratch, request,
                  answer);
      }
      std::unique_lock<std::mutex> lock(mutex_);
      for (long k = 0; k < count; ++k) {
        Slot& s = slot(first + k);
        s.done = true;
        bytes_ += s.out.size();
      }
      in_flight_ -= count;
      write_ready(lock);
    }
  }

  // The answers at the window's head, in order, written by whichever solver
  // finds them ready and no one else writing; the rest wait for it. Called
  // and returns with the lock held.
  void write_ready(std::unique_lock<std::mutex>& lock) {
    const auto ready = [&] { return head_ < tail_ && slot(head_).done; };
    if (writing_) return;
    writing_ = true;
    for (;;) {
      if (output_failed_) break;
      if (!ready()) {
        // Nothing more to write now: what was written goes out, but at most
        // every kFlushEvery, so that a fast batch makes few system calls.
        const auto now = std::chrono::steady_clock::now();
        if (!unflushed_ || now - last_flush_ < kFlushEvery) break;
        lock.unlock();
        if (std::fflush(out_) != 0) output_failed_ = true;
        lock.lock();
        last_flush_ = now;
        unflushed_ = false;
        continue;
      }
      const long from = head_;
      long to = head_;
      while (to < tail_ && slot(to).done) ++to;
      lock.unlock();
      // The answers go out in writes of at most kKeptChunkRoom bytes, not one
      // a line through the stream's small buffer: a chunk grown past it would
      // be a fresh mapping, its pages faulted in one by one, at every write.
      std::size_t freed = 0;
      long pending = 0;  // the lines in chunk_
      const auto send = [&] {
        if (!output_failed_) {
          if (put(out_, chunk_)) written_ += pending;
          else output_failed_ = true;
        }
        chunk_.clear();
        pending = 0;
      };
      chunk_.clear();
      if (chunk_.capacity() < kKeptChunkRoom) chunk_.reserve(kKeptChunkRoom);
      for (long k = from; k < to; ++k) {
        Slot& s = slot(k);
        if (pending > 0 && chunk_.size() + s.out.size() + 1 > kKeptChunkRoom) send();
        chunk_ += s.out;
        chunk_ += '\n';
        ++pending;
        unreadable_ = unreadable_ || s.unreadable;
        unreached_ = unreached_ || (!s.unreadable && !s.reached);
        freed += s.in.size() + s.out.size();
        if (s.in.capacity() > kKeptLineRoom) std::string().swap(s.in);
        if (s.out.capacity() > kKeptLineRoom) std::string().swap(s.out);
        s.done = false;
      }
      send();
      if (chunk_.capacity() > kKeptChunkRoom) std::string().swap(chunk_);
      const long k = to;
      if (progress_ && std::chrono::steady_clock::now() - last_progress_ >= kProgressEvery) {
        last_progress_ = std::chrono::steady_clock::now();
        show_progress();
      }
      lock.lock();
      head_ = k;
      bytes_ -= std::min(bytes_, freed);
      unflushed_ = true;
      if (reader_waiting_ && has_room()) room_.notify_one();
    }
    writing_ = false;
    if (output_failed_) {
      // Nothing more can be written: the reader and the solvers stop.
      work_.notify_all();
      room_.notify_all();
    }
  }

 public:
  void show_progress() {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began_).count();
    put(progress_, format_progress(written_, total_, seconds));
    std::fflush(progress_);
  }
  void set_jobs(int jobs) { jobs_hint_ = static_cast<std::size_t>(std::max(jobs, 1)); }

 private:
  std::FILE* out_;
  std::FILE* progress_;
  const SolveOptions& options_;
  const BatchLimits& limits_;
  const std::atomic<int>* stop_;
  const long total_;
  std::vector<Slot> slots_;
  const std::chrono::steady_clock::time_point began_;
  std::size_t jobs_hint_ = 1;

  std::mutex mutex_;
  std::condition_variable room_, work_;
  long head_ = 0, next_ = 0, tail_ = 0;  // written < head <= next (handed out) <= tail (read)
  long in_flight_ = 0;                   // lines handed out and not yet back
  int idle_ = 0;                         // solvers waiting for lines
  bool reader_waiting_ = false;
  bool writing_ = false;                 // a solver is writing answers
  std::chrono::steady_clock::time_point last_progress_{}, last_flush_{};
  bool unflushed_ = false;               // written since the last flush
  std::string chunk_;                    // the answers of one write
  std::size_t bytes_ = 0;                // of the lines and answers in the window
  bool input_ended_ = false;
  bool too_many_ = false;  // the reader's
  // The writing solver's; output_failed_ is read by all.
  std::atomic<bool> output_failed_{false};
  long written_ = 0;
  bool unreadable_ = false, unreached_ = false;
};

int all_cores() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int>(std::min<unsigned>(n, kMaxJobs));
}

const char* signal_name(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
  }
}

}  // namespace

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
              const BatchLimits& limits, const std::atomic<int>* stop) {
  const int jobs = options.jobs > 0 ? std::min(options.jobs, kMaxJobs) : all_cores();
  const long total = progress ? count_lines(in) : -1;
  LineReader reader(in, std::min(limits.max_line, kBatchMaxLine), stop);
  Batch batch(out, progress, options, limits, stop, total);
  batch.set_jobs(jobs);
  batch.run(reader, jobs);
  if (progress && batch.written() > 0) {
    batch.show_progress();
    put(progress, "\n");
  }
  int status = batch.unreadable() ? 2 : batch.unreached() ? 1 : 0;
  if (reader.failed()) {
    put(err, std::string("dfp-solve: --batch: cannot read the input: ") + std::strerror(reader.error()) + "\n");
    status = 2;
  }
  if (batch.too_many()) {
    put(err, "dfp-solve: --batch: more than " + std::to_string(limits.max_lines) +
                 " lines; the rest was not read\n");
    status = 2;
  }
  errno = 0;
  if (batch.output_failed() || std::fflush(out) != 0 || std::ferror(out)) {
    put(err, std::string("dfp-solve: cannot write the output: ") + (errno ? std::strerror(errno) : "write error") +
                 "\n");
    return 3;
  }
  if (const int signal = stop ? stop->load() : 0; signal != 0) {
    const long next = options.first_line + batch.written();
    put(err, std::string("dfp-solve: --batch: stopped by ") + signal_name(signal) + ": " +
                 std::to_string(batch.written()) + " input line" + (batch.written() == 1 ? "" : "s") +
                 " answered; the next is line " + std::to_string(next) + "\n");
    return 128 + signal;
  }
  return status;
}

}  // namespace dfp
