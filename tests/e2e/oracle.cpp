// What the loader does with each installer named, by its own rules: the
// core run against the test fake, which the end-to-end layer compares with
// the real program under Wine. One line an installer:
//   started            the setup program was started
//   quiet              it ended without a box and without starting it
//   box <hex>          the error box, its text in hex
// The fake's system texts are not Windows' own: a box that carries one
// ("... Erreur <code>: <text>") matches only up to its code.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "core/SetupLdr.h"
#include "support/Fixtures.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "e2e_oracle: cannot read %s\n", argv[i]);
      return 2;
    }
    const fake::Bytes installer((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
    fake::FakePlatform p;
    fixtures::Install(p, installer);
    p.commandLine = "\"" + p.moduleFileName + "\"";
    core::LoaderMain(p);
    if (!p.started.empty()) {
      std::puts("started");
    } else if (p.boxes.empty()) {
      std::puts("quiet");
    } else {
      std::string line = "box ";
      for (unsigned char c : p.boxes.back().text) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", c);
        line += hex;
      }
      std::puts(line.c_str());
    }
  }
  return 0;
}
