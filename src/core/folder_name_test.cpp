#include "core/folder_name.h"

#include <gtest/gtest.h>

#include <vector>

namespace orvy {
namespace {

TEST(SanitizeFolderName, CasesFromTheUsersText) {
  const std::string letters119(119, 'a');
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  const std::vector<Case> cases = {
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"...", std::nullopt},
      {"Summer trip. . ", "Summer trip"},
      {"a/b:c*d", "a-b-c-d"},
      {"<>\"\\|?", "------"},
      {"a\tb", "ab"},
      {"a\nb\x7f", "ab"},
      {"\xc2\x85x", "x"},  // U+0085 is a control character
      {"con", std::nullopt},
      {"Con.mp4", std::nullopt},
      {"lpt9.final", std::nullopt},
      {"CONSOLE", "CONSOLE"},
      {"COM10", "COM10"},
      {"LPT0", "LPT0"},
      {"con-cert", "con-cert"},
      {std::string(200, 'x'), std::string(120, 'x')},
      {letters119 + " bcd", letters119 + " "},
      {"  Été à Zürich  ", "Été à Zürich"},
      {std::string(130, 'x').replace(0, 2, "é"), "é" + std::string(119, 'x')},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_folder_name(c.in), c.out) << "input: " << c.in;
}

}  // namespace
}  // namespace orvy
