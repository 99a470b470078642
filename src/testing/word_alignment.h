// Support shared by the worker's speech tests and the listening benchmark:
// the words of a reference transcript and their alignment with the words a
// recogniser heard. Header only, so a benchmark can use it without the test
// libraries.
#pragma once
#include <algorithm>
#include <cstddef>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace orvy::testing {

// The words of a transcript line, without the sentence marks <s> and </s>.
inline std::vector<std::string> transcript_words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;)
    if (w != "<s>" && w != "</s>") out.push_back(w);
  return out;
}

// The words of `said` matched in order to those of `heard`, as pairs of
// indexes (in `said`, in `heard`): the hits of a minimal edit alignment (of
// those, one with the most hits).
inline std::vector<std::pair<size_t, size_t>> aligned_words(const std::vector<std::string>& said,
                                                            const std::vector<std::string>& heard) {
  const size_t n = said.size(), m = heard.size();
  std::vector<std::vector<std::pair<size_t, size_t>>> d(n + 1, std::vector<std::pair<size_t, size_t>>(m + 1));
  std::vector<std::vector<int>> how(n + 1, std::vector<int>(m + 1, 0));  // 0 substitute, 1 drop, 2 insert
  for (size_t i = 0; i <= n; ++i) d[i][0] = {i, 0}, how[i][0] = 1;
  for (size_t j = 0; j <= m; ++j) d[0][j] = {j, 0}, how[0][j] = 2;
  for (size_t i = 1; i <= n; ++i)
    for (size_t j = 1; j <= m; ++j) {
      const bool same = said[i - 1] == heard[j - 1];
      const std::pair<size_t, size_t> c[3] = {{d[i - 1][j - 1].first + !same, d[i - 1][j - 1].second + same},
                                              {d[i - 1][j].first + 1, d[i - 1][j].second},
                                              {d[i][j - 1].first + 1, d[i][j - 1].second}};
      int best = 0;
      for (int k = 1; k < 3; ++k)
        if (c[k].first < c[best].first || (c[k].first == c[best].first && c[k].second > c[best].second)) best = k;
      d[i][j] = c[best];
      how[i][j] = best;
    }
  std::vector<std::pair<size_t, size_t>> hits;
  for (size_t i = n, j = m; i > 0 || j > 0;) {
    const int h = i == 0 ? 2 : j == 0 ? 1 : how[i][j];
    if (h == 0 && said[i - 1] == heard[j - 1]) hits.push_back({i - 1, j - 1});
    if (h != 2) --i;
    if (h != 1) --j;
  }
  std::reverse(hits.begin(), hits.end());
  return hits;
}

}  // namespace orvy::testing
