#include "run/discovery.h"

#include "run/launcher.h"
#include "run/run_test_support.h"

namespace orvy::run {
namespace {

using namespace test;

class Discovery : public WorkerFixture {
 protected:
  fs::path exe_dir() const { return dir_ / "app/bin"; }
  fs::path resources() const { return dir_ / "app/lib/orvy"; }
  // An `orvy` that answers --version, beside an _internal folder when `shipped`.
  fs::path put_worker(const fs::path& path, bool shipped = true) {
    write_script(path, "exit 0");
    if (shipped) std::filesystem::create_directories(path.parent_path() / "_internal");
    return path;
  }
  std::optional<fs::path> found() { return find_worker_executable(t_.app()); }
};

TEST_F(Discovery, ShippedCandidatesInOrderThenDevelopment) {
  ScopedPath path("");
  EXPECT_EQ(found(), std::nullopt);
  EXPECT_EQ(t_.call("pipeline_available").value, Json(nullptr));

  const fs::path order[] = {resources() / "pipeline/orvy", resources() / "orvy", exe_dir() / "pipeline/orvy",
                            exe_dir() / "orvy", exe_dir() / "resources/orvy", exe_dir() / "bin/orvy"};
  put_worker(worker_path(), false);
  EXPECT_EQ(found(), worker_path());
  for (auto it = std::rbegin(order); it != std::rend(order); ++it) {
    put_worker(*it);
    EXPECT_EQ(found(), *it);
  }
  EXPECT_EQ(t_.call("pipeline_available").value, Json(order[0].string()));

  // Without its _internal folder (or with a file of that name) a shipped worker does not count.
  for (const auto& p : order) std::filesystem::remove_all(p.parent_path() / "_internal");
  testing::write_file(order[0].parent_path() / "_internal", "not a folder");
  EXPECT_EQ(found(), worker_path());
}

TEST_F(Discovery, UvEnvironmentOnlyWhenAbsolute) {
  ScopedPath path("");
  fs::path venv = dir_ / "uv-env";
  put_worker(venv / "bin/orvy", false);
  {
    testing::ScopedEnv uv("UV_PROJECT_ENVIRONMENT", venv.string());
    EXPECT_EQ(found(), venv / "bin/orvy");
    put_worker(worker_path(), false);  // the work folder's .venv comes first
    EXPECT_EQ(found(), worker_path());
    std::filesystem::remove(worker_path());
  }
  testing::ScopedEnv uv("UV_PROJECT_ENVIRONMENT", fs::relative(venv).string());
  EXPECT_EQ(found(), std::nullopt);
}

TEST_F(Discovery, NeverTheRunningProgramItself) {
  ScopedPath path("");
  put_worker(dir_ / "app/bin/orvy-app", false);  // the program
  std::filesystem::create_directories(exe_dir() / "_internal");
  std::filesystem::create_symlink(dir_ / "app/bin/orvy-app", exe_dir() / "orvy");
  EXPECT_EQ(found(), std::nullopt);
  ScopedPath on_path(exe_dir().string());
  EXPECT_EQ(found(), std::nullopt);
}

TEST_F(Discovery, PathEntriesProbedWithVersion) {
  write_script(dir_ / "p1/orvy", "exit 1");
  write_script(dir_ / "p2/orvy", "echo $$ > " + (dir_ / "hung").string() + "\nexec /bin/sleep 30");
  write_script(dir_ / "p3/orvy", "[ \"$1\" = --version ] && echo 'orvy 0.3.8' && exit 0\nexit 9");
  write_script(dir_ / "rel/orvy", "exit 0");
  std::filesystem::create_directories(dir_ / "p0/orvy");  // a folder, not a program
  std::string rel = fs::relative(dir_ / "rel").string();
  ASSERT_FALSE(rel.starts_with("/"));
  ScopedPath path(fmt::format(":{}:{}:{}:{}:{}", rel, (dir_ / "p0").string(), (dir_ / "p1").string(),
                              (dir_ / "p2").string(), (dir_ / "p3").string()));
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(found(), dir_ / "p3/orvy");
  EXPECT_GE(std::chrono::steady_clock::now() - started, 5s);  // the hung one had its 5 s
  auto hung = read_pids(dir_ / "hung");
  ASSERT_EQ(hung.size(), 1u);
  EXPECT_TRUE(process_gone(hung[0]));
}

TEST_F(Discovery, ShippedFolders) {
  auto layout = places::layout_for_executable(dir_ / "app/bin/orvy-app");
  media::ShippedFfprobe absent, broken{.state = media::ShippedFfprobe::State::Broken, .note = "x"};
  EXPECT_EQ(find_ffmpeg_folder_for(layout, absent), std::nullopt);
  std::filesystem::create_directories(resources() / "ffmpeg");  // no marker yet
  testing::write_file(exe_dir() / "ffmpeg/ffmpeg", "");
  EXPECT_EQ(find_ffmpeg_folder_for(layout, absent), exe_dir() / "ffmpeg");
  testing::write_file(resources() / "ffmpeg/ffmpeg", "");
  EXPECT_EQ(find_ffmpeg_folder_for(layout, absent), resources() / "ffmpeg");
  EXPECT_EQ(find_ffmpeg_folder_for(layout, broken), std::nullopt);

  testing::write_file(exe_dir() / "models/yolox/yolox_tiny.onnx", "");
  testing::write_file(resources() / "fonts/Anton-Regular.ttf", "");
  std::filesystem::create_directories(exe_dir() / "music/tracks.json");  // a folder is no marker
  EXPECT_EQ(find_models_folder(t_.app()), exe_dir() / "models");
  EXPECT_EQ(find_fonts_folder(t_.app()), resources() / "fonts");
  EXPECT_EQ(find_music_folder(t_.app()), std::nullopt);
}

TEST(WorkerEnvironment, KeysFoldersAndPath) {
  std::vector<std::string> inherited = {"HOME=/home/u", "PATH=/usr/bin:/bin", "PEXELS_API_KEY=old",
                                        "PIXABAY_API_KEY=old", "ORVY_PROGRESS=text", "ANTHROPIC_API_KEY=inherited"};
  WorkerEnvInputs in;
  in.stock_env = {{"PIXABAY_API_KEY", "123-0123456789abcdef0123"}};
  in.output_dir = "/home/u/Videos/Orvy";
  in.fonts_dir = "/usr/lib/orvy/fonts";
  in.located_ffprobe = "/opt/ff/bin/ffprobe";
  auto env = worker_environment(inherited, in);
  EXPECT_EQ(env, (std::vector<std::string>{"HOME=/home/u", "PATH=/opt/ff/bin:/usr/bin:/bin", "ORVY_PROGRESS=json",
                                           "ANTHROPIC_API_KEY=inherited", "PYTHONUNBUFFERED=1",
                                           "PYTHONIOENCODING=utf-8", "PYTHONUTF8=1",
                                           "PIXABAY_API_KEY=123-0123456789abcdef0123",
                                           "ORVY_OUTPUT_DIR=/home/u/Videos/Orvy",
                                           "ORVY_FONTS_DIR=/usr/lib/orvy/fonts"}));

  in.ai_key = "sk-ant-stored";
  in.stock_env.clear();
  in.located_ffprobe = "ffprobe";  // found through PATH already
  env = worker_environment(inherited, in);
  EXPECT_NE(std::find(env.begin(), env.end(), "ANTHROPIC_API_KEY=sk-ant-stored"), env.end());
  EXPECT_NE(std::find(env.begin(), env.end(), "PATH=/usr/bin:/bin"), env.end());
  for (const auto& e : env) EXPECT_FALSE(e.starts_with("PEXELS_API_KEY") || e.starts_with("PIXABAY_API_KEY")) << e;

  in.located_ffprobe = "/odd:folder/ffprobe";  // cannot go into PATH
  env = worker_environment(inherited, in);
  EXPECT_NE(std::find(env.begin(), env.end(), "PATH=/usr/bin:/bin"), env.end());
}

TEST_F(Discovery, WorkerSeesItsEnvironmentAndLeadsItsGroup) {
  keychain_->write("anthropic-api-key", "sk-ant-from-keychain");
  keychain_->write("pexels-api-key", "123-0123456789abcdef0123");
  testing::ScopedEnv pexels("PEXELS_API_KEY", "inherited-pexels");
  fs::path dump = dir_ / "env.txt";
  worker("env > " + dump.string() + "\necho \"pgrp $(cut -d' ' -f5 /proc/$$/stat) pid $$\" >> " + dump.string() +
         "\necho \"args $*\" >> " + dump.string());
  auto r = run_worker_verb(t_.app(), {.args = {"verb", "--flag"}, .replaceable = false, .background = false});
  ASSERT_TRUE(r && r->ok);
  std::string env = testing::read_file(dump);
  for (const char* line : {"ORVY_PROGRESS=json\n", "PYTHONUNBUFFERED=1\n", "PYTHONIOENCODING=utf-8\n", "PYTHONUTF8=1\n",
                           "ANTHROPIC_API_KEY=sk-ant-from-keychain\n", "PIXABAY_API_KEY=123-0123456789abcdef0123\n",
                           "args verb --flag\n"})
    EXPECT_NE(env.find(line), std::string::npos) << line << " in\n" << env;
  EXPECT_NE(env.find("ORVY_OUTPUT_DIR=" + (dir_ / "out").string() + "\n"), std::string::npos);
  EXPECT_NE(env.find("ORVY_WORK_DIR=" + work().string() + "\n"), std::string::npos);
  EXPECT_EQ(env.find("PEXELS_API_KEY"), std::string::npos);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(env, m, std::regex("pgrp (\\d+) pid (\\d+)")));
  EXPECT_EQ(m[1], m[2]);
}

}  // namespace
}  // namespace orvy::run
