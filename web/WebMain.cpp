// The checker's entry in a web page: one check of one browser file, run in
// a Web Worker (web/site/worker.js). The program itself is unchanged; a
// PlatformOverride gives it what a terminal and a file system give the
// native program:
//  - the input file is the worker's Blob, read slice by slice (ahead of
//    the check, by a worker of the worker's own), so a file of any size is
//    checked in the program's fixed buffers and never loaded whole;
//  - the report goes to the worker in pieces, exactly the bytes the native
//    program writes to standard output (carriage returns included; the
//    page draws them as a terminal would);
//  - a key, or a slice of the file not yet read, is awaited: the check is
//    suspended while the worker waits for the message (by the browser
//    itself where it can, else by Asyncify; see web_file_read), so no
//    SharedArrayBuffer and no special headers are needed.
#include <emscripten.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver/Diagnostics.h"
#include "driver/Driver.h"
#include "imagedata/ParallelImageData.h"
#include "platform/Platform.h"

namespace {

// The worker's side, in worker.js: the open Blob (its size, reads at an
// offset), the report's pieces, the progress, and the key wait.
// Files are numbered in the order the page gave them.
EM_JS(double, web_file_size, (int file), { return Module.varnlexFileSize(file); });
// Reads up to count bytes at position into dest; the number read, or -1
// when the browser cannot read the file (it was changed or removed). The
// worker gives the bytes at once when it holds them; when their slice is
// still being read, the check waits for it: the wasm stack is set aside
// while the worker's event loop runs, and resumed when the slice comes.
// Two builds of this file do that in two ways (worker.js loads the one the
// browser can run):
//  - with the browser's own suspension of wasm (JSPI: the worker wraps these
//    imports in WebAssembly.Suspending), an import that returns a Promise
//    suspends the check until it settles; nothing in the program changes;
//  - else with Asyncify, which instruments every function that can be on
//    the stack at a wait (the decoder's loop among them: its input callback
//    reaches the reads, its output callback the prompts) to unwind and
//    rewind it, at a cost to the whole check.
#if defined(VARNLEX_WEB_JSPI)
EM_JS(int, web_file_read, (int file, double position, std::uint8_t* dest, int count), {
  var result;
  var later = new Promise(function(resolve) {
    Module.varnlexRead(file, position, count, function(bytes) {
      if (bytes === null) {
        result = -1;
      } else {
        HEAPU8.set(bytes, dest);
        result = bytes.length;
      }
      resolve(result);
    });
  });
  return result !== undefined ? result : later;
});
#else
EM_JS(int, web_file_read, (int file, double position, std::uint8_t* dest, int count), {
  return Asyncify.handleSleep(function(wakeUp) {
    Module.varnlexRead(file, position, count, function(bytes) {
      if (bytes === null) return wakeUp(-1);
      HEAPU8.set(bytes, dest);
      return wakeUp(bytes.length);
    });
  });
});
#endif
// The bytes are copied out: the worker hands them on to the page.
EM_JS(void, web_write, (const char* text, int length), {
  Module.varnlexWrite(HEAPU8.slice(text, text + length));
});
EM_JS(void, web_error, (const char* text, int length), {
  Module.varnlexError(HEAPU8.slice(text, text + length));
});
EM_JS(void, web_progress, (double position), { Module.varnlexProgress(position); });
EM_JS(void, web_prompt, (), { Module.varnlexPrompt(); });
// The next key: its character code, or 256 * key code for a key without a
// character; -1 when there is no keyboard (a key script ran out).
#if defined(VARNLEX_WEB_JSPI)
EM_JS(int, web_read_key, (), { return Module.varnlexReadKey(); });
#else
EM_ASYNC_JS(int, web_read_key, (), { return await Module.varnlexReadKey(); });
#endif

// The errno value of EIO, the code a read the browser refuses reports.
constexpr int ReadFailureCode = 5;
// Report bytes held before they go to the page: a few lines per message.
constexpr std::size_t OutputPiece = 16384;

class BrowserFiles final : public Platform::PlatformOverride {
public:
  explicit BrowserFiles(std::vector<std::string> names) : names_(std::move(names)) {}

  void Write(std::string_view text) override {
    if (!keepOutput_) return;
    pending_.append(text);
    if (pending_.size() >= OutputPiece) Flush();
  }
  void Flush() {
    if (pending_.empty()) return;
    web_write(pending_.data(), static_cast<int>(pending_.size()));
    pending_.clear();
  }
  void WriteError(std::string_view text) override {
    web_error(text.data(), static_cast<int>(text.size()));
  }
  void PromptBegins(std::string_view) override {
    Flush();
    web_prompt();
  }
  Platform::KeyPress ReadKey() override {
    Flush();
    int key = web_read_key();
    Platform::KeyPress press;
    if (key < 0) return press;
    press.Available = true;
    press.CharCode = static_cast<std::uint8_t>(key & 0xFF);
    press.KeyCode = static_cast<std::uint8_t>((key >> 8) & 0xFF);
    return press;
  }

  // The only files there are: the page's Blobs, under the names it gave.
  bool Exists(const std::string& name) override { return Find(name) >= 0; }
  bool IsRegularFile(const std::string& name) override { return Find(name) >= 0; }
  bool Open(const std::string& name) override {
    file_ = Find(name);
    if (file_ < 0) return false;
    next_ = file_ + 1;
    open_ = true;
    position_ = 0;
    size_ = static_cast<std::int64_t>(web_file_size(file_));
    return true;
  }
  bool IsOpen() override { return open_; }
  std::size_t Read(std::uint8_t* dest, std::size_t count, int& error) override {
    error = 0;
    if (!open_ || position_ >= size_) return 0;
    int got = web_file_read(file_, static_cast<double>(position_), dest, static_cast<int>(count));
    if (got < 0) {
      error = ReadFailureCode;
      return 0;
    }
    position_ += got;
    web_progress(static_cast<double>(position_));
    return static_cast<std::size_t>(got);
  }
  int Seek(std::int64_t position) override {
    if (position < 0) return ReadFailureCode;
    position_ = position;
    return 0;
  }
  std::int64_t Position() override { return position_; }
  bool AtEnd() override { return position_ >= size_; }
  void Close() override { open_ = false; }

  // For a run of several files, whose own output is not the reports.
  void KeepOutput(bool keep) { keepOutput_ = keep; }

private:
  // Two files of one name (picked from two folders) are opened in turn: a
  // run opens its files in the order it was given them, so the search
  // starts after the file opened last.
  int Find(const std::string& name) const {
    const std::size_t count = names_.size();
    for (std::size_t k = 0; k < count; ++k) {
      const std::size_t i = (static_cast<std::size_t>(next_) + k) % count;
      if (names_[i] == name) return static_cast<int>(i);
    }
    return -1;
  }

  std::vector<std::string> names_;
  int file_ = -1;
  int next_ = 0;
  bool keepOutput_ = true;
  std::string pending_;
  bool open_ = false;
  std::int64_t position_ = 0;
  std::int64_t size_ = 0;
};

void RunBody(void*) { RunProgram(); }

// The names of the next run, as varnlex_add_file gives them; kept for the
// program's whole life, as a command line is.
std::vector<std::string>& Names() {
  static std::vector<std::string>* names = new std::vector<std::string>();
  return *names;
}

// Runs the program on this command line with the page's files installed;
// returns the exit code.
int RunWith(std::vector<std::string> arguments, bool keepOutput) {
  static std::vector<std::string>* kept = new std::vector<std::string>();
  *kept = std::move(arguments);
  static std::vector<char*>* pointers = new std::vector<char*>();
  pointers->clear();
  for (std::string& argument : *kept) pointers->push_back(argument.data());
  pointers->push_back(nullptr);
  // The page has one thread for the check: the sequential path.
  ParallelImage.Threads = 1;
  Platform::SetCommandLine(static_cast<int>(kept->size()), pointers->data());
  static BrowserFiles* files = nullptr;
  files = new BrowserFiles(Names());
  files->KeepOutput(keepOutput);
  Platform::InstallOverride(files);
  int code = Platform::RunTrapped(RunBody, nullptr);
  files->Flush();
  Platform::InstallOverride(nullptr);
  return code;
}

}  // namespace

// A file for the next run, numbered from 0 in the order of the calls: name
// is its name as the report's first line shows it (a full name, so the
// expansion keeps it).
extern "C" EMSCRIPTEN_KEEPALIVE void varnlex_add_file(const char* name) { Names().emplace_back(name); }

// One check of the one file added, its report written as the program
// writes it: answerAlways is the page's switch (the program's
// VARNLEX_ANSWER=always), alwaysFromStart the answer a given to an earlier
// file of the same run of several (its warnings no longer ask). Returns
// the exit code. Each run is made in a fresh instance of the module, so no
// state is carried over.
extern "C" EMSCRIPTEN_KEEPALIVE int varnlex_check(int answerAlways, int alwaysFromStart) {
  if (answerAlways != 0) setenv("VARNLEX_ANSWER", "always", 1);
  AlwaysContinue = alwaysFromStart != 0;
  return RunWith({"varnlex", Names().empty() ? std::string() : Names().front()}, true);
}

// The JSON Lines of every file added, as `varnlex --json` gives them (its
// answers: always, or no with answerNo); they are the program's standard
// output (its own lines), which the worker takes from the module's print.
// The run ends the program by exit (a run of several files is not one
// check the trap can hold), which the module throws to the worker.
extern "C" EMSCRIPTEN_KEEPALIVE int varnlex_json(int answerNo) {
  std::vector<std::string> arguments = {"varnlex", "--json", "--jobs=1",
                                        answerNo != 0 ? "--answer=no" : "--answer=always", "--"};
  for (const std::string& name : Names()) arguments.push_back(name);
  return RunWith(std::move(arguments), false);
}
