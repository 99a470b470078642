#include "render/captions.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>

#include <fmt/format.h>

#include "render/caption_pictures.h"

namespace orvy::worker {

namespace {

constexpr const char* kStyles[] = {"bold", "pop", "plain", "subtitle", "box", "karaoke", "one"};

bool is_hex(const std::string& c) {
  return c.size() == 7 && c[0] == '#' &&
         std::all_of(c.begin() + 1, c.end(), [](unsigned char ch) { return std::isxdigit(ch); });
}

// "&HAABBGGRR" of an "#rrggbb" colour; alpha 0 is opaque.
std::string ass_colour(const std::string& rgb, int alpha = 0) {
  return fmt::format("&H{:02X}{}{}{}", alpha, rgb.substr(5, 2), rgb.substr(3, 2), rgb.substr(1, 2));
}

std::string ass_time(double s) {
  long cs = std::max(0L, std::lround(s * 100.0));
  return fmt::format("{}:{:02}:{:02}.{:02}", cs / 360000, cs / 6000 % 60, cs / 100 % 60, cs % 100);
}

// A word as shown: braces and backslashes would be read as drawing commands,
// and a line break or other control character would end its event's line.
std::string shown(std::string text, bool upper) {
  for (char& c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '{' || c == '}' || c == '\\' || byte < 0x20 || byte == 0x7f) c = ' ';
    if (upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  if (!upper && text == "i") text = "I";
  if (!upper && text.starts_with("i'")) text[0] = 'I';
  return text;
}

struct Rules {
  size_t group_words;  // words a caption shows at most
  bool bold, upper;
};

Rules rules_for(const std::string& style) {
  if (style == "one") return {1, true, true};
  if (style == "pop") return {3, true, true};
  if (style == "box") return {4, true, false};
  if (style == "plain") return {6, false, false};
  if (style == "karaoke") return {4, true, false};
  if (style == "subtitle") return {9, false, false};
  return {3, true, true};  // bold
}

// The boxed style's letters, dark on the highlight colour's block (as the
// hook line's are on its white box).
constexpr const char* kBoxLetters = "#161616";

bool display_style(const std::string& style) { return style == "bold" || style == "pop" || style == "one"; }

double size_factor(const std::string& size) {
  return size == "s" ? 0.8 : size == "l" ? 1.25 : size == "xl" ? 1.5 : 1.0;
}

// An ASS font size is the height of the font's line; DejaVu Sans's em is
// this share of it.
constexpr double kEmPerSize = 2048.0 / 2384.0;

// A pause longer than this between two words starts a new caption.
constexpr double kGroupPauseS = 0.45;
// A caption shows at least this long, unless the next one comes first.
constexpr double kGroupLeastS = 0.5;

bool ends_sentence(const std::string& word) {
  std::string w = word;
  while (!w.empty() && (w.back() == ' ' || w.back() == '\t')) w.pop_back();
  for (const char* mark : {".", "!", "?", "\u3002", "\uff01", "\uff1f"})
    if (w.ends_with(mark)) return true;
  return false;
}

// How much smaller each caption is drawn (1: as it is) so that its widest
// word, which no wrapping can break, fits between the side margins: the
// words that could be too wide for them, however narrow their letters,
// are measured with libass in the script's own style (`head` ends with
// it). Where libass cannot be loaded, each letter is taken as wide as the
// widest.
std::vector<double> caption_shrink(const std::string& head, const std::vector<Word>& said,
                                   const std::vector<std::pair<size_t, size_t>>& lines, const Rules& r,
                                   const std::string& style, double font, double border, int width, int height) {
  std::vector<double> out(lines.size(), 1.0);
  const double room = width - 2.0 * std::lround(width * 0.08);
  const double grow = style == "pop" ? 1.12 : 1.0;  // the word being said pops out
  const double em = font * kEmPerSize, widest_letter = 1.1 * em;
  auto letters = [](const std::string& t) {
    return static_cast<size_t>(std::count_if(t.begin(), t.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
  };
  // The words to measure, once each.
  std::vector<std::string> asked;
  std::vector<double> across(said.size(), 0.0);
  for (size_t k = 0; k < said.size(); ++k) {
    const std::string t = shown(said[k].text, r.upper);
    across[k] = static_cast<double>(letters(t)) * widest_letter + 2 * border;
    if (across[k] * grow > room && std::find(asked.begin(), asked.end(), t) == asked.end()) asked.push_back(t);
  }
  // Texts measured each alone (at a size, when given) on a picture with room
  // for any of them: their ink, outline or block included.
  auto measure = [&](const std::vector<std::pair<std::string, double>>& texts) {
    const int wide = width * 8;
    std::string script = head;
    const std::string res = fmt::format("PlayResX: {}\n", width);
    script.replace(script.find(res), res.size(), fmt::format("PlayResX: {}\n", wide));
    std::vector<long long> at;
    for (size_t k = 0; k < texts.size(); ++k) {
      const std::string sized = texts[k].second > 0 ? fmt::format("{{\\fs{:.2f}}}", texts[k].second) : "";
      script += fmt::format("Dialogue: 0,{},{},Caption,,0,0,0,,{{\\an5\\pos({},{})}}{}{}\n", ass_time(k),
                            ass_time(k + 0.5), wide / 2, height / 2, sized, texts[k].first);
      at.push_back(static_cast<long long>(k) * 1000 + 250);
    }
    return script_ink(script, wide, height, at);
  };
  if (!asked.empty()) {
    std::vector<std::pair<std::string, double>> texts;
    for (const auto& t : asked) texts.push_back({t, 0});
    if (auto ink = measure(texts))
      for (size_t k = 0; k < said.size(); ++k) {
        const auto it = std::find(asked.begin(), asked.end(), shown(said[k].text, r.upper));
        if (it == asked.end()) continue;
        const InkBox& b = (*ink)[static_cast<size_t>(it - asked.begin())];
        across[k] = b.empty() ? 0.0 : b.x1 - b.x0;
      }
  }
  std::vector<size_t> widest_word(lines.size(), 0);
  for (size_t l = 0; l < lines.size(); ++l) {
    double widest = 0;
    for (size_t k = lines[l].first; k < lines[l].second; ++k)
      if (across[k] * grow > widest) {
        widest = across[k] * grow;
        widest_word[l] = k;
      }
    if (widest > room) out[l] = std::max(0.05, (room - 2.0 * border) / std::max(1.0, widest - 2.0 * border));
  }
  // Small letters do not shrink in proportion (nor does a block's padding
  // quite): each shrunk word is measured again at its size and, where it is
  // still too wide, made smaller by what it is over.
  std::vector<size_t> shrunk;
  std::vector<std::pair<std::string, double>> again;
  for (size_t l = 0; l < lines.size(); ++l)
    if (out[l] < 1) {
      shrunk.push_back(l);
      again.push_back({shown(said[widest_word[l]].text, r.upper), font * out[l] * grow});
    }
  if (!again.empty())
    if (auto ink = measure(again))
      for (size_t i = 0; i < shrunk.size(); ++i) {
        const InkBox& b = (*ink)[i];
        const double now = b.empty() ? 0.0 : b.x1 - b.x0;
        if (now > room)
          out[shrunk[i]] = std::max(0.05, out[shrunk[i]] * (room - 2.0 * border) / std::max(1.0, now - 2.0 * border));
      }
  return out;
}

}  // namespace

bool is_caption_style(const std::string& style) {
  return std::find(std::begin(kStyles), std::end(kStyles), style) != std::end(kStyles);
}

std::string highlight_rgb(const std::string& colour) {
  if (is_hex(colour)) {
    std::string c = colour;
    for (char& ch : c) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return c;
  }
  if (colour == "fern") return "#7ec487";
  if (colour == "lilac") return "#b89df0";
  if (colour == "coral") return "#ff8a7a";
  if (colour == "white") return "#ffffff";
  return "#f2d14b";  // yellow
}

CaptionDrawing caption_drawing(const CaptionLook& look, int width, int height) {
  CaptionDrawing d;
  d.style = is_caption_style(look.style) ? look.style : "bold";
  const bool tall = height > width;
  const double s = size_factor(look.size);
  // Shares of the picture's height: big capitals, the plain line, the small subtitle line.
  const double big = height * (tall ? 0.078 : 0.085) * s;
  const double plain = height * (tall ? 0.042 : 0.06) * s;
  const double small = height * (tall ? 0.032 : 0.05) * s;
  if (d.style == "subtitle") d.em = small;
  else if (display_style(d.style)) d.em = d.style == "one" ? big * 1.3 : big;
  else d.em = d.style == "box" ? plain * 1.1 : d.style == "karaoke" ? plain * 1.2 : plain;
  d.em = std::max(6.0, std::round(d.em * 100) / 100);
  if (d.style == "box" || d.style == "subtitle") d.outline = 0;  // on a block or a band
  else d.outline = display_style(d.style) ? std::max(1.5, big / 14) : std::max(1.0, plain / 14);
  d.outline = std::round(d.outline * 100) / 100;
  d.margin_h = static_cast<int>(std::lround(width * 0.08));
  if (d.style == "subtitle") {
    d.anchor = "bottom";
    d.edge_px = static_cast<int>(std::lround(height * 0.07));
  } else if (look.place == "top") {
    d.anchor = "top";
    d.edge_px = static_cast<int>(std::lround(height * 0.11));
  } else {
    d.anchor = "centre";
    d.centre_y = look.place == "middle" ? 0.5 : tall ? 0.68 : 0.82;
  }
  d.highlight = highlight_rgb(look.highlight);
  d.letters = d.style == "box" ? kBoxLetters : "#ffffff";
  d.block = d.style == "box" ? d.highlight : d.style == "subtitle" ? "#000000" : "";
  // Only word pop lights the word being said, and karaoke those said so far;
  // bold is three words in white, as its chooser shows it.
  d.marks = d.style == "pop" ? "word" : d.style == "karaoke" ? "so far" : "";
  return d;
}

std::string caption_script(const std::vector<Word>& words, const CaptionLook& look, int width, int height) {
  const CaptionDrawing d = caption_drawing(look, width, height);
  const std::string& style = d.style;
  const Rules r = rules_for(style);
  // ASS sizes are line heights.
  const double font = d.em / kEmPerSize;
  // Numpad alignment: 2 bottom, 8 top (centred captions are placed by position).
  const int align = d.anchor == "top" ? 8 : 2;
  const std::string hi = d.highlight;
  // On a block (the boxed style's, in the highlight colour) or a band (the
  // subtitle line's, 62 % black), drawn as an opaque box round the lines.
  const bool boxed = !d.block.empty();
  // Karaoke fills the words in the highlight colour as they are said: the
  // primary colour is the filled one.
  const std::string primary = d.marks == "so far" ? ass_colour(hi) : ass_colour(d.letters);
  const std::string secondary = ass_colour(d.letters);
  const std::string outline = !boxed ? ass_colour("#000000") : ass_colour(d.block, style == "subtitle" ? 0x61 : 0);
  const double border = boxed ? std::max(2.0, std::floor(font / 5)) : d.outline;

  std::string s = "[Script Info]\nScriptType: v4.00+\nWrapStyle: 0\nScaledBorderAndShadow: yes\n";
  s += fmt::format("PlayResX: {}\nPlayResY: {}\n\n", width, height);
  s += "[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, "
       "Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, "
       "MarginL, MarginR, MarginV, Encoding\n";
  s += fmt::format("Style: Caption,DejaVu Sans,{:.2f},{},{},{},{},{},0,0,0,100,100,0,0,{},{:.2f},{},{},{},{},{},1\n\n",
                   font, primary, secondary, outline, ass_colour("#000000", 0x80), r.bold ? -1 : 0, boxed ? 3 : 1,
                   border, boxed ? 0 : (style == "subtitle" ? 1 : 2), align, d.margin_h, d.margin_h, d.edge_px);
  s += "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";

  // Captions: up to the style's count of words, a new one after a pause of
  // more than 0.45 s or the end of a sentence. Blank words are left out.
  std::vector<Word> said;
  for (const Word& w : words)
    if (w.text.find_first_not_of(" \t\r\n") != std::string::npos) said.push_back(w);
  std::vector<std::pair<size_t, size_t>> lines;
  for (size_t i = 0; i < said.size();) {
    size_t j = i + 1;
    while (j < said.size() && j - i < r.group_words && said[j].start_s - said[j - 1].end_s <= kGroupPauseS &&
           !ends_sentence(said[j - 1].text))
      ++j;
    lines.push_back({i, j});
    i = j;
  }
  const std::vector<double> shrink = caption_shrink(s, said, lines, r, style, font, border, width, height);
  const std::string hi_tag = fmt::format("{{\\c&H{}&}}", ass_colour(hi).substr(4));
  const std::string plain_tag = fmt::format("{{\\c&H{}&}}", ass_colour(d.letters).substr(4));
  for (size_t l = 0; l < lines.size(); ++l) {
    auto [a, b] = lines[l];
    double start = said[a].start_s;
    // A caption stays until its last word is said, and half a second at
    // least, but never into the next.
    double end = std::max(said[b - 1].end_s, start + kGroupLeastS);
    if (l + 1 < lines.size()) end = std::min(end, said[lines[l + 1].first].start_s);
    // A caption with a word too wide for the picture is drawn smaller.
    const std::string sized =
        shrink[l] < 1 ? fmt::format("{{\\fs{:.2f}}}", std::max(4.0, font * shrink[l])) : "";
    // Where the lines stand: centred on their place, or, while a hook line
    // stands in the middle, with the first line's middle 1.1 ems under its box.
    const std::string centred = fmt::format("{{\\an5\\pos({},{})}}", width / 2, std::lround(d.centre_y * height));
    const std::string under_hook =
        fmt::format("{{\\an8\\pos({},{})}}", width / 2, std::lround(look.below_px + 1.1 * d.em - font / 2));
    const bool clears_hook = d.anchor == "centre" && look.place == "middle" && look.below_px >= 0;
    // One event's text from `from` on (karaoke counts its fills from there).
    auto dialogue = [&](double from, double to, const std::function<std::string(double)>& text) {
      auto line = [&](double f, double t, const std::string& at) {
        s += fmt::format("Dialogue: 0,{},{},Caption,,0,0,0,,{}{}{}\n", ass_time(f), ass_time(t), at, sized, text(f));
      };
      const std::string at = d.anchor == "centre" ? centred : "";
      if (clears_hook && from < look.below_until_s) {
        line(from, std::min(to, look.below_until_s), under_hook);
        if (to > look.below_until_s) line(look.below_until_s, to, at);
      } else {
        line(from, to, at);
      }
    };
    if (d.marks == "so far") {
      dialogue(start, end, [&](double from) {
        std::string text;
        double at = from;
        for (size_t k = a; k < b; ++k) {
          // \kf: centiseconds over which the word fills, counted from the
          // last; a word already said when the event starts is filled at once.
          const double fill_from = std::max(said[k].start_s, at);
          long lead = std::lround((fill_from - at) * 100);
          long fill = std::lround((said[k].end_s - fill_from) * 100);
          if (lead > 0) text += fmt::format("{{\\k{}}}", lead);
          text += fmt::format("{{\\kf{}}}{}{}", said[k].end_s <= from ? 0L : std::max(1L, fill),
                              shown(said[k].text, r.upper), k + 1 < b ? " " : "");
          at = std::max(at, said[k].end_s);
        }
        return text;
      });
      continue;
    }
    if (d.marks != "word") {
      std::string text;
      for (size_t k = a; k < b; ++k) text += (k > a ? " " : "") + shown(said[k].text, r.upper);
      dialogue(start, end, [&](double) { return text; });
      continue;
    }
    // The word being said in the highlight colour (popping a little larger).
    for (size_t k = a; k < b; ++k) {
      double from = k == a ? start : said[k].start_s;
      double to = k + 1 < b ? said[k + 1].start_s : end;
      if (to <= from) continue;
      std::string text;
      for (size_t m = a; m < b; ++m) {
        if (m > a) text += " ";
        if (m == k) text += hi_tag + (style == "pop" ? "{\\fscx112\\fscy112}" : "") + shown(said[m].text, r.upper) +
                            plain_tag + (style == "pop" ? "{\\fscx100\\fscy100}" : "");
        else text += shown(said[m].text, r.upper);
      }
      dialogue(from, to, [&](double) { return text; });
    }
  }
  return s;
}

}  // namespace orvy::worker
