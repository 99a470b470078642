#include "render/overlay_text.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "core/text.h"
#include "render/caption_pictures.h"

namespace orvy::worker {

namespace {

// An ASS font size is the height of the font's line; DejaVu Sans's em is
// this share of it. Sizes below are ems, as a page sets them.
constexpr double kEmPerSize = 2048.0 / 2384.0;

// The hook line and the end card's words: bold, the size of a plain caption
// line (a share of the picture's height, larger on a wide picture).
int plain_em(int width, int height) {
  return std::max(6, static_cast<int>(std::lround(height * (height > width ? 0.042 : 0.06))));
}

// The white box round the hook's lines reaches this far past them.
int hook_pad(int em) { return std::max(2, static_cast<int>(std::lround(em * 0.3))); }

std::string ass_time(double s) {
  const long cs = std::max(0L, std::lround(s * 100.0));
  return fmt::format("{}:{:02}:{:02}.{:02}", cs / 360000, cs / 6000 % 60, cs / 100 % 60, cs % 100);
}

// Text as an ASS line shows it: braces and backslashes would be read as
// drawing commands and a control character would end the line, so each
// becomes a blank; runs of white space become one.
std::string ass_text(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '{' || c == '}' || c == '\\' || byte < 0x20 || byte == 0x7f) c = ' ';
  }
  return collapse_ws(out);
}

// One block of words over the picture: its style and where it stands.
struct Block {
  std::string name, text;
  int em = 0;
  bool boxed = false;  // dark letters on a white box, else white letters
  double centre_y = -1;  // where the block's middle stands (a share of the height); below 0: `top_y` is its top
  double top_y = 0;
  double from_s = 0, to_s = 0;
  int margin_v = 0;  // set once the block is fitted
};

std::string script_head(int width, int height) {
  return fmt::format(
      "[Script Info]\nScriptType: v4.00+\nWrapStyle: 0\nScaledBorderAndShadow: yes\nPlayResX: {}\nPlayResY: {}\n\n"
      "[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, "
      "Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, "
      "MarginL, MarginR, MarginV, Encoding\n",
      width, height);
}

// The block's style; `measuring` draws its letters alone (no box), so that
// what is measured is where they fall.
std::string style_line(const Block& b, int width, bool measuring) {
  const int size = std::max(1, static_cast<int>(std::lround(b.em / kEmPerSize)));
  const int margin = text_margin(width);
  if (b.boxed && !measuring)
    return fmt::format("Style: {},DejaVu Sans,{},&H00161616,&H00161616,&H00FFFFFF,&H00FFFFFF,-1,0,0,0,100,100,0,0,3,"
                       "{},0,8,{},{},{},1\n",
                       b.name, size, hook_pad(b.em), margin, margin, b.margin_v);
  return fmt::format("Style: {},DejaVu Sans,{},&H00FFFFFF,&H00FFFFFF,&H00000000,&H00000000,-1,0,0,0,100,100,0,0,1,"
                     "0,0,8,{},{},{},1\n",
                     b.name, size, margin, margin, b.margin_v);
}

std::string events_head() {
  return "\n[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";
}

std::string dialogue(const Block& b, double from_s, double to_s) {
  return fmt::format("Dialogue: 0,{},{},{},,0,0,0,,{}\n", ass_time(from_s), ass_time(to_s), b.name, b.text);
}

// Sizes the block so that its widest line fits between the side margins,
// and stands it where it belongs.
void fit(Block& b, int width, int height) {
  const int room = width - 2 * text_margin(width);
  const int pad = b.boxed ? hook_pad(b.em) : 0;
  const int first_v = static_cast<int>(std::lround(b.top_y * height)) + pad;
  b.margin_v = first_v;
  std::optional<InkBox> ink;
  for (int round = 0; round < 8; ++round) {
    b.margin_v = first_v;
    auto drawn = script_ink(script_head(width, height) + style_line(b, width, true) + events_head() + dialogue(b, 0, 1),
                            width, height, {500});
    if (!drawn) break;
    ink = drawn->front();
    const int across = ink->x1 - ink->x0;
    if (ink->empty() || across <= room) break;
    // Wrapping cannot help a word wider than the room: the whole block is
    // drawn smaller, in proportion, and measured again.
    b.em = std::max(4, std::min(b.em - 1, static_cast<int>(std::floor(b.em * static_cast<double>(room) / across))));
    if (b.em == 4) break;
  }
  if (!ink) {
    // No libass here (ffmpeg's own draws the script): each letter of the
    // longest word is taken as wide as the widest letters.
    size_t longest = 0, run = 0;
    for (char c : b.text) {
      const bool letter = c != ' ' && (static_cast<unsigned char>(c) & 0xC0) != 0x80;
      run = c == ' ' ? 0 : run + letter;
      longest = std::max(longest, run);
    }
    if (longest > 0) b.em = std::max(4, std::min(b.em, static_cast<int>(room / (1.05 * static_cast<double>(longest)))));
  }
  if (b.centre_y >= 0) {
    // The block's middle at its place: where it was drawn, moved there.
    const int line = static_cast<int>(std::lround(b.em / kEmPerSize));
    const double middle = ink && !ink->empty() ? (ink->y0 + ink->y1) / 2.0 : first_v + line / 2.0;
    b.margin_v = std::max(0, static_cast<int>(std::lround(first_v + b.centre_y * height - middle)));
  }
}

}  // namespace

int text_margin(int width) { return static_cast<int>(std::lround(width * 0.08)); }

std::string end_card_line(const RenderOptions& o) {
  if (o.end_card != "subscribe" && o.end_card != "card") return {};
  std::string text = trim_ws(o.end_text);
  if (text.empty() && o.end_card == "subscribe") return "Subscribe for more";
  return text;
}

namespace {

// The hook line's block, before it is fitted; none without a hook line.
std::optional<Block> hook_block(const RenderOptions& o, double total_s) {
  const std::string hook = ass_text(o.hook_text);
  if (hook.empty() || total_s <= 0) return std::nullopt;
  Block b{.name = "Hook", .text = hook, .boxed = true};
  if (o.hook_place == "middle") b.centre_y = 0.4;
  else b.top_y = 0.11;
  b.from_s = 0;
  b.to_s = std::min(kHookSeconds, total_s);
  return b;
}

}  // namespace

int middle_hook_bottom(const RenderOptions& o, int width, int height, double total_s) {
  if (width <= 0 || height <= 0 || o.hook_place != "middle") return -1;
  auto b = hook_block(o, total_s);
  if (!b) return -1;
  b->em = plain_em(width, height);
  fit(*b, width, height);
  // Its white box as libass draws it; without libass, one line's box round its middle.
  auto drawn = script_ink(script_head(width, height) + style_line(*b, width, false) + events_head() + dialogue(*b, 0, 1),
                          width, height, {500});
  if (drawn && !drawn->front().empty()) return drawn->front().y1;
  const int line = static_cast<int>(std::lround(b->em / kEmPerSize));
  return static_cast<int>(std::lround(0.4 * height + line / 2.0)) + hook_pad(b->em);
}

std::string overlay_script(const RenderOptions& o, int width, int height, double total_s, double card_s,
                           bool card_logo) {
  if (width <= 0 || height <= 0) return {};
  std::vector<Block> blocks;
  if (auto b = hook_block(o, total_s)) {
    b->em = plain_em(width, height);
    blocks.push_back(*b);
  }
  const std::string end = ass_text(end_card_line(o));
  if (!end.empty() && card_s > 0) {
    Block b{.name = "End", .text = end, .em = plain_em(width, height), .boxed = false};
    b.centre_y = card_logo ? 0.62 : 0.5;
    b.from_s = total_s;
    b.to_s = total_s + card_s;
    blocks.push_back(b);
  }
  if (blocks.empty()) return {};
  std::string styles, events;
  for (Block& b : blocks) {
    fit(b, width, height);
    styles += style_line(b, width, false);
    events += dialogue(b, b.from_s, b.to_s);
  }
  return script_head(width, height) + styles + events_head() + events;
}

}  // namespace orvy::worker
