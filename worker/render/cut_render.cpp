#include "render/cut_render.h"

#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "core/files.h"
#include "core/folder_name.h"
#include "core/hash.h"
#include "core/paths.h"
#include "core/picture_header.h"
#include "core/text.h"
#include "files.h"
#include "store/leftovers.h"
#include "media_tools.h"
#include "render/caption_pictures.h"
#include "render/captions.h"
#include "render/clip_motion.h"
#include "render/overlay_text.h"

namespace orvy::worker {

namespace {

std::string num(double v) { return fmt::format("{:.3f}", v); }

// A time-varying expression in `t` that follows `values` (one per 1/fps
// seconds, from t = 0) in straight lines, holding the last value.
std::string follow_expression(const std::vector<double>& values, double fps) {
  // At most four points a second: the framing is smoothed already.
  size_t step = std::max<size_t>(1, static_cast<size_t>(std::floor(fps / 4)));
  std::vector<std::pair<double, double>> points;
  for (size_t i = 0; i < values.size(); i += step) points.emplace_back(i / fps, values[i]);
  if (points.empty()) return "0.5";
  std::string expr = fmt::format("{:.4f}", points.back().second);
  for (size_t k = points.size() - 1; k-- > 0;) {
    auto [t0, a] = points[k];
    auto [t1, b] = points[k + 1];
    expr = fmt::format("if(lt(t,{:.3f}),{:.4f}+({:.4f})*(t-{:.3f})/{:.3f},{})", t1, a, b - a, t0, t1 - t0, expr);
  }
  return expr;
}


// The zoom at `now` (an expression of time) for punch-ins at `times`, as
// punch_in_amount gives it: 1 outside them, up to 1 + kPunchInDepth.
std::string punch_in_zoom(const std::vector<double>& times, const std::string& now) {
  const double hold_end = kPunchInRiseS + kPunchInHoldS, end = hold_end + kPunchInFallS;
  std::string most = "0";
  for (double at : times) {
    const std::string d = fmt::format("({}-{:.3f})", now, at);
    const std::string rise = fmt::format("(({0}/{1:.3f})*({0}/{1:.3f})*(3-2*{0}/{1:.3f}))", d, kPunchInRiseS);
    const std::string x = fmt::format("(1-({}-{:.3f})/{:.3f})", d, hold_end, kPunchInFallS);
    const std::string fall = fmt::format("({0}*{0}*(3-2*{0}))", x);
    const std::string amount =
        fmt::format("if(lt({0},0),0,if(lt({0},{1:.3f}),{2},if(lte({0},{3:.3f}),1,if(lte({0},{4:.3f}),{5},0))))", d,
                    kPunchInRiseS, rise, hold_end, end, fall);
    most = most == "0" ? amount : fmt::format("max({},{})", most, amount);
  }
  return fmt::format("1+{:.3f}*{}", kPunchInDepth, most);
}

// The music's level at `t` over its stretches: each fading in and out over a
// third of it (0.05 to 0.6 s), at half where someone speaks.
std::string music_level_expression(const RenderOptions& o) {
  std::string most = "0";
  for (const auto& [a, b] : o.music_spans) {
    const double h = std::clamp((b - a) / 3, 0.05, 0.6);
    const std::string part = fmt::format("clip(min((t-{:.3f})/{:.3f},({:.3f}-t)/{:.3f}),0,1)", a, h, b, h);
    most = most == "0" ? part : fmt::format("max({},{})", most, part);
  }
  std::string expr = fmt::format("{}*{}", num(o.music_level), most);
  if (!o.music_ducked.empty()) {
    std::string saying;
    for (const auto& [a, b] : o.music_ducked)
      saying += fmt::format("{}between(t,{:.3f},{:.3f})", saying.empty() ? "" : "+", a, b);
    expr += "*if(" + saying + ",0.5,1)";
  }
  return expr;
}

}  // namespace

bool has_logo(const RenderOptions& o) {
  // Only an absolute path: ffmpeg would read other texts as protocols.
  std::error_code ec;
  return is_absolute_text(o.logo) && o.logo_corner != "off" && fs::is_regular_file(o.logo, ec);
}

bool ends_on_card(const RenderOptions& o) {
  return o.end_card == "subscribe" || (o.end_card == "card" && (has_logo(o) || !end_card_line(o).empty()));
}

Result<void> check_logo_picture(const std::string& path) {
  // A JPEG's frame header may come after a few large segments (a camera's
  // or an editor's notes): the first MiB holds it in any picture a person
  // would pick as a logo.
  constexpr size_t kHeaderBytes = 1 << 20;
  std::vector<uint8_t> head(kHeaderBytes);
  size_t got = 0;
  if (int fd = open_regular_file(path); fd >= 0) {
    for (ssize_t n = 0; got < head.size(); got += static_cast<size_t>(n)) {
      n = ::read(fd, head.data() + got, head.size() - got);
      if (n < 0 && errno == EINTR) n = 0;
      else if (n <= 0) break;
    }
    ::close(fd);
  }
  head.resize(got);
  auto size = picture_size(head);
  if (!size || size->width == 0 || size->height == 0)
    return fail("Orvy can't read the size of the logo picture. Choose a PNG, JPEG or WebP picture as the logo.");
  if (size->width > kMaxLogoSide || size->height > kMaxLogoSide)
    return fail(fmt::format("The logo picture is {} \u00d7 {} pixels, larger than Orvy draws a logo ({} pixels a side "
                            "at most). Choose a smaller picture as the logo.",
                            size->width, size->height, kMaxLogoSide));
  return {};
}

std::string filter_value(const std::string& text) {
  // Each parser reads a backslash as "take the next character as it is",
  // ends a value at its own separators and trims white space from both ends.
  // So every separator, quote, backslash and white-space character is
  // escaped, once for the options and again for the graph, and any text
  // comes through both whole. Only a NUL cannot: the graph travels as a
  // program argument, which ends at one, so it is left out.
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  std::string inner, outer;
  for (char c : text) {
    if (c == '\0') continue;
    if (c == '\\' || c == '\'' || c == ':' || blank(c)) inner += '\\';
    inner += c;
  }
  for (char c : inner) {
    if (c == '\\' || c == '\'' || c == '[' || c == ']' || c == ',' || c == ';' || blank(c)) outer += '\\';
    outer += c;
  }
  return outer;
}

namespace {

// A crop of the output's shape that keeps the aimed-at point as central as
// the picture allows. When source and output share a shape, the crop takes
// four fifths of the picture, so there is room to follow.
std::string aimed_crop(const RenderPiece& p, int w, int h) {
  std::vector<double> xs, ys;
  for (const auto& a : p.aim) {
    xs.push_back(std::clamp(a[0], 0.0, 1.0));
    ys.push_back(std::clamp(a[1], 0.0, 1.0));
  }
  const double out_shape = static_cast<double>(w) / h;
  std::string cw = fmt::format("min(iw,ih*{:.6f})", out_shape), ch = fmt::format("min(ih,iw/{:.6f})", out_shape);
  const auto& f = p.src->facts;
  if (f.display_width > 0 && f.display_height > 0 &&
      std::abs(static_cast<double>(f.display_width) / f.display_height - out_shape) < 0.01) {
    cw = "iw*4/5";
    ch = "ih*4/5";
  }
  std::string x = "clip((" + follow_expression(xs, p.aim_fps) + ")*iw-ow/2,0,iw-ow)";
  std::string y = "clip((" + follow_expression(ys, p.aim_fps) + ")*ih-oh/2,0,ih-oh)";
  return "crop=w=" + filter_value(cw) + ":h=" + filter_value(ch) + ":x=" + filter_value(x) + ":y=" + filter_value(y);
}

}  // namespace

namespace {

// Where a piece's picture lies in the output frame once framed, in the
// frame's pixels (left, top, width, height; it may reach past the frame
// where it is cropped): `fit` shows all of it in the middle, the other
// framings cover the frame, cropped round the first aimed-at point (or the
// middle).
std::array<double, 4> framed_picture(const RenderPiece& p, bool fit, int w, int h) {
  const auto& f = p.src->facts;
  const double sw = f.display_width > 0 ? f.display_width : w, sh = f.display_height > 0 ? f.display_height : h;
  if (fit) {
    const double k = std::min(w / sw, h / sh);
    return {(w - sw * k) / 2, (h - sh * k) / 2, sw * k, sh * k};
  }
  // The crop aimed_crop() takes (or the covering crop when nothing is aimed at).
  const double shape = static_cast<double>(w) / h;
  double cw = std::min(sw, sh * shape), ch = std::min(sh, sw / shape);
  double ax = 0.5, ay = 0.5;
  if (!p.aim.empty() && p.aim_fps > 0) {
    ax = std::clamp(p.aim.front()[0], 0.0, 1.0);
    ay = std::clamp(p.aim.front()[1], 0.0, 1.0);
    if (std::abs(sw / sh - shape) < 0.01) {
      cw = sw * 4 / 5;
      ch = sh * 4 / 5;
    }
  }
  const double k = w / cw;
  const double x = std::clamp(ax * sw - cw / 2, 0.0, sw - cw), y = std::clamp(ay * sh - ch / 2, 0.0, sh - ch);
  return {-x * k, -y * k, sw * k, sh * k};
}

// An arrow pointing down at the top of `box` (x0, y0, x1, y1 as fractions of
// the piece's picture, which lies at `picture` in the frame), drawn from boxes: a stem
// and a head that narrows to its point.
std::string arrow_over(const std::array<double, 4>& box, const std::array<double, 4>& picture, int w, int h) {
  const int u = std::max(3, w / 200);
  const int x = static_cast<int>(std::lround(picture[0] + (box[0] + box[2]) / 2 * picture[2]));
  const int tip = std::max(7 * u, static_cast<int>(std::lround(picture[1] + box[1] * picture[3])));
  if (x < 0 || x >= w || tip > h) return {};  // the person is outside the frame
  std::string out;
  auto part = [&](int half_width, int top, int height) {
    out += fmt::format(",drawbox=x={}:y={}:w={}:h={}:color=yellow@0.9:t=fill", std::max(0, x - half_width),
                       std::max(0, top), 2 * half_width + 1, height);
  };
  part(u / 2 + 1, tip - 7 * u, 4 * u);  // the stem
  for (int k = 0; k < 3; ++k) part((3 - k) * u, tip - (3 - k) * u, u);
  return out;
}

}  // namespace

namespace {

// What one ffmpeg run of a render writes: the pictures and/or the sound of
// the pieces [from, to).
struct Pass {
  size_t from = 0, to = 0;
  bool pictures = true, sound = true;
  // Threads for each piece's decoder ("0": ffmpeg's choice), for the encoder
  // and for the filters that work in slices, the pictures' scaling among
  // them ("" likewise).
  std::string piece_threads = "0", encoder_threads = {}, filter_threads = {};
  // The pieces come already framed and timed, one after another, as raw
  // pictures or samples on descriptor 3 (piece_feeders writes them), rather
  // than each from an input of its own.
  bool fed = false;
  // Where the encoder decides the frame types: 0 on the thread that hands
  // it the pictures; else on a thread of its own, holding that many
  // pictures more for it (-1: as many as the encoder likes). The stream is
  // the same either way.
  int lookahead_pictures = 0;
};

// One render run's arguments as they are built: the output's frame and
// clock, which inputs it reads, and the filter graph so far.
struct PassBuild {
  PassBuild(const std::vector<RenderPiece>& pieces, const RenderOptions& o, const Pass& pass)
      : pieces(pieces), o(o), pass(pass) {}
  const std::vector<RenderPiece>& pieces;
  const RenderOptions& o;
  const Pass& pass;
  int w = 0, h = 0;
  double fps = 30.0;
  bool fades_between = false;
  double fade = 0;
  bool sound = false, pictures = false;
  double total = 0;   // the whole cut's length, all pieces
  std::vector<long> marks;  // the pieces' starts on the cut's frame grid, and its end
  double card_s = 0;  // the end card's length (0: none)
  double card_start = 0;  // where the end card starts
  double card_at = 0;     // half a frame before it
  size_t inputs = 0;  // piece inputs read by this run
  bool fed_input = false;  // input 0 carries the pieces one after another
  std::optional<size_t> logo_input, music_input;
  // The captions drawn ahead as pictures, and their input; none: the
  // subtitle filter draws the script on every frame.
  const CaptionPictures* captions = nullptr;
  std::optional<size_t> captions_input;
  // The hook line and the end card's words: their script, and the same
  // drawn ahead as pictures, the hook's from these pieces' start and the
  // card's from its own, with their inputs (none: the subtitle filter draws
  // the script).
  fs::path words_script;
  const CaptionPictures* hook = nullptr;
  const CaptionPictures* card_words = nullptr;
  std::optional<size_t> hook_input, card_words_input;
  std::vector<std::string> args;
  std::string graph;
  std::string vout = "[vc]", aout = "[ac]";  // the graph's outputs
};

// Where each piece starts on the cut's frame grid, and where the last one
// ends: the moments' ends on the cut's own clock, each rounded to a frame
// once. The pieces' frames then add up to the whole cut's length rounded,
// however many moments it has, where rounding each piece's length apart
// would gather up to half a frame a moment. Each piece has a frame at least.
std::vector<long> frame_marks(const std::vector<RenderPiece>& pieces, double fps) {
  std::vector<long> marks = {0};
  double end = 0;
  for (const auto& p : pieces) {
    end += p.length_s;
    marks.push_back(std::max(marks.back() + 1, std::lround(end * fps)));
  }
  return marks;
}

// The 48 kHz sample at which frame `mark` of the cut starts: each piece's
// sound runs from its first frame's sample to the next piece's, so the
// sound ends with the pictures to the sample.
long sample_at(long mark, double fps) { return std::lround(static_cast<double>(mark) * 48000 / fps); }

// The joined pictures are numbered afresh, one frame after another, so that
// no join leaves a gap for the encoder to fill with a repeated frame.
std::string renumber(double fps) { return fmt::format("setpts=N/{}/TB", fps); }

PassBuild start_pass(const std::vector<RenderPiece>& pieces, const RenderOptions& o, const Pass& pass) {
  PassBuild b(pieces, o, pass);
  const auto& first = pieces.front().src->facts;
  std::tie(b.w, b.h) = output_size(o.format, o.size, first.display_width, first.display_height);
  b.fps = first.fps > 1 ? std::min(60.0, std::round(first.fps * 100) / 100) : 30.0;
  b.fades_between = join_style(o.joins) == "fade";
  b.fade = o.fade_length ? std::clamp(*o.fade_length, 0.0, 5.0) : (b.fades_between ? 0.3 : 0.0);
  b.sound = pass.sound && o.sound != "mute";
  b.pictures = pass.pictures;
  for (const auto& p : pieces) b.total += p.length_s;
  b.marks = frame_marks(pieces, b.fps);
  b.card_s = ends_on_card(o) ? kEndCardSeconds : 0.0;
  return b;
}

// Every moment is an input of its own, seeking to its first frame (a
// frame-exact start; one continuous read would decode all the video in
// between). A run that writes only one of the streams leaves the other
// unread. (Music alone under a silent cut needs none of them.) Then the logo
// and the music, when there are.
void add_inputs(PassBuild& b) {
  const RenderOptions& o = b.o;
  b.inputs = b.pictures || b.sound ? b.pass.to - b.pass.from : 0;
  if (b.pass.fed && b.inputs > 0) {
    b.inputs = 0;
    b.fed_input = true;
    if (b.pictures)
      b.args.insert(b.args.end(), {"-f", "rawvideo", "-pix_fmt", "yuv420p", "-video_size", fmt::format("{}x{}", b.w, b.h),
                                   "-framerate", fmt::format("{}", b.fps), "-i", "pipe:3"});
    else
      b.args.insert(b.args.end(), {"-f", "f32le", "-ar", "48000", "-ch_layout", "stereo", "-i", "pipe:3"});
  }
  for (size_t k = b.pass.from; k < b.pass.from + b.inputs; ++k) {
    const auto& p = b.pieces[k];
    if (!b.pictures) b.args.push_back("-vn");
    if (!b.sound) b.args.push_back("-an");
    b.args.insert(b.args.end(), {"-threads", b.pass.piece_threads, "-ss", num(p.start_s), "-t", num(p.length_s), "-i",
                                 p.src->path.string()});
  }
  size_t next_input = b.fed_input ? 1 : b.inputs;
  if (b.pictures && has_logo(o)) {
    b.logo_input = next_input++;
    b.args.insert(b.args.end(), {"-i", o.logo});
  }
  if (b.pass.sound && !o.music_path.empty() && is_absolute_text(o.music_path)) {
    b.music_input = next_input++;
    b.args.insert(b.args.end(), {"-stream_loop", "-1", "-i", o.music_path});
  }
  if (b.pictures && b.captions) {
    b.captions_input = next_input++;
    b.args.insert(b.args.end(), {"-f", "concat", "-safe", "0", "-i", b.captions->list.string()});
  }
  for (auto [pictures, input] : {std::pair{b.hook, &b.hook_input}, std::pair{b.card_words, &b.card_words_input}})
    if (b.pictures && pictures) {
      *input = next_input++;
      b.args.insert(b.args.end(), {"-f", "concat", "-safe", "0", "-i", pictures->list.string()});
    }
}

// The whole picture over a blurred, darkened copy of itself that fills the
// frame (a tenth larger than covering it), rather than black bars. The copy
// is blurred at an eighth of the frame's size, which looks the same and
// costs a sixty-fourth as much. The pictures come in with a copy of their
// last one after them, which the trim after the framing takes off again:
// without it, the overlay laid the picture before the last over the last
// one's copy. Follows a filter's input label; ends on the laid picture.
std::string blurred_fill(int w, int h, size_t in) {
  const int sw = std::max(2, w / 16 * 2), sh = std::max(2, h / 16 * 2);
  const double sigma = std::max(0.5, kFillBlurShare * w / 8.0);
  return fmt::format(
      "tpad=stop=1:stop_mode=clone,split[fg{0}][bg{0}];"
      "[bg{0}]scale={1}:{2}:force_original_aspect_ratio=increase,crop={3}:{4},gblur=sigma={5:.2f},"
      "lutyuv=y=val*{6}:u=128+(val-128)*{6}:v=128+(val-128)*{6},scale={7}:{8}[bf{0}];"
      "[fg{0}]scale={7}:{8}:force_original_aspect_ratio=decrease:force_divisible_by=2[ff{0}];"
      "[bf{0}][ff{0}]overlay=(W-w)/2:(H-h)/2",
      in, static_cast<int>(std::ceil(sw * kFillScale)), static_cast<int>(std::ceil(sh * kFillScale)), sw, sh, sigma,
      kFillBrightness, w, h);
}

// The source's picture, scaled to fit the frame, covers all of it (same
// shape, square pixels): a blurred copy under it would never show.
bool fills_frame(const VideoFacts& f, int w, int h) {
  const bool turned = std::abs(f.rotation) % 180 == 90;
  const long iw = turned ? f.height : f.width, ih = turned ? f.width : f.height;
  return iw > 0 && ih > 0 && f.display_width == iw && f.display_height == ih && iw * h == ih * w;
}

// Piece `k` (input `in`) framed, timed and faded: its pictures' filters and
// its sound's, each from the input's stream to the end of the chain (the
// sound's starts with a source of silence when the video has none).
std::pair<std::string, std::string> piece_chains(const PassBuild& b, size_t k, size_t in, const std::string& frame) {
  const bool fit = frame == "fit";
  std::pair<std::string, std::string> chains;
  const auto& p = b.pieces[k];
  // Each piece lasts its frames on the cut's grid, and its sound exactly as
  // long.
  const long frames = b.marks[k + 1] - b.marks[k];
  const long samples = sample_at(b.marks[k + 1], b.fps) - sample_at(b.marks[k], b.fps);
  const double seconds = static_cast<double>(frames) / b.fps;
  double f = std::min(b.fade, seconds / 3.0);
  bool fade_in = f > 0 && (b.fades_between || k == 0);
  bool fade_out = f > 0 && (b.fades_between || k + 1 == b.pieces.size());
  if (b.pictures) {
    // The moment's first picture is its first frame: read after a seek, it
    // is stamped up to a frame after the moment's start, and the frame grid
    // would otherwise open with a gap (which a run writing raw pictures
    // fills with a copy).
    std::string v = fmt::format("[{}:v]setpts=PTS-STARTPTS,", in);
    if (fit && fills_frame(p.src->facts, b.w, b.h))
      v += fmt::format("scale={}:{}:force_original_aspect_ratio=decrease:force_divisible_by=2", b.w, b.h);
    else if (fit)
      v += blurred_fill(b.w, b.h, in);
    else if (!p.aim.empty() && p.aim_fps > 0)
      v += aimed_crop(p, b.w, b.h) + fmt::format(",scale={}:{}", b.w, b.h);
    else
      v += fmt::format("scale={0}:{1}:force_original_aspect_ratio=increase,crop={0}:{1}", b.w, b.h);
    v += fmt::format(",setsar=1,fps={},format=yuv420p,tpad=stop=-1:stop_mode=clone,trim=end_frame={}", b.fps, frames);
    // Over the person in the picture as framed: inside a fitted picture, or
    // where the crop has moved them.
    if (p.mark) v += arrow_over(*p.mark, framed_picture(p, fit, b.w, b.h), b.w, b.h);
    if (fade_in) v += fmt::format(",fade=t=in:st=0:d={}", num(f));
    if (fade_out) v += fmt::format(",fade=t=out:st={}:d={}", num(seconds - f), num(f));
    chains.first = std::move(v);
  }
  if (b.sound) {
    std::string a = p.src->facts.has_audio
                        ? fmt::format("[{}:a]aformat=sample_rates=48000:channel_layouts=stereo,asetpts=PTS-STARTPTS,"
                                      "apad=whole_len={}",
                                      in, samples)
                        : std::string("anullsrc=r=48000:cl=stereo");
    a += fmt::format(",atrim=end_sample={},asetpts=PTS-STARTPTS", samples);
    if (fade_in) a += fmt::format(",afade=t=in:st=0:d={}", num(f));
    if (fade_out) a += fmt::format(",afade=t=out:st={}:d={}", num(static_cast<double>(samples) / 48000 - f), num(f));
    chains.second = std::move(a);
  }
  return chains;
}

// Each piece framed, timed and faded, then all of them joined: pictures into
// [vm], sound into [ac]. Fed pieces come joined already.
void join_pieces(PassBuild& b, const std::string& frame) {
  if (b.fed_input) {
    // Raw pictures come numbered one after another on a clock of one tick a
    // frame. They go on in microseconds, as joined pieces do: the pictures
    // laid over them (captions, words) are timed to the millisecond, and on
    // a clock of frames their changes would be rounded to the nearest frame.
    if (b.pictures) b.graph += "[0:v]settb=AVTB[vm]";
    else b.graph += "[0:a]anull[ac]";
    return;
  }
  std::string chain;
  for (size_t k = b.pass.from; k < b.pass.from + b.inputs; ++k) {
    const size_t in = k - b.pass.from;
    auto [v, a] = piece_chains(b, k, in, frame);
    if (b.pictures) {
      b.graph += v + fmt::format("[v{}];", in);
      chain += fmt::format("[v{}]", in);
    }
    if (b.sound) {
      b.graph += a + fmt::format("[a{}];", in);
      chain += fmt::format("[a{}]", in);
    }
  }
  if (b.inputs > 0)
    b.graph += chain + fmt::format("concat=n={}:v={}:a={}", b.inputs, b.pictures ? 1 : 0, b.sound ? 1 : 0);
  if (b.pictures) b.graph += "[vj]";
  if (b.sound) b.graph += "[ac]";
  if (b.pictures) b.graph += ";[vj]" + renumber(b.fps) + "[vm]";
}

// The moments zoomed where they punch in, the end card held after them, and
// the captions drawn on the moments; the result is labelled `cut_label`.
void draw_on_moments(PassBuild& b, const std::string& cut_label) {
  const RenderOptions& o = b.o;
  std::string moments = "[vm]";
  if (!o.punch_ins.empty()) {
    // Zoomed on the centre, under the captions and hook drawn over it, on
    // the cut's clock.
    b.graph += ";" + moments + "zoompan=z=" + filter_value(punch_in_zoom(o.punch_ins, "it")) +
               ":d=1:x=" + filter_value("iw/2-iw/zoom/2") + ":y=" + filter_value("ih/2-ih/zoom/2") +
               fmt::format(":s={}x{}:fps={}", b.w, b.h, b.fps) + "[vzoom]";
    moments = "[vzoom]";
  }
  if (b.card_s > 0) {
    // The end card: the last picture held under a dark veil, before the
    // captions are laid (their pictures end with the moments).
    b.graph += ";" + moments +
               fmt::format("tpad=stop_mode=clone:stop_duration={},drawbox=x=0:y=0:w=iw:h=ih:color=black@{}:t=fill:"
                           "enable='gte(t,{})'",
                           num(b.card_s), kCardVeil, num(b.card_at)) +
               "[vcard]";
    moments = "[vcard]";
  }
  if (b.captions_input) {
    // Each caption picture is laid over the frames of its stretch (the
    // pictures are timed from these pieces' start). The list ends with a
    // blank picture past the pieces' end; after it the frames pass as they
    // are (holding the last picture instead, the overlay took about twice
    // as long).
    b.graph += ";" + moments +
               fmt::format("[{}:v]overlay={}:{}:format=yuv420:eof_action=pass[vcap]", *b.captions_input,
                           b.captions->x, b.captions->y);
    moments = "[vcap]";
  } else if (!o.captions_path.empty()) {
    b.graph += ";" + moments + "ass=filename=" + filter_value(o.captions_path);
    if (const char* fonts = std::getenv("ORVY_FONTS_DIR"); fonts && is_absolute_text(fonts))
      b.graph += ":fontsdir=" + filter_value(fonts);
    b.graph += "[vcap]";
    moments = "[vcap]";
  }
  b.graph += ";" + moments + "null" + cut_label;
}

// The hook line over the cut's first seconds and the end card's words, onto
// [vc] (the moments and the card).
void add_words(PassBuild& b) {
  if (b.hook_input || b.card_words_input) {
    // Each list of pictures ends with its words, and the frames after it
    // pass as they are; the card's is laid from the card's start.
    std::string below = "[vc]";
    if (b.hook_input) {
      b.graph += fmt::format(";{}[{}:v]overlay={}:{}:format=yuv420:eof_action=pass[vh]", below, *b.hook_input,
                             b.hook->x, b.hook->y);
      below = "[vh]";
    }
    if (b.card_words_input) {
      b.graph += fmt::format(";[{}:v]setpts=PTS+{}/TB[cw];{}[cw]overlay={}:{}:format=yuv420:eof_action=pass[vcw]",
                             *b.card_words_input, num(b.card_start), below, b.card_words->x, b.card_words->y);
      below = "[vcw]";
    }
    b.graph += ";" + below + "null[vw]";
  } else {
    b.graph += ";[vc]ass=filename=" + filter_value(b.words_script.string());
    if (const char* fonts = std::getenv("ORVY_FONTS_DIR"); fonts && is_absolute_text(fonts))
      b.graph += ":fontsdir=" + filter_value(fonts);
    b.graph += "[vw]";
  }
  b.vout = "[vw]";
}

// The logo in its corner, a little see-through, while the moments play;
// on the end card, larger in the middle.
void add_logo(PassBuild& b) {
  const RenderOptions& o = b.o;
  const bool card = b.card_s > 0;
  const double share = o.logo_size == "s" ? 0.10 : o.logo_size == "l" ? 0.20 : 0.14;
  const int lw = std::max(2, static_cast<int>(std::lround(b.w * share / 2)) * 2);
  const int margin = static_cast<int>(std::lround(b.w * 0.04));
  const bool left = o.logo_corner == "top-left" || o.logo_corner == "bottom-left";
  const bool top = o.logo_corner == "top-left" || o.logo_corner == "top-right";
  const std::string x = left ? std::to_string(margin) : fmt::format("W-w-{}", margin);
  const std::string y = top ? std::to_string(margin) : fmt::format("H-h-{}", margin);
  b.graph += fmt::format(";[{}:v]format=rgba{}", *b.logo_input, card ? ",split[lgs][lgk];[lgs]" : ",");
  b.graph += fmt::format("scale={}:-2,colorchannelmixer=aa={}[lg];{}[lg]overlay={}:{}:format=auto", lw, kLogoOpacity,
                         b.vout, x, y);
  if (card) b.graph += fmt::format(":enable='lt(t,{})'", num(b.card_at));
  b.graph += "[vl]";
  b.vout = "[vl]";
  if (card) {
    const int cw = std::max(2, static_cast<int>(std::lround(b.w * kCardLogoShare / 2)) * 2);
    b.graph += fmt::format(";[lgk]scale={}:-2[lk];[vl][lk]overlay=(W-w)/2:H*{}-h/2:format=auto:enable='gte(t,{})'[vk]",
                           cw, kCardLogoY, num(b.card_at));
    b.vout = "[vk]";
  }
  b.graph += ";" + b.vout + "format=yuv420p[vlf]";
  b.vout = "[vlf]";
}

// A bar along the top in the highlight colour that grows with the cut's
// time; gone on the end card.
void add_progress_bar(PassBuild& b) {
  const int bar = std::max(3, static_cast<int>(std::lround(b.h * 0.005)));
  b.graph += fmt::format(
      ";color=c=0x{0}:s={1}x{2}:r={3},format=yuva420p[bar];{4}[bar]overlay=x='-w+w*t/{5}':y=0:eval=frame:"
      "shortest=1:enable='lte(t,{5})',format=yuv420p[vp]",
      highlight_rgb(b.o.highlight).substr(1), b.w, bar, b.fps, b.vout, num(std::max(b.total, 0.001)));
  b.vout = "[vp]";
}

// The pictures after the join: drawn on, the end card, the words, the logo,
// the bar.
void finish_pictures(PassBuild& b) {
  const long frames = b.marks[b.pass.to] - b.marks[b.pass.from];
  b.card_start = static_cast<double>(frames) / b.fps;
  // Half a frame early: the times are written to the millisecond.
  b.card_at = b.card_start - 0.5 / b.fps;
  draw_on_moments(b, "[vc]");
  if (!b.words_script.empty()) add_words(b);
  if (b.logo_input) add_logo(b);
  if (b.o.progress_bar) add_progress_bar(b);
}

// The sound after the join: evened out, held silent under the end card, and
// the music under all of it.
void finish_sound(PassBuild& b) {
  const RenderOptions& o = b.o;
  if (b.sound && o.sound == "even") {
    b.graph += ";[ac]dynaudnorm[an]";
    b.aout = "[an]";
  }
  if (b.sound && b.card_s > 0) {
    b.graph += fmt::format(";{}apad=pad_dur={}[ap]", b.aout, num(b.card_s));
    b.aout = "[ap]";
  }
  if (!b.music_input) {
    if (b.sound && o.voice_level != 1.0) {
      b.graph += fmt::format(";{}volume={}[av]", b.aout, num(o.voice_level));
      b.aout = "[av]";
    }
    return;
  }
  // The track under the whole cut (end card included), looped or cut to
  // length and faded out over the last second; or under its stretches only.
  double length = b.card_s + b.total;
  double out_fade = std::min(1.0, length / 2);
  b.graph += fmt::format(
      ";[{}:a]aformat=sample_rates=48000:channel_layouts=stereo,atrim=duration={},asetpts=PTS-STARTPTS,", *b.music_input,
      num(length));
  if (o.music_spans.empty())
    b.graph += fmt::format("volume={},afade=t=out:st={}:d={}[mu]", num(o.music_level), num(length - out_fade),
                           num(out_fade));
  else
    b.graph += "volume=eval=frame:volume=" + filter_value(music_level_expression(o)) + "[mu]";
  if (b.sound) {
    b.graph += fmt::format(";{}volume={}[av];[av][mu]amix=inputs=2:duration=first:dropout_transition=0:normalize=0[am]",
                           b.aout, num(o.voice_level));
    b.aout = "[am]";
  } else {
    b.aout = "[mu]";
  }
}

// The graph, the outputs it maps and their encoders.
void add_outputs(PassBuild& b) {
  const RenderOptions& o = b.o;
  if (b.graph.starts_with(';')) b.graph.erase(0, 1);
  if (!b.pass.filter_threads.empty()) b.args.insert(b.args.end(), {"-filter_complex_threads", b.pass.filter_threads});
  b.args.insert(b.args.end(), {"-filter_complex", b.graph});
  if (b.pictures) {
    b.args.insert(b.args.end(), {"-map", b.vout});
    std::string crf = o.quality == "best" ? "18" : o.quality == "smaller" ? "27" : "21";
    b.args.insert(b.args.end(), {"-c:v", "libx264", "-preset",
                                 o.fast                ? "ultrafast"
                                 : o.quality == "best" ? "veryfast"
                                                       : "superfast",
                                 "-crf", crf});
    if (b.pass.lookahead_pictures >= 0)
      b.args.insert(b.args.end(), {"-x264-params", fmt::format("sync-lookahead={}", b.pass.lookahead_pictures)});
    if (!b.pass.encoder_threads.empty()) b.args.insert(b.args.end(), {"-threads", b.pass.encoder_threads});
  }
  // ffmpeg's constant-quantiser AAC coder: at bit rates well over 64 kb/s it
  // sounds better than the default two-loop search, in less than half the
  // time (which otherwise sits on the run's one filtering thread).
  if (b.sound || b.music_input)
    b.args.insert(b.args.end(), {"-map", b.aout, "-c:a", "aac", "-aac_coder", "fast", "-b:a", "160k"});
}

// What a render run draws over its pictures besides the video: the captions
// and the words (hook line, end card) drawn ahead, when they are, and the
// words' script.
struct Drawn {
  std::optional<CaptionPictures> captions, hook, card_words;
  fs::path words_script;
};

// The arguments of one render run, up to (not including) its output file.
std::vector<std::string> pass_args(const std::vector<RenderPiece>& pieces, const RenderOptions& o,
                                   const std::string& frame, const Pass& pass, const Drawn& drawn = {}) {
  PassBuild b = start_pass(pieces, o, pass);
  if (drawn.captions) b.captions = &*drawn.captions;
  if (drawn.hook) b.hook = &*drawn.hook;
  if (drawn.card_words) b.card_words = &*drawn.card_words;
  b.words_script = drawn.words_script;
  add_inputs(b);
  join_pieces(b, frame);
  if (b.pictures) finish_pictures(b);
  finish_sound(b);
  add_outputs(b);
  return std::move(b.args);
}

// The runs that feed a fed pass, one a piece: each reads its moment, seeking
// to it, and writes it framed and timed as the pass's input takes it (raw
// pictures of the output's size, or 48 kHz stereo float samples). A piece's
// pictures are exactly its frames on the cut's grid, written as they come:
// the pass numbers them one after another, so a frame more or fewer here
// would move every later picture against the sound.
std::vector<std::vector<std::string>> piece_feeders(const std::vector<RenderPiece>& pieces, const RenderOptions& o,
                                                    const std::string& frame, const Pass& pass) {
  std::vector<std::vector<std::string>> feeders;
  const PassBuild b = start_pass(pieces, o, pass);
  for (size_t k = pass.from; k < pass.to; ++k) {
    const auto& p = pieces[k];
    const auto [v, a] = piece_chains(b, k, 0, frame);
    std::vector<std::string> args;
    if (b.pictures || p.src->facts.has_audio)
      args = {b.pictures ? "-an" : "-vn", "-threads", pass.piece_threads, "-ss", num(p.start_s), "-t", num(p.length_s),
              "-i",  p.src->path.string()};
    if (!pass.filter_threads.empty()) args.insert(args.end(), {"-filter_complex_threads", pass.filter_threads});
    if (b.pictures)
      args.insert(args.end(), {"-filter_complex", v + "[out]", "-map", "[out]", "-frames:v",
                               std::to_string(b.marks[k + 1] - b.marks[k]), "-fps_mode", "passthrough", "-f",
                               "rawvideo", "-pix_fmt", "yuv420p", "pipe:3"});
    else
      args.insert(args.end(), {"-filter_complex", a + "[out]", "-map", "[out]", "-c:a", "pcm_f32le", "-f", "f32le",
                               "pipe:3"});
    feeders.push_back(std::move(args));
  }
  return feeders;
}

// A folder of one render's own, for the parts it joins: inside the run's
// scratch folder in the work folder (never beside the user's file), removed
// however the render ends, and by a later start should the run be killed.
struct Scratch {
  std::optional<fs::path> folder;
  Scratch() {
    auto run = run_scratch_folder();
    if (!run) return;
    std::string name = (*run / "render-XXXXXX").string();
    if (::mkdtemp(name.data())) folder = fs::path(name);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() {
    std::error_code ec;
    if (folder) fs::remove_all(*folder, ec);
  }
};

// The render's own file is unfinished until ffmpeg is done with it: should
// the run be killed first, a later start removes it.
struct Unfinished {
  const fs::path& file;
  explicit Unfinished(const fs::path& f) : file(f) { unfinished_file(file); }
  Unfinished(const Unfinished&) = delete;
  Unfinished& operator=(const Unfinished&) = delete;
  ~Unfinished() { finished_file(file); }
};

// The moments' length in a pass's pictures, on the cut's frame grid.
double moments_seconds(const PassBuild& b) {
  return static_cast<double>(b.marks[b.pass.to] - b.marks[b.pass.from]) / b.fps;
}

// The script `script` drawn ahead for `seconds` of the cut from `from_s`, in a folder named `name` inside `scratch`.
// Nothing when it is not (the script changes within its events, or could
// not be drawn): the subtitle filter then draws it, and says what is wrong.
std::optional<CaptionPictures> drawn_ahead(const fs::path& script, const PassBuild& b, double from_s, double seconds,
                                           const std::optional<Scratch>& scratch, const std::string& name) {
  if (script.empty() || !b.pass.pictures || !scratch || !scratch->folder || seconds <= 0) return std::nullopt;
  const fs::path folder = *scratch->folder / fmt::format("{}{}", name, b.pass.from);
  std::error_code ec;
  if (!fs::create_directory(folder, ec)) return std::nullopt;
  auto drawn = draw_caption_pictures(script, b.w, b.h, from_s, seconds, folder);
  if (!drawn) return std::nullopt;
  return *drawn;
}

// What a pass draws over its pictures: the captions over the moments, the
// hook line over the first seconds and the end card's words. The words are
// drawn ahead only when all of them can be.
Drawn drawn_for(const std::vector<RenderPiece>& pieces, const RenderOptions& o, const Pass& pass,
                const fs::path& words_script, const std::optional<Scratch>& scratch) {
  Drawn d;
  if (!pass.pictures) return d;
  const PassBuild b = start_pass(pieces, o, pass);
  const double moments = moments_seconds(b);
  if (!o.captions_path.empty()) d.captions = drawn_ahead(o.captions_path, b, 0, moments, scratch, "captions");
  const bool hook = !trim_ws(o.hook_text).empty();
  const bool card = b.card_s > 0 && !end_card_line(o).empty();
  if (words_script.empty() || (!hook && !card)) return d;
  d.words_script = words_script;
  if (hook) d.hook = drawn_ahead(words_script, b, 0, std::min(moments, kHookSeconds), scratch, "hook");
  if (card) d.card_words = drawn_ahead(words_script, b, b.total, b.card_s, scratch, "card");
  if ((hook && !d.hook) || (card && !d.card_words)) d.hook = d.card_words = std::nullopt;
  return d;
}

// One run of a render into the output that `out_args` name. Should a run
// with pictures drawn ahead fail (an ffmpeg older than 5.1 cannot read
// them), it runs again with the subtitle filter drawing their scripts.
Result<void> run_pass(const fs::path& ffmpeg, const std::vector<RenderPiece>& pieces, const RenderOptions& o,
                      const std::string& frame, const Pass& pass, const Drawn& drawn,
                      const std::vector<std::string>& out_args, const std::function<void(double)>& on_time) {
  // Drawing ahead leaves tens of MiB freed but still held by this process's
  // allocator (libass's caches, the pictures' pixels, on each rendering
  // thread's own heap: about 38 MiB for three clips with captions and a
  // hook); they go back to the system before the render holds its own.
  if (drawn.captions || drawn.hook || drawn.card_words) ::malloc_trim(0);
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.end(), out_args.begin(), out_args.end());
    if (!pass.fed) return run_ffmpeg(ffmpeg, args, on_time);
    // One reader of the source at a time; for the pictures, which take
    // longest, the next one gets ready meanwhile.
    return run_ffmpeg_fed(ffmpeg, args, piece_feeders(pieces, o, frame, pass), pass.pictures ? 2 : 1, on_time);
  };
  auto ran = run(pass_args(pieces, o, frame, pass, drawn));
  if (ran || (!drawn.captions && !drawn.hook && !drawn.card_words)) return ran;
  return run(pass_args(pieces, o, frame, pass,
                       Drawn{.captions = {}, .hook = {}, .card_words = {}, .words_script = drawn.words_script}));
}

// The hook line's and end card's script for a render, written into
// `scratch`; empty when there is nothing to draw (or nowhere to write it).
fs::path write_words_script(const std::vector<RenderPiece>& pieces, const RenderOptions& o,
                            const std::optional<Scratch>& scratch) {
  if (!scratch || !scratch->folder) return {};
  const Pass whole{.from = 0, .to = pieces.size()};
  const PassBuild b = start_pass(pieces, o, whole);
  const std::string script = overlay_script(o, b.w, b.h, b.total, b.card_s, has_logo(o));
  if (script.empty()) return {};
  const fs::path path = *scratch->folder / "words.ass";
  if (!write_file_atomically(path, script)) return {};
  return path;
}

// Threads for a render's filters when `alongside` renders share `cores`:
// half its share of the cores, at least one.
int filter_threads_beside(int cores, int alongside) { return std::max(1, cores / (2 * std::max(1, alongside))); }

}  // namespace

Result<void> render_cut(const fs::path& ffmpeg, const std::vector<RenderPiece>& pieces, const RenderOptions& o,
                        const std::string& frame, const fs::path& out, const std::function<void(double)>& on_time,
                        int alongside) {
  // A picture is checked before ffmpeg decodes it whole.
  if (has_logo(o))
    if (auto fits = check_logo_picture(o.logo); !fits) return fits;
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  alongside = std::max(1, alongside);
  // A few pieces go through one run, each an input of its own. A cut of
  // many pieces is fed instead: its pictures go through one encoder and its
  // sound through another, side by side, each reading the pieces framed and
  // timed from runs that read one moment each, in turn, so that the source
  // is open at most twice at a time however many moments it gives. The two
  // are then put together without encoding them again.
  const Unfinished unfinished(out);
  // The captions and words are drawn ahead in a folder of their own.
  std::optional<Scratch> caption_scratch;
  if (!o.captions_path.empty() || !trim_ws(o.hook_text).empty() || ends_on_card(o)) caption_scratch.emplace();
  const fs::path words_script = write_words_script(pieces, o, caption_scratch);
  std::optional<Scratch> scratch;
  if (pieces.size() >= 4) scratch.emplace();
  if (pieces.size() < 4 || !scratch->folder) {
    Pass whole{.from = 0, .to = pieces.size(), .piece_threads = "0", .encoder_threads = ""};
    if (pieces.size() > 1) {
      // The moments are read one after another, so each decoder gets one
      // thread: a decoder with a thread per core holds that many pictures in
      // flight. The encoder's threads each hold pictures too.
      whole.piece_threads = "1";
      whole.encoder_threads = "6";
    }
    if (alongside > 1) {
      // Other renders share the cores: an encoder with threads for every
      // core would spend much of its time waking them, and so would the
      // filters (three 9:16 clips side by side on eight cores render about
      // a tenth sooner with their filters on one thread each). Each encoder
      // thread holds pictures of its own (about 9 MiB at 720x1280), so the
      // encoders share the cores out rather than each rounding its share up.
      whole.encoder_threads = std::to_string(std::clamp(cores / alongside, 2, 6));
      whole.filter_threads = std::to_string(filter_threads_beside(cores, alongside));
      // Nor does a decoder need a thread per core beside them: each holds
      // pictures in flight (a 720p moment decoded on every core of eight
      // holds about 30 MiB more than on one, on two about 6 MiB more). Two
      // threads, though, and the frame types decided on a thread of the
      // encoder's own that holds one picture for it: with both on the one
      // thread that also filters, that thread held the others up, and three
      // 9:16 clips side by side on eight cores took about 8.4 s rather than
      // 5.8 s (about 10 MiB more each).
      if (pieces.size() == 1) {
        whole.piece_threads = "2";
        whole.lookahead_pictures = 1;
      }
    }
    return run_pass(ffmpeg, pieces, o, frame, whole, drawn_for(pieces, o, whole, words_script, caption_scratch),
                    {"-movflags", "+faststart", "-f", "mp4", "-y", out.string()}, on_time);
  }

  // The encoder's threads each hold a few pictures: one a core, at most
  // eight, shared with the renders alongside. Each moment decodes on two
  // threads: on one, the pictures could not keep up with the encoder (a
  // 60 s cut of a 10-minute 720p video took about a third longer than when
  // its moments were rendered side by side); more than two gain nothing.
  // A render alone decides the frame types on a thread of the encoder's own
  // (about 12 MiB more), so that the pipe is read while they are decided:
  // otherwise the pictures wait for each decision, and the moments' decoders
  // for the pipe. Renders side by side keep every core busy without it.
  Pass pictures{.from = 0, .to = pieces.size(), .sound = false, .piece_threads = "2",
                .encoder_threads = std::to_string(std::clamp(cores / alongside, 1, 8)), .fed = true,
                .lookahead_pictures = alongside == 1 ? -1 : 0};
  if (alongside > 1) pictures.filter_threads = std::to_string(filter_threads_beside(cores, alongside));
  // Music alone under a silent cut reads no piece.
  Pass sound{.from = 0, .to = pieces.size(), .pictures = false, .piece_threads = "0", .encoder_threads = "",
             .fed = o.sound != "mute"};
  const bool with_sound = o.sound != "mute" || (!o.music_path.empty() && is_absolute_text(o.music_path));
  const fs::path dir = *scratch->folder;
  const fs::path pictures_file = dir / "pictures.mp4", sound_file = dir / "sound.m4a";

  Result<void> sound_made;
  std::optional<std::jthread> sound_run;
  if (with_sound)
    sound_run.emplace([&] {
      sound_made = run_pass(ffmpeg, pieces, o, frame, sound, {}, {"-f", "mp4", "-y", sound_file.string()}, {});
    });
  auto pictures_made = run_pass(ffmpeg, pieces, o, frame, pictures,
                                drawn_for(pieces, o, pictures, words_script, caption_scratch),
                                {"-f", "mp4", "-y", pictures_file.string()}, on_time);
  sound_run.reset();  // joined
  if (!pictures_made) return pictures_made;
  if (!sound_made) return sound_made;

  std::vector<std::string> args = {"-i", pictures_file.string()};
  if (with_sound) args.insert(args.end(), {"-i", sound_file.string()});
  args.insert(args.end(), {"-map", "0:v", "-c", "copy"});
  if (with_sound) args.insert(args.end(), {"-map", "1:a"});
  args.insert(args.end(), {"-movflags", "+faststart", "-f", "mp4", "-y", out.string()});
  return run_ffmpeg(ffmpeg, args);
}

}  // namespace orvy::worker
