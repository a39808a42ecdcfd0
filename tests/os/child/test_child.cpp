// The child program of the process tests, the same on Linux and Windows:
//   cat                  copies its input to its output
//   write TEXT           writes TEXT, with \n and \r turned into line ends
//   args ARG...          writes each argument on a line of its own
//   env NAME...          writes the named variables' values, blank-separated, on one line
//   report OUT ERR CODE  writes OUT to its output and ERR to its error output, then exits with CODE
//   wait [ignore-end]    writes "ready", then reads its input to its end (ignoring
//                        a request to end when asked to)
//   sleep SECONDS        sleeps without reading anything
//   handle VALUE         writes "open" when VALUE names a handle or descriptor of its own, else "closed"
//   As the signature script (-NoProfile -NonInteractive -Command SCRIPT): writes the
//   content of "<$QUILLMAR_CAPTURE_SIGNATURE_PATH>.thumbprint", or exits with 2 without one.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <vector>
#define read _read
#define write _write
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

void write_out(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

bool is_open(const std::string& value) {
#ifdef _WIN32
  DWORD flags = 0;
  return GetHandleInformation(reinterpret_cast<HANDLE>(std::stoull(value)), &flags) != 0;
#else
  return fcntl(std::stoi(value), F_GETFD) != -1;
#endif
}

}  // namespace

#ifdef _WIN32
std::string utf8(const wchar_t* text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(size > 0 ? size - 1 : 0, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}

// The C runtime's narrow arguments and variables are in the ANSI code page; the tests speak UTF-8.
const char* getenv_utf8(const char* name) {
  static std::string value;
  const std::wstring wide_name(name, name + std::strlen(name));
  const wchar_t* found = _wgetenv(wide_name.c_str());
  if (!found) return nullptr;
  value = utf8(found);
  return value.c_str();
}
#define getenv getenv_utf8
#endif

int main(int argc, char** argv) {
#ifdef _WIN32
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  std::vector<std::string> texts;
  std::vector<char*> pointers;
  wchar_t** wide_argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  for (int i = 0; i < argc; ++i) texts.push_back(utf8(wide_argv[i]));
  for (auto& text : texts) pointers.push_back(text.data());
  argv = pointers.data();
#endif
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "cat") {
    // Unbuffered: each piece goes on as soon as it came.
    char buffer[8192];
    for (int n; (n = read(0, buffer, sizeof buffer)) > 0;) {
      if (write(1, buffer, n) != n) return 1;
    }
    return 0;
  }
  if (mode == "write" && argc > 2) {
    std::string text;
    for (const char* c = argv[2]; *c; ++c) {
      if (c[0] == '\\' && (c[1] == 'n' || c[1] == 'r')) {
        text += c[1] == 'n' ? '\n' : '\r';
        ++c;
      } else {
        text += *c;
      }
    }
    write_out(text);
    return 0;
  }
  if (mode == "args") {
    for (int i = 2; i < argc; ++i) write_out(std::string(argv[i]) + "\n");
    return 0;
  }
  if (mode == "env") {
    std::string line;
    for (int i = 2; i < argc; ++i) {
      const char* value = getenv(argv[i]);
      line += (i > 2 ? " " : "") + std::string(value ? value : "");
    }
    write_out(line + "\n");
    return 0;
  }
  if (mode == "report" && argc > 4) {
    write_out(std::string(argv[2]) + "\n");
    std::fprintf(stderr, "%s\n", argv[3]);
    return std::atoi(argv[4]);
  }
  if (mode == "wait") {
#ifndef _WIN32
    if (argc > 2 && std::string(argv[2]) == "ignore-end") std::signal(SIGTERM, SIG_IGN);
#endif
    write_out("ready\n");
    char buffer[256];
    while (std::fread(buffer, 1, sizeof buffer, stdin) > 0) {
    }
    return 0;
  }
  if (mode == "sleep" && argc > 2) {
    std::this_thread::sleep_for(std::chrono::seconds(std::atoi(argv[2])));
    return 0;
  }
  if (mode == "handle" && argc > 2) {
    write_out(is_open(argv[2]) ? "open\n" : "closed\n");
    return 0;
  }
  if (mode == "-NoProfile" && argc == 5 && std::string(argv[2]) == "-NonInteractive" &&
      std::string(argv[3]) == "-Command") {
    const char* file = getenv("QUILLMAR_CAPTURE_SIGNATURE_PATH");
    const std::string name = std::string(file ? file : "") + ".thumbprint";
    std::ifstream answer(std::filesystem::path(std::u8string(name.begin(), name.end())), std::ios::binary);
    if (!answer) return 2;
    write_out(std::string(std::istreambuf_iterator<char>(answer), std::istreambuf_iterator<char>()));
    return 0;
  }
  std::fprintf(stderr, "test_child: unknown mode\n");
  return 64;
}
