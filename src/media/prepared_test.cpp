#include "media/prepared.h"

#include <algorithm>
#include <atomic>
#include <sys/mman.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>

#include "media/strip.h"
#include "testing/harness.h"

namespace orvy::media {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;
using testing::TestApp;
using testing::write_file;

constexpr const char* kHash = "0123456789abcdef0123456789abcdef";

const char* kStrip = R"({"path":"strip.jpg","columns":10,"rows":2,"tile_width":160,"tile_height":90,"interval_s":2,"count":17})";

class PreparedMedia : public ::testing::Test {
 protected:
  fs::path folder() const { return tmp_ / "media" / kHash; }
  void put(const std::string& name, const std::string& content) { write_file(folder() / name, content); }
  Json media(const std::string& hash = kHash) {
    auto r = t_.call("media", {{"fileHash", hash}});
    EXPECT_TRUE(r.ok()) << r.error_text();
    return r.value.value_or(Json());
  }
  // A complete version-2 manifest with `edit` applied.
  void put_manifest(const std::function<void(Json&)>& edit = [](Json&) {}) {
    Json m = {{"version", 2}, {"proxy", "proxy.mp4"}, {"strip", Json::parse(kStrip)}, {"peaks", "peaks.json"},
              {"peaks_hz", 20}, {"rotation", 90}, {"duration_s", 61.5}, {"extra", "ignored"}};
    edit(m);
    put("manifest.json", m.dump());
  }

  TempDir tmp_;
  ScopedEnv work_{"ORVY_WORK_DIR", tmp_.path().string()};
  TestApp t_;
};

TEST_F(PreparedMedia, ReadyFromManifest) {
  put_manifest();
  put("proxy.mp4", "video");
  put("strip.jpg", "image");
  put("peaks.json", " [0.5, 1e40, 0.1, 1] ");
  Json m = media();
  EXPECT_EQ(m.dump(),
            R"({"ready":true,"rotation":90,"duration_s":61.5,"proxy_path":")" + (folder() / "proxy.mp4").string() +
                R"(","strip_path":")" + (folder() / "strip.jpg").string() +
                R"(","strip":{"path":"strip.jpg","columns":10,"rows":2,"tile_width":160,"tile_height":90,"interval_s":2.0,"count":17},"peaks":[0.5,null,0.1,1.0],"peaks_hz":20.0})");
}

TEST_F(PreparedMedia, EmptyAndPartialAnswers) {
  const std::string empty =
      R"({"ready":false,"rotation":0,"duration_s":0.0,"proxy_path":null,"strip_path":null,"strip":null,"peaks":[],"peaks_hz":0.0})";
  EXPECT_EQ(media().dump(), empty);  // nothing prepared yet
  EXPECT_EQ(media("xyz").dump(), empty);
  EXPECT_EQ(media("").dump(), empty);
  EXPECT_EQ(media(std::string(65, 'a')).dump(), empty);

  // The early strip while the worker is still at work.
  put("early.json", std::string(kStrip) + "\n");
  put("strip.jpg", "image");
  Json early = media();
  EXPECT_EQ(early["ready"], false);
  EXPECT_EQ(early["strip_path"], (folder() / "strip.jpg").string());
  EXPECT_EQ(early["strip"]["count"], 17);

  // A manifest of another version, or one without peaks_hz, is passed over for the early strip.
  put_manifest([](Json& m) { m["version"] = 3; });
  put("proxy.mp4", "video");
  EXPECT_EQ(media(), early);
  put_manifest([](Json& m) { m.erase("peaks_hz"); });
  EXPECT_EQ(media(), early);
  put_manifest([](Json& m) { m["rotation"] = 1.5; });
  EXPECT_EQ(media(), early);
  put("manifest.json", R"({"version":2,"version":2,"proxy":"proxy.mp4","peaks_hz":1,"duration_s":1})");
  EXPECT_EQ(media(), early);

  // A manifest whose proxy is missing answers the empty status, early strip or not.
  put_manifest([](Json& m) { m["proxy"] = "gone.mp4"; });
  EXPECT_EQ(media().dump(), empty);
  // Names that reach outside the media folder name nothing.
  write_file(tmp_ / "media" / "outside.mp4", "video");
  put_manifest([](Json& m) { m["proxy"] = "../outside.mp4"; });
  EXPECT_EQ(media().dump(), empty);
  put_manifest([&](Json& m) { m["proxy"] = (tmp_ / "media" / "outside.mp4").string(); });
  EXPECT_EQ(media().dump(), empty);
}

TEST_F(PreparedMedia, OptionalPartsMakeTheAnswerSmaller) {
  put("proxy.mp4", "video");
  put_manifest([](Json& m) {
    m.erase("rotation");
    m.erase("strip");
    m["peaks"] = nullptr;
  });
  Json m = media();
  EXPECT_EQ(m["ready"], true);
  EXPECT_EQ(m["rotation"], 0);
  EXPECT_EQ(m["strip"], nullptr);
  EXPECT_EQ(m["peaks"], Json::array());

  put_manifest();  // strip image and peaks file missing
  m = media();
  EXPECT_EQ(m["strip"], nullptr);
  EXPECT_EQ(m["strip_path"], nullptr);
  EXPECT_EQ(m["peaks"], Json::array());
  EXPECT_FALSE(read_media_strip(kHash).has_value());

  // A strip named outside the media folder is no strip, here or in the listings.
  write_file(tmp_ / "media" / "strip.jpg", "image");
  put_manifest([](Json& m) { m["strip"]["path"] = "../strip.jpg"; });
  EXPECT_EQ(media()["strip"], nullptr);
  EXPECT_FALSE(read_media_strip(kHash).has_value());
  put("strip.jpg", "image");
  put_manifest();
  EXPECT_TRUE(read_media_strip(kHash).has_value());

  put("peaks.json", "[0.5, \"loud\"]");
  EXPECT_EQ(media()["peaks"], Json::array());
  put("peaks.json", "[0.5] [0.2]");
  EXPECT_EQ(media()["peaks"], Json::array());
}

TEST_F(PreparedMedia, GrowingPreviewPieces) {
  auto preview = [&](const Json& args) { return t_.call("growing_preview", args); };
  auto header = [](uint64_t n) {
    host::Bytes b(8);
    for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(n >> (8 * i));
    return b;
  };

  EXPECT_EQ(preview({{"fileHash", "nothex!"}, {"offset", 0}, {"max", 10}}).error_text(), "That is not a video Orvy knows.");
  EXPECT_EQ(preview({{"fileHash", kHash}, {"offset", 0}, {"max", 10}}).bytes, header(0));
  EXPECT_TRUE(preview({{"fileHash", kHash}, {"offset", -1}, {"max", 10}}).error_text().starts_with("invalid args `offset`"));

  put("proxy.part.mp4", "0123456789");
  auto with = [&](host::Bytes b, std::string_view tail) {
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
  };
  EXPECT_EQ(preview({{"fileHash", kHash}, {"offset", 0}, {"max", 4}}).bytes, with(header(10), "0123"));
  EXPECT_EQ(preview({{"fileHash", kHash}, {"offset", 3}, {"max", 100}}).bytes, with(header(10), "3456789"));
  EXPECT_EQ(preview({{"fileHash", kHash}, {"offset", 10}, {"max", 100}}).bytes, header(10));
  EXPECT_EQ(preview({{"fileHash", kHash}, {"offset", 99}, {"max", 100}}).bytes, header(10));

  std::string big(5 << 20, 'x');
  put("proxy.part.mp4", big);
  auto r = preview({{"fileHash", kHash}, {"offset", 1}, {"max", 10000000}});
  ASSERT_TRUE(r.bytes);
  EXPECT_EQ(r.bytes->size(), 8u + 4194304u);
  EXPECT_EQ(host::Bytes(r.bytes->begin(), r.bytes->begin() + 8), header(5 << 20));
}

// Writes `content` to `path` and drops its pages from the kernel's cache.
// False when the kernel kept some of them.
bool put_uncached(const fs::path& path, const std::string& content) {
  write_file(path, content);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ::fsync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  bool dropped = false;
  void* map = ::mmap(nullptr, content.size(), PROT_READ, MAP_SHARED, fd, 0);
  if (map != MAP_FAILED) {
    std::vector<unsigned char> resident((content.size() + 4095) / 4096);
    dropped = ::mincore(map, content.size(), resident.data()) == 0 &&
              std::none_of(resident.begin(), resident.end(), [](unsigned char r) { return r & 1; });
    ::munmap(map, content.size());
  }
  ::close(fd);
  return dropped;
}

TEST_F(PreparedMedia, APieceIsReadAtOnceOnlyWhenNothingWouldWait) {
  auto now = [&](const Json& args) {
    host::CommandCall call(t_.app(), "growing_preview", args, nullptr, host::Responder([](host::Answer) {}));
    return media::growing_preview_now(call);
  };
  const Json whole = {{"fileHash", kHash}, {"offset", 0}, {"max", 1 << 20}};
  // Answered at once, as the pool would answer them, once the kernel has
  // looked the path up (a lookup not yet cached would have to wait).
  EXPECT_EQ(t_.call("growing_preview", whole).bytes, host::Bytes(8, 0));
  auto zero = now(whole);
  ASSERT_TRUE(zero && *zero);
  EXPECT_EQ(**zero, host::Bytes(8, 0)) << "no file yet";
  auto bad = now({{"fileHash", "nothex!"}, {"offset", 0}, {"max", 10}});
  ASSERT_TRUE(bad && !*bad);
  EXPECT_EQ(bad->error(), "That is not a video Orvy knows.");

  std::string bytes(1 << 20, 'p');
  put("proxy.part.mp4", bytes + "tail");
  auto cached = now(whole);
  ASSERT_TRUE(cached && *cached);
  EXPECT_EQ(**cached, *t_.call("growing_preview", whole).bytes);
  EXPECT_EQ((*cached)->size(), 8u + (1u << 20));
  // More than is copied at once: left to the pool.
  EXPECT_FALSE(now({{"fileHash", kHash}, {"offset", 0}, {"max", (1 << 20) + 1}}));

  // Bytes that would come from the disk: left to the pool, which reads them.
  if (!put_uncached(folder() / "proxy.part.mp4", bytes)) GTEST_SKIP() << "the kernel kept the file's pages cached";
  EXPECT_FALSE(now(whole));
  EXPECT_EQ(t_.call("growing_preview", whole).bytes->size(), 8u + (1u << 20));
}

TEST_F(PreparedMedia, ACachedPieceIsAnsweredWhileEveryBlockingThreadIsHeld) {
  put("proxy.part.mp4", "0123456789");
  // The bound only keeps a broken build from hanging the run.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::atomic<int> let_go{0};
  for (int i = 0; i < 64; ++i)
    t_.app().spawn_blocking([released, bound, &let_go] {
      released.wait_until(bound);
      ++let_go;
    });
  auto r = t_.call("growing_preview", {{"fileHash", kHash}, {"offset", 2}, {"max", 3}});
  EXPECT_EQ(let_go.load(), 0) << "answered only once the blocking pool was free";
  release.set_value();
  ASSERT_TRUE(r.bytes);
  EXPECT_EQ(std::string(r.bytes->begin() + 8, r.bytes->end()), "234");
}

// Runs `call` with a FIFO lying where a file is expected. A call that opened
// the FIFO and waits for a writer is a failure; a writer then comes and goes
// so that it ends. The limit is there to end a failing test, not to time one.
template <class F>
auto without_waiting_on(const fs::path& fifo, F call) {
  auto done = std::async(std::launch::async, call);
  if (done.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
    ADD_FAILURE() << "the call waits on " << fifo;
    int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  }
  return done.get();
}

TEST_F(PreparedMedia, FifosInTheMediaFolderAreNeverWaitedOn) {
  fs::create_directories(folder());
  const fs::path part = folder() / "proxy.part.mp4";
  ASSERT_EQ(::mkfifo(part.c_str(), 0600), 0);
  auto r = without_waiting_on(part, [&] { return t_.call("growing_preview", {{"fileHash", kHash}, {"offset", 0}, {"max", 10}}); });
  EXPECT_EQ(r.bytes, host::Bytes(8, 0)) << "a preview that is not a file has nothing yet";

  // Each file the media answer reads, in turn a FIFO: the answer is the one
  // given when that file is missing.
  const std::string empty =
      R"({"ready":false,"rotation":0,"duration_s":0.0,"proxy_path":null,"strip_path":null,"strip":null,"peaks":[],"peaks_hz":0.0})";
  put("proxy.mp4", "video");
  put("strip.jpg", "image");
  struct Case {
    const char* fifo;
    bool manifest;  // a manifest is in place
    std::string peaks;
    bool ready;
  } cases[] = {
      {"manifest.json", false, "[]", false},
      {"early.json", false, "[]", false},
      {"peaks.json", true, "[]", true},
  };
  for (const auto& c : cases) {
    fs::remove(folder() / "manifest.json");
    fs::remove(folder() / "early.json");
    fs::remove(folder() / "peaks.json");
    if (c.manifest) put_manifest();
    ASSERT_EQ(::mkfifo((folder() / c.fifo).c_str(), 0600), 0) << c.fifo;
    Json m = without_waiting_on(folder() / c.fifo, [&] { return media(); });
    EXPECT_EQ(m["ready"], c.ready) << c.fifo;
    EXPECT_EQ(m["peaks"].dump(), c.peaks) << c.fifo;
    if (!c.ready) {
      EXPECT_EQ(m.dump(), empty) << c.fifo;
    }
  }
}

}  // namespace
}  // namespace orvy::media
