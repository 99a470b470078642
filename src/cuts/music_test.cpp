#include "cuts/music.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "core/process.h"
#include "cuts/cut_test_world.h"
#include "run/run_test_support.h"
#include "testing/test_video.h"

namespace orvy::cuts {
namespace {

namespace fs = std::filesystem;
using test::CutWorld;

std::vector<std::string> field(const Json& list, const char* key) {
  std::vector<std::string> out;
  for (const auto& t : list) out.push_back(t[key].get<std::string>());
  return out;
}

// A music world whose program lives in <tmp>/app/bin, so its shipped music
// folder is <tmp>/app/bin/music.
struct MusicWorld : CutWorld {
  MusicWorld() : CutWorld(std::nullopt) {
    app.app().set_service<places::AppLocation>(std::make_shared<run::test::FixedLocation>(
        places::layout_for_executable(dir.path() / "app/bin/orvy-app")));
  }
  fs::path shipped() const { return dir.path() / "app/bin/music"; }
  fs::path mine() const { return work() / "music"; }
  Json tracks() {
    auto r = call("music_tracks", Json::object());
    EXPECT_TRUE(r.ok()) << r.error_text();
    return r.value.value_or(Json::array());
  }
};

TEST(MusicTracks, ListsTheShippedTracksThenTheUsersByTitle) {
  MusicWorld w;
  EXPECT_EQ(w.tracks(), Json::array());  // no folder of either kind

  for (const char* name : {"b_song.MP3", "A-track.wav", "notes.txt", "c.flac", "___.mp3", "sub.ogg/x.ogg"})
    testing::write_file(w.mine() / name, "x");
  testing::write_file(w.shipped() / "tracks.json",
                      R"({"tracks": [{"file": "one.ogg", "title": "One", "artist": "Orvy", "mood": "calm"},)"
                      R"({"file": "sub/x.mp3", "title": "Nested"}, {"file": "gone.mp3", "title": "Gone"},)"
                      R"({"file": "two.txt", "title": "Text"}], "version": 2})");
  testing::write_file(w.shipped() / "one.ogg", "x");
  testing::write_file(w.shipped() / "sub/x.mp3", "x");
  testing::write_file(w.shipped() / "two.txt", "x");

  Json list = w.tracks();
  EXPECT_EQ(field(list, "id"),
            (std::vector<std::string>{"orvy/one.ogg", "mine/___.mp3", "mine/A-track.wav", "mine/b_song.MP3", "mine/c.flac"}));
  EXPECT_EQ(field(list, "title"), (std::vector<std::string>{"One", "___", "A track", "b song", "c"}));
  EXPECT_EQ(list[0].dump(), fmt::format(R"({{"id":"orvy/one.ogg","title":"One","artist":"Orvy","mood":"calm",)"
                                        R"("licence":null,"path":"{}","mine":false}})",
                                        (w.shipped() / "one.ogg").string()));
  EXPECT_EQ(list[2].dump(), fmt::format(R"({{"id":"mine/A-track.wav","title":"A track","artist":null,"mood":null,)"
                                        R"("licence":null,"path":"{}","mine":true}})",
                                        (w.mine() / "A-track.wav").string()));
  // The page may play the files lying directly in either folder.
  EXPECT_TRUE(w.app.app().asset_scope().is_allowed(w.shipped() / "one.ogg"));
  EXPECT_TRUE(w.app.app().asset_scope().is_allowed(w.mine() / "c.flac"));
  EXPECT_FALSE(w.app.app().asset_scope().is_allowed(w.shipped() / "sub/x.mp3"));

  // A catalogue that breaks its own rules lists no shipped track at all.
  for (const char* broken : {R"({"tracks": [{"file": "one.ogg"}]})", R"({"tracks": [], "tracks": []})",
                             R"({"tracks": [{"file": "one.ogg", "title": "One", "mood": 3}]})", "not json"}) {
    testing::write_file(w.shipped() / "tracks.json", broken);
    EXPECT_EQ(w.tracks().size(), 4u) << broken;
  }
}

// Bytes as written, NULs included.
template <size_t N>
std::string bytes(const char (&text)[N]) {
  return std::string(text, N - 1);
}

// A second of a tone at `path`, written by ffmpeg with `output` options
// (codec, container) in the form the name's extension asks for.
void make_sound(const fs::path& path, std::vector<std::string> output, const std::string& tone = "sine=frequency=440:duration=1") {
  fs::create_directories(path.parent_path());
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", tone};
  argv.insert(argv.end(), output.begin(), output.end());
  argv.push_back(path.string());
  auto ran = run_captured({.argv = argv});
  ASSERT_TRUE(ran && ran->status.success()) << path << ": " << (ran ? ran->err : ran.error());
}

TEST(AddMusic, CopiesTheFileUnderAFreeName) {
  MusicWorld w;
  make_sound(w.dir.path() / "in/Beat.m4a", {"-c:a", "aac"});
  const std::string beat = testing::read_file(w.dir.path() / "in/Beat.m4a");
  const std::string source = (w.dir.path() / "in/Beat.m4a").string();
  struct Case {
    std::string id, title;
  } cases[] = {{"mine/Beat.m4a", "Beat"}, {"mine/Beat 2.m4a", "Beat 2"}, {"mine/Beat 3.m4a", "Beat 3"}};
  for (const auto& c : cases) {
    auto r = w.call("add_music", {{"path", "  " + source + "\n"}});
    ASSERT_TRUE(r.ok()) << r.error_text();
    EXPECT_EQ((*r.value)["id"], c.id);
    EXPECT_EQ((*r.value)["title"], c.title);
    EXPECT_EQ((*r.value)["mine"], true);
    EXPECT_EQ(testing::read_file(w.mine() / c.id.substr(5)), beat);
    EXPECT_TRUE(w.app.app().asset_scope().is_allowed(w.mine() / c.id.substr(5)));
  }
  EXPECT_EQ(w.tracks().size(), 3u);
}

// A file whose name is long in bytes is copied under a shorter name, cut at
// a character with its extension kept.
TEST(AddMusic, ANameLongInBytesIsCutForTheCopy) {
  MusicWorld w;
  std::string stem, kept;
  for (int i = 0; i < 123; ++i) stem += "\u00e9";  // 246 bytes
  for (int i = 0; i < 98; ++i) kept += "\u00e9";   // 196 bytes
  make_sound(w.dir.path() / "in" / (stem + ".mp3"), {"-c:a", "libmp3lame"});
  const std::string beat = testing::read_file(w.dir.path() / "in" / (stem + ".mp3"));
  for (const std::string& id : {"mine/" + kept + ".mp3", "mine/" + kept + " 2.mp3"}) {
    auto r = w.call("add_music", {{"path", (w.dir.path() / "in" / (stem + ".mp3")).string()}});
    ASSERT_TRUE(r.ok()) << r.error_text();
    EXPECT_EQ((*r.value)["id"], id);
    EXPECT_EQ(testing::read_file(w.mine() / id.substr(5)), beat);
  }
}

TEST(AddMusic, RefusesWhatItCannotUse) {
  MusicWorld w;
  const fs::path in = w.dir.path() / "in";
  testing::write_file(in / "clip.mov", "x");
  fs::create_directories(in);
  make_sound(in / "tone.wav", {"-c:a", "pcm_s16le"});
  // A WAV file of `size` bytes: the tone, then a JUNK chunk that fills it up,
  // as a song padded for later tags would be.
  auto sized = [&](const char* name, uintmax_t size) {
    fs::copy_file(in / "tone.wav", in / name);
    const uintmax_t tone = fs::file_size(in / name);
    auto le32 = [](uintmax_t v) {
      std::string b(4, '\0');
      for (int i = 0; i < 4; ++i) b[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
      return b;
    };
    {
      std::fstream f(in / name, std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(4);
      f << le32(size - 8);
      f.seekp(0, std::ios::end);
      f << "JUNK" << le32(size - tone - 8 - (size - tone) % 2);
    }
    fs::resize_file(in / name, size);
    return (in / name).string();
  };
  struct Case {
    std::string path, error;
  } cases[] = {
      {(in / "clip.mov").string(), "Orvy can use MP3, M4A, AAC, WAV, FLAC, OGG or Opus files as music."},
      {(in / "missing.mp3").string(), "Orvy couldn't open that file. (No such file or directory)"},
      {sized("big.wav", kMusicSizeLimit + 1), "That file is too big to use as music."},
      {sized("edge.wav", kMusicSizeLimit), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(w.call("add_music", {{"path", c.path}}).error_text(), c.error) << c.path;
  EXPECT_EQ(fs::file_size(w.mine() / "edge.wav"), kMusicSizeLimit);
  // Nothing half-copied is ever left behind or listed.
  EXPECT_EQ(w.tracks().size(), 1u);
  EXPECT_FALSE(fs::exists(w.mine() / "edge.wav.orvy-part"));
}

// Music is what the file holds, through any link, not what it is named or
// how it begins: only a file ffprobe finds holding sound, and nothing but
// sound and a cover picture, is copied and served.
TEST(AddMusic, TakesOnlyASongThroughAnyLink) {
  MusicWorld w;
  const fs::path in = w.dir.path() / "in", made = w.dir.path() / "made";
  testing::write_file(w.dir.path() / ".ssh/id_ed25519", "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\n");
  fs::create_directories(in);
  fs::create_symlink(w.dir.path() / ".ssh/id_ed25519", in / "song.mp3");
  ASSERT_EQ(::mkfifo((in / "pipe.mp3").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", in / "zero.wav");
  fs::create_directories(in / "folder.ogg");
  // Words behind a tag's first bytes, and a video in a sound file's box,
  // each reached through a link named as a song.
  testing::write_file(w.dir.path() / "notes.txt", "ID3 these are my private notes, not a song at all");
  fs::create_symlink(w.dir.path() / "notes.txt", in / "tagged.mp3");
  auto video = testing::make_test_video(made / "clip.mp4", {.pictures = "testsrc2=s=64x48:r=10:d=1",
                                                            .sound = "sine=frequency=300:duration=1",
                                                            .options = {"-threads", "4"}});
  ASSERT_TRUE(video) << video.error();
  fs::create_symlink(made / "clip.mp4", in / "video.m4a");
  // Songs of every kind Orvy takes, one of them with its cover picture, and
  // one reached through a link.
  make_sound(in / "song.mp3 real.mp3", {"-c:a", "libmp3lame"});
  make_sound(in / "adts.aac", {"-c:a", "aac", "-f", "adts"});
  make_sound(in / "box.m4a", {"-c:a", "aac"});
  make_sound(in / "song.wav", {"-c:a", "pcm_s16le"});
  make_sound(in / "song.flac", {"-c:a", "flac"});
  make_sound(in / "song.ogg", {"-c:a", "libvorbis"});
  make_sound(in / "song.opus", {"-c:a", "libopus"});
  auto cover = testing::make_test_video(made / "cover.png", {.pictures = "testsrc2=s=64x64:d=1",
                                                             .options = {"-frames:v", "1", "-c:v", "png"}});
  ASSERT_TRUE(cover) << cover.error();
  make_sound(in / "covered.mp3", {"-i", (made / "cover.png").string(), "-map", "0:a", "-map", "1:v", "-c:a", "libmp3lame",
                                  "-c:v", "mjpeg", "-disposition:v", "attached_pic"});
  make_sound(made / "linked.flac", {"-c:a", "flac"});
  fs::create_symlink(made / "linked.flac", in / "linked.flac");
  const std::string refused =
      "That file doesn't hold sound Orvy can use as music. Choose an MP3, M4A, AAC, WAV, FLAC, OGG or Opus file.";
  struct Case {
    const char* name;
    std::string bytes;  // written as the file; none for the files made above
    bool taken;
  } cases[] = {
      {"song.mp3", "", false},
      {"pipe.mp3", "", false},
      {"zero.wav", "", false},
      {"folder.ogg", "", false},
      {"tagged.mp3", "", false},
      {"video.m4a", "", false},
      {"notes.mp3", "just some words", false},
      {"empty.flac", "\x01", false},
      {"frame.mp3", bytes("\xFF\xFB\x90\x64"), false},  // the first bytes of a song, and nothing more
      {"reserved-rate.mp3", bytes("\xFF\xFB\xF0\x64"), false},
      {"riff-video.wav", bytes("RIFF\x24\x00\x00\x00" "AVI LIST"), false},
      {"song.mp3 real.mp3", "", true},
      {"adts.aac", "", true},
      {"box.m4a", "", true},
      {"song.wav", "", true},
      {"song.flac", "", true},
      {"song.ogg", "", true},
      {"song.opus", "", true},
      {"covered.mp3", "", true},
      {"linked.flac", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.bytes.empty()) testing::write_file(in / c.name, c.bytes);
    auto r = w.call("add_music", {{"path", (in / c.name).string()}});
    EXPECT_EQ(r.error_text(), c.taken ? "" : refused);
    EXPECT_EQ(fs::exists(w.mine() / c.name), c.taken);
    // The copy is the file itself, never a link to it.
    if (c.taken) EXPECT_FALSE(fs::is_symlink(w.mine() / c.name));
  }
  EXPECT_FALSE(fs::exists(w.mine() / "song.mp3"));
  // Nothing refused is left behind under a part name either.
  for (const auto& entry : fs::directory_iterator(w.mine()))
    EXPECT_FALSE(entry.path().string().ends_with(".orvy-part")) << entry.path();
}

TEST(RemoveMusic, RemovesOnlyTheUsersOwnTracks) {
  MusicWorld w;
  testing::write_file(w.mine() / "song.mp3", "x");
  testing::write_file(w.work() / "settings.json", "{}");
  for (const char* id : {"orvy/x.mp3", "mine/", "mine/..", "mine/.", "mine/a/b.mp3", "mine/../settings.json", "song.mp3"})
    EXPECT_EQ(w.call("remove_music", {{"id", id}}).error_text(), "Only music you added can be removed.") << id;
  EXPECT_TRUE(fs::exists(w.work() / "settings.json"));
  EXPECT_TRUE(w.call("remove_music", {{"id", "mine/song.mp3"}}).value->is_null());
  EXPECT_FALSE(fs::exists(w.mine() / "song.mp3"));
  EXPECT_TRUE(w.call("remove_music", {{"id", "mine/gone.mp3"}}).value->is_null());  // already gone
  fs::create_directories(w.mine() / "folder.mp3/inner");
  EXPECT_TRUE(w.call("remove_music", {{"id", "mine/folder.mp3"}}).error_text().starts_with("Orvy couldn't remove that track. ("));
}

TEST(UserTrack, MakesTitlesFromTheFileName) {
  struct Case {
    const char* name;
    std::optional<std::string> title;
  } cases[] = {{"A-track.wav", "A track"},
               {"b_song.MP3", "b song"},
               {"___.mp3", "___"},
               {"  two   words-here_.ogg", "two words here"},
               {"Caf\u00e9\u3000Noir.mp3", "Caf\u00e9 Noir"},  // any White_Space parts words
               {"\xff\xfe.mp3", std::nullopt}};             // a name that is not UTF-8 makes no track
  for (const auto& c : cases) {
    auto t = user_track(fs::path("/m") / c.name);
    EXPECT_EQ(t ? std::optional(t->title) : std::nullopt, c.title) << c.name;
  }
}

}  // namespace
}  // namespace orvy::cuts
