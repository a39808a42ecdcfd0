// Writes the assembled initialization scripts of window `main` into a folder,
// for the Node checks: first.js, second-both.js, second-no-voice.js.
#include <cstdio>
#include <fstream>
#include <string>

#include "shell/main_scripts.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: dump_main_scripts <folder>\n");
    return 2;
  }
  const std::string folder = argv[1];
  const auto modules = qm::shell::main_page_modules();
  auto both = qm::shell::assemble_main_scripts({true, true}, modules);
  auto no_voice = qm::shell::assemble_main_scripts({true, false}, modules);
  const std::pair<const char*, const std::string*> files[] = {
      {"first.js", &both[0]}, {"second-both.js", &both[1]}, {"second-no-voice.js", &no_voice[1]}};
  for (const auto& [name, text] : files) {
    std::ofstream out(folder + "/" + name, std::ios::binary);
    out << *text;
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", name);
      return 1;
    }
  }
  return 0;
}
