// Shared set-up of the unit tests: a loaded machine may be slow to render, so
// waiting for an element gives up only after a generous while.

import { configure } from "@testing-library/react";

configure({ asyncUtilTimeout: 10_000 });
