#include "os/win32/win32_process.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "os/os.hpp"
#include "os/win32/win32_handle.hpp"
#include "os/win32/win32_text.hpp"

namespace qm::os::win32 {
namespace {

using Steady = std::chrono::steady_clock;

// After a kill, how long the child may take to go.
constexpr auto kill_bound = std::chrono::seconds(5);
constexpr DWORD pipe_buffer = 64 * 1024;

Error system_error(const std::string& what, DWORD error) { return make_error(what + ": " + error_text(error) + "."); }

Steady::time_point deadline_in(Duration bound) {
  const auto now = Steady::now();
  if (bound <= Duration::zero()) return now;
  if (bound >= Steady::time_point::max() - now) return Steady::time_point::max();
  return now + std::chrono::duration_cast<Steady::duration>(bound);
}

// Milliseconds left until `deadline`, rounded up; never INFINITE, so a very
// long bound is waited for in several steps.
DWORD wait_ms(Steady::time_point deadline) {
  const auto left = deadline - Steady::now();
  if (left <= Steady::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<DWORD>(std::min<long long>(ms, 24LL * 3600 * 1000));
}

// Waits for `handle` until `deadline`: false when it passed first.
bool wait_until(HANDLE handle, Steady::time_point deadline) {
  for (;;) {
    const DWORD rc = WaitForSingleObject(handle, wait_ms(deadline));
    if (rc == WAIT_OBJECT_0) return true;
    if (rc != WAIT_TIMEOUT) return true;  // let the caller's next call report it
    if (Steady::now() >= deadline) return false;
  }
}

// One overlapped transfer on a pipe end, waited for until `deadline`; a
// transfer still pending then is cancelled. Gives the bytes moved, or the error.
struct Transfer {
  DWORD bytes = 0;
  DWORD error = ERROR_SUCCESS;
};

template <class Start>
Transfer overlapped(HANDLE pipe, HANDLE event, Steady::time_point deadline, Start start) {
  OVERLAPPED request{};
  request.hEvent = event;
  ResetEvent(event);
  Transfer done;
  if (!start(&request)) {
    done.error = GetLastError();
    if (done.error != ERROR_IO_PENDING) return done;
    done.error = ERROR_SUCCESS;
    if (!wait_until(event, deadline)) CancelIoEx(pipe, &request);
  }
  // Waits for the end of a cancelled request too: its buffer must outlive it.
  if (!GetOverlappedResult(pipe, &request, &done.bytes, TRUE)) done.error = GetLastError();
  return done;
}

class Win32PipeWriter final : public PipeWriter {
 public:
  Win32PipeWriter(Handle pipe, Handle event) : pipe_(std::move(pipe)), event_(std::move(event)) {}

  Result<void> write_all(std::string_view bytes, Duration bound) override {
    if (!pipe_) return make_error("The child's input is closed.");
    const auto deadline = deadline_in(bound);
    while (!bytes.empty()) {
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
      const Transfer done = overlapped(pipe_.get(), event_.get(), deadline, [&](OVERLAPPED* request) {
        return WriteFile(pipe_.get(), bytes.data(), chunk, nullptr, request) != 0;
      });
      bytes.remove_prefix(std::min<std::size_t>(done.bytes, bytes.size()));
      if (done.error == ERROR_SUCCESS) continue;
      if (done.error == ERROR_OPERATION_ABORTED) return make_error("The child does not read its input.");
      if (done.error == ERROR_NO_DATA || done.error == ERROR_BROKEN_PIPE || done.error == ERROR_PIPE_NOT_CONNECTED) {
        return make_error("The child has closed its input.");
      }
      return system_error("Cannot write to the child", done.error);
    }
    return {};
  }

  void close() override { pipe_.reset(); }

 private:
  Handle pipe_;
  const Handle event_;
};

class Win32PipeReader final : public PipeReader {
 public:
  Win32PipeReader(Handle pipe, Handle event) : pipe_(std::move(pipe)), event_(std::move(event)) {}

  PipeRead read(std::span<std::uint8_t> out, Duration bound) override {
    if (out.empty()) return {PipeRead::Kind::Data, 0};
    const DWORD size = static_cast<DWORD>(std::min<std::size_t>(out.size(), 1u << 20));
    const auto deadline = deadline_in(bound);
    for (;;) {
      const Transfer done = overlapped(pipe_.get(), event_.get(), deadline, [&](OVERLAPPED* request) {
        return ReadFile(pipe_.get(), out.data(), size, nullptr, request) != 0;
      });
      if (done.error == ERROR_SUCCESS || done.error == ERROR_MORE_DATA) {
        if (done.bytes > 0) return {PipeRead::Kind::Data, done.bytes};
        // A zero-byte read is the writer's zero-byte write, not the end.
        if (Steady::now() >= deadline) return {PipeRead::Kind::TimedOut, 0};
        continue;
      }
      if (done.error == ERROR_OPERATION_ABORTED) return {PipeRead::Kind::TimedOut, 0};
      if (done.error == ERROR_BROKEN_PIPE || done.error == ERROR_PIPE_NOT_CONNECTED) return {PipeRead::Kind::End, 0};
      return {PipeRead::Kind::Failed, 0};
    }
  }

 private:
  const Handle pipe_;
  const Handle event_;
};

// Every child belongs to this job, whose handle the process never closes: when
// the process ends, however it ends, the system closes it and ends them all.
HANDLE children_job() {
  static const HANDLE job = [] {
    HANDLE made = CreateJobObjectW(nullptr, nullptr);
    if (!made) return HANDLE{};
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(made, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
      CloseHandle(made);
      return HANDLE{};
    }
    return made;
  }();
  return job;
}

class Win32Child final : public ChildProcess {
 public:
  Win32Child(Handle process, DWORD id) : process_(std::move(process)), id_(id) {}
  ~Win32Child() override {
    if (!exit_) (void)end(Duration::zero());
  }
  Win32Child(const Win32Child&) = delete;
  Win32Child& operator=(const Win32Child&) = delete;

  std::uint32_t id() const override { return id_; }

  std::optional<ProcessExit> wait_for_exit(Duration bound) override {
    if (exit_) return exit_;
    if (!wait_until(process_.get(), deadline_in(bound))) return std::nullopt;
    DWORD code = 0;
    if (!GetExitCodeProcess(process_.get(), &code) || code == STILL_ACTIVE) return std::nullopt;
    exit_ = ProcessExit{terminated_ ? std::nullopt : std::optional<int>(static_cast<int>(code))};
    return exit_;
  }

  // Windows has no request to end for a program without a window or console:
  // the grace is a wait for the child to end by itself (on the end of its input).
  Result<ProcessExit> end(Duration grace) override {
    if (exit_) return *exit_;
    if (grace > Duration::zero() && wait_for_exit(grace)) return *exit_;
    // The process handle is still open, so its id names no other process.
    // A child that has ended meanwhile refuses the call and keeps its own code.
    if (TerminateProcess(process_.get(), 1)) terminated_ = true;
    if (wait_for_exit(kill_bound)) return *exit_;
    return make_error("The child process " + std::to_string(id_) + " did not end.");
  }

 private:
  const Handle process_;
  const DWORD id_;
  bool terminated_ = false;
  std::optional<ProcessExit> exit_;
};

// One argument as the C runtime of the child splits its command line.
void append_quoted(std::wstring& line, const std::wstring& argument) {
  if (!line.empty()) line += L' ';
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += argument;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote escaped.
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');  // before the closing quote
  line += L'"';
}

bool same_name(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

// This process's environment with the launch's settings (names compared as
// Windows does, without regard to case), sorted as Windows keeps it.
std::wstring environment_block(const ProcessLaunch& wanted) {
  std::vector<std::pair<std::wstring, std::wstring>> settings;
  for (const auto& [name, value] : wanted.environment) settings.emplace_back(wide(name), wide(value));
  std::vector<std::wstring> entries;
  if (wchar_t* own = GetEnvironmentStringsW()) {
    for (const wchar_t* entry = own; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
      const std::wstring_view text(entry);
      // Entries such as "=C:=C:\dir" keep their first '=' in the name.
      const std::wstring_view name = text.substr(0, text.find(L'=', 1));
      const bool replaced =
          std::any_of(settings.begin(), settings.end(), [&](const auto& setting) { return same_name(setting.first, name); });
      if (!replaced) entries.emplace_back(text);
    }
    FreeEnvironmentStringsW(own);
  }
  for (const auto& [name, value] : settings) entries.push_back(name + L"=" + value);
  std::stable_sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
    const std::wstring_view an = std::wstring_view(a).substr(0, a.find(L'=', 1));
    const std::wstring_view bn = std::wstring_view(b).substr(0, b.find(L'=', 1));
    return CompareStringOrdinal(an.data(), static_cast<int>(an.size()), bn.data(), static_cast<int>(bn.size()), TRUE) ==
           CSTR_LESS_THAN;
  });
  std::wstring block;
  for (const auto& entry : entries) {
    block += entry;
    block += L'\0';
  }
  block += L'\0';
  return block;
}

// A pipe between this process and one child stream: this end overlapped, so
// that every read and write has a bound, the child's end an ordinary handle.
// Anonymous pipes (CreatePipe) offer no overlapped end and so no bounded write.
struct Pipe {
  Handle parent;
  Handle child;
  Handle event;
};

Result<Pipe> make_pipe(bool child_reads) {
  static std::atomic<unsigned long> counter{0};
  const std::wstring name = L"\\\\.\\pipe\\quillmar-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                            std::to_wstring(++counter) + L"-" + std::to_wstring(GetTickCount64());
  Pipe pipe;
  pipe.parent = Handle(CreateNamedPipeW(
      name.c_str(),
      (child_reads ? PIPE_ACCESS_OUTBOUND : PIPE_ACCESS_INBOUND) | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, pipe_buffer, pipe_buffer, 0,
      nullptr));
  if (!pipe.parent) return system_error("Cannot open a pipe", GetLastError());
  pipe.child = Handle(CreateFileW(name.c_str(), child_reads ? GENERIC_READ : GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!pipe.child) return system_error("Cannot open a pipe", GetLastError());
  pipe.event = Handle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!pipe.event) return system_error("Cannot open a pipe", GetLastError());
  return pipe;
}

Result<std::optional<Pipe>> stream_pipe(ChildStream kind, bool child_reads) {
  if (kind == ChildStream::Null) return std::optional<Pipe>();
  auto pipe = make_pipe(child_reads);
  if (!pipe) return pipe.error();
  return std::optional<Pipe>(std::move(pipe).value());
}

// Handles become inheritable only here and only for one start at a time, so
// that a start elsewhere in the program cannot take them along; the explicit
// handle list keeps out whatever else is inheritable.
std::mutex& start_mutex() {
  static std::mutex mutex;
  return mutex;
}

class AttributeList {
 public:
  explicit AttributeList(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!InitializeProcThreadAttributeList(list_, 1, 0, &size)) {
      list_ = nullptr;
      return;
    }
    if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                   handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      DeleteProcThreadAttributeList(list_);
      list_ = nullptr;
    }
  }
  ~AttributeList() {
    if (list_) DeleteProcThreadAttributeList(list_);
  }
  AttributeList(const AttributeList&) = delete;
  AttributeList& operator=(const AttributeList&) = delete;
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::vector<HANDLE> handles_;
  std::vector<unsigned char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace

Result<StartedProcess> start_process(const ProcessLaunch& given) {
  ProcessLaunch wanted = given;
  if (given.program_file) {
    // The caller holds the file open, so that nobody can write or replace it,
    // through the start; it starts by the name the system gives the open file.
    auto location = given.program_file->location();
    if (!location) return location.error();
    wanted.program = std::move(location).value();
  }
  // The standard library takes the extended-length form for a relative path.
  const bool extended = wanted.program.native().rfind(L"\\\\?\\", 0) == 0;
  if (!wanted.program.is_absolute() && !extended) return make_error("The program's path must be absolute.");
  if (wanted.program.native().find(L'\0') != std::wstring::npos) {
    return make_error("The program's path holds a NUL character.");
  }
  for (const auto& argument : wanted.arguments) {
    if (holds_nul(argument)) return make_error("An argument holds a NUL character.");
  }
  for (const auto& [name, value] : wanted.environment) {
    if (name.empty() || name.find('=') != std::string::npos || holds_nul(name) || holds_nul(value)) {
      return make_error("The environment variable name \"" + name + "\" is not valid.");
    }
  }
  const std::string program = shown(wanted.program);
  const HANDLE job = children_job();
  if (!job) return system_error("Cannot start " + program, GetLastError());

  Handle null(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!null) return system_error("Cannot open the null device", GetLastError());
  auto input = stream_pipe(wanted.input, true);
  if (!input) return input.error();
  auto output = stream_pipe(wanted.output, false);
  if (!output) return output.error();
  auto error = stream_pipe(wanted.error, false);
  if (!error) return error.error();

  const auto child_end = [&](const std::optional<Pipe>& pipe) { return pipe ? pipe->child.get() : null.get(); };
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = child_end(input.value());
  startup.StartupInfo.hStdOutput = child_end(output.value());
  startup.StartupInfo.hStdError = child_end(error.value());
  std::vector<HANDLE> inherited;
  for (HANDLE handle : {startup.StartupInfo.hStdInput, startup.StartupInfo.hStdOutput, startup.StartupInfo.hStdError}) {
    if (std::find(inherited.begin(), inherited.end(), handle) == inherited.end()) inherited.push_back(handle);
  }
  AttributeList attributes(inherited);
  if (!attributes.get()) return system_error("Cannot start " + program, GetLastError());
  startup.lpAttributeList = attributes.get();

  std::wstring command_line;
  append_quoted(command_line, wanted.program.native());
  for (const auto& argument : wanted.arguments) append_quoted(command_line, wide(argument));
  std::wstring environment = environment_block(wanted);

  PROCESS_INFORMATION created{};
  {
    const std::lock_guard lock(start_mutex());
    for (HANDLE handle : inherited) SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    // Suspended until it is in the job, so that nothing it starts escapes it.
    const BOOL started = CreateProcessW(wanted.program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                                        CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
                                        environment.data(), nullptr, &startup.StartupInfo, &created);
    const DWORD failure = GetLastError();
    for (HANDLE handle : inherited) SetHandleInformation(handle, HANDLE_FLAG_INHERIT, 0);
    if (!started) return system_error("Cannot start " + program, failure);
  }
  Handle process(created.hProcess);
  const Handle thread(created.hThread);
  if (!AssignProcessToJobObject(job, process.get())) {
    const DWORD failure = GetLastError();
    TerminateProcess(process.get(), 1);
    WaitForSingleObject(process.get(), 5000);
    return system_error("Cannot start " + program, failure);
  }
  if (ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
    const DWORD failure = GetLastError();
    TerminateProcess(process.get(), 1);
    WaitForSingleObject(process.get(), 5000);
    return system_error("Cannot start " + program, failure);
  }

  StartedProcess started;
  started.child = std::make_unique<Win32Child>(std::move(process), created.dwProcessId);
  if (input.value()) {
    started.input = std::make_unique<Win32PipeWriter>(std::move(input.value()->parent), std::move(input.value()->event));
  }
  if (output.value()) {
    started.output =
        std::make_unique<Win32PipeReader>(std::move(output.value()->parent), std::move(output.value()->event));
  }
  if (error.value()) {
    started.error = std::make_unique<Win32PipeReader>(std::move(error.value()->parent), std::move(error.value()->event));
  }
  // The child's ends close here: the child holds its own copies.
  return started;
}

}  // namespace qm::os::win32
