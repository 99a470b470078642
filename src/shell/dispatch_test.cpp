// Where command bodies run: waits on a poll, a peer or a busy database never
// hold the thread that delivered the call, nor the pool that answers quick
// reads.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "host/app.h"
#include "host/keychain.h"
#include "core/file_lock.h"
#include "core/process.h"
#include "cuts/stills.h"
#include "library/clip_list_lock.h"
#include "library/testdata/fixture_db.h"
#include "social/social_fakes.h"
#include "testing/harness.h"
#include "testing/lock_waiters.h"

namespace orvy::shell {
namespace {

namespace fs = std::filesystem;

struct ShellWorld {
  testing::TempDir dir;
  fs::path work = dir / "work";
  testing::ScopedEnv work_env{"ORVY_WORK_DIR", work.string()};
  testing::ScopedEnv home{"HOME", dir.path().string()};
  testing::TestApp t;
  ShellWorld() { fs::create_directories(work); }
};

// Something a body waits on, held by the test until it lets go.
class Gate {
 public:
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // Waits until open. The bound only keeps a broken build from hanging the
  // run; a passing run never comes near it.
  void wait() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(60), [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

// Calls `name` without waiting for its answer.
std::future<host::Answer> start_call(host::App& app, const std::string& name, Json args) {
  auto promise = std::make_shared<std::promise<host::Answer>>();
  auto answer = promise->get_future();
  app.invoke(host::CommandCall(app, name, std::move(args), app.window("main"),
                               host::Responder([promise](host::Answer a) { promise->set_value(std::move(a)); })));
  return answer;
}

TEST(Dispatch, ConnectsWaitingOnTheirPollLeaveQuickReadsAnswered) {
  ShellWorld w;
  social::test::FakeServer service;
  auto clock = std::make_shared<social::test::TestClock>();
  social::test::install(w.t.app(), social::test::endpoints_at(service.origin()), clock,
                        std::make_shared<host::MemoryKeychain>(), std::make_shared<social::test::FakeBrowser>());
  service.set_handler(
      [](const social::test::Request&) { return social::test::Reply::json(400, {{"error", "Stopped here."}}); });

  // As many connects as the quick pool has threads, each held in its poll.
  const unsigned held = std::max(4u, std::thread::hardware_concurrency());
  std::mutex mutex;
  std::condition_variable changed;
  unsigned polling = 0;
  Gate gate;
  clock->on_sleep([&] {
    {
      std::lock_guard lock(mutex);
      ++polling;
      changed.notify_all();
    }
    gate.wait();
  });
  std::vector<std::future<host::Answer>> connects;
  for (unsigned i = 0; i < held; ++i)
    connects.push_back(start_call(w.t.app(), "connect_platform", {{"platform", "youtube"}}));
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return polling == held; });
  }

  auto settings = w.t.call("settings", Json::object(), true, std::chrono::seconds(60));
  EXPECT_TRUE(settings.ok()) << settings.error_text();

  gate.open();
  for (auto& c : connects) EXPECT_EQ(std::get<std::string>(c.get().value), "Stopped here.");
}

// A body that waits on a busy database must leave the thread that delivered
// its call at once: that thread delivers the page's next calls.
TEST(Dispatch, AFenceWaitingOnAnotherWriterLeavesTheDeliveringThread) {
  ShellWorld w;
  testing::FixtureDb db(w.work / "orvy.db");
  db.exec("BEGIN EXCLUSIVE");  // another process writing the library
  const std::string hash = "0123456789abcdef0123456789abcdef";
  auto answer = start_call(w.t.app(), "set_source_range", {{"fileHash", hash}, {"startS", 1}});
  // The body cannot have finished: the library is still held.
  EXPECT_NE(answer.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  db.exec("COMMIT");
  host::Answer a = answer.get();
  EXPECT_FALSE(a.is_error()) << std::get<std::string>(a.value);
  EXPECT_EQ(db.scalar("SELECT start_ms FROM source_ranges WHERE file_hash = '" + hash + "'"), "1000");
}

// Edits waiting for a lock that another process holds (a clip list's, the
// stills') wait on the waiting pool: quick reads stay answered, and each edit
// gives up after its time limit with a sentence, leaving its files as they were.
TEST(Dispatch, EditsWaitingForAnotherProcessesLockLeaveQuickReadsAnswered) {
  ShellWorld w;
  const std::string hash = "ab12ab12ab12ab12ab12ab12ab12ab12";
  const std::string list = R"({"file_hash":")" + hash + R"(","clips":[{"start_s":100,"end_s":130}]})";
  testing::write_file(w.work / "clips" / (hash + ".json"), list);
  const fs::path out = w.dir / "out";
  testing::ScopedEnv out_env{"ORVY_OUTPUT_DIR", out.string()};
  testing::FixtureDb db(w.work / "orvy.db");
  db.exec(fmt::format(
      "INSERT INTO runs (id, file_hash, source_file, created_at, output_dir) VALUES (1, 'aa', '/a', 't', '{0}');"
      "INSERT INTO stills (id, run_id, file_hash, frame_ms, output_path, chosen) VALUES "
      "(3, 1, 'aa', 100, '{0}/still_03.jpg', 1), (4, 1, 'aa', 200, '{0}/discarded/still_04.jpg', 1)",
      (out / "Trip").string()));
  testing::write_file(out / "Trip" / "still_03.jpg", "jpeg");
  testing::write_file(out / "Trip" / "discarded" / "still_04.jpg", "jpeg");

  struct Case {
    const char* command;
    Json args;
    fs::path lock;
    std::string busy;
  } cases[] = {
      {"edit_clip", {{"fileHash", hash}, {"startS", 100}, {"endS", 130}, {"edit", {{"title", "New"}}}},
       library::clip_lists_lock_path(), library::clip_list_busy_text()},
      {"remove_still", {{"id", 3}}, w.work / "stills.lock", cuts::stills_busy_text()},
      {"restore_still", {{"id", 4}}, w.work / "stills.lock", cuts::stills_busy_text()},
  };
  std::vector<FileLock> held;
  for (const fs::path& lock : {library::clip_lists_lock_path(), w.work / "stills.lock"}) {
    auto h = FileLock::acquire(lock);
    ASSERT_TRUE(h) << h.error();
    held.push_back(std::move(*h));
  }

  // More edits than the quick pool has threads, each case in turn.
  const unsigned edits = std::max(12u, std::thread::hardware_concurrency());
  std::vector<std::pair<const Case*, std::future<host::Answer>>> answers;
  for (unsigned i = 0; i < edits; ++i) {
    const Case& c = cases[i % std::size(cases)];
    answers.emplace_back(&c, start_call(w.t.app(), c.command, c.args));
  }
  for (const auto& c : cases) ASSERT_TRUE(testing::wait_for_lock_waiter(c.lock)) << c.command;

  auto settings = w.t.call("settings", Json::object(), true, std::chrono::seconds(60));
  EXPECT_TRUE(settings.ok()) << settings.error_text();
  for (auto& [c, a] : answers) {
    host::Answer answer = a.get();
    ASSERT_TRUE(answer.is_error()) << c->command;
    EXPECT_EQ(std::get<std::string>(answer.value), c->busy) << c->command;
  }
  EXPECT_EQ(testing::read_file(w.work / "clips" / (hash + ".json")), list);
  EXPECT_EQ(db.scalar("SELECT group_concat(s, ', ') FROM (SELECT COALESCE(user_kept, 'null') || ' ' || output_path AS s "
                      "FROM stills ORDER BY id)"),
            fmt::format("null {0}/still_03.jpg, null {0}/discarded/still_04.jpg", (out / "Trip").string()));
  EXPECT_TRUE(fs::exists(out / "Trip" / "still_03.jpg"));
  EXPECT_TRUE(fs::exists(out / "Trip" / "discarded" / "still_04.jpg"));
}

// Clip edits piling up behind another process's hold on the clip lists
// (more of them than the waiting pool has threads) do not hold the threads
// other calls need: one waits for the lock, the rest are told at once that
// the lists are busy, and a settings view that has to be built is answered
// while the lock is still held. Once it is let go, the one waiting edit is
// made.
TEST(Dispatch, ClipEditsPilingUpBehindAHeldListLeaveSettingsAnswered) {
  ShellWorld w;
  const std::string hash = "ab12ab12ab12ab12ab12ab12ab12ab12";
  testing::write_file(w.work / "clips" / (hash + ".json"),
                      R"({"file_hash":")" + hash + R"(","clips":[{"start_s":100,"end_s":130}]})");
  auto held = FileLock::acquire(library::clip_lists_lock_path());
  ASSERT_TRUE(held) << held.error();

  constexpr unsigned kEdits = 100;  // the waiting pool has 64 threads at most
  std::vector<std::future<host::Answer>> answers;
  for (unsigned i = 0; i < kEdits; ++i)
    answers.push_back(start_call(w.t.app(), "edit_clip",
                                 {{"fileHash", hash}, {"startS", 100}, {"endS", 130},
                                  {"edit", {{"title", fmt::format("Title {}", i)}}}}));
  ASSERT_TRUE(testing::wait_for_lock_waiter(library::clip_lists_lock_path()));

  // The first view of this app is built, never answered from memory.
  auto settings = w.t.call("settings", Json::object(), true, std::chrono::seconds(60));
  EXPECT_TRUE(settings.ok()) << settings.error_text();
  EXPECT_EQ(testing::lock_waiters(library::clip_lists_lock_path()), 1) << "an edit gave up before settings answered";
  held = FileLock();

  unsigned made = 0, busy = 0;
  for (auto& a : answers) {
    host::Answer answer = a.get();
    if (!answer.is_error()) ++made;
    else if (std::get<std::string>(answer.value) == library::clip_list_busy_text()) ++busy;
  }
  EXPECT_EQ(made, 1u);
  EXPECT_EQ(busy, kEdits - 1);
}

// A keychain whose Secret Service does not answer until the test lets it.
class SilentKeychain : public host::MemoryKeychain {
 public:
  std::optional<std::string> read(const std::string& account) override {
    {
      std::lock_guard lock(mutex_);
      ++reading_;
      changed_.notify_all();
    }
    gate_.wait();
    return MemoryKeychain::read(account);
  }
  void wait_for_readers(unsigned n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return reading_ >= n; });
  }
  Gate& gate() { return gate_; }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  unsigned reading_ = 0;
  Gate gate_;
};

const unsigned kQuickThreads = std::max(4u, std::thread::hardware_concurrency());

// Every command that tells what the keychain holds waits on D-Bus: as many of
// them as the quick pool has threads, all held by a Secret Service that does
// not answer, leave quick reads answered.
TEST(Dispatch, KeychainReadsWaitingOnTheSecretServiceLeaveQuickReadsAnswered) {
  ShellWorld w;
  auto keychain = std::make_shared<SilentKeychain>();
  w.t.app().set_service<host::Keychain>(keychain);
  std::vector<std::future<host::Answer>> held;
  for (unsigned i = 0; i < kQuickThreads; ++i) held.push_back(start_call(w.t.app(), "settings", Json::object()));
  keychain->wait_for_readers(kQuickThreads);

  auto quick = w.t.call("cancel_run", Json::object(), true, std::chrono::seconds(60));
  EXPECT_TRUE(quick.ok()) << quick.error_text();

  keychain->gate().open();
  for (auto& h : held) EXPECT_FALSE(h.get().is_error());
}

// Writes to a library that another process holds wait for it on the blocking
// pool: a quick read is answered while they wait, and once the library is
// free they all go through.
TEST(Dispatch, WritesWaitingOnABusyLibraryLeaveQuickReadsAnswered) {
  ShellWorld w;
  testing::FixtureDb db(w.work / "orvy.db");
  db.exec("BEGIN EXCLUSIVE");  // another process writing the library
  std::vector<std::future<host::Answer>> writes;
  for (unsigned i = 0; i < kQuickThreads; ++i)
    writes.push_back(start_call(w.t.app(), "add_mark",
                                {{"fileHash", std::string(32, 'a')}, {"sourceFile", "/videos/a.mp4"},
                                 {"startS", i + 1}, {"endS", i + 2}}));
  // Answered only once a quick thread is free: were the writes on the quick
  // pool, not before they had given up on the library ("database is locked").
  auto quick = w.t.call("cancel_run", Json::object(), true, std::chrono::seconds(60));
  EXPECT_TRUE(quick.ok()) << quick.error_text();
  db.exec("COMMIT");
  for (auto& write : writes) {
    host::Answer a = write.get();
    EXPECT_FALSE(a.is_error()) << std::get<std::string>(a.value);
  }
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM labels"), std::to_string(kQuickThreads));
}

// The sqlite3 shell holding the library in exclusive locking mode, as another
// program may: until let go, no other connection can read it.
class ShellHoldingTheLibrary {
 public:
  explicit ShellHoldingTheLibrary(const fs::path& db) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    commands_ = fds[1];
    // The shell takes the lock, says so, then reads what to do next from the
    // pipe, which stays empty until the test writes to it.
    auto child = spawn_process({.argv = {"sqlite3", db.string(), "-cmd", "PRAGMA locking_mode = EXCLUSIVE", "-cmd",
                                         "BEGIN EXCLUSIVE", "-cmd", "SELECT 'held'", ".read /dev/fd/3"},
                                .pass_fds = {fds[0]}});
    ::close(fds[0]);
    if (!child) throw std::runtime_error(child.error());
    child_ = std::move(*child);
  }
  ~ShellHoldingTheLibrary() {
    let_go();
    (void)child_.wait();
  }

  // Waits until the shell holds the library. False when it ended first.
  bool wait_until_held() {
    std::string out;
    char c;
    while (out.find("held\n") == std::string::npos) {
      if (::read(child_.stdout_fd(), &c, 1) != 1) return false;
      out += c;
    }
    return true;
  }
  // The shell commits and ends, and the library is free.
  void let_go() {
    if (commands_ < 0) return;
    const std::string commit = "COMMIT;\n";
    (void)!::write(commands_, commit.data(), commit.size());
    ::close(commands_);
    commands_ = -1;
  }

 private:
  Child child_;
  int commands_ = -1;
};

// The listings read the library and wait, like any reader, while another
// program holds it: they wait on the blocking pool, so a quick read is
// answered while they wait, and once the library is free they all answer.
TEST(Dispatch, ListingsWaitingOnALibraryAnotherProgramHoldsLeaveQuickReadsAnswered) {
  ShellWorld w;
  {
    testing::FixtureDb db(w.work / "orvy.db");
    db.exec("PRAGMA journal_mode = WAL");  // as the worker keeps it
    db.exec("INSERT INTO runs (id, file_hash, source_file, created_at, cut_path, output_dir) VALUES "
            "(1, 'aa', '/videos/a.mp4', 't1', '/out/A/A.mp4', '/out/A')");
  }
  ShellHoldingTheLibrary shell(w.work / "orvy.db");
  ASSERT_TRUE(shell.wait_until_held());

  std::vector<std::pair<std::string, std::future<host::Answer>>> listings;
  for (unsigned i = 0; i < kQuickThreads; ++i) {
    const char* name = i % 2 ? "cuts_made" : "library";
    listings.emplace_back(name, start_call(w.t.app(), name, Json::object()));
  }
  // Answered only once a quick thread is free: were the listings on the quick
  // pool, not before they had given up on the library ("database is locked").
  auto quick = w.t.call("cancel_run", Json::object(), true, std::chrono::seconds(60));
  EXPECT_TRUE(quick.ok()) << quick.error_text();

  shell.let_go();
  for (auto& [name, listing] : listings) {
    host::Answer a = listing.get();
    ASSERT_FALSE(a.is_error()) << name << ": " << std::get<std::string>(a.value);
    Json list = Json::parse(std::get<host::JsonText>(a.value).text);
    ASSERT_EQ(list.size(), 1u) << name;
    EXPECT_EQ(list[0]["file_hash"], "aa") << name;
  }
}

}  // namespace
}  // namespace orvy::shell
