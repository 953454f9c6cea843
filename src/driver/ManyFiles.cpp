// The run of several files. The names come one at a time (the command
// line's, then a list's, each directory walked where -r asks), so an
// endless list runs in bounded memory. Each check runs trapped on one of up
// to N threads with every record of a check kept per thread; its report
// goes to a sink that writes it directly when every file before it has
// been written (its turn), and holds it (up to MaxHeldBytes) until then. A
// check that finishes before its turn leaves its report behind for the
// check whose end brings the turn to it. New names are taken only while
// fewer than Window files are under way past the turn and what waits holds
// at most a megabyte per job, so memory stays bounded by the jobs; a check
// that falls behind (a large file, a thread the system left waiting) does
// not hold the others up at once.
#include "driver/ManyFiles.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "checkers/Animation.h"
#include "checkers/ImageHeader.h"
#include "chunks/ChunkStream.h"
#include "chunks/ChunkWalk.h"
#include "driver/CommandLine.h"
#include "driver/Diagnostics.h"
#include "driver/Driver.h"
#include "driver/Verdict.h"
#include "imagedata/Scanlines.h"
#include "inflate/Inflate.h"
#include "platform/InputAt.h"
#include "platform/Platform.h"
#include "platform/ThreadBudget.h"
#include "platform/Threads.h"

namespace {

// Output held for a file that waits for its turn; beyond it the check
// waits for its turn and then writes directly.
constexpr std::size_t MaxHeldBytes = 1u << 20;
// The longest name taken from a list; the rest of a longer line is
// dropped (no such file exists), so a list without separators stays
// bounded.
constexpr std::size_t MaxListName = 65536;

std::string ErrorName(std::string_view name) { return ShownFileName(name); }

bool EndsInPng(std::string_view name) {
  if (name.size() < 4) return false;
  std::string_view tail = name.substr(name.size() - 4);
  const char* png = ".png";
  for (int i = 0; i < 4; ++i) {
    char c = tail[static_cast<std::size_t>(i)];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != png[i]) return false;
  }
  return true;
}

std::string JoinName(const std::string& directory, const std::string& entry) {
  std::string joined = directory;
  const bool separated = !joined.empty() && (joined.back() == Platform::DirectorySeparator ||
                                             joined.back() == '/');
  if (!separated) joined += Platform::DirectorySeparator;
  joined += entry;
  return joined;
}

// The names of the run, in order.
class NameSource {
public:
  explicit NameSource(const RunOptions& options) : options_(options) {}

  // False when the list cannot be opened (the message is in reason).
  bool OpenList(std::string& reason) {
    if (!options_.HasFilesFrom) return true;
    listOpen_ = Platform::OpenNameList(options_.FilesFrom, reason);
    return listOpen_;
  }

  // The next name; false at the end.
  bool Next(std::string& name) {
    for (;;) {
      if (!walk_.empty()) {
        Level& level = walk_.back();
        if (level.At == level.Entries.size()) {
          walk_.pop_back();
          continue;
        }
        std::string path = JoinName(level.Path, level.Entries[level.At++]);
        const Platform::NameKind kind = Platform::KindOfName(path, false);
        if (kind == Platform::NameKind::Directory) {
          Enter(path);
        } else if (kind == Platform::NameKind::RegularFile && EndsInPng(path)) {
          name = std::move(path);
          return true;
        }
        continue;
      }
      std::string raw;
      if (!NextGiven(raw)) return false;
      if (options_.Recursive && raw != "-" &&
          Platform::KindOfName(raw, true) == Platform::NameKind::Directory) {
        Enter(raw);
        continue;
      }
      name = std::move(raw);
      return true;
    }
  }

  // Whether Next would return a name without reading the list or a
  // directory (a name of the command line, or a whole line of the list
  // already read).
  bool HasNameAtHand() const {
    if (!walk_.empty()) return false;
    if (given_ < options_.Names.size()) return true;
    if (!listOpen_) return false;
    // A name read is a line with something in it besides a final CR.
    const char separator = options_.NullSeparated ? '\0' : '\n';
    std::size_t length = 0;
    bool endsInCr = false;
    for (std::size_t at = bufferAt_; at < bufferFill_; ++at) {
      const char c = buffer_[at];
      if (c == separator) {
        if (length > (endsInCr && !options_.NullSeparated ? 1u : 0u)) return true;
        length = 0;
        continue;
      }
      ++length;
      endsInCr = c == '\r';
    }
    return false;
  }

  bool DirectoryFailed() const { return directoryFailed_; }

private:
  struct Level {
    std::string Path;
    std::vector<std::string> Entries;
    std::size_t At = 0;
  };

  void Enter(const std::string& path) {
    Level level;
    level.Path = path;
    std::string reason;
    if (!Platform::ReadDirectory(path, level.Entries, reason)) {
      Platform::WriteErrorLine("varnlex: cannot read directory " + ErrorName(path) + ": " + reason);
      directoryFailed_ = true;
      return;
    }
    // Byte order: char_traits<char> compares as unsigned char.
    std::sort(level.Entries.begin(), level.Entries.end());
    walk_.push_back(std::move(level));
  }

  bool NextGiven(std::string& name) {
    if (given_ < options_.Names.size()) {
      name = options_.Names[given_++];
      return true;
    }
    return listOpen_ && NextListed(name);
  }

  bool NextListed(std::string& name) {
    const char separator = options_.NullSeparated ? '\0' : '\n';
    std::string line;
    bool cut = false;
    for (;;) {
      if (bufferAt_ == bufferFill_) {
        bufferAt_ = 0;
        bufferFill_ = listEnded_ ? 0 : Platform::ReadNameList(buffer_, sizeof buffer_);
        if (bufferFill_ == 0) {
          listEnded_ = true;
          if (line.empty()) return false;
          break;  // a last name without its separator
        }
      }
      const char* start = buffer_ + bufferAt_;
      const char* end = buffer_ + bufferFill_;
      const char* found = std::find(start, end, separator);
      const std::size_t piece = static_cast<std::size_t>(found - start);
      if (!cut) {
        const std::size_t room = MaxListName - line.size();
        line.append(start, std::min(piece, room));
        if (piece > room) cut = true;
      }
      bufferAt_ += piece;
      if (found == end) continue;
      ++bufferAt_;  // the separator
      if (!options_.NullSeparated && !line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty()) {
        cut = false;
        continue;  // empty lines are skipped
      }
      break;
    }
    if (!options_.NullSeparated && !line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) return NextListed(name);
    name = std::move(line);
    return true;
  }

  const RunOptions& options_;
  std::size_t given_ = 0;
  bool listOpen_ = false;
  bool listEnded_ = false;
  char buffer_[4096];
  std::size_t bufferAt_ = 0;
  std::size_t bufferFill_ = 0;
  std::vector<Level> walk_;
  bool directoryFailed_ = false;
};

// What checks of consecutive places that have ended hand to the run.
struct Ended {
  std::uint64_t Files = 0;
  std::uint64_t Counts[4] = {};
  int Exit = 0;
  std::string Output;
};

// The state of the whole run, shared by its check threads.
//
// Output order: a file's output goes out when every file before it has
// been written. The thread whose end brings the turn forward appends its
// output (and that of the files that ended before their turn and waited
// for it) to the pending bytes; one thread at a time, the writer, writes
// the pending bytes outside the lock, so the other checks go on ending
// and taking names while a write is under way. A check may write directly
// (its held output is full, or it prompts) only when it is its turn and
// nothing before it is still pending or being written.
class Run {
public:
  Run(const RunOptions& options, unsigned jobs) : options_(options), source_(options), jobs_(jobs) {}

  NameSource& Source() { return source_; }
  const RunOptions& Options() const { return options_; }

  // Up to `most` next names, the first at place `first` in the order, the
  // rest after it; 0 at the end. Waits while Window files are under way
  // past the turn or too much output waits. Beyond the first, names are
  // taken only while the source has them at hand, so an endless list is
  // never read ahead of what arrived.
  std::size_t Take(std::string* names, std::size_t most, std::uint64_t& first) {
    if (!Room()) {
      std::unique_lock<std::mutex> out(outputLock_);
      Wait(out, [&] { return Room(); });
    }
    std::lock_guard<std::mutex> hold(sourceLock_);
    std::size_t taken = 0;
    if (!source_.Next(names[0])) return 0;
    taken = 1;
    while (taken < most && source_.HasNameAtHand() && source_.Next(names[taken])) ++taken;
    first = next_.load(std::memory_order_relaxed);
    next_.store(first + taken, std::memory_order_relaxed);
    return taken;
  }

  bool IsTurn(std::uint64_t index) {
    std::lock_guard<std::mutex> out(outputLock_);
    return CanWriteDirectly(index);
  }

  void WaitForTurn(std::uint64_t index) {
    std::unique_lock<std::mutex> out(outputLock_);
    Wait(out, [&] { return CanWriteDirectly(index); });
  }

  // Checks have ended, ended.Files of them from place first on: their
  // output (what they did not write themselves) goes out now if their
  // turn has come, else when it comes.
  void Finish(std::uint64_t first, Ended& ended) {
    std::unique_lock<std::mutex> out(outputLock_);
    files_ += ended.Files;
    for (int i = 0; i < 4; ++i) counts_[i] += ended.Counts[i];
    exitStatus_ = std::max(exitStatus_, ended.Exit);
    if (turn_ != first) {
      waitingBytes_ += ended.Output.size();
      waiting_.emplace(first, Waiting{std::move(ended.Output), ended.Files});
      PublishHeld();
      return;
    }
    turn_ += ended.Files;
    if (pending_.empty()) pending_.swap(ended.Output);
    else pending_ += ended.Output;
    // The files that waited for these go out with them.
    for (auto it = waiting_.find(turn_); it != waiting_.end(); it = waiting_.find(turn_)) {
      waitingBytes_ -= it->second.Output.size();
      pending_ += it->second.Output;
      turn_ += it->second.Files;
      waiting_.erase(it);
    }
    turnSeen_.store(turn_, std::memory_order_release);
    PublishHeld();
    if (writing_) {
      // The writer takes these bytes with its next write.
      if (waiters_ > 0) turnMoved_.notify_all();
      return;
    }
    writing_ = true;
    while (!pending_.empty()) {
      std::string batch;
      batch.swap(pending_);
      PublishHeld();
      if (waiters_ > 0) turnMoved_.notify_all();
      out.unlock();
      Platform::WriteReportBytes(batch.data(), batch.size());
      out.lock();
    }
    writing_ = false;
    // Most ends find nobody waiting: no wake-up call then.
    if (waiters_ > 0) turnMoved_.notify_all();
  }

  std::atomic<bool> AnswersAlways{false};
  std::atomic_flag NoKeyboardTold = ATOMIC_FLAG_INIT;

  int ExitStatus() const { return exitStatus_; }
  std::uint64_t Files() const { return files_; }
  std::uint64_t Count(VerdictStatus status) const { return counts_[static_cast<int>(status)]; }

private:
  std::uint64_t Window() const { return 64 * static_cast<std::uint64_t>(jobs_); }
  std::size_t WaitingBudget() const { return jobs_ * MaxHeldBytes; }

  // Whether another name may be taken; read without the output lock
  // (a stale answer only makes a taker look again under it).
  bool Room() const {
    return next_.load(std::memory_order_relaxed) <
               turnSeen_.load(std::memory_order_acquire) + Window() &&
           heldSeen_.load(std::memory_order_relaxed) <= WaitingBudget();
  }

  // Under outputLock_.
  bool CanWriteDirectly(std::uint64_t index) const {
    return turn_ == index && !writing_ && pending_.empty();
  }
  void PublishHeld() {
    heldSeen_.store(waitingBytes_ + pending_.size(), std::memory_order_relaxed);
  }

  template <class Condition>
  void Wait(std::unique_lock<std::mutex>& out, Condition condition) {
    if (condition()) return;
    ++waiters_;
    turnMoved_.wait(out, condition);
    --waiters_;
  }

  const RunOptions& options_;
  NameSource source_;
  unsigned jobs_;
  std::mutex sourceLock_;
  std::mutex outputLock_;
  std::condition_variable turnMoved_;
  std::atomic<std::uint64_t> next_{0};       // written under sourceLock_
  std::uint64_t turn_ = 0;
  std::atomic<std::uint64_t> turnSeen_{0};   // turn_, for Room
  std::atomic<std::size_t> heldSeen_{0};     // waitingBytes_ + pending_.size(), for Room
  unsigned waiters_ = 0;  // threads in Wait, under outputLock_
  struct Waiting {
    std::string Output;
    std::uint64_t Files;
  };
  std::map<std::uint64_t, Waiting> waiting_;  // ended, before their turn
  std::size_t waitingBytes_ = 0;
  std::string pending_;  // in turn, not yet handed to the writer
  bool writing_ = false;  // a thread writes pending bytes outside the lock
  std::uint64_t files_ = 0;
  std::uint64_t counts_[4] = {};
  int exitStatus_ = 0;
};

Run* activeRun = nullptr;

// Where a check's report goes: written directly once it is the file's
// turn, held before (up to MaxHeldBytes). In --brief and --json the report
// is dropped.
class CheckSink final : public Platform::ReportSink {
public:
  CheckSink(Run& run, std::uint64_t index, bool keep) : run_(run), index_(index), keep_(keep) {}

  void Take(const char* data, std::size_t size) override {
    if (!keep_) return;
    if (!direct_) {
      if (held_.size() + size <= MaxHeldBytes && !run_.IsTurn(index_)) {
        held_.append(data, size);
        return;
      }
      GoDirect();
    }
    Platform::WriteReportBytes(data, size);
  }

  // Waits for the turn, writes what is held; from then on directly.
  void GoDirect() {
    if (direct_) return;
    run_.WaitForTurn(index_);
    Platform::WriteReportBytes(held_.data(), held_.size());
    std::string().swap(held_);
    direct_ = true;
  }

  // What is left to write at the end of the check.
  std::string TakeHeld() { return std::move(held_); }

private:
  Run& run_;
  std::uint64_t index_;
  bool keep_;
  bool direct_ = false;
  std::string held_;
};

constinit thread_local CheckSink* currentSink = nullptr;

// The messages of one check, for its verdict.
class VerdictRecorder final : public MessageRecorder {
public:
  explicit VerdictRecorder(Verdict& verdict, bool keepMessages)
      : verdict_(verdict), keep_(keepMessages) {}

  void Record(bool fatal, std::string_view message) override {
    if (fatal) {
      verdict_.FatalText = message;
    } else {
      if (verdict_.Warnings == 0) verdict_.FirstWarning = message;
      verdict_.LastWarning = message;
      ++verdict_.Warnings;
    }
    if (!keep_) return;
    if (!fatal && kept_ == KeptWarnings) {
      verdict_.Truncated = true;
      return;
    }
    if (!fatal) ++kept_;
    VerdictMessage entry;
    entry.Fatal = fatal;
    entry.Text = message;
    entry.InChunk = CurrentChunk.HeaderOffset >= 0;
    if (entry.InChunk) {
      entry.Chunk = std::string(std::string_view(PrintableType(CurrentChunk.Type)));
      entry.Offset = CurrentChunk.HeaderOffset;
    }
    verdict_.Messages.push_back(std::move(entry));
  }

private:
  Verdict& verdict_;
  bool keep_;
  std::size_t kept_ = 0;
};

bool HeaderIsValid(const ImageHeaderRecord& header) {
  if (!IsSeen("IHDR") || header.Width <= 0 || header.Height <= 0) return false;
  if (header.CompressionMethod != 0 || header.FilterMethod != 0 || header.InterlaceMethod > 1)
    return false;
  const unsigned depth = header.BitDepth;
  switch (header.ColorType) {
    case 0:
      return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3:
      return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6:
      return depth == 8 || depth == 16;
    default:
      return false;
  }
}

AnswerSource runAnswers = AnswerSource::Keyboard;

void CheckBody(void* name) {
  OpenNamedInput(*static_cast<const std::string*>(name));
  CheckOpenedInput();
}

// One check on the calling thread, from the reset before it to the reset
// after it.
void CheckOne(Run& run, const std::string& name, std::uint64_t index, Ended& ended) {
  const ReportForm form = run.Options().Form;
  CheckSink sink(run, index, form == ReportForm::Text);
  Verdict verdict;
  VerdictRecorder recorder(verdict, form == ReportForm::Json);
  ResetProgramState();
  Answers = runAnswers;
  ChunkOffsetsWanted = form == ReportForm::Json;
  FilterTableWanted = form == ReportForm::Text;
  currentSink = &sink;
  Recorder = &recorder;
  Platform::SetReportSink(&sink);
  const int code = Platform::RunTrapped(CheckBody, const_cast<std::string*>(&name));
  Platform::EndCheck();
  Platform::SetReportSink(nullptr);
  Recorder = nullptr;
  currentSink = nullptr;
  verdict.Exit = code < 0 ? 20 : code;
  verdict.Name = ShownInputName();
  verdict.Halted = verdict.FatalText == "Halted." && verdict.Warnings > 0;
  if (HeaderIsValid(ImageHeader)) {
    verdict.HasImage = true;
    verdict.Image = {static_cast<std::uint32_t>(ImageHeader.Width),
                     static_cast<std::uint32_t>(ImageHeader.Height), ImageHeader.BitDepth,
                     ImageHeader.ColorType, ImageHeader.InterlaceMethod};
  }
  verdict.HasFrames = ActlFrameCount(verdict.Frames);
  ResetProgramState();
  ChunkOffsetsWanted = false;
  FilterTableWanted = true;
  ++ended.Files;
  ++ended.Counts[static_cast<int>(StatusOf(verdict))];
  ended.Exit = std::max(ended.Exit, verdict.Exit);
  if (form == ReportForm::Text) {
    ended.Output += sink.TakeHeld();
  } else if (form == ReportForm::Brief) {
    // Ended as the report's lines are on this system.
    std::string line = BriefLine(verdict);
    line.pop_back();
    ended.Output += line;
    ended.Output += Platform::ReportLineEnd();
  } else {
    ended.Output += JsonLine(verdict);
  }
}

// Names are taken a few at a time: one lock for several files.
constexpr std::size_t TakeAtOnce = 8;

void CheckLoop(Run& run) {
  std::string names[TakeAtOnce];
  std::uint64_t first = 0;
  for (;;) {
    const std::size_t taken = run.Take(names, TakeAtOnce, first);
    if (taken == 0) break;
    // A text report is handed on at its end: the next file's report may
    // be waiting for it to go out. A verdict line goes with the lines of
    // the other names taken with it, under one lock.
    const bool eachAlone = run.Options().Form == ReportForm::Text;
    Ended ended;
    std::uint64_t from = first;
    for (std::size_t i = 0; i < taken; ++i) {
      CheckOne(run, names[i], first + i, ended);
      if (eachAlone || i + 1 == taken) {
        run.Finish(from, ended);
        ended = Ended{};
        from = first + i + 1;
      }
    }
  }
  Platform::GiveBackThreads(1);
}

void CheckThread(void* run) {
  if (!Platform::StartCheckThread()) {
    Platform::GiveBackThreads(1);
    return;
  }
  if (UseOwnInflaterMemory()) {
    CheckLoop(*static_cast<Run*>(run));
    ReleaseOwnInflaterMemory();
  } else {
    Platform::GiveBackThreads(1);
  }
  Platform::EndCheckThread();
}

// ---- The hooks of the diagnostics ----
bool AwaitPromptTurn() {
  if (currentSink != nullptr) currentSink->GoDirect();
  return activeRun != nullptr && activeRun->AnswersAlways.load();
}

void AnsweredAlways() {
  if (activeRun != nullptr) activeRun->AnswersAlways.store(true);
}

void NoKeyboard() {
  if (activeRun != nullptr && !activeRun->NoKeyboardTold.test_and_set())
    Platform::WriteErrorLine(
        "varnlex: no terminal to answer at; VARNLEX_ANSWER=always (or --answer=always) gives "
        "the whole report");
}

[[noreturn]] void UsageError(const std::string& message) {
  Platform::WriteErrorLine(message);
  Platform::EndProgram(20);
}

}  // namespace

void RunFiles() {
  std::vector<std::string_view> arguments;
  for (int i = 1; i <= Platform::ParameterCount(); ++i) arguments.push_back(Platform::Parameter(i));
  // Static: the program ends from inside this function, destructors or not.
  static RunOptions options;
  std::string error;
  if (!ParseCommandLine(arguments, options, error)) UsageError(error);
  if (options.Help) {
    // Line by line: the platform writes its own line end.
    const std::string help = HelpText();
    for (std::size_t at = 0; at < help.size();) {
      const std::size_t end = help.find('\n', at);
      PrintLine(std::string_view(help).substr(at, end - at));
      at = end + 1;
    }
    Platform::EndProgram(0);
  }
  if (options.Version) {
    PrintLine(std::string("varnlex ") + std::string(ProgramVersion));
    Platform::EndProgram(0);
  }
  if (options.Answer == AnswerOption::Always) {
    runAnswers = AnswerSource::Always;
  } else if (options.Answer == AnswerOption::No) {
    runAnswers = AnswerSource::No;
  } else {
    if (!ReadAnswerSetting())
      UsageError(std::string("varnlex: ") + AnswerVariable + " must be always or no");
    runAnswers = Answers;
    // --brief and --json never ask.
    if (runAnswers == AnswerSource::Keyboard && options.Form != ReportForm::Text)
      runAnswers = AnswerSource::Always;
  }
  if (options.Names.empty() && !options.HasFilesFrom)
    UsageError("varnlex: no file named (varnlex --help tells how)");

  const unsigned cores = std::max(1u, Platform::AvailableCores());
  unsigned jobs = options.Jobs;
  if (jobs == 0)
    jobs = runAnswers == AnswerSource::Keyboard && Platform::TerminalAvailable() ? 1 : cores;
  const unsigned budget = options.Jobs != 0 ? options.Jobs : cores;

  static Run* run = nullptr;
  run = new Run(options, jobs);
  activeRun = run;
  std::string reason;
  if (!run->Source().OpenList(reason))
    UsageError("varnlex: cannot open the list " + ErrorName(options.FilesFrom) + ": " + reason);

  RunHooks.AwaitPromptTurn = AwaitPromptTurn;
  RunHooks.AnsweredAlways = AnsweredAlways;
  RunHooks.NoKeyboard = NoKeyboard;

  // Before any thread starts: the platform learns what standard output is
  // (a console, a file) at its first flush.
  Platform::FlushOutput();
  // The first thread checks too; the others start at once and wait for
  // names.
  const unsigned extra = jobs - 1;
  std::unique_ptr<Platform::WorkerThread[]> threads(new (std::nothrow) Platform::WorkerThread[extra + 1]);
  unsigned started = 0;
  Platform::SetThreadBudget(std::max(budget, jobs), jobs);
  if (threads != nullptr) {
    for (; started < extra; ++started) {
      threads[started].Entry = CheckThread;
      threads[started].Argument = run;
      if (!Platform::StartThread(threads[started])) break;
    }
  }
  Platform::GiveBackThreads(extra - started);
  CheckLoop(*run);
  for (unsigned t = 0; t < started; ++t) Platform::JoinThread(threads[t]);
  RunHooks = RunHookSet{};

  int status = run->ExitStatus();
  if (run->Source().DirectoryFailed()) status = 20;
  if (run->Files() >= 2) {
    std::string summary = "varnlex: " + std::to_string(run->Files()) + " files: " +
                          std::to_string(run->Count(VerdictStatus::Ok)) + " ok, " +
                          std::to_string(run->Count(VerdictStatus::Warnings)) + " with warnings, " +
                          std::to_string(run->Count(VerdictStatus::Failed)) + " failed";
    if (run->Count(VerdictStatus::Halted) > 0)
      summary += ", " + std::to_string(run->Count(VerdictStatus::Halted)) + " halted";
    Platform::WriteErrorLine(summary);
  }
  Platform::EndProgram(status);
}
