// Writes the option sections of sfxtool's manual page from the commands'
// option tables, in place; the build's manual-page target runs it on
// doc/sfxtool.1. Not part of the tool: its users have the page.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "ManualPage.h"
#include "Tool.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: sfxtool_manual_page PAGE\n";
    return 2;
  }
  const std::string path = argv[1];
  std::ifstream in(path, std::ios::binary);
  const std::string page{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (!in.good() && !in.eof()) {
    std::cerr << path << ": cannot be read\n";
    return 2;
  }
  std::string updated;
  try {
    updated = sfxtool::WithOptionSections(page);
  } catch (const sfxtool::ToolError& e) {
    std::cerr << path << ": " << e.what() << "\n";
    return 2;
  }
  if (updated == page) {
    std::cout << path << ": the option sections are up to date\n";
    return 0;
  }
  // Written beside it and renamed, so that a failure leaves the page whole.
  const std::string temporary = path + ".new";
  std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
  out << updated;
  out.close();
  if (!out || std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::cerr << path << ": cannot be written\n";
    std::remove(temporary.c_str());
    return 2;
  }
  std::cout << path << ": option sections rewritten\n";
  return 0;
}
