// @vitest-environment node
import { fileURLToPath } from "node:url";
import { ESLint } from "eslint";
import { expect, test } from "vitest";

// The lint configuration itself, run on small sources placed in each layer.
const eslint = new ESLint({ cwd: fileURLToPath(new URL("..", import.meta.url)) });

async function problems(filePath: string, code: string): Promise<string[]> {
  const [result] = await eslint.lintText(code, { filePath });
  return result.messages.map((m) => m.ruleId ?? m.message);
}

test.each([
  ["src/views/made/Made.tsx", 'import type { Face } from "../../root/navigation";', ["no-restricted-imports"]],
  ["src/views/made/Made.tsx", 'import { Root } from "../../root";', ["no-restricted-imports"]],
  ["src/views/made/Made.tsx", 'import type { CutMade } from "../../api/answers";', []],
  ["src/views/made/Made.tsx", 'import { rootOf } from "../../lib/rootOf";', []],
  ["src/lib/texts.ts", 'import { api } from "../api/commands";', ["no-restricted-imports"]],
  ["src/lib/texts.ts", 'import { convertFileSrc } from "../host";', ["no-restricted-imports"]],
  ["src/lib/texts.ts", 'import { invoke } from "../host/ipc";', ["no-restricted-imports"]],
  ["src/lib/texts.ts", 'import { cssUrl } from "./css";', []],
  ["src/stores/watch.ts", 'import { api } from "../api/commands";', []],
  ["src/root/Root.tsx", 'import { Projects } from "../views/projects/Projects";', []],
])("%s: %s", async (file, code, expected) => {
  expect(await problems(file, `${code}\nexport const used = 1;\n`)).toEqual(expected);
});

test.each([
  [
    "a hook called under a condition",
    "import { useState } from 'react';\nexport function A({ on }: { on: boolean }) {\n  if (on) useState(0);\n  return null;\n}\n",
    ["react-hooks/rules-of-hooks"],
  ],
  [
    "an effect that leaves out what it reads",
    "import { useEffect } from 'react';\nexport function A({ n }: { n: number }) {\n  useEffect(() => console.log(n), []);\n  return null;\n}\n",
    ["react-hooks/exhaustive-deps"],
  ],
])("%s is refused", async (_what, code, expected) => {
  expect(await problems("src/components/A.tsx", code)).toEqual(expected);
});
