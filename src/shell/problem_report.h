// Problem reports and feedback sent to the product's connection service.
#pragma once
#include "core/result.h"
#include "host/command.h"

namespace orvy::shell {

// Arguments: kind, message, email, place, ai (texts), errors (list of texts).
// Posts the report with the build's facts to the connection service; answers
// null when it was taken, or an error text.
Result<Json> report_problem(host::CommandCall& call);

// No arguments. Runs the worker's `share` verb through the run slot (neither
// replaceable nor a background run) and answers its outcome {ok, code,
// detail}, or the launcher's refusal as the error text.
Result<Json> share_feedback(host::CommandCall& call);

}  // namespace orvy::shell
