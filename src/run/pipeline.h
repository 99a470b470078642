// Making a highlight cut: the command `run_pipeline` and the argument
// builders it shares with clip finding and saving.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "host/command.h"
#include "run/look_args.h"
#include "settings/settings.h"

namespace orvy::run {

// The arguments of `run_pipeline`.
struct PipelineRequest {
  std::vector<std::string> paths;
  std::string duration;
  std::string preset;
  std::optional<std::string> pace, joins;
  uint32_t stills = 0;
  bool use_api = true;
  bool fast = false;
  bool no_cut = false;
  std::optional<std::string> at;
  bool only_manual = false;
  std::optional<std::string> name, look_for, focus;
  std::vector<int64_t> targets;
  std::optional<std::string> featuring;
  bool no_people = false;
  bool mark = false;
  std::optional<double> from_s, to_s;
  bool brand = false;
  std::optional<std::string> kit, format;
  bool premake = false;
  std::optional<std::string> file_hash;
  std::optional<CutLook> look;
};

// Reads the command's arguments in their order; a missing required one or a
// wrong type fails with the argument reader's text.
Result<PipelineRequest> read_pipeline_request(const host::CommandCall& call);

// The worker's command line (`process` first) for a request and the settings.
std::vector<std::string> pipeline_worker_args(const PipelineRequest& r, const settings::Settings& s);

// --project-name and the project's recorded folder when `key` names a
// project whose folder is not blank, else its name when that is not blank;
// loads the settings only when a key is given.
std::vector<std::string> project_name_args(const std::optional<std::string>& key);
// The same against given settings.
std::vector<std::string> project_name_args(const std::optional<std::string>& key, const settings::Settings& s);

// --from and --to, each when its number is there, finite and not negative,
// with three decimals.
std::vector<std::string> time_range_args(std::optional<double> from_s, std::optional<double> to_s);

// A number of seconds in plain decimal notation with the fewest digits that
// read back as the same value ("5", "0.25").
std::string plain_decimal(double v);

// Command `run_pipeline`: makes a cut with the worker's `process` verb and
// answers {ok, code, detail}.
Result<Json> run_pipeline(host::CommandCall& call);

}  // namespace orvy::run
