/*
 * Reaches from run into host's `detail` namespace to get the text for a null JSON value.
 */
#include "run/reads_records.h"

std::string why() { return orvy::host::detail::describe_json(nullptr); }
