// Shared set-up of the unit tests: a loaded machine may be slow to render, so
// waiting for an element gives up only after a generous while. Every rendered
// tree is unmounted after its test, so no React work is left running once the
// test file's DOM is torn down.

import { cleanup, configure } from "@testing-library/react";
import { afterEach } from "vitest";

configure({ asyncUtilTimeout: 10_000 });
afterEach(() => cleanup());
